// Galleries and imports in the lyrics console against the real server, in Chromium: PDFs from
// the file chooser as galleries (same-name choice, password, cancel), presentations and text
// files as lyrics items, the gallery editor, the gallery card menu and drag, and the cleanup of
// unused pictures. After every upload no upload file and no half-stored gallery may remain.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { encryptedPdf, leftovers, pdf, png, pptx, storedPictures } from './import_fixtures.mjs';
import { settlesTo, startServer, takeToast as takeShownToast, toastsShown, waitFor } from './real_server.mjs';

let server;
let context;
let page;
let files;

function fixture(name, bytes) {
  const path = join(files, name);
  writeFileSync(path, bytes);
  return path;
}

async function library() {
  const reply = await fetch(server.origin + '/api/lyrics');
  return (await reply.json()).songs;
}
async function itemNamed(name) { return (await library()).find((song) => song.name === name); }

// A missing toast names the toasts the page did show.
async function takeToast(shown, wanted, what, ms) {
  const seen = await toastsShown(shown);
  try {
    await takeShownToast(shown, wanted, what, ms);
  } catch (error) {
    error.message += `; shown: ${JSON.stringify([...seen, ...(await toastsShown(shown))])}`;
    throw error;
  }
}

async function assertNothingLeft() {
  await waitFor(async () => leftovers(server.home).length === 0, `no upload left: ${leftovers(server.home).join(', ')}`);
}

async function pageMenu(entry) {
  await page.click('#pageInfo', { button: 'right' });
  await page.locator('#lyrics-context-menu .ctx-item', { hasText: entry }).click();
}

async function choose(entry, paths) {
  const chooser = page.waitForEvent('filechooser');
  await pageMenu(entry);
  await (await chooser).setFiles(paths);
}

async function shoot(name) {
  if (process.env.CORVALE_SCREENSHOT_DIR) await page.screenshot({ path: join(process.env.CORVALE_SCREENSHOT_DIR, name) });
}

before(async () => {
  server = await startServer();
  files = join(server.home, 'chosen');
  mkdirSync(files);
  context = await server.browser();
  page = await server.open(context, '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
});
after(async () => { await server.close(); });

describe('the import helpers of the page', () => {
  test('the size check adds the chosen sizes and names the subject', async () => {
    const result = await page.evaluate(() => {
      const limit = MAX_MEDIA_SOURCE_TOTAL_MB * 1048576;
      const shown = [];
      const keep = window.showCorvaleToast;
      window.showCorvaleToast = (element, text) => shown.push(text);
      const answers = [
        window.CorvaleLyricsImports.validSourceTotal([{ size: limit }]),
        window.CorvaleLyricsImports.validSourceTotal([{ size: -5 }, {}, { size: limit }]),
        window.CorvaleLyricsImports.validSourceTotal([{ size: limit }, { size: 1 }], '图片'),
        window.CorvaleLyricsImports.validSourceTotal([{ size: limit + 1 }]),
      ];
      window.showCorvaleToast = keep;
      return { answers, shown, label: MAX_MEDIA_SOURCE_TOTAL_LABEL };
    });
    assert.deepEqual(result.answers, [true, true, false, false]);
    assert.deepEqual(result.shown, [`本次原始图片总大小不能超过 ${result.label}`, `本次原始文件总大小不能超过 ${result.label}`]);
  });

  test('the two file choosers accept what this server converts', async () => {
    const accept = await page.evaluate(() => ({
      text: document.getElementById('lyricsTextImportInput').accept,
      gallery: document.getElementById('lyricsGalleryImportInput').accept,
    }));
    assert.equal(accept.text, '.txt,text/plain,.pdf,application/pdf,.pptx,application/vnd.openxmlformats-officedocument.presentationml.presentation');
    assert.equal(accept.gallery, '.jpg,.jpeg,.png,.webp,image/jpeg,image/png,image/webp,.pdf,application/pdf');
  });

  test('sizes read as display text', async () => {
    const sizes = await page.evaluate(() => [0, 1023, 1536, 10 * 1048576, 3.25 * 1073741824].map(window.CorvaleLyricsImports.formatByteSize));
    assert.deepEqual(sizes, ['0 B', '1023 B', '1.5 KB', '10 MB', '3.3 GB']);
  });
});

describe('PDF galleries from the file chooser', () => {
  test('a PDF becomes a gallery named after the file; the same name again asks first', async () => {
    const easter = fixture('Easter.pdf', pdf(['one', 'two', 'three']));
    await choose('导入图集', [easter]);
    await takeToast(page, '已导入 PDF（3 页）', 'the import summary');
    const gallery = await itemNamed('Easter');
    assert.equal(gallery.type, 'image');
    assert.deepEqual(gallery.media.images.map((image) => image.label), ['Easter 1', 'Easter 2', 'Easter 3']);
    await assertNothingLeft();

    await choose('导入图集', [easter]);
    await page.locator('#lyricsImportChoice').waitFor();
    assert.match(await page.locator('#lyricsImportChoice').innerText(), /发现同名项目[\s\S]*《Easter》/);
    await shoot('import-choice.png');
    await page.locator('#lyricsImportChoice button', { hasText: '重命名' }).click();
    await takeToast(page, '已导入 PDF（3 页），已重命名同名图集', 'the rename summary');
    assert.ok(await itemNamed('Easter (2)'));

    await choose('导入图集', [easter]);
    await page.locator('#lyricsImportChoice button', { hasText: '取消' }).click();
    await takeToast(page, '已停止，已导入 0 个 PDF', 'the stop summary');
    await choose('导入图集', [easter]);
    await page.locator('#lyricsImportChoice').waitFor();
    assert.equal(await page.locator('#lyricsImportCancel').isDisabled(), false);
    await page.keyboard.press('Escape');
    await takeToast(page, '已停止，已导入 0 个 PDF', 'the stop summary after Escape');
    assert.equal((await library()).filter((song) => song.name.startsWith('Easter')).length, 2);
    await assertNothingLeft();
  });

  test('an encrypted PDF asks for its password, again after a wrong one, and imports with the right one', async () => {
    const locked = fixture('Locked.pdf', encryptedPdf(['secret'], 'pass wörd'));
    const sent = [];
    page.on('request', (request) => {
      if (request.url().includes('/api/lyrics/pdf')) sent.push(request.headers()['x-corvale-pdf-password'] || null);
    });
    await choose('导入图集', [locked]);
    await page.locator('#pdfPasswordInput').waitFor();
    assert.match(await page.locator('#pdfPasswordBox').innerText(), /PDF 需要密码：Locked\.pdf/);
    await shoot('pdf-password.png');
    await page.locator('#pdfPasswordInput').fill('wrong');
    await page.keyboard.press('Enter');
    await waitFor(async () => /PDF 密码错误/.test(await page.locator('#pdfPasswordBox').innerText()), 'the wrong-password prompt');
    await page.locator('#pdfPasswordInput').fill('pass wörd');
    await page.locator('#pdfPasswordBox button', { hasText: '确定' }).click();
    await takeToast(page, '已导入 PDF（1 页）', 'the import with the password');
    assert.deepEqual(sent, [null, Buffer.from('wrong').toString('base64'), Buffer.from('pass wörd', 'utf8').toString('base64')]);
    assert.ok(await itemNamed('Locked'));
    await assertNothingLeft();
  });

  test('the cancel button stops a long import and nothing of it is stored', async () => {
    const long = fixture('Long.pdf', pdf(Array.from({ length: 400 }, (_, i) => `page ${i + 1}`)));
    const before = (await library()).length;
    const pictures = storedPictures(server.home).length;
    await choose('导入图集', [long]);
    await waitFor(() => page.evaluate(() => !document.getElementById('lyricsImportCancel').disabled), 'the cancel button');
    assert.equal(await page.locator('#lyricsImportStatus').innerText(), '正在导入 PDF（1/1）');
    await page.locator('#lyricsImportCancel').click();
    await takeToast(page, '已停止，已导入 0 个 PDF', 'the stop summary', 60000);
    assert.equal((await library()).length, before);
    assert.equal(await itemNamed('Long'), undefined);
    assert.equal(storedPictures(server.home).length, pictures);
    assert.equal(await page.locator('#lyricsImportOverlay').isHidden(), true);
    await assertNothingLeft();
  });
});

describe('text imports', () => {
  test('two PPTX files become two lyrics items named after the files', async () => {
    const first = fixture('Amazing Grace.pptx', pptx([['Amazing grace', 'how sweet'], ['I once was lost']]));
    const second = fixture('Doxology.pptx', pptx([['Praise God']]));
    await choose('导入文本', [first, second]);
    await takeToast(page, '已导入 2 首', 'the load summary');
    const grace = await itemNamed('Amazing Grace');
    const doxology = await itemNamed('Doxology');
    assert.ok(grace && doxology);
    const exported = await (await fetch(`${server.origin}/api/lyrics/export?songId=${grace.id}`)).json();
    assert.equal(exported.content, 'Amazing grace\nhow sweet\n\nI once was lost\n');
    await assertNothingLeft();
  });

  test('Shift+I imports a playlist package; items of the same name are asked about first', async () => {
    const exported = await fetch(`${server.origin}/api/lyrics/playlist/export`);
    assert.equal(exported.status, 200);
    const pack = fixture('playlist.zip', Buffer.from(await exported.arrayBuffer()));
    const before = (await library()).length;
    await page.mouse.click(5, 400);
    const chooser = page.waitForEvent('filechooser');
    await page.keyboard.press('Shift+I');
    await (await chooser).setFiles([pack]);
    await page.locator('#lyricsImportChoice').waitFor();
    assert.match(await page.locator('#lyricsImportChoice').innerText(), /发现同名项目[\s\S]*《Amazing Grace》/);
    await page.locator('#lyricsImportChoice button', { hasText: '跳过' }).click();
    await takeToast(page, /^已导入 0 首，跳过 \d+ 首$/, 'the skip summary');
    assert.equal((await library()).length, before);

    // The next chooser opens only once the import and the view reload after it are over.
    await page.waitForFunction(() => !presentationImportBusy && !playlistBusy && document.getElementById('lyricsImportOverlay').hidden);
    await page.mouse.click(5, 400);
    const second = page.waitForEvent('filechooser');
    await page.keyboard.press('Shift+I');
    await (await second).setFiles([fixture('broken.zip', 'not a zip')]);
    await takeToast(page, /歌单 ZIP/, 'the refusal of a damaged package');
    await assertNothingLeft();
  });

  test('a damaged file is reported by name and the other files still load', async () => {
    const good = fixture('Hymn.txt', 'line one\r\nline two\n');
    const bad = fixture('Broken.pptx', 'not a zip');
    await choose('导入文本', [good, bad]);
    await takeToast(page, '已导入 1 首\n文件“Broken.pptx”导入失败\n原因：PPTX 文件无效或已损坏', 'the summary with the failure');
    assert.ok(await itemNamed('Hymn'));
    assert.equal(await itemNamed('Broken'), undefined);
    await assertNothingLeft();
  });
});

async function openItemMenu(name, entry) {
  const index = (await library()).findIndex((song) => song.name === name);
  await page.click(`#songs .song[data-song-index="${index}"]`, { button: 'right' });
  await page.locator('#lyrics-context-menu .ctx-item', { hasText: entry }).click();
}

async function showItem(name) {
  const index = (await library()).findIndex((song) => song.name === name);
  await page.click(`#songs .song[data-song-index="${index}"]`);
  await waitFor(() => page.evaluate((wanted) => current && current.songName === wanted &&
    document.querySelectorAll('#pages .gallery-card').length > 0, name), `the cards of ${name}`);
}

async function labels(name) { return (await itemNamed(name)).media.images.map((image) => image.label); }

describe('the gallery editor', () => {
  test('chosen pictures open a new gallery that is reordered, relabelled and saved', async () => {
    const red = fixture('Red.png', png(40, 30, [200, 0, 0]));
    const green = fixture('Green.png', png(40, 30, [0, 200, 0]));
    const blue = fixture('Blue.png', png(40, 30, [0, 0, 200]));
    await choose('导入图集', [red, green, blue]);
    await waitFor(() => page.evaluate(() => document.querySelectorAll('#mediaEditorImages .media-editor-image').length === 3), 'three pictures read');
    assert.equal(await page.inputValue('#mediaEditorName'), 'Red');
    const rows = page.locator('#mediaEditorImages .media-editor-image');
    await rows.nth(0).locator('.media-editor-down').click();
    await rows.nth(2).locator('.media-editor-label').fill('Sky');
    await page.fill('#mediaEditorName', 'Colours');
    await shoot('gallery-editor.png');
    await page.locator('#mediaEditorSave').click();
    await takeToast(page, '已保存《Colours》', 'the save');
    assert.equal(await page.locator('#mediaEditor').isHidden(), true);
    assert.deepEqual(await labels('Colours'), ['Green', 'Red', 'Sky']);
    await assertNothingLeft();
  });

  test('an edit keeps stored pictures, adds a new one where it was placed and shows a missing one', async () => {
    const before = (await itemNamed('Colours')).media.images;
    unlinkSync(storedPictures(server.home).find((path) => path.includes(before[2].mediaId)));
    await openItemMenu('Colours', '编辑图集');
    await page.locator('#mediaEditor').waitFor();
    const rows = page.locator('#mediaEditorImages .media-editor-image');
    await waitFor(async () => (await rows.nth(2).innerText()).includes('图片不存在或加载失败'), 'the missing picture note');
    await rows.nth(2).locator('.media-editor-remove').click();
    const chooser = page.waitForEvent('filechooser');
    await page.locator('#mediaEditorAdd').click();
    await (await chooser).setFiles([fixture('White.png', png(20, 20, [255, 255, 255]))]);
    await waitFor(async () => (await rows.count()) === 3, 'the added picture');
    await rows.nth(2).locator('.media-editor-up').click();
    await rows.nth(1).locator('.media-editor-up').click();
    await page.keyboard.press('Control+Enter');
    await takeToast(page, '已保存《Colours》', 'the save');
    const after = (await itemNamed('Colours')).media.images;
    assert.deepEqual(after.map((image) => image.label), ['White', 'Green', 'Red']);
    assert.deepEqual(after.slice(1).map((image) => image.mediaId), before.slice(0, 2).map((image) => image.mediaId));
    await assertNothingLeft();
  });

  test('closing with changes asks a second time; Escape closes an unchanged editor', async () => {
    await openItemMenu('Colours', '编辑图集');
    await page.fill('#mediaEditorName', 'Changed');
    await page.locator('#mediaEditorClose').click();
    await takeToast(page, '图集尚未保存，再次关闭将放弃修改', 'the discard warning');
    assert.equal(await page.locator('#mediaEditor').isHidden(), false);
    await page.locator('#mediaEditorClose').click();
    assert.equal(await page.locator('#mediaEditor').isHidden(), true);
    assert.ok(await itemNamed('Colours'));
    await openItemMenu('Colours', '编辑图集');
    await page.keyboard.press('Escape');
    await settlesTo(() => page.locator('#mediaEditor').isHidden(), true);
  });

  test('each picture keeps its own template, title and body, new or stored', async () => {
    const layouts = async () => (await itemNamed('Dawn')).media.images.map(({ template, title, body }) => ({ template, title, body }));
    const rows = page.locator('#mediaEditorImages .media-editor-image');
    await choose('导入图集', [fixture('Dawn.png', png(30, 20, [250, 180, 0])), fixture('Dusk.png', png(30, 20, [60, 0, 120]))]);
    await waitFor(async () => (await rows.count()) === 2, 'two pictures read');
    assert.equal(await page.inputValue('#mediaImageTemplate'), 'full');
    await page.selectOption('#mediaImageTemplate', 'image-left');
    await page.fill('#mediaImageTitle', 'Morning');
    await page.fill('#mediaImageBody', 'Psalm 5\nverse 3');
    await rows.nth(1).locator('.media-editor-number').click();
    assert.equal(await page.inputValue('#mediaImageTitle'), '');
    await page.selectOption('#mediaImageTemplate', 'background');
    await page.fill('#mediaImageTitle', 'Evening');
    await shoot('gallery-editor-settings.png');
    await page.locator('#mediaEditorSave').click();
    await takeToast(page, '已保存《Dawn》', 'the save of the new gallery');
    assert.deepEqual(await layouts(), [{ template: 'image-left', title: 'Morning', body: 'Psalm 5\nverse 3' },
      { template: 'background', title: 'Evening', body: '' }]);
    const stored = (await itemNamed('Dawn')).media.images.map((image) => image.mediaId);

    await openItemMenu('Dawn', '编辑图集');
    await page.locator('#mediaEditor').waitFor();
    assert.equal(await page.inputValue('#mediaImageTitle'), 'Morning');
    await rows.nth(1).locator('.media-editor-number').click();
    assert.equal(await page.inputValue('#mediaImageTemplate'), 'background');
    await page.fill('#mediaImageBody', 'Good night');
    await page.keyboard.press('Control+Enter');
    await takeToast(page, '已保存《Dawn》', 'the save of the edit');
    assert.deepEqual(await layouts(), [{ template: 'image-left', title: 'Morning', body: 'Psalm 5\nverse 3' },
      { template: 'background', title: 'Evening', body: 'Good night' }]);
    assert.deepEqual((await itemNamed('Dawn')).media.images.map((image) => image.mediaId), stored);
    await assertNothingLeft();
  });
});

describe('gallery cards', () => {
  test('the card menu moves and removes pictures, with its entries disabled at the ends', async () => {
    await showItem('Colours');
    await page.click('#pages .gallery-card[data-page-index="0"]', { button: 'right' });
    const menu = page.locator('#lyricsMediaContextMenu');
    const entry = (text) => menu.locator('.ctx-item', { hasText: text });
    assert.equal(await entry('移到最前').isDisabled(), true);
    assert.equal(await entry('上移').isDisabled(), true);
    assert.equal(await entry('下移').isDisabled(), false);
    await entry('下移').click();
    await waitFor(async () => (await labels('Colours'))[0] === 'Green', 'the moved picture');
    assert.deepEqual(await labels('Colours'), ['Green', 'White', 'Red']);
    await page.click('#pages .gallery-card[data-page-index="2"]', { button: 'right' });
    await settlesTo(() => entry('移到最后').isDisabled(), true);
    await entry('删除图片').click();
    await waitFor(async () => (await labels('Colours')).length === 2, 'the removed picture');
    assert.deepEqual(await labels('Colours'), ['Green', 'White']);
  });

  test('dragging a card by its handle puts the picture at the card it is dropped on', async () => {
    await showItem('Colours');
    const handle = page.locator('#pages .gallery-card[data-page-index="1"] .gallery-card-handle');
    const target = await page.locator('#pages .gallery-card[data-page-index="0"]').boundingBox();
    const start = await handle.boundingBox();
    await page.mouse.move(start.x + 4, start.y + 4);
    await page.mouse.down();
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 5 });
    await page.mouse.up();
    await waitFor(async () => (await labels('Colours'))[0] === 'White', 'the dragged picture');
    assert.deepEqual(await labels('Colours'), ['White', 'Green']);
  });

  test('a gallery of one picture cannot lose it', async () => {
    await showItem('Locked');
    await page.click('#pages .gallery-card[data-page-index="0"]', { button: 'right' });
    await settlesTo(() => page.locator('#lyricsMediaContextMenu .ctx-item', { hasText: '删除图片' }).isDisabled(), true);
    await page.keyboard.press('Escape');
  });
});

describe('unused pictures', () => {
  test('the cleanup entry counts first and removes on the second click', async () => {
    await fetch(server.origin + '/api/lyrics/media-cleanup', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"confirm":true}' });
    await showItem('Colours');
    await page.click('#pages .gallery-card[data-page-index="0"]', { button: 'right' });
    await page.locator('#lyricsMediaContextMenu .ctx-item', { hasText: '删除图片' }).click();
    await waitFor(async () => (await labels('Colours')).length === 1, 'the removed picture');
    const kept = (await itemNamed('Colours')).media.images[0].mediaId;
    await page.click('#pageInfo', { button: 'right' });
    const entry = page.locator('#lyricsMediaCleanupEntry');
    await entry.click();
    await waitFor(async () => /^确认清理未用图片：1 · /.test(await entry.locator('.ctx-text').innerText()), 'the confirmation');
    assert.equal(await page.locator('#lyrics-context-menu').isHidden(), false);
    const count = storedPictures(server.home).length;
    await entry.click();
    await takeToast(page, /^已清理 1 张图片，释放 \d/, 'the cleanup result');
    assert.equal(storedPictures(server.home).length, count - 1);
    assert.ok(existsSync(storedPictures(server.home).find((path) => path.includes(kept))));
  });

  test('closing the menu ends the confirmation, so the next click only counts again', async () => {
    // "Easter (2)" holds the same pages as "Easter": both must let go of the first one.
    const easter = await itemNamed('Easter');
    const removed = easter.media.images[0].mediaId;
    for (const [path, body] of [['/api/lyrics/remove', { songIds: [(await itemNamed('Easter (2)')).id] }],
      ['/api/lyrics/gallery/action', { songId: easter.id, action: 'remove', imageIndex: 0 }]]) {
      const reply = await fetch(server.origin + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      assert.equal(reply.status, 200, await reply.text());
    }
    const text = page.locator('#lyricsMediaCleanupEntry .ctx-text');
    await page.click('#pageInfo', { button: 'right' });
    await page.locator('#lyricsMediaCleanupEntry').click();
    await waitFor(async () => /^确认清理未用图片：1 · /.test(await text.innerText()), 'the confirmation');
    await page.click('#pageInfo');
    await settlesTo(() => page.locator('#lyrics-context-menu').isHidden(), true);
    await page.click('#pageInfo', { button: 'right' });
    await settlesTo(() => text.innerText(), '清理所有未用图片…');
    await page.locator('#lyricsMediaCleanupEntry').click();
    await waitFor(async () => /^确认清理未用图片：1 · /.test(await text.innerText()), 'the count again');
    assert.ok(storedPictures(server.home).some((path) => path.includes(removed)));
    await page.click('#pageInfo');
  });
});

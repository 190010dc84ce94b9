// The hymn editor's workflow in the lyrics console against the real server, zh-CN: the search of
// the built-in hymn database, opening a hymn, a playlist item and a new item, saving, adding (and
// the same-name refusal), error lines named by the server, and the TXT export.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { postsTo, settlesTo, startServer, takeToast, waitFor } from './real_server.mjs';

function numbered(prefix, count) { return Array.from({ length: count }, (_, i) => `${prefix}${i + 1}`); }

// "A" has three pages of four lines.
const LIBRARY = [
  { name: 'A', lines: [...numbered('a', 4), '', ...numbered('b', 4), '', ...numbered('c', 4)] },
  { name: 'B', lines: numbered('x', 4) },
];

let server;
let page;

before(async () => {
  server = await startServer();
  await server.postJson('/api/lyrics/load', { songs: LIBRARY, append: false });
  page = await server.open(await server.browser(), '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  await page.waitForFunction(() => !document.getElementById('hymnSearchInput').disabled);
});
after(async () => { if (server) await server.close(); });

const searches = () => page.requests.filter((url) => url.pathname === '/api/hymns/search');

function editorView() {
  return page.evaluate(() => ({
    open: $('hymnSearchOverlay').classList.contains('on'), editing: !$('hymnEditor').hidden,
    title: $('hymnEditorTitle').textContent, name: $('hymnEditorName').value, text: $('hymnEditorText').value,
    meta: $('hymnEditorMeta').textContent, save: $('hymnSaveBtn').textContent, back: $('hymnBackBtn').textContent,
    nameLabel: $('hymnEditorNameLabel').textContent, mode: hymnEditorMode,
  }));
}

async function selectedText() {
  return page.evaluate(() => { const area = $('hymnEditorText'); return area.value.slice(area.selectionStart, area.selectionEnd); });
}

async function closeEditor() {
  await page.evaluate(() => openHymnSearch(false, true));
}

async function typeAtEnd(text) {
  await page.evaluate(() => { const area = $('hymnEditorText'); area.focus(); area.setSelectionRange(area.value.length, area.value.length); });
  await page.keyboard.type(text);
}

describe('hymn search', () => {
  test('Tab opens the search; results of the built-in database open in the editor', async () => {
    page.requests = [];
    page.on('request', (request) => page.requests.push(new URL(request.url())));
    await page.locator('body').click({ position: { x: 5, y: 400 } });
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => $('hymnSearchOverlay').classList.contains('on') && document.activeElement === $('hymnSearchInput'));
    // A query typed and given up within the delay is never searched.
    await page.evaluate(() => {
      $('hymnSearchInput').value = 'Nobody';
      $('hymnSearchInput').dispatchEvent(new Event('input'));
      openHymnSearch(false);
    });
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => $('hymnSearchOverlay').classList.contains('on') && $('hymnSearchInput').value === '');
    await page.evaluate(() => { $('hymnSearchInput').value = 'Thomas Ken'; $('hymnSearchInput').dispatchEvent(new Event('input')); });
    await page.waitForFunction(() => $('hymnSearchState').textContent === '搜索结果 · 3');
    assert.deepEqual(searches().map((url) => [url.searchParams.get('q'), url.searchParams.get('limit')]), [['Thomas Ken', '100']]);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#hymnResults .hymn-result')].map((row) => [
      row.querySelector('.hymn-result-title').textContent, row.querySelector('.hymn-result-meta').textContent]));
    assert.equal(rows.length, 3);
    assert.ok(rows.some(([title, meta]) => title === '三一颂' && meta === 'Thomas Ken · 简体'), JSON.stringify(rows));
    await page.keyboard.press('ArrowUp');
    await settlesTo(() => page.evaluate(() => hymnResultIndex), 2, 'Up from no selection takes the last');
    await page.keyboard.press('ArrowDown');
    await settlesTo(() => page.evaluate(() => hymnResultIndex), 0, 'and Down wraps around');
    const first = rows[0][0];
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !$('hymnEditor').hidden);
    const view = await editorView();
    assert.deepEqual([view.mode, view.title, view.name, view.save, view.back, view.nameLabel],
      ['database', '搜索诗歌', `${first} — Thomas Ken`, '加入歌单', '返回结果', '加入歌单时使用的名称']);
    assert.match(view.meta, new RegExp(`^${first} · Thomas Ken · .+ · ID \\d+$`));
    assert.ok(view.text.trim().length > 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'hymnEditorName');
    // Back to the results, then Escape twice closes the search.
    await page.click('#hymnBackBtn');
    await page.waitForFunction(() => $('hymnEditor').hidden && !$('hymnSearchView').hidden);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#hymnResults .hymn-result').length), 3);
    await page.evaluate(() => $('hymnSearchInput').focus());
    await page.keyboard.press('Escape');
    await settlesTo(() => page.evaluate(() => [$('hymnSearchInput').value, $('hymnSearchOverlay').classList.contains('on')]), ['', true],
      'the first Escape clears the query');
    await page.keyboard.press('Escape');
    await settlesTo(() => page.evaluate(() => $('hymnSearchOverlay').classList.contains('on')), false);
  });

  test('an author "未知作者" gives the bare name; names are cut to 160 characters', async () => {
    const names = await page.evaluate(() => [hymnEditorNameOf({ name: '主', author: '未知作者' }), hymnEditorNameOf({ name: '主', author: '' }),
      hymnEditorNameOf({ name: '主', author: '甲' }), hymnEditorNameOf({ name: 'x'.repeat(170), author: '甲' }).length]);
    assert.deepEqual(names, ['主', '主', '主 — 甲', 160]);
  });

  test('a hymn is added to the playlist; a same-named new item is refused and stays open', async () => {
    await page.evaluate(() => { $('hymnSearchInput').value = 'Amazing'; $('hymnSearchInput').dispatchEvent(new Event('input')); });
    await page.waitForFunction(() => $('hymnSearchState').textContent === '搜索结果 · 1');
    await page.click('#hymnResults .hymn-result');
    await page.waitForFunction(() => $('hymnEditorName').value === 'Amazing Grace — John Newton');
    await typeAtEnd('\nextra');
    assert.equal(await page.evaluate(() => $('hymnEditorDirty').textContent), '未保存');
    await page.keyboard.press('Control+Enter');
    await takeToast(page, '已加入《Amazing Grace — John Newton》', 'the added notice');
    const body = postsTo(page, '/api/lyrics/load').at(-1);
    assert.deepEqual(Object.keys(body).sort(), ['append', 'conflictPolicy', 'preserveProjection', 'resolveConflicts', 'songs']);
    assert.deepEqual([body.append, body.preserveProjection, body.resolveConflicts, body.conflictPolicy], [true, true, false, '']);
    assert.deepEqual(Object.keys(body.songs[0]).sort(), ['lines', 'linesPerPage', 'name', 'sermonWrapChars']);
    assert.equal(body.songs[0].lines.at(-1), 'extra');
    assert.equal(body.songs[0].sermonWrapChars, 0);
    await page.waitForFunction(() => songs.some((song) => song.name === 'Amazing Grace — John Newton'));
    assert.equal((await editorView()).open, false);
    await waitFor(() => page.evaluate(() => current && current.songName === 'Amazing Grace — John Newton'), 'the new item is shown');

    await page.locator('body').click({ position: { x: 5, y: 400 } });
    await page.keyboard.press('Shift+X');
    await page.waitForFunction(() => !$('hymnEditor').hidden && hymnEditorMode === 'new');
    let view = await editorView();
    assert.deepEqual([view.title, view.meta, view.back, view.save], ['新建诗歌', '创建后加入当前歌单', '取消', '加入歌单']);
    await page.keyboard.type('A');
    await typeAtEnd('line');
    const loads = postsTo(page, '/api/lyrics/load').length;
    await page.click('#hymnSaveBtn');
    await takeToast(page, '歌单中已有同名歌曲，请修改名称后再加入', 'the same-name warning');
    assert.equal(postsTo(page, '/api/lyrics/load').length, loads + 1);
    view = await editorView();
    assert.deepEqual([view.open, view.editing, view.name], [true, true, 'A']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'hymnEditorName');
    await page.keyboard.press('Escape');
    await takeToast(page, '有未保存修改，再次操作将放弃', 'the discard guard');
    await page.keyboard.press('Escape');
    await settlesTo(async () => (await editorView()).open, false);
  });
});

describe('the saved mark', () => {
  test('a new item is never marked saved; typing marks it unsaved', async () => {
    const mark = () => page.evaluate(() => ({ shown: !$('hymnEditorDirty').hidden && $('hymnEditorDirty').offsetParent !== null,
      text: $('hymnEditorDirty').textContent }));
    await page.evaluate(() => openNewHymnEditor());
    await page.waitForFunction(() => !$('hymnEditor').hidden && hymnEditorMode === 'new');
    assert.equal((await mark()).shown, false, 'an empty new item');
    await typeAtEnd('line');
    assert.deepEqual(await mark(), { shown: true, text: '未保存' });
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await settlesTo(async () => (await mark()).shown, false, 'back to empty');
    await closeEditor();
    // An item of the playlist opened unchanged is the saved one.
    await page.evaluate(() => openPlaylistSongEditor(String(songs.find((song) => song.name === 'B').id)));
    await page.waitForFunction(() => !$('hymnEditor').hidden && $('hymnEditorName').value === 'B');
    assert.deepEqual(await mark(), { shown: true, text: '已保存' });
    await closeEditor();
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('playlist items in the editor', () => {
  test('an item opens from its menu, saves in place, and the server\'s error selects its line', async () => {
    await page.click('#songs .song[data-song-index="0"]', { button: 'right' });
    await page.click('#lyrics-context-menu .ctx-item:has-text("编辑诗歌")');
    await page.waitForFunction(() => !$('hymnEditor').hidden && $('hymnEditorName').value === 'A');
    let view = await editorView();
    assert.deepEqual([view.title, view.meta, view.save, view.back, view.nameLabel],
      ['编辑诗歌', '《A》 · 仅更新歌单内存，不修改原始文件', '保存', '取消', '歌曲名称']);
    assert.equal(view.text, LIBRARY[0].lines.join('\n'));
    await page.evaluate(() => {
      const area = $('hymnEditorText');
      area.value = '[*\na1';
      area.dispatchEvent(new Event('input'));
    });
    await page.click('#hymnSaveBtn');
    await takeToast(page, /^《A》第 1 行：/, 'the server refuses the open tag');
    assert.equal(await selectedText(), '[*', 'the line the server named is selected');
    await page.evaluate(() => {
      const area = $('hymnEditorText');
      area.value = 'a1\na2\na3\na4\nnew';
      area.dispatchEvent(new Event('input'));
    });
    await page.click('#hymnSaveBtn');
    await takeToast(page, '已保存《A》', 'the saved notice');
    assert.deepEqual(postsTo(page, '/api/lyrics/edit').at(-1), { songId: await page.evaluate(() => String(songs[0].id)), name: 'A',
      lines: ['a1', 'a2', 'a3', 'a4', '', 'new'], linesPerPage: 4, sermonWrapChars: 0 }, 'the text goes out regrouped by its lines per page');
    view = await editorView();
    assert.equal(view.open, false);
    const id = await page.evaluate(() => String(songs[0].id));
    const saved = await (await fetch(`${server.origin}/api/lyrics/export?songId=${id}`)).json();
    assert.equal(saved.content, 'a1\na2\na3\na4\n\nnew\n');
  });

  test('a page card\'s menu opens its item with the card\'s lines selected', async () => {
    const edited = await server.postJson('/api/lyrics/edit', { songId: await page.evaluate(() => String(songs[1].id)), name: 'B',
      lines: [...numbered('x', 4), '', ...numbered('y', 4)], linesPerPage: 4 });
    // The list is drawn anew once the console has the edit; a click before that may meet an old row.
    await page.waitForFunction((revision) => lyricsRev >= revision && !viewLoad, edited.lyricsRev);
    await page.click('#songs .song[data-song-index="1"]');
    await page.waitForFunction(() => document.querySelectorAll('#pages .page-card').length === 2 &&
      document.querySelector('#pages .page-card[data-page-index="1"]').textContent.includes('y1'));
    await page.click('#pages .page-card[data-page-index="1"]', { button: 'right' });
    await page.click('#lyrics-context-menu .ctx-item:has-text("编辑此卡")');
    await page.waitForFunction(() => !$('hymnEditor').hidden && $('hymnEditorName').value === 'B');
    assert.equal(await selectedText(), 'y1\ny2\ny3\ny4');
    await page.click('#hymnBackBtn');
    await settlesTo(async () => (await editorView()).open, false, 'cancel closes an unchanged item at once');
  });

  test('a locked item is refused with its message', async () => {
    const id = await page.evaluate(() => String(songs[1].id));
    await server.postJson('/api/lyrics/lock', { songIds: [id], locked: true });
    await page.waitForFunction(() => songs[1] && songs[1].locked);
    await page.evaluate((song) => openPlaylistSongEditor(song), id);
    await takeToast(page, '项目已锁定，请先解锁', 'the locked notice');
    assert.equal((await editorView()).open, false);
    await server.postJson('/api/lyrics/lock', { songIds: [id], locked: false });
  });
});

describe('a cloud song in the editor', () => {
  test('adding merges under the conflict choice and sends the cloud id', async () => {
    await page.evaluate(() => {
      window.openCloudSong = (name) => {
        $('hymnSearchOverlay').classList.add('on');
        showHymnEditorOn('server', { source: 'server', id: 'cloud-7', name, content: 'c1\nc2' }, 4);
        loadHymnEditorText(name, 'c1\nc2');
        return addEditedHymn();
      };
    });
    const added = await page.evaluate(() => window.openCloudSong('Cloud'));
    assert.equal(added, await page.evaluate(() => String(songs.find((song) => song.name === 'Cloud').id)), 'it yields the new id');
    assert.deepEqual(postsTo(page, '/api/lyrics/load').at(-1), { append: true, songs: [{ serverSongId: 'cloud-7', name: 'Cloud',
      lines: ['c1', 'c2'], linesPerPage: 4, sermonWrapChars: 0 }], preserveProjection: false, resolveConflicts: true, conflictPolicy: '' });
    await page.evaluate(() => { window.openCloudSong('Cloud').then((id) => { window.cloudAgain = id; }); });
    await page.waitForFunction(() => !$('lyricsConflictDialog').hidden);
    await page.click('#lyricsConflictDialog [data-conflict-policy="replace"]');
    await page.waitForFunction(() => window.cloudAgain !== undefined);
    assert.deepEqual(postsTo(page, '/api/lyrics/load').slice(-2).map((body) => body.conflictPolicy), ['', 'replace']);
    assert.equal(await page.evaluate(() => window.cloudAgain), await page.evaluate(() => String(songs.find((song) => song.name === 'Cloud').id)),
      'it yields the item of that name');
    assert.equal(await page.evaluate(() => songs.filter((song) => song.name === 'Cloud').length), 1, 'replaced, not added twice');
    assert.equal((await editorView()).open, false);
  });
});

describe('export', () => {
  test('the file name loses the characters files cannot hold; the text ends with a line feed', async () => {
    const names = await page.evaluate(() => [hymnSafeFileName('a/b:c', 120, 'f'), hymnSafeFileName(' \\*?"<>|\u0001 ', 120, 'f'),
      hymnSafeFileName('   ', 120, 'f'), hymnSafeFileName('x'.repeat(130), 120, 'f').length, hymnSafeFileName('y'.repeat(130), 100, 'f').length]);
    assert.deepEqual(names, ['a_b_c', '________', 'f', 120, 100]);
    await page.evaluate(() => openNewHymnEditor());
    await page.fill('#hymnEditorName', 'a/b:c');
    await page.fill('#hymnEditorText', 'x\r\ny');
    const downloading = page.waitForEvent('download');
    await page.click('#hymnExportBtn');
    const download = await downloading;
    assert.equal(download.suggestedFilename(), 'a_b_c.txt');
    assert.equal(readFileSync(await download.path(), 'utf8'), 'x\ny\n');
    await takeToast(page, '已导出 a_b_c.txt', 'the export notice');
    await page.fill('#hymnEditorText', ' ');
    await page.click('#hymnExportBtn');
    await takeToast(page, '诗歌内容为空', 'an empty text is not exported');
    await closeEditor();
    assert.deepEqual(page.pageErrors, []);
  });
});

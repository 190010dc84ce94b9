// The lyrics display settings in the console's drawer, against the real server: each control
// saves its own key, a refused value snaps back, the image slots check their files before any
// request, and a display page follows the changes without a reload.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { settlesTo, startServer, waitFor } from './real_server.mjs';

const PIXEL_PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64');
const EIGHT_MB = 8 * 1048576;

let server;

async function api(route, body) {
  const response = await fetch(server.origin + route, {
    method: body === undefined ? 'GET' : 'POST', headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json().catch(() => null) };
}

function lines(name, count) { return Array.from({ length: count }, (_, i) => `${name}第${i + 1}行`); }

// The panel lives in the settings drawer, which the console opens as the operator would.
async function consolePage(context) {
  const page = await server.open(context, '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  await page.waitForSelector('#lyricsDisplaySettings[data-loaded="true"]', { state: 'attached' });
  await page.evaluate(() => openLyricsSettings());
  await page.waitForSelector('#lyricsDrawer.on #lyricsDisplaySettings', { state: 'visible' });
  return page;
}

function configPosts(page) { return page.posts.filter((post) => post.path === '/api/lyrics/config'); }
function toasts(page) { return page.evaluate(() => window.corvaleShownToasts.slice()); }

before(async () => {
  server = await startServer();
  const loaded = await api('/api/lyrics/load', { songs: [{ name: 'A', lines: lines('A', 12) }, { name: 'B', lines: lines('B', 4) }],
    append: false });
  assert.equal(loaded.status, 200, JSON.stringify(loaded.body));
  const selected = await api('/api/lyrics/select', { songIndex: 0, pageIndex: 0, project: true });
  assert.equal(selected.status, 200, JSON.stringify(selected.body));
});

after(async () => { await server?.close(); });

describe('lyrics display settings', () => {
  test('a change is saved under its own key and the display follows without a reload', async () => {
    const context = await server.browser();
    const display = await server.open(context, '/display');
    await display.waitForFunction(() => document.body.dataset.mode === 'lyrics' && /A第1行/.test(document.body.textContent));
    await display.evaluate(() => { window.stillTheSamePage = true; });
    const page = await consolePage(context);

    await page.fill('#lyricsColorInput', '#ff0000');
    await waitFor(() => configPosts(page).length === 1, 'the colour is saved');
    assert.deepEqual(configPosts(page)[0].body, { lyricsColor: '#ff0000' });
    await display.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue('--verse-color') === '#ff0000');

    await page.click('#lyricsWeightButtons [data-weight="700"]');
    await waitFor(() => configPosts(page).length === 2, 'the weight is saved');
    assert.deepEqual(configPosts(page)[1].body, { lyricsWeight: 700 });
    await page.waitForSelector('#lyricsWeightButtons [data-weight="700"].active');

    await page.selectOption('#lyricsBgStyleSelect', 'solid');
    await waitFor(() => configPosts(page).length === 3, 'the background style is saved');
    await display.waitForFunction(() => document.body.dataset.lyricsBg === 'solid');
    // The console's fields follow its own reply, which may come after the display's frame.
    await settlesTo(() => page.evaluate(() => [lyricsBgColorField.hidden, lyricsBgOpacityField.hidden]), [false, true]);
    await page.selectOption('#sermonBgStyleSelect', 'transparent');
    await page.selectOption('#lyricsBgStyleSelect', 'transparent');
    await waitFor(() => configPosts(page).length === 5, 'both backgrounds are transparent');
    // The states of the earlier changes may still be on their way; the last one decides.
    await page.waitForFunction(() => lyricsBgColorField.hidden && lyricsBgOpacityField.hidden);

    await page.$eval('#lyricsDefaultFontRange', (input) => {
      input.value = '280';
      input.dispatchEvent(new Event('input'));
      input.dispatchEvent(new Event('change'));
    });
    await waitFor(() => configPosts(page).length === 6, 'the default size is saved');
    assert.deepEqual(configPosts(page)[5].body, { font: 300 });
    await page.waitForFunction(() => document.getElementById('lyricsDefaultFontValue').textContent === '300px');
    assert.equal(await display.evaluate(() => window.stillTheSamePage), true);
    assert.deepEqual(page.pageErrors, []);
  });

  test('the late reply of an earlier change does not undo a later one', async () => {
    const context = await server.browser();
    const page = await consolePage(context);
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let heldReply = null;
    await page.route('**/api/lyrics/config', async (route) => {
      const response = await route.fetch();
      if (!heldReply) {
        heldReply = response;
        await held;
      }
      await route.fulfill({ response });
    });
    await page.selectOption('#lyricsBgStyleSelect', 'solid');
    await waitFor(() => heldReply !== null, 'the server has taken the first change');
    await page.selectOption('#lyricsBgStyleSelect', 'transparent');
    await waitFor(() => configPosts(page).length === 2, 'the second change is sent');
    await waitFor(async () => (await api('/api/lyrics')).body.settings.lyricsBgStyle === 'transparent', 'the server has it');
    await page.waitForFunction(() => lyricsBgColorField.hidden && lyricsBgOpacityField.hidden);

    const late = page.waitForResponse((response) => response.url().endsWith('/api/lyrics/config') &&
      response.request().postDataJSON()?.lyricsBgStyle === 'solid');
    release();
    await late;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await page.$eval('#lyricsBgStyleSelect', (select) => select.value), 'transparent');
    assert.deepEqual(await page.evaluate(() => [lyricsBgColorField.hidden, lyricsBgOpacityField.hidden]), [true, true]);
    await page.unroute('**/api/lyrics/config');
  });

  test('a value the server refuses snaps its control back and shows the reason', async () => {
    const context = await server.browser();
    const page = await consolePage(context);
    await page.$eval('#lyricsPositionSelect', (select) => select.add(new Option('斜', 'sideways')));
    await page.selectOption('#lyricsPositionSelect', 'sideways');
    await waitFor(() => configPosts(page).length === 1, 'the value is sent');
    await page.waitForFunction(() => document.getElementById('lyricsPositionSelect').value === 'center');
    await waitFor(async () => (await toasts(page)).some((text) => /诗歌/.test(text)), 'the server\'s reason');
  });

  test('the background slots show their states and check each file before sending it', async () => {
    for (const slot of [1, 3]) {
      const stored = await api('/api/lyrics/background-image', { action: 'upload', slot,
        data: `data:image/png;base64,${PIXEL_PNG.toString('base64')}` });
      assert.equal(stored.status, 200, JSON.stringify(stored.body));
    }
    const view = (await api('/api/lyrics')).body;
    const context = await server.browser();
    const page = await consolePage(context);
    const active = view.settings.lyricsBgImageSlot;
    const expected = [1, 2, 3].map((slot) => (slot === 2 ? '空' : slot === active ? '使用中' : '已设置'));
    assert.ok(active === 1 || active === 3, `a stored slot is in use (${active})`);
    assert.deepEqual(await page.$$eval('.lyrics-bg-state', (nodes) => nodes.map((node) => node.textContent)), expected);
    assert.deepEqual(await page.$$eval('.lyrics-bg-select', (nodes) => nodes.map((node) => node.textContent)),
      ['替换', '选择', '替换']);
    assert.deepEqual(await page.$$eval('.lyrics-bg-clear', (nodes) => nodes.map((node) => node.disabled)), [false, true, false]);
    assert.equal(await page.textContent('#lyricsBgImageStatus'), '切换歌曲时按图片1 → 图片2 → 图片3循环；空位置自动跳过');

    const uploads = () => page.posts.filter((post) => post.path === '/api/lyrics/background-image');
    const choose = async (file) => {
      const chooser = page.waitForEvent('filechooser');
      await page.click('.lyrics-bg-slot[data-slot="2"] .lyrics-bg-select');
      await (await chooser).setFiles(file);
    };
    const cases = [
      { name: 'one byte over 8 MB', file: { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(EIGHT_MB + 1) },
        sent: false, toast: '背景图片不能超过 8 MB' },
      { name: 'a text file', file: { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('x') }, sent: false,
        toast: '只支持 JPG、PNG 或 WebP 图片' },
      { name: 'exactly 8 MB', file: { name: 'edge.png', mimeType: 'image/png', buffer: Buffer.alloc(EIGHT_MB) }, sent: true,
        prefix: 'data:image/png;base64,' },
      { name: 'no type, a capital WEBP name', file: { name: 'X.WEBP', mimeType: '', buffer: PIXEL_PNG }, sent: true,
        prefix: 'data:image/webp;base64,' },
    ];
    for (const c of cases) {
      const count = uploads().length;
      const shown = (await toasts(page)).length;
      await choose(c.file);
      if (c.sent) {
        await waitFor(() => uploads().length === count + 1, `${c.name}: sent`, 20000);
        const body = uploads().at(-1).body;
        assert.equal(body.action, 'upload', c.name);
        assert.equal(body.slot, 2, c.name);
        assert.ok(body.data.startsWith(c.prefix), `${c.name}: ${body.data.slice(0, 30)}`);
      } else {
        await waitFor(async () => (await toasts(page)).slice(shown).includes(c.toast), `${c.name}: refused`);
        assert.equal(uploads().length, count, `${c.name}: nothing sent`);
      }
      // The chooser clears once the upload's reply is in: as long as an 8 MB upload may take.
      await waitFor(() => page.evaluate(() => document.getElementById('lyricsBgImageFile').value === ''),
        `${c.name}: the chooser is cleared`, 20000);
    }

    await page.click('.lyrics-bg-slot[data-slot="1"] .lyrics-bg-clear');
    await waitFor(async () => (await toasts(page)).includes('已清除诗歌背景图片'), 'slot 1 cleared');
    assert.deepEqual(uploads().at(-1).body, { action: 'clear', slot: 1 });
    assert.equal(await page.textContent('.lyrics-bg-slot[data-slot="1"] .lyrics-bg-state'), '空');
    assert.equal(await page.$eval('.lyrics-bg-slot[data-slot="1"] .lyrics-bg-clear', (button) => button.disabled), true);
  });

  test('the sermon tools cut the logo text to 12 characters and keep the logo type consistent', async () => {
    const context = await server.browser();
    const page = await consolePage(context);
    const cases = [
      { name: 'a long text while the type is none', type: 'none', text: ' 一二三四五六七八九十甲乙丙 ',
        sent: { sermonLogoText: '一二三四五六七八九十甲乙', sermonLogoType: 'text' } },
      { name: 'a short text under the cross', type: 'cross', text: '恩典', sent: { sermonLogoText: '恩典' } },
      { name: 'an empty text while the type is text', type: 'text', text: '  ', sent: { sermonLogoText: '', sermonLogoType: 'cross' } },
    ];
    for (const c of cases) {
      await api('/api/lyrics/config', { sermonLogoType: c.type, sermonLogoText: c.type === 'text' ? '旧' : '' });
      const fresh = await consolePage(context);
      const count = configPosts(fresh).length;
      assert.equal(await fresh.evaluate((text) => window.CorvaleLyricsSettings.saveSermonLogoText(text), c.text), true, c.name);
      assert.deepEqual(configPosts(fresh)[count].body, c.sent, c.name);
      await fresh.close();
    }
    const count = configPosts(page).length;
    const asked = await page.evaluate(async () => {
      let chooser = false;
      await window.CorvaleLyricsSettings.chooseSermonLogoType('image', { chooseFile: () => { chooser = true; } });
      return chooser;
    });
    assert.equal(asked, true, 'an image type without a stored logo asks for a file');
    assert.equal(configPosts(page).length, count, 'and saves nothing yet');
    await page.evaluate(() => window.CorvaleLyricsSettings.resetSermonStyle());
    assert.equal(configPosts(page).at(-1).body.sermonBgStyle, 'midnight-blue');
    assert.equal(configPosts(page).at(-1).body.sermonLogoType, 'cross');
    await waitFor(async () => (await toasts(page)).includes('已恢复讲章默认样式'), 'the sermon reset toast');
  });

  // Both options are settings of the instance, kept apart from the library and its view.
  test('the new-item placement and the library auto-save show the stored settings; the placement follows other consoles', async () => {
    const context = await server.browser();
    const shown = (page) => page.evaluate(() => [document.getElementById('lyricsNewItemsSelect').value,
      document.getElementById('lyricsAutoSaveCheck').checked]);
    for (const [first, autoSave] of [[true, true], [false, false], [true, false]]) {
      const stored = await api('/api/config', { lyricsNewItemsFirst: first, autoSaveLyricsLibrary: autoSave });
      assert.equal(stored.status, 200, JSON.stringify(stored.body));
      const page = await consolePage(context);
      assert.deepEqual(await shown(page), [first ? 'first' : 'last', autoSave], `stored ${first} and ${autoSave}`);
      await page.close();
    }

    const page = await consolePage(context);
    const streamed = (value) => page.waitForFunction((wanted) => lyricsStreamSnapshot &&
      lyricsStreamSnapshot.lyricsNewItemsFirst === wanted, value);
    await api('/api/config', { lyricsNewItemsFirst: false });
    await streamed(false);
    await page.waitForFunction(() => document.getElementById('lyricsNewItemsSelect').value === 'last');
    // A choice on its way to the server is not overwritten by the older value of a snapshot.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/config', async (route) => {
      if (route.request().method() === 'POST') await held;
      await route.continue();
    });
    await page.selectOption('#lyricsNewItemsSelect', 'first');
    await api('/api/config', { lyricsNewItemsFirst: true });
    await streamed(true);
    await api('/api/config', { lyricsNewItemsFirst: false });
    await streamed(false);
    assert.equal(await page.inputValue('#lyricsNewItemsSelect'), 'first');
    release();
    assert.equal(await page.evaluate(() => waitForNewItemPlacement()), true);
    assert.equal(await page.inputValue('#lyricsNewItemsSelect'), 'first');
    assert.equal((await api('/api/config')).body.lyricsNewItemsFirst, true);
    await page.unroute('**/api/config');
    assert.equal((await api('/api/config', { lyricsNewItemsFirst: false, autoSaveLyricsLibrary: true })).status, 200);
    assert.deepEqual(page.pageErrors, []);
  });

  test('the last-line controls need four lines per card; the lock keeps the default size; reset restores', async () => {
    const context = await server.browser();
    let page = await consolePage(context);
    const tail = () => page.evaluate(() => {
      const hold = document.getElementById('lyricsTailHoldSelect');
      return [hold.value, hold.disabled, hold.getAttribute('title') || ''];
    });
    assert.deepEqual(await tail(), ['1000', false, '']);

    const two = await api('/api/lyrics/config', { linesPerPage: 2 });
    assert.equal(two.status, 200, JSON.stringify(two.body));
    page = await consolePage(context);
    assert.deepEqual(await tail(), ['0', true, '仅在每张卡片 4 行或以上时可用']);
    assert.equal(await page.$eval('#lyricsTailHoldSelect', (select) => select.selectedOptions[0].textContent), '关闭');
    await api('/api/lyrics/config', { linesPerPage: 4 });

    const locked = await api('/api/lyrics/performance-lock', { locked: true });
    assert.equal(locked.status, 200, JSON.stringify(locked.body));
    page = await consolePage(context);
    await page.$eval('#lyricsDefaultFontRange', (input) => {
      input.value = input.value === '350' ? '150' : '350';
      input.dispatchEvent(new Event('input'));
    });
    assert.match(await page.textContent('#lyricsDefaultFontValue'), /^(350|150)px$/, 'the value shows while it moves');
    await page.$eval('#lyricsDefaultFontRange', (input) => input.dispatchEvent(new Event('change')));
    const stored = String((await api('/api/lyrics')).body.defaultFont);
    await page.waitForFunction((value) => document.getElementById('lyricsDefaultFontRange').value === value, stored);
    await page.click('#lyricsSettingsReset');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(configPosts(page), [], 'nothing is sent under the lock');
    await api('/api/lyrics/performance-lock', { locked: false });

    page = await consolePage(context);
    await page.click('#lyricsSettingsReset');
    await waitFor(() => configPosts(page).length === 1, 'the reset is sent');
    assert.deepEqual(configPosts(page)[0].body, { reset: true });
    await waitFor(async () => (await toasts(page)).includes('已重置诗歌默认设置'), 'the reset toast');
    await page.waitForFunction(() => document.getElementById('lyricsColorInput').value === '#ffffff', null, { timeout: 5000 });
  });
});

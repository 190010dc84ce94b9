// The help of both consoles against the real server, in Chromium: "?" opens it styled as a box
// with its console's tab, the close button and Escape close it, it lists the meeting-flow keys
// exactly as the bar takes them, the console's own rows say what their keys do, its search
// filters the rows of both consoles, and the fullscreen windows' keys show only on Windows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { SHORTCUTS, helpKeyLabel } from './meeting_flow_shortcuts.mjs';
import { postsTo, screenshotPath, settlesTo, startServer, waitFor } from './real_server.mjs';
import { answerAsWindows } from './windows_display_view.mjs';

const LIBRARY = [{ name: '奇异恩典', lines: ['奇异恩典 1', '奇异恩典 2', '奇异恩典 3', '奇异恩典 4', '奇异恩典 5'] }];

// For each console: its help overlay and buttons, and rows of its own page with a key to press
// and what the key must do (a POST with its body, or an element that must show until `undo`).
const CONSOLES = [
  { name: 'scripture console', path: '/control', tab: 'scripture', other: 'hymns', overlay: '#helpov', open: '#helpBtn', close: '#closeHelpBtn',
    setLanguage: 'setControlUiLanguage', quickSearchOpen: () => searchOpen,
    ready: () => window.corvaleLocalReady && document.querySelector('#books .bitem'),
    own: '#verseHead',
    prepare: async (page) => {
      await page.click('#books .bitem[data-sn="43"]');
      await page.waitForSelector('#versesList .vrow');
    },
    rows: [
      { help: '切换黑屏/开屏', label: 'B', keys: 'b', post: ['/api/black', {}] },
      { help: '黑屏', label: 'Esc', keys: 'Escape', post: ['/api/black', { on: true }] },
      { help: '上一节 / 下一节', label: '→', keys: 'ArrowRight', post: ['/api/nav', { dir: 'next' }] },
      { help: '滚动速度 / 回到开头', label: '0', keys: '3', post: ['/api/style', { scroll: 3 }] },
      { help: '输入节号跳转', label: '*', keys: '*', shows: '#scriptureJumpPrompt.on', undo: (page) => page.keyboard.press('Escape') },
      { help: '快捷搜索', label: 'Tab', keys: 'Tab', shows: '#searchov.on', undo: (page) => page.keyboard.press('Escape') },
    ] },
  { name: 'lyrics console', path: '/lyrics', tab: 'hymns', other: 'scripture', overlay: '#lyricsHelpOverlay', open: '#lyricsHelpBtn',
    close: '#lyricsHelpClose', setLanguage: 'setLyricsUiLanguage', quickSearchOpen: () => window.CorvaleHymnEditor.isOpen(),
    ready: () => window.corvaleLocalReady && songs.length === 1,
    own: '#songName',
    prepare: async (page) => {
      await page.dblclick('#songs .song[data-song-index="0"]');
      await page.waitForFunction(() => lyricsProjecting);
    },
    rows: [
      { help: '上一页 / 下一页', label: '→', keys: 'ArrowRight', post: ['/api/lyrics/nav', { action: 'next' }] },
      { help: '第一页 / 最后一页', label: 'End', keys: 'End', post: ['/api/lyrics/nav', { action: 'end' }] },
      { help: '切换黑屏/开屏', label: 'B', keys: 'b', post: ['/api/black', {}] },
      { help: '演出保护', label: 'Shift+L', keys: 'Shift+KeyL', post: ['/api/lyrics/performance-lock', { locked: true }] },
      { help: '演出保护', label: 'Shift+L', keys: 'Shift+KeyL', post: ['/api/lyrics/performance-lock', { locked: false }] },
      { help: '经文收藏侧栏', label: 'H', keys: 'h', shows: '#favoritesSidebar.open',
        undo: (page) => page.evaluate(() => window.scriptureFavoritesSidebar.toggle()) },
    ] },
];

// The help's rows as they are shown: group heading, the keys of each row and its text.
function helpRows(page, overlay) {
  return page.$$eval(`${overlay} .help-group`, (groups) => groups.filter((group) => group.getClientRects().length).map((group) => ({
    heading: group.querySelector('h3').textContent,
    rows: [...group.querySelectorAll('tr')].map((row) => ({ keys: [...row.querySelectorAll('kbd')].map((kbd) => kbd.textContent),
      text: row.cells[1].textContent })),
  })));
}
function helpShown(page, overlay) { return page.$eval(overlay, (node) => node.getClientRects().length > 0); }
async function openHelp(page, kind) {
  await page.click(kind.open);
  await waitFor(() => helpShown(page, kind.overlay), 'the help shows');
}

// What the help shows: the texts of the shown rows and the headings of the shown groups, whether
// "nothing found" and the clear button show, the active tab and the tabs marked so.
function helpView(page, overlay) {
  return page.$eval(overlay, (node) => {
    const shown = (element) => element.getClientRects().length > 0;
    return {
      rows: [...node.querySelectorAll('tr')].filter(shown).map((row) => row.cells[1].textContent),
      groups: [...node.querySelectorAll('.help-group')].filter(shown).map((group) => group.querySelector('h3').textContent),
      empty: shown(node.querySelector('[data-help-empty]')),
      clear: shown(node.querySelector('[data-help-search-clear]')),
      tab: node.getAttribute('data-active-help-tab'),
      marked: [...node.querySelectorAll('[data-help-tab].on')].map((tab) => tab.getAttribute('data-help-tab')),
    };
  });
}
async function searchHelp(page, overlay, query) {
  await page.fill(`${overlay} [data-help-search]`, query);
  return helpView(page, overlay);
}
function searchText(page, overlay) {
  return page.$eval(`${overlay} [data-help-search]`, (field) => ({ value: field.value, focused: document.activeElement === field }));
}

// Queries and the rows they leave, the same in both consoles: the help holds the pages of both.
// A row matches when every word occurs in its tab label, group heading, text or key tooltips.
const SEARCHES = [
  { query: '黑屏', rows: ['黑屏', '切换黑屏/开屏', '黑屏', '切换黑屏/开屏'], groups: ['经文控制台', '诗歌控制台'] },
  { query: 'ＳＨＩＦＴ＋Ｄ', rows: ['在收藏中插入分割线', '插入分割线'], groups: ['经文控制台', '诗歌控制台'] },
  { query: '  分割线   收藏 ', rows: ['在收藏中插入分割线'], groups: ['经文控制台'] },
  { query: '方向键', rows: ['上一节 / 下一节', '上一页 / 下一页', '上一段 / 下一段副歌'], groups: ['经文控制台', '诗歌控制台'] },
  { query: '诗歌 F2', rows: ['重命名所选项目'], groups: ['诗歌控制台'] },
  { query: '通用 ALT+L', rows: ['锁定或解锁流程'], groups: ['会议流程'] },
  { query: '会议流程 esc', rows: ['关闭流程对话框；结束公告投屏'], groups: ['会议流程'] },
  { query: 'f12', rows: ['打开展示屏'], groups: ['两个控制台通用'] },
  { query: 'windows', rows: [], groups: [] },
];
const WINDOWS_ROW = '全屏展示窗口（Windows）';

let server;
before(async () => {
  server = await startServer();
  await server.postJson('/api/lyrics/load', { songs: LIBRARY, append: true });
});
after(async () => { if (server) await server.close(); });

for (const kind of CONSOLES) {
  describe(`the help of the ${kind.name}`, () => {
    let page;
    before(async () => {
      page = await server.open(await server.browser(), kind.path);
      await page.waitForFunction(kind.ready);
      await page.waitForSelector('section.meeting-flow-shell');
    });

    test('"?" opens a styled box on the console\'s tab; its button and Escape close it', async () => {
      await page.click(kind.own);
      await page.keyboard.press('?');
      await waitFor(() => helpShown(page, kind.overlay), 'the help shows');
      const look = await page.$eval(`${kind.overlay} .helpbox`, (box) => {
        const style = getComputedStyle(box);
        const kbd = getComputedStyle(box.querySelector('kbd'));
        const rect = box.getBoundingClientRect();
        return { border: style.borderTopStyle, radius: style.borderTopLeftRadius, background: style.backgroundColor,
          kbdBorder: kbd.borderTopStyle, left: rect.left, right: box.parentElement.clientWidth - rect.right,
          tab: box.closest('[data-active-help-tab]').getAttribute('data-active-help-tab') };
      });
      assert.equal(look.tab, kind.tab);
      assert.equal(look.border, 'solid');
      assert.equal(look.kbdBorder, 'solid');
      assert.notEqual(look.radius, '0px');
      assert.notEqual(look.background, 'rgba(0, 0, 0, 0)');
      assert.ok(Math.abs(look.left - look.right) <= 1, `the box is centred (${look.left} / ${look.right})`);
      for (const size of [{ width: 1280, height: 720 }, { width: 1920, height: 1080 }]) {
        await page.setViewportSize(size);
        const path = screenshotPath(`help-${kind.tab}-${size.width}.png`);
        if (path) await page.screenshot({ path });
      }
      await page.setViewportSize({ width: 1280, height: 720 });
      await page.click(kind.close);
      await waitFor(async () => !(await helpShown(page, kind.overlay)), 'the close button closes the help');
      await page.click(kind.open);
      await waitFor(() => helpShown(page, kind.overlay), 'the help button opens the help');
      await page.keyboard.press('Escape');
      await waitFor(async () => !(await helpShown(page, kind.overlay)), 'Escape closes the help');
      assert.deepEqual(page.pageErrors, []);
    });

    test('the help lists every meeting-flow key the bar takes and only those', async () => {
      await openHelp(page, kind);
      const groups = await helpRows(page, kind.overlay);
      const flow = groups.find((group) => group.heading === '会议流程');
      assert.ok(flow, `a meeting-flow group among ${groups.map((group) => group.heading)}`);
      const listed = new Set(flow.rows.flatMap((row) => row.keys));
      const taken = new Set(SHORTCUTS.map((row) => helpKeyLabel(row.keys)));
      assert.deepEqual([...listed].sort(), [...taken].sort());
      // The console's own keys and those both consoles share are on the same view.
      assert.deepEqual(groups.map((group) => group.heading),
        [kind.tab === 'hymns' ? '诗歌控制台' : '经文控制台', '会议流程', '两个控制台通用']);
      await page.click(kind.close);
    });

    test('the console\'s own rows say what their keys do', async () => {
      await kind.prepare(page);
      await openHelp(page, kind);
      const own = (await helpRows(page, kind.overlay))[0].rows;
      await page.click(kind.close);
      for (const row of kind.rows) {
        const listed = own.find((entry) => entry.text === row.help);
        assert.ok(listed && listed.keys.some((key) => key === row.label), `the help lists ${row.label} for "${row.help}"`);
        await page.click(kind.own);
        if (row.post) {
          const [path, body] = row.post;
          const sent = postsTo(page, path).length;
          // The answer is awaited too: a console ignores the key again while its request runs.
          const answered = page.waitForResponse((reply) => reply.request().method() === 'POST' && new URL(reply.url()).pathname === path);
          await page.keyboard.press(row.keys);
          await answered;
          const { v, _reset, ...rest } = postsTo(page, path)[sent] || {};
          assert.deepEqual(rest, body, `${row.keys}: ${row.help}`);
        } else {
          await page.keyboard.press(row.keys);
          await page.waitForSelector(row.shows);
          await row.undo(page);
          await page.waitForSelector(row.shows, { state: 'detached' });
        }
      }
      assert.deepEqual(page.pageErrors, []);
    });

    test('the search filters the rows of both consoles by words and ends with an empty field', async () => {
      await openHelp(page, kind);
      const unfiltered = await helpView(page, kind.overlay);
      assert.equal(unfiltered.tab, kind.tab);
      assert.equal(unfiltered.rows.includes(WINDOWS_ROW), false, 'this system opens no fullscreen windows');
      for (const { query, rows, groups } of SEARCHES) {
        assert.deepEqual(await searchHelp(page, kind.overlay, query),
          { rows, groups, empty: rows.length === 0, clear: true, tab: null, marked: [] }, `"${query}"`);
      }
      assert.deepEqual(await searchHelp(page, kind.overlay, ' \t '), { ...unfiltered, clear: true }, 'white space alone searches nothing');
      assert.deepEqual(await searchHelp(page, kind.overlay, ''), unfiltered);
      // The clear button and Escape empty the field and keep the focus in it; a modified Escape does nothing.
      await searchHelp(page, kind.overlay, '黑屏');
      await page.click(`${kind.overlay} [data-help-search-clear]`);
      await settlesTo(() => searchText(page, kind.overlay), { value: '', focused: true });
      assert.deepEqual(await helpView(page, kind.overlay), unfiltered);
      await page.keyboard.type('?');
      await settlesTo(async () => (await helpView(page, kind.overlay)).rows, ['快捷键帮助'], '"?" in the field is text');
      await page.keyboard.press('Shift+Escape');
      await settlesTo(() => searchText(page, kind.overlay), { value: '?', focused: true });
      await page.keyboard.press('Escape');
      await settlesTo(() => searchText(page, kind.overlay), { value: '', focused: true });
      assert.deepEqual(await helpView(page, kind.overlay), unfiltered);
      // A tab ends the search.
      await searchHelp(page, kind.overlay, '黑屏');
      await page.click(`${kind.overlay} [data-help-tab="${kind.other}"]`);
      await settlesTo(async () => (await helpView(page, kind.overlay)).tab, kind.other);
      assert.deepEqual(await searchText(page, kind.overlay), { value: '', focused: false });
      // Tab moves the focus within the open help and opens no quick search.
      await page.focus(`${kind.overlay} [data-help-search]`);
      await page.keyboard.press('Tab');
      await settlesTo(() => page.evaluate(kind.quickSearchOpen), false);
      assert.equal(await helpShown(page, kind.overlay), true);
      await page.keyboard.press('Escape');
      await waitFor(async () => !(await helpShown(page, kind.overlay)), 'Escape with an empty field closes the help');
      assert.deepEqual(page.pageErrors, []);
    });

    test('a new page language filters the rows again', async () => {
      await openHelp(page, kind);
      assert.deepEqual((await searchHelp(page, kind.overlay, 'black')).rows, []);
      await page.evaluate((name) => window[name]('en'), kind.setLanguage);
      assert.deepEqual((await helpView(page, kind.overlay)).rows, ['Black screen', 'Toggle black screen', 'Black screen', 'Toggle black screen']);
      await page.evaluate((name) => window[name]('auto'), kind.setLanguage);
      assert.deepEqual((await helpView(page, kind.overlay)).rows, []);
      await page.fill(`${kind.overlay} [data-help-search]`, '');
      await page.click(kind.close);
      assert.deepEqual(page.pageErrors, []);
    });

    test('the fullscreen windows\' keys show where Windows reports those windows usable, and only there', async () => {
      for (const [supported, listed] of [[true, [WINDOWS_ROW, '打开展示屏']], [false, ['打开展示屏']]]) {
        const context = await server.browser();
        await answerAsWindows(context, { supported });
        const windows = await server.open(context, kind.path);
        await windows.waitForFunction(kind.ready);
        await windows.evaluate(() => window.corvaleLocalReady);
        await openHelp(windows, kind);
        assert.equal((await helpView(windows, kind.overlay)).rows.includes(WINDOWS_ROW), supported, `Edge found: ${supported}`);
        assert.deepEqual((await searchHelp(windows, kind.overlay, 'F12')).rows, listed);
        assert.deepEqual(windows.pageErrors, []);
        await context.close();
      }
    });
  });
}

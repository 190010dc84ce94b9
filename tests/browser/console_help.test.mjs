// The help of both consoles against the real server, in Chromium: "?" opens it styled as a box
// with its console's tab, the close button and Escape close it, it lists the meeting-flow keys
// exactly as the bar takes them, and the console's own rows say what their keys do.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { SHORTCUTS, helpKeyLabel } from './meeting_flow_shortcuts.mjs';
import { postsTo, screenshotPath, startServer, waitFor } from './real_server.mjs';

const LIBRARY = [{ name: '奇异恩典', lines: ['奇异恩典 1', '奇异恩典 2', '奇异恩典 3', '奇异恩典 4', '奇异恩典 5'] }];

// For each console: its help overlay and buttons, and rows of its own page with a key to press
// and what the key must do (a POST with its body, or an element that must show until `undo`).
const CONSOLES = [
  { name: 'scripture console', path: '/control', tab: 'scripture', overlay: '#helpov', open: '#helpBtn', close: '#closeHelpBtn',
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
  { name: 'lyrics console', path: '/lyrics', tab: 'hymns', overlay: '#lyricsHelpOverlay', open: '#lyricsHelpBtn', close: '#lyricsHelpClose',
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
      await page.click(kind.open);
      await waitFor(() => helpShown(page, kind.overlay), 'the help shows');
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
      await page.click(kind.open);
      await waitFor(() => helpShown(page, kind.overlay), 'the help shows');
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
  });
}

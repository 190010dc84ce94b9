// The consoles' context menus opened close to the right and bottom edges, and in a window lower
// than the menu: every menu stays inside the window, and a menu taller than it scrolls.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startServer } from './real_server.mjs';

function numbered(prefix, count) { return Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`); }

let server;
before(async () => {
  server = await startServer();
  await server.postJson('/api/lyrics/load', { songs: [{ name: 'A', lines: numbered('A', 12) }, { name: 'B', lines: numbered('B', 8) }],
    append: true });
});
after(async () => { if (server) await server.close(); });

async function lyricsConsole(context) {
  const page = await server.open(context, '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  return page;
}

// Each menu is opened by a right click as close to the bottom-right corner of its target as the
// target shows. The meeting flow bar runs along the window's foot.
const CONSOLES = [
  { name: 'lyrics', open: lyricsConsole, menus: [
    { what: 'page menu', menu: '#lyrics-context-menu', target: '#pages' },
    { what: 'item menu', menu: '#lyrics-context-menu', target: '#songs .song[data-song-index="1"]' },
    { what: 'card menu', menu: '#lyrics-context-menu', target: '#pages .page-card' },
    { what: 'meeting flow menu', menu: '.mf-menu', target: '.meeting-flow-shell' },
  ] },
  { name: 'scripture', open: (context) => server.console(context), menus: [
    { what: 'page menu', menu: '#ctxMenu', target: '#versesList' },
    { what: 'meeting flow menu', menu: '.mf-menu', target: '.meeting-flow-shell' },
  ] },
];

const VIEWPORTS = [{ width: 1280, height: 720 }, { width: 1280, height: 400 }];

async function openAt(page, target) {
  // The point closest to the target's bottom-right corner, inside the window, that is the target's.
  const point = await page.evaluate((selector) => {
    const element = document.querySelector(selector);
    const box = element.getBoundingClientRect();
    const right = Math.min(box.right, innerWidth) - 3, bottom = Math.min(box.bottom, innerHeight) - 3;
    const middle = (Math.max(box.top, 0) + bottom) / 2;
    return [[right, bottom], [right, middle], [(Math.max(box.left, 0) + right) / 2, middle]]
      .map(([x, y]) => ({ x, y })).find(({ x, y }) => element.contains(document.elementFromPoint(x, y))) || null;
  }, target);
  assert.ok(point, `${target} can be reached`);
  return point;
}

describe('context menus at the window edges', () => {
  for (const consoleKind of CONSOLES) for (const viewport of VIEWPORTS) {
    test(`the ${consoleKind.name} console's menus stay inside a ${viewport.width}×${viewport.height} window`, async () => {
      const context = await server.browser({ viewport });
      const page = await consoleKind.open(context);
      await page.waitForSelector('.meeting-flow-shell');
      if (consoleKind.name === 'lyrics') await page.waitForSelector('#pages .page-card');
      for (const entry of consoleKind.menus) {
        const point = await openAt(page, entry.target);
        await page.mouse.click(point.x, point.y, { button: 'right' });
        await page.waitForFunction((selector) => {
          const menu = document.querySelector(selector);
          return menu && menu.getBoundingClientRect().height > 0;
        }, entry.menu);
        const placed = await page.evaluate((selector) => {
          const menu = document.querySelector(selector);
          const box = menu.getBoundingClientRect();
          return { left: box.left, top: box.top, right: box.right, bottom: box.bottom, width: innerWidth, height: innerHeight,
            scrolls: menu.scrollHeight > menu.clientHeight + 1, reachable: getComputedStyle(menu).overflowY !== 'visible' };
        }, entry.menu);
        const what = `${entry.what} opened at ${point.x},${point.y}: ${JSON.stringify(placed)}`;
        assert.ok(placed.left >= 0 && placed.top >= 0, what);
        assert.ok(placed.right <= placed.width && placed.bottom <= placed.height, what);
        // A menu cut by the window must be scrollable to its last entry.
        if (placed.scrolls) assert.ok(placed.reachable, what);
        // A press and click on the page outside the menu closes it.
        await page.evaluate(() => {
          document.body.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
          document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }));
        });
        await page.waitForFunction((selector) => {
          const menu = document.querySelector(selector);
          return !menu || menu.getBoundingClientRect().height === 0;
        }, entry.menu);
      }
      assert.deepEqual(page.pageErrors, []);
      await context.close();
    });
  }
});

// Scroll bars in every browser: a rule that hides them through Chromium's ::-webkit-scrollbar
// also sets `scrollbar-width: none`, which Firefox reads, and dark pages say they are dark, so
// that Firefox draws the bars they do show (the book list, the item list) dark too.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startServer } from './real_server.mjs';

const THEMED_CONSOLES = ['/control', '/lyrics'];
const THEMED_PAGES = [...THEMED_CONSOLES, '/music'];
const DARK_PAGES = ['/screen', '/intercom', '/newcomers'];

let server;
let context;
before(async () => {
  server = await startServer();
  context = await server.browser();
});
after(async () => { if (server) await server.close(); });

// A page left open keeps its event stream, and a few of those use up the browser's connections to
// the server: every page is closed again, whatever its checks found.
async function onPage(path, check) {
  const page = await server.open(context, path);
  try { return await check(page); } finally { await page.close(); }
}

// Every element a hiding rule reaches, with its selector and its computed `scrollbar-width`.
function hiddenScrollbarTargets() {
  const found = [];
  const visitRules = (rules) => {
    for (const rule of rules) {
      if (rule.cssRules && !rule.selectorText) { visitRules(rule.cssRules); continue; }
      if (!rule.selectorText || !rule.selectorText.includes('::-webkit-scrollbar') || rule.style.display !== 'none') continue;
      for (const part of rule.selectorText.split(',')) {
        const selector = part.trim().replace(/::-webkit-scrollbar$/, '') || ':root';
        for (const element of document.querySelectorAll(selector))
          found.push({ selector, width: getComputedStyle(element).scrollbarWidth });
      }
    }
  };
  for (const sheet of document.styleSheets) visitRules(sheet.cssRules);
  return found;
}

describe('scroll bars', () => {
  test('an element whose scroll bar is hidden for Chromium hides it for Firefox too', async () => {
    const reached = new Set();
    for (const path of ['/display', ...THEMED_PAGES, ...DARK_PAGES]) {
      const targets = await onPage(path, async (page) => {
        if (THEMED_CONSOLES.includes(path)) await page.waitForSelector('section.meeting-flow-shell .mf-list');
        return page.evaluate(hiddenScrollbarTargets);
      });
      for (const { selector, width } of targets) {
        assert.equal(width, 'none', `${path} ${selector}`);
        reached.add(`${path} ${selector}`);
      }
    }
    for (const known of ['/display body', '/control .mf-list', '/lyrics .mf-list'])
      assert.ok(reached.has(known), `${known} among ${[...reached].join(', ')}`);
  });

  test('the themed pages take the colour scheme of their theme, and the dark pages declare theirs', async () => {
    for (const theme of ['gray', 'dark', 'light']) {
      await server.postJson('/api/config', { theme });
      for (const path of THEMED_PAGES) {
        const scheme = await onPage(path, async (page) => {
          await page.waitForFunction((wanted) => document.documentElement.getAttribute('data-theme') === wanted, theme);
          return page.evaluate(() => getComputedStyle(document.documentElement).colorScheme);
        });
        assert.equal(scheme, theme === 'light' ? 'light' : 'dark', `${path} in the ${theme} theme`);
      }
    }
    for (const path of DARK_PAGES)
      assert.equal(await onPage(path, (page) => page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)), 'dark', path);
  });
});

// The share button of the update card in both consoles' settings drawers, against the real
// server: the home page goes to the system share sheet with the product's name and description
// in the page language; a cancel there ends it, and any other failure or a missing share sheet
// copies the address and says so.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startServer, takeToast, toastsShown, waitFor } from './real_server.mjs';

const HOME_PAGE = 'https://corvale.example/dock';
const PRODUCT = {
  'zh-CN': { title: '澄岚投屏', text: 'OBS 经文与诗歌控制软件' },
  'en-US': { title: 'Corvale Dock', text: 'Scripture and hymn projection for OBS Studio and projectors' },
};

let server;
const contexts = {};
before(async () => {
  server = await startServer();
  for (const locale of Object.keys(PRODUCT)) contexts[locale] = await server.browser({ locale });
});
after(async () => { await server.close(); });

const CONSOLES = [
  { name: 'scripture', open: (context, options) => server.console(context, options), gear: '#gear', drawer: '#drawer.on' },
  { name: 'lyrics', open: async (context, options) => {
    const page = await server.open(context, '/lyrics', options);
    await page.waitForFunction(() => window.corvaleLocalReady);
    await page.evaluate(() => window.corvaleLocalReady);
    return page;
  }, gear: '#lyricsGear', drawer: '#lyricsDrawer.on' },
];

// Runs before the page's scripts: the share sheet answers with `share` ("none" takes it away,
// "resolve", or the name of the error it rejects with), the clipboard takes or refuses the text.
function stubShareAndClipboard({ share, clipboard }) {
  window.shareCalls = [];
  window.copiedTexts = [];
  if (share === 'none') {
    delete Navigator.prototype.share;
    Object.defineProperty(navigator, 'share', { value: undefined, configurable: true });
  } else {
    Object.defineProperty(navigator, 'share', { configurable: true, value: (data) => {
      window.shareCalls.push({ title: data.title, text: data.text, url: data.url });
      return share === 'resolve' ? Promise.resolve() : Promise.reject(new DOMException('share failed', share));
    } });
  }
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: (text) => {
    if (clipboard === 'refuse') return Promise.reject(new DOMException('denied', 'NotAllowedError'));
    window.copiedTexts.push(text);
    return Promise.resolve();
  } } });
  if (clipboard === 'refuse') document.execCommand = () => false;
}

// `shared`: the share sheet is asked; `copied`: the address lands on the clipboard; `toast`: what is said.
const CASES = [
  { what: 'the share sheet takes it', locale: 'zh-CN', share: 'resolve', clipboard: 'take', shared: true, copied: false, toast: null },
  { what: 'the share sheet takes it in English', locale: 'en-US', share: 'resolve', clipboard: 'take', shared: true, copied: false, toast: null },
  { what: 'the operator cancels the share sheet', locale: 'zh-CN', share: 'AbortError', clipboard: 'take', shared: true, copied: false, toast: null },
  { what: 'the share sheet fails', locale: 'zh-CN', share: 'NotAllowedError', clipboard: 'take', shared: true, copied: true, toast: '链接已复制' },
  { what: 'there is no share sheet', locale: 'zh-CN', share: 'none', clipboard: 'take', shared: false, copied: true, toast: '链接已复制' },
  { what: 'there is no share sheet, in English', locale: 'en-US', share: 'none', clipboard: 'take', shared: false, copied: true, toast: 'Link copied' },
  { what: 'the clipboard refuses too', locale: 'zh-CN', share: 'TypeError', clipboard: 'refuse', shared: true, copied: false, toast: '当前浏览器不支持一键复制' },
];

for (const consoleKind of CONSOLES) test(`the ${consoleKind.name} console's update card shares the home page`, async (t) => {
  for (const row of CASES) await t.test(row.what, async (t) => {
    const page = await consoleKind.open(contexts[row.locale],
      { init: { content: `(${stubShareAndClipboard})(${JSON.stringify({ share: row.share, clipboard: row.clipboard })})` } });
    t.after(() => page.close());
    await page.click(consoleKind.gear);
    const button = page.locator(`${consoleKind.drawer} [data-update-share]`);
    await button.waitFor();
    assert.equal(await page.locator(`${consoleKind.drawer} [data-update-app-name]`).getAttribute('href'), HOME_PAGE);
    const toastsBefore = (await toastsShown(page)).length;
    await button.click();

    if (row.shared) await waitFor(() => page.evaluate(() => window.shareCalls.length > 0), 'the share sheet is asked');
    if (row.toast) await takeToast(page, row.toast, `the toast "${row.toast}"`);
    else await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));

    const seen = await page.evaluate(() => ({ shareCalls: window.shareCalls, copiedTexts: window.copiedTexts }));
    assert.deepEqual(seen.shareCalls, row.shared ? [{ ...PRODUCT[row.locale], url: HOME_PAGE }] : []);
    assert.deepEqual(seen.copiedTexts, row.copied ? [HOME_PAGE] : []);
    if (!row.toast) assert.equal((await toastsShown(page)).length, toastsBefore, 'no toast');
    assert.deepEqual(page.pageErrors, []);
  });
});

// Pages on the local network whose session has ended show their login page at once, without a
// click and in the page's own language: the lyrics and scripture consoles when the access
// password is changed on this computer or the browser logs out in another tab, either console
// at the first request after its cookie is gone (its own, or one a shared script sends: the
// Bible-version cycle, a console setting, the retry of a failed save), and a display when the
// display password is changed. Nothing shows the server's English refusal. A scripture console
// let in again comes back with the service still on the screens.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { postsTo, startServer, timeLimit, waitFor } from './real_server.mjs';

const ACCESS = 'Access password (consoles)';
const DISPLAY = 'Display password (display pages)';
const NEW_ACCESS = 'renewed-access-1';
const NEW_DISPLAY = 'renewed-display-1';

let server;
// The access password of the moment: a test that changes it says so here.
let accessPassword;
before(async () => {
  server = await startServer({ firstStart: true });
  accessPassword = server.printedPassword(ACCESS);
});
after(async () => { if (server) await server.close(); });

// A LAN browser (through the proxy's headers) that keeps every toast its pages show, and every
// other text they show with the server's English refusal in it (a save warning, a status line),
// across the pages' reloads.
async function lanBrowser(address) {
  const context = await server.browser({ headers: { 'X-Real-IP': address, 'X-Forwarded-Proto': 'https' } });
  context.toasts = [];
  await context.exposeFunction('corvaleToastSeen', (text) => { context.toasts.push(text); });
  await context.addInitScript(() => {
    new MutationObserver((records) => {
      for (const record of records) {
        if (record.target.id === 'toast' && record.target.classList.contains('show')) window.corvaleToastSeen(record.target.textContent);
      }
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
    // Texts put on the page once it is parsed, scripts aside.
    const refusal = /unauthori[sz]ed/i;
    const shown = (node) => node.nodeType === Node.TEXT_NODE || (node.nodeType === Node.ELEMENT_NODE && !['SCRIPT', 'STYLE'].includes(node.nodeName));
    document.addEventListener('DOMContentLoaded', () => {
      new MutationObserver((records) => {
        for (const record of records) {
          const nodes = record.type === 'characterData' ? [record.target] : [...record.addedNodes].filter(shown);
          for (const node of nodes) if (record.target.id !== 'toast' && refusal.test(node.textContent)) window.corvaleToastSeen(node.textContent);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  });
  return context;
}

async function signIn(page, password) {
  await page.waitForSelector('#loginForm');
  await page.fill('#k', password);
  const reloaded = page.waitForNavigation();
  await page.click('#loginButton');
  assert.equal((await reloaded).status(), 200, 'the reload is answered with the page itself');
}

async function ready(page) {
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
}

async function lanConsole(context, path, password) {
  const page = await server.open(context, path);
  if (page.firstResponse.status() === 401) await signIn(page, password);
  await ready(page);
  return page;
}

// Waits for the login page without any click on the page, and says how long it took.
async function loginShown(page, since, what, t) {
  await page.waitForSelector('#loginForm', { timeout: timeLimit(10000) });
  t.diagnostic(`${what}: the login page showed ${Date.now() - since} ms after the change`);
  return page.textContent('#loginTitle');
}

async function liveVerseRef() {
  const state = await (await fetch(`${server.origin}/api/state`)).json();
  return state.verse ? state.verse.ref : null;
}

function englishRefusals(context) { return context.toasts.filter((text) => /unauthori[sz]ed/i.test(text)); }

describe('a LAN page whose session has ended', () => {
  test('the consoles show their login at once when the access password changes here, each in its language', async (t) => {
    const local = await server.console(await server.browser());
    const lan = await lanBrowser('192.168.1.50');
    // The lyrics console speaks a language of its own; its login page speaks it too.
    await server.postJson('/api/config', { lyricsUiLanguage: 'en' });
    t.after(() => server.postJson('/api/config', { lyricsUiLanguage: 'auto' }));
    const lyrics = await lanConsole(lan, '/lyrics', accessPassword);
    const scripture = await lanConsole(lan, '/control', accessPassword);
    const clearsAtOpening = postsTo(scripture, '/api/clear').length;

    // This computer projects a verse after the LAN console's opening has cleared the screens.
    await local.fill('#q', 'John 3:16');
    await local.waitForSelector('#refhint:not([hidden])');
    await local.keyboard.press('Enter');
    await waitFor(async () => /John 3:16/.test(await scripture.textContent('#liveRef')), 'the LAN console shows John 3:16 on air');
    const ref = await liveVerseRef();

    const changed = Date.now();
    await server.postJson('/api/security/update', { action: 'accessPassword', newPassword: NEW_ACCESS });
    accessPassword = NEW_ACCESS;
    assert.equal(await loginShown(lyrics, changed, 'lyrics console', t), 'Enter access password');
    assert.equal(await loginShown(scripture, changed, 'scripture console', t), '请输入访问口令');
    assert.deepEqual(englishRefusals(lan), []);

    // Let in again, the scripture console comes back to the service as it is on the screens.
    await signIn(scripture, NEW_ACCESS);
    await scripture.waitForSelector('#books .bitem');
    await ready(scripture);
    await waitFor(async () => /John 3:16/.test(await scripture.textContent('#liveRef')), 'the console is back with John 3:16 on air');
    assert.equal(await liveVerseRef(), ref);
    assert.equal(postsTo(scripture, '/api/clear').length, clearsAtOpening, 'the console let in again cleared nothing');
    // The browser holds the new session now: the lyrics console's tab opens under it too.
    await lyrics.reload();
    await ready(lyrics);

    // A logout in another tab of the same browser ends that session in every tab.
    const other = await lanConsole(lan, '/lyrics', NEW_ACCESS);
    const loggedOut = Date.now();
    for (let press = 0; press < 2; press += 1) await other.keyboard.press('Control+Alt+KeyQ');
    assert.equal(await loginShown(lyrics, loggedOut, 'lyrics console after the logout', t), 'Enter access password');
    assert.equal(await loginShown(scripture, loggedOut, 'scripture console after the logout', t), '请输入访问口令');
    await other.waitForSelector('#loginForm');
    assert.deepEqual(englishRefusals(lan), []);
    assert.deepEqual([local, lyrics, scripture, other].flatMap((page) => page.pageErrors), []);
    await lan.close();
    await local.context().close();
  });

  test("either console's first request after its cookie is gone shows the login, not the server's refusal", async (t) => {
    // The consoles' own requests, and those the shared scripts send themselves. Each case gets a
    // browser of its own: one console leaving for its login page must not be what sends the
    // other's first request. `setUp` brings the page to where the case acts while the cookie is
    // still there, as what it opens asks the server too.
    const openSettings = async (page) => {
      const loaded = page.waitForResponse((response) => response.url().endsWith('/api/config') && response.request().method() === 'GET');
      await page.click('#lyricsGear');
      await page.waitForSelector('#lyricsDrawer.on #lyricsNewItemsSelect');
      await loaded;
    };
    const cases = [
      { path: '/lyrics', what: 'the settings button', setUp: (page) => page.waitForSelector('#lyricsGear'),
        act: (page) => page.click('#lyricsGear') },
      { path: '/control', what: 'a book', setUp: (page) => page.waitForSelector('#books .bitem[data-sn="43"]'),
        act: (page) => page.click('#books .bitem[data-sn="43"]') },
      { path: '/control', what: 'the Bible-version cycle', setUp: (page) => page.click('#verseHead'),
        act: (page) => page.keyboard.press('Shift+KeyA') },
      { path: '/lyrics', what: 'the new-item placement setting', setUp: openSettings,
        act: (page) => page.selectOption('#lyricsNewItemsSelect', 'first') },
      { path: '/lyrics', what: 'the retry of a failed save', setUp: (page) => page.evaluate(() => window.updateCorvaleSaveStatus(true)),
        act: (page) => page.dispatchEvent('#corvaleSaveWarning button', 'click') },
    ];
    for (const [index, { path, what, setUp, act }] of cases.entries()) {
      const lan = await lanBrowser(`192.168.1.${51 + index}`);
      const page = await lanConsole(lan, path, accessPassword);
      await setUp(page);
      // The browser drops the session cookie (it expired); the open stream was let in before.
      await lan.clearCookies();
      const acted = Date.now();
      await act(page);
      assert.equal(await loginShown(page, acted, `${path}, ${what}`, t), '请输入访问口令', what);
      assert.deepEqual(englishRefusals(lan), [], what);
      assert.deepEqual(page.pageErrors, [], what);
      await lan.close();
    }
  });

  test('a display shows its login when the display password changes here', async (t) => {
    // Displays on the local network are let in without a password unless the church asks for one.
    await server.postJson('/api/config', { network: { displayLanPasswordless: false } });
    const lan = await lanBrowser('192.168.1.60');
    const display = await server.open(lan, '/display');
    assert.equal(display.firstResponse.status(), 401);
    await signIn(display, server.printedPassword(DISPLAY));
    await display.waitForFunction(() => document.documentElement.hasAttribute('data-anim'));

    const changed = Date.now();
    await server.postJson('/api/security/update', { action: 'displayPassword', newPassword: NEW_DISPLAY });
    assert.equal(await loginShown(display, changed, 'display', t), '请输入展示屏口令');
    await signIn(display, NEW_DISPLAY);
    await display.waitForFunction(() => document.documentElement.hasAttribute('data-anim'));
    assert.deepEqual(display.pageErrors, []);
    await lan.close();
  });
});

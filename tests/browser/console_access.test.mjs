// Console lock and access settings against the real server: the lease widget and the busy page
// between two browsers, the access password changed in the access panel as a LAN client then
// sees it, and the same panel in the lyrics console's drawer.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { postsTo, settlesTo, startServer, takeToast, timeLimit, waitFor } from './real_server.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) await server.close(); });

async function changeAccessPassword(page, first, second) {
  await page.click('#gear');
  await page.waitForSelector('#drawer.on [data-security-action="accessPassword"]');
  await page.click('[data-security-action="accessPassword"]');
  await page.waitForSelector('.security-password-dialog');
  const inputs = page.locator('.security-password-dialog input[type="password"]');
  await inputs.nth(0).fill(first);
  await inputs.nth(1).fill(second);
  await page.click('.security-password-dialog button[type="submit"]');
}

// The digest of a new password takes the server a while on a slow machine: wait for its reply,
// then for the toast it brings.
async function storeAccessPassword(page, password, what) {
  const stored = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/security/update');
  await changeAccessPassword(page, password, password);
  assert.equal((await stored).status(), 200);
  await takeToast(page, '访问口令已更新，请重新登录', what);
}

async function lanLogin(password) {
  const context = await server.browser({ lan: true });
  const page = await context.newPage();
  const response = await page.goto(server.origin + '/control');
  assert.equal(response.status(), 401);
  await page.fill('#k', password);
  await page.click('#loginButton');
  return { context, page };
}

async function lyricsConsole(context, options) {
  const page = await server.open(context, '/lyrics', options);
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  return page;
}

describe('console lock', () => {
  test('a held lease sends another browser to the busy page until it is released', async () => {
    const first = await server.browser();
    const page = await server.console(first);
    const button = page.locator('#consoleLockButton');
    await button.waitFor();
    assert.equal(await button.getAttribute('aria-keyshortcuts'), 'Alt+/');
    // Without a cloud service (this build) there is no cloud link: the button stands before the display link.
    assert.equal(await page.evaluate(() => document.getElementById('consoleLockButton').nextElementSibling.id), 'dispLink');
    assert.equal(await button.getAttribute('title'), '独占控制台 (Alt+/)');
    await waitFor(async () => !(await button.isDisabled()), 'the lock button is ready');
    await page.click('#verseHead');
    await page.keyboard.press('Alt+Slash');
    await waitFor(async () => (await button.getAttribute('aria-pressed')) === 'true', 'this browser holds the console');
    assert.equal(await button.getAttribute('title'), '释放控制台 (Alt+/)');

    const second = await server.browser();
    const busy = await second.newPage();
    const response = await busy.goto(server.origin + '/control');
    assert.equal(response.status(), 423);
    assert.equal(await busy.getAttribute('body', 'data-console-busy'), '');
    assert.equal(await busy.title(), '控制台已被占用');
    assert.equal(await busy.textContent('h2'), '控制台已被占用');
    assert.match(await busy.textContent('main'), /释放后自动恢复。/);

    // An English browser reads the English busy page.
    const english = await server.browser({ locale: 'en-US' });
    const englishPage = await english.newPage();
    await englishPage.goto(server.origin + '/control');
    assert.equal(await englishPage.title(), 'Console in use');
    await english.close();

    // Alt+/ while typing does nothing; a click releases.
    await page.focus('#q');
    await page.keyboard.press('Alt+Slash');
    await settlesTo(() => button.getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('Escape');
    await button.click();
    await waitFor(async () => (await button.getAttribute('aria-pressed')) === 'false', 'the lease is released');
    // The busy page polls and comes back as the console.
    await busy.waitForSelector('#books .bitem', { timeout: timeLimit(10000) });
    assert.equal(await busy.evaluate(() => document.body.hasAttribute('data-console-busy')), false);
    assert.deepEqual(page.pageErrors, []);
    await second.close();
    await first.close();
  });
});

describe('access panel', () => {
  test('a new access password locks out the old one for LAN clients', async () => {
    const context = await server.browser();
    const page = await server.console(context);
    await page.click('#gear');
    await page.waitForSelector('#drawer.on');
    assert.equal(await page.textContent('[data-remote="port-label"]'), `端口（默认 12000）`);
    await page.click('#closeSet');

    // Two different entries are refused in the dialog and send nothing.
    await changeAccessPassword(page, 'first-pass-1', 'first-pass-2');
    await page.waitForFunction(() => document.querySelector('.security-password-error').textContent === '两次输入的口令不一致');
    assert.equal(postsTo(page, '/api/security/update').length, 0);
    await page.click('.security-password-dialog .cancel');
    await page.click('#closeSet');

    await storeAccessPassword(page, 'first-pass-1', 'the password is stored');
    assert.deepEqual(postsTo(page, '/api/security/update')[0], { action: 'accessPassword', newPassword: 'first-pass-1', v: 'kjv' });
    await page.click('#closeSet');

    const lan = await lanLogin('first-pass-1');
    await lan.page.waitForSelector('#books .bitem', { timeout: timeLimit(15000) });
    // A proxied LAN console has no access panel, in either console.
    assert.equal(await lan.page.isVisible('.remote-access-settings', { strict: false }), false);
    assert.equal(await lan.page.evaluate(() => document.querySelector('.remote-access-settings').hidden), true);
    const lanLyrics = await lyricsConsole(lan.context);
    assert.equal(await lanLyrics.evaluate(() => document.querySelector('#lyricsRemoteAccessSettings .remote-access-settings').hidden), true);
    await lan.context.close();

    await storeAccessPassword(page, 'second-pass-2', 'the second password is stored');

    const old = await lanLogin('first-pass-1');
    await old.page.waitForFunction(() => document.getElementById('err').textContent.trim() !== '');
    assert.equal(await old.page.evaluate(() => !!document.getElementById('books')), false);
    await old.context.close();
    const fresh = await lanLogin('second-pass-2');
    await fresh.page.waitForSelector('#books .bitem', { timeout: timeLimit(15000) });
    await fresh.context.close();
  });

  // The browser's own check would stop the submission with its popup, before the dialog's rule text.
  test('a too-short password gets the rule text in either dialog, not the browser popup', async () => {
    const context = await server.browser();
    const page = await server.console(context);
    await page.evaluate(() => {
      window.invalidEvents = 0;
      document.addEventListener('invalid', () => { window.invalidEvents += 1; }, true);
    });
    await page.click('#gear');
    for (const action of ['accessPassword', 'displayPassword']) {
      await page.waitForSelector(`#drawer.on [data-security-action="${action}"]`);
      await page.click(`[data-security-action="${action}"]`);
      await page.waitForSelector('.security-password-dialog');
      const inputs = page.locator('.security-password-dialog input[type="password"]');
      await inputs.nth(0).fill('short1');
      await inputs.nth(1).focus();
      await inputs.nth(1).fill('short1');
      await page.click('.security-password-dialog button[type="submit"]');
      await page.waitForFunction(() => !document.querySelector('.security-password-error').hidden);
      assert.equal(await page.textContent('.security-password-error'), '口令必须为 8–128 位英文字母、数字或英文符号', action);
      assert.equal(await page.evaluate(() => window.invalidEvents), 0, `${action}: the browser checked the field itself`);
      await page.click('.security-password-dialog .cancel');
    }
    assert.equal(postsTo(page, '/api/security/update').length, 0);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  // Without an emoji font the browser draws an empty box from whichever font it fell back on.
  test("the drawer's title draws its emoji from an emoji font", async () => {
    const context = await server.browser();
    const page = await server.console(context);
    await page.click('#gear');
    await page.waitForSelector('#drawer.on .remote-access-title');
    assert.equal(await page.textContent('.remote-access-title'), '📡 远程访问');
    const devtools = await context.newCDPSession(page);
    await devtools.send('DOM.enable');
    await devtools.send('CSS.enable');
    const { root } = await devtools.send('DOM.getDocument');
    const { nodeId } = await devtools.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.remote-access-title' });
    const { fonts } = await devtools.send('CSS.getPlatformFontsForNode', { nodeId });
    assert.ok(fonts.some((font) => /emoji/i.test(font.familyName) && font.glyphCount >= 1), JSON.stringify(fonts));
    await context.close();
  });

  test('the auto-lock switch toasts and another tab follows', async () => {
    const context = await server.browser();
    const page = await server.console(context);
    const other = await server.console(context);
    await page.click('#gear');
    await page.waitForSelector('#drawer.on [data-remote="console-lock"]');
    await page.click('[data-remote="console-lock"]');
    await takeToast(page, '已开启自动独占', 'the switch is on');
    assert.equal(await page.isChecked('[data-remote="console-lock"]'), true);
    await waitFor(() => other.isChecked('[data-remote="console-lock"]'), 'the other tab follows');

    // With auto-lock on, the first tab of a browser takes the console once; its sibling only asks.
    const fresh = await server.browser();
    const one = await server.console(fresh);
    await waitFor(() => postsTo(one, '/api/console-lock').some((body) => body.action === 'enter'), 'the first tab enters');
    const held = one.locator('#consoleLockButton');
    await waitFor(async () => (await held.getAttribute('aria-pressed')) === 'true', 'the first tab holds the console');
    const two = await server.console(fresh);
    await waitFor(async () => !(await two.locator('#consoleLockButton').isDisabled()), 'the second tab has finished entering');
    assert.equal(postsTo(two, '/api/console-lock').filter((body) => body.action === 'enter').length, 0);
    assert.equal(postsTo(one, '/api/console-lock').filter((body) => body.action === 'enter').length, 1);
    await held.click();
    await waitFor(async () => (await held.getAttribute('aria-pressed')) === 'false', 'released');
    await fresh.close();
    // The other browser's tabs went to the busy page meanwhile and are back as consoles now.
    await page.waitForSelector('#books .bitem', { timeout: timeLimit(15000) });
    await page.evaluate(() => window.corvaleLocalReady);
    await page.click('#gear');
    await page.waitForSelector('#drawer.on [data-remote="console-lock"]');
    await page.click('[data-remote="console-lock"]');
    await takeToast(page, '已关闭自动独占', 'the switch is off');
    await context.close();
  });

  test("the lyrics console's drawer holds the same panel, in step with the scripture console's", async () => {
    const context = await server.browser();
    const scripture = await server.console(context);
    const page = await lyricsConsole(context);
    await page.click('#lyricsGear');
    const panel = '#lyricsDrawer.on #lyricsRemoteAccessSettings .remote-access-settings';
    await page.waitForSelector(`${panel} [data-remote="console-lock"]`);
    const { network } = await (await fetch(`${server.origin}/api/config`)).json();
    assert.deepEqual(await page.evaluate(() => [document.querySelector('[data-remote="port-label"]').textContent,
      document.querySelector('.remote-access-password-status').textContent]), ['端口（默认 12000）',
      `${network.accessPasswordConfigured ? '访问口令已设置' : '访问口令未设置'} · ${network.displayPasswordConfigured ? '展示屏口令已设置' : '展示屏口令未设置'}`]);

    // One switch, one channel: the scripture console's tab shows what the lyrics console stored.
    for (const [wanted, notice] of [[true, '已开启自动独占'], [false, '已关闭自动独占']]) {
      await page.click('[data-remote="console-lock"]');
      await takeToast(page, notice, notice);
      assert.equal(await page.isChecked('[data-remote="console-lock"]'), wanted);
      await waitFor(async () => (await scripture.isChecked('[data-remote="console-lock"]')) === wanted, `the scripture tab: ${notice}`);
    }
    assert.deepEqual(postsTo(page, '/api/security/update').map((body) => body.enabled), [true, false]);

    // LAN access is stored for the next start, and the display link shows it at once.
    for (const lan of [true, false]) {
      await page.click('[data-remote="lan"]');
      await page.waitForFunction((on) => document.getElementById('lyricsDisplayLink').classList.contains('lan') === on, lan);
      assert.equal(await page.isVisible('[data-remote="tip"]'), true);
    }
    assert.deepEqual(postsTo(page, '/api/config').filter((body) => body.network).map((body) => body.network),
      [{ lan: true, port: network.port || 12000 }, { lan: false, port: network.port || 12000 }]);
    assert.equal((await (await fetch(`${server.origin}/api/config`)).json()).network.lan, false);

    // The drawer stays closed while the settings cannot be read.
    await page.click('#lyricsDrawerClose');
    await page.waitForSelector('#lyricsDrawer:not(.on)', { state: 'attached' });
    await page.route('**/api/config', (route) => (route.request().method() === 'GET'
      ? route.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"读取设置失败"}' }) : route.continue()));
    await page.click('#lyricsGear');
    await takeToast(page, '读取设置失败', 'the failed load');
    assert.equal(await page.evaluate(() => document.getElementById('lyricsDrawer').classList.contains('on')), false);
    await page.unroute('**/api/config');
    await page.click('#lyricsGear');
    await page.waitForSelector(panel);
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  test('a restart from either console saves the port as typed and comes back on it', async () => {
    const { network } = await (await fetch(`${server.origin}/api/config`)).json();
    const savedPort = network.port || 12000;
    const newPort = savedPort === 23456 ? 23457 : 23456;
    const consoles = [
      { name: 'scripture', open: (context) => server.console(context), gear: '#gear', drawer: '#drawer.on', restart: '#restartBtn' },
      { name: 'lyrics', open: (context) => lyricsConsole(context), gear: '#lyricsGear', drawer: '#lyricsDrawer.on', restart: '#lyricsRestartBtn' }];
    for (const con of consoles) {
      const context = await server.browser();
      const page = await con.open(context);
      // The server must not really restart, and nothing listens on the new port: both are answered here.
      await page.route('**/api/restart', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' }));
      await page.route(`http://127.0.0.1:${newPort}/**`, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>back</p>' }));
      await page.click(con.gear);
      await page.waitForSelector(`${con.drawer} [data-remote="port"]`);
      await page.fill(`${con.drawer} [data-remote="port"]`, String(newPort));  // typed, not yet committed
      await page.click(con.restart);
      await page.waitForFunction((selector) => document.querySelector(selector).classList.contains('confirming'), con.restart);
      await page.click(con.restart);
      await page.waitForURL((url) => url.port === String(newPort), { timeout: timeLimit(15000) });
      assert.equal(new URL(page.url()).pathname, con.name === 'lyrics' ? '/lyrics' : '/control', con.name);
      assert.equal((await (await fetch(`${server.origin}/api/config`)).json()).network.port, newPort, con.name);
      // Leaving the field may save it once more on its own; every save carries the typed port.
      const saved = postsTo(page, '/api/config').filter((body) => body.network).map((body) => body.network.port);
      assert.ok(saved.length >= 1 && saved.every((port) => port === newPort), `${con.name}: ${saved}`);
      await server.postJson('/api/config', { network: { lan: network.lan, port: savedPort } });
      await context.close();
    }
  });

  test("the lyrics console's panel speaks the console's language, its dialog included", async () => {
    const context = await server.browser();
    const page = await lyricsConsole(context);
    await page.click('#lyricsGear');
    await page.waitForSelector('#lyricsDrawer.on [data-security-action="displayPassword"]');
    await page.selectOption('#lyricsUiLanguageSelect', 'en');
    await page.waitForFunction(() => document.querySelector('[data-remote="port-label"]').textContent === 'Port (default 12000)');
    assert.equal(await page.textContent('.remote-access-title'), '📡 Remote access');
    assert.match(await page.textContent('.remote-access-password-status'), /^Access password (not )?set · Display password (not )?set$/);
    await page.click('[data-security-action="displayPassword"]');
    await page.waitForSelector('.security-password-dialog');
    assert.deepEqual(await page.$$eval('.security-password-dialog button', (buttons) => buttons.map((button) => button.textContent)),
      ['OK', 'Cancel']);
    assert.equal(await page.textContent('.security-password-dialog strong'), 'Display password');
    await page.click('.security-password-dialog .cancel');
    await page.waitForSelector('.security-password-dialog', { state: 'detached' });
    await page.selectOption('#lyricsUiLanguageSelect', 'auto');
    await page.waitForFunction(() => document.querySelector('[data-remote="port-label"]').textContent === '端口（默认 12000）');
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });
});

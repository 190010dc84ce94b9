// The login page in Chromium against the real server: the program (CORVALE_BINARY, set by
// ctest) on 127.0.0.1 with a temporary HOME and the base path /church. The browser poses as a
// LAN client behind the trusted HTTPS proxy, so the server asks it to log in.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freePort, settlesTo, sharedChromium } from './real_server.mjs';

const BASE = '/church';
// Each test poses as its own LAN client, so the login limiter of one never locks another.
const lan = (address) => ({ 'X-Real-IP': address, 'X-Forwarded-Proto': 'https' });

let browser;
let server;
let home;
let origin;
let accessPassword;
let output = '';

async function startServer() {
  const program = process.env.CORVALE_BINARY;
  if (!program) throw new Error('CORVALE_BINARY names the server program (ctest sets it)');
  home = mkdtempSync(join(tmpdir(), 'corvale-login-home-'));
  const port = await freePort();
  const env = { ...process.env, HOME: home, TMPDIR: home };
  for (const name of Object.keys(env)) if (name.startsWith('XDG_')) delete env[name];
  server = spawn(program, ['--port', String(port), '--no-open', '--base-path', BASE], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  server.stdout.on('data', (chunk) => { output += chunk; });
  server.stderr.on('data', (chunk) => { output += chunk; });
  origin = `http://127.0.0.1:${port}`;
  // The test build runs under the sanitizers, on a machine that may be busy.
  const deadline = Date.now() + 180000;
  while (Date.now() < deadline) {
    if (server.exitCode !== null) throw new Error(`the server ended early:\n${output}`);
    try {
      const reply = await fetch(`${origin}${BASE}/health`);
      if (reply.ok) break;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  // The first start makes the passwords and shows each once.
  const shown = /\[Security\] Access password \(consoles\), new \(shown only this once\): (\S+)/.exec(output);
  if (!shown) throw new Error(`no access password shown:\n${output}`);
  accessPassword = shown[1];
}

before(async () => {
  await startServer();
  browser = await sharedChromium();
});

after(async () => {
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.once('exit', resolve));
    server.kill('SIGTERM');
    await ended;
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

async function open(path, { locale = 'zh-CN', address, context } = {}) {
  const ctx = context || await browser.newContext({ locale, extraHTTPHeaders: lan(address) });
  const page = await ctx.newPage();
  page.setDefaultTimeout(120000);
  const logins = [];
  page.on('request', (request) => { if (request.url().endsWith('/api/login')) logins.push(request); });
  page.logins = logins;
  const response = await page.goto(origin + BASE + path);
  page.firstStatus = response.status();
  return page;
}

const error = (page) => page.textContent('#err');

describe('login page', () => {
  test('typing, empty and short passwords never reach the server', async () => {
    const page = await open('/control', { address: '198.51.100.11' });
    assert.equal(page.firstStatus, 401);
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-Hans');
    assert.equal(await page.title(), '澄岚投屏 登录');
    assert.equal(await page.textContent('#loginTitle'), '请输入访问口令');
    assert.equal(await page.getAttribute('#durationBox button.active', 'data-duration'), '7d');
    await page.click('#loginButton');
    await settlesTo(() => error(page), '请输入口令');
    await page.fill('#k', '');
    await page.type('#k', 'ab c中');
    assert.equal(await page.inputValue('#k'), 'abc');
    assert.equal(await error(page), '请输入 8–128 位英文字母、数字或英文符号');
    await page.fill('#k', 'abcdefg');
    await page.click('#loginButton');
    await settlesTo(() => error(page), '请输入 8–128 位英文字母、数字或英文符号');
    assert.equal(page.logins.length, 0);
    await page.context().close();
  });

  test('a wrong password, then the right one opens the console', async () => {
    const page = await open('/control?key=not-in-history', { address: '198.51.100.12' });
    assert.equal(page.firstStatus, 401, 'through the proxy the key is never read');
    assert.equal(new URL(page.url()).search, '', 'the key is dropped from the address bar');
    await page.click('#durationBox button[data-duration="30d"]');
    await page.fill('#k', 'wrongpass1');
    await page.click('#loginButton');
    await page.waitForFunction(() => document.getElementById('err').textContent !== '');
    assert.equal(await error(page), '口令错误，请重新输入');
    const sent = JSON.parse(page.logins[0].postData());
    assert.deepEqual(sent, { key: 'wrongpass1', scope: 'access', duration: '30d' });
    assert.equal(new URL(page.logins[0].url()).pathname, `${BASE}/api/login`);
    await page.fill('#k', accessPassword);
    const reload = page.waitForNavigation();
    await page.click('#loginButton');
    const response = await reload;
    assert.equal(response.status(), 200, 'the reload is answered with the console');
    assert.equal(await page.$('#loginForm'), null);
    assert.equal(await page.evaluate(() => window.CORVALE_BASE_PATH), BASE);
    assert.equal(new URL(page.url()).pathname, `${BASE}/control`);
    const cookies = await page.context().cookies();
    const session = cookies.find((cookie) => cookie.name === 'corvale_dock_key');
    assert.ok(session, 'the access session cookie');
    assert.equal(session.path, `${BASE}/`);
    await page.context().close();
  });

  test('ten wrong passwords lock the address; the count-down is shared by tabs, apart from the display login', async () => {
    const address = '198.51.100.13';
    const context = await browser.newContext({ locale: 'zh-CN', extraHTTPHeaders: lan(address) });
    const page = await open('/control', { context });
    const statuses = [];
    for (let i = 0; i < 10; i += 1) {
      statuses.push(await page.evaluate(async (base) => {
        const reply = await fetch(`${base}/api/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ key: 'wrongpass9', scope: 'access', duration: '7d' }) });
        return reply.status;
      }, BASE));
    }
    assert.deepEqual(statuses, [401, 401, 401, 401, 401, 401, 401, 401, 401, 429]);
    // The right password is refused too while the address is locked.
    await page.fill('#k', accessPassword);
    await page.click('#loginButton');
    await page.waitForFunction(() => document.getElementById('k').disabled && document.getElementById('err').textContent);
    assert.equal(await page.isDisabled('#loginButton'), true);
    assert.match(await error(page), /^尝试过多，请于 (60:00|59:[0-5]\d) 后重试。$/);
    const stored = await page.evaluate(() => Number(localStorage.getItem('corvale-login-cooldown:/church/api/login:access')));
    assert.ok(stored > Date.now() + 3590000, 'the deadline is kept under the base path and the scope');
    const second = await open('/lyrics', { context });
    await second.waitForFunction(() => document.getElementById('k').disabled);
    assert.match(await error(second), /^尝试过多，请于 \d+:\d\d 后重试。$/);
    const display = await open('/display', { context });
    assert.equal(display.firstStatus, 401);
    assert.equal(await display.isHidden('#durationBox'), true);
    assert.equal(await display.textContent('#loginTitle'), '请输入展示屏口令');
    assert.equal(await display.isDisabled('#k'), false, 'the display login cools down on its own');
    await context.close();
  });

  test('replies the page tells apart', async () => {
    const context = await browser.newContext({ locale: 'zh-CN', extraHTTPHeaders: lan('198.51.100.14') });
    let reply = { status: 409, body: '{"ok": false, "error": "请先在本机设置口令"}' };
    await context.route('**/api/login', (route) => route.fulfill({ status: reply.status, contentType: 'application/json', body: reply.body }));
    const page = await open('/display', { context });
    const submit = async () => {
      await page.evaluate(() => { document.getElementById('err').textContent = ''; });
      await page.waitForFunction(() => !document.getElementById('k').disabled);
      await page.fill('#k', 'password7');
      await page.click('#loginButton');
      await page.waitForFunction(() => document.getElementById('err').textContent !== '');
      return error(page);
    };
    assert.equal(await submit(), '请先在本机设置展示屏口令');
    assert.deepEqual(JSON.parse(page.logins[0].postData()), { key: 'password7', scope: 'display', duration: '7d' });
    reply = { status: 500, body: '<html>oops</html>' };
    assert.equal(await submit(), '网络错误，请重试');
    // Written in this page, the deadline raises no storage event, so the form stays usable:
    // a 400 then leaves it alone and a 401 clears it.
    const key = 'corvale-login-cooldown:/church/api/login:display';
    const later = String(Date.now() + 3600000);
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, later]);
    reply = { status: 400, body: '{"ok": false, "error": "请求格式无效"}' };
    assert.equal(await submit(), '口令错误，请重新输入');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), key), later);
    reply = { status: 401, body: '{"ok": false, "error": "口令错误", "retryAfter": 0}' };
    await submit();
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), key), null);
    // 423: the console is held elsewhere now; the reload shows it. The deadline stays.
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, later]);
    reply = { status: 423, body: '{"ok": false, "error": "控制台已被占用"}' };
    await page.waitForFunction(() => !document.getElementById('k').disabled);
    await page.fill('#k', 'password7');
    const reloaded = page.waitForNavigation();
    await page.click('#loginButton');
    await reloaded;
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), key), later);
    assert.equal(await page.isDisabled('#k'), true, 'a stored deadline blocks the reloaded page');
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, later]);
    await page.reload();
    assert.equal(await page.isDisabled('#k'), true, 'a stored deadline blocks the reloaded page');
    await context.close();
  });

  test('English count-down', async () => {
    const context = await browser.newContext({ locale: 'en-US', extraHTTPHeaders: lan('198.51.100.15') });
    await context.route('**/api/login', (route) => route.fulfill({ status: 429, contentType: 'application/json',
      body: '{"ok": false, "error": "x", "retryAfter": 61}' }));
    const page = await open('/control', { context });
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.textContent('#loginButton'), 'Sign in');
    await page.fill('#k', 'password7');
    await page.click('#loginButton');
    await page.waitForFunction(() => document.getElementById('k').disabled);
    assert.match(await error(page), /^Too many attempts\. Retry in (1:0[01]|0:[0-5]\d)\.$/);
    await context.close();
  });
});

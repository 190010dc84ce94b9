// The login page in Chromium against the real server (started by the web tests, which pass
// its address in CORVALE_LOGIN_ORIGIN). The browser poses as a LAN client behind the trusted
// HTTPS proxy, so the server asks it to log in. Not a *.test.mjs file: it needs that server.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';

const ORIGIN = process.env.CORVALE_LOGIN_ORIGIN;
const BASE = '/church';
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
const LAN = { 'X-Real-IP': '198.51.100.7', 'X-Forwarded-Proto': 'https' };

let browser;
before(async () => { browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ARGS }); });
after(async () => { await browser.close(); });

async function open(path, { locale = 'zh-CN', context } = {}) {
  const ctx = context || await browser.newContext({ locale, extraHTTPHeaders: LAN });
  const page = await ctx.newPage();
  const logins = [];
  page.on('request', (request) => { if (request.url().endsWith('/api/login')) logins.push(request); });
  page.logins = logins;
  const response = await page.goto(ORIGIN + BASE + path);
  page.firstStatus = response.status();
  return page;
}

const error = (page) => page.textContent('#err');

describe('login page', () => {
  test('typing, empty and short passwords never reach the server', async () => {
    const page = await open('/control');
    assert.equal(page.firstStatus, 401);
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-Hans');
    assert.equal(await page.textContent('#loginTitle'), '请输入访问口令');
    assert.equal(await page.getAttribute('#durationBox button.active', 'data-duration'), '7d');
    await page.click('#loginButton');
    assert.equal(await error(page), '请输入口令');
    await page.type('#k', 'ab c中');
    assert.equal(await page.inputValue('#k'), 'abc');
    assert.equal(await error(page), '请输入 8–128 位英文字母、数字或英文符号');
    await page.fill('#k', 'abcdefg');
    await page.click('#loginButton');
    assert.equal(await error(page), '请输入 8–128 位英文字母、数字或英文符号');
    assert.equal(page.logins.length, 0);
    await page.context().close();
  });

  test('a wrong password, then the right one opens the console', async () => {
    const page = await open('/control?key=not-in-history');
    assert.equal(new URL(page.url()).search, '', 'the key is dropped from the address bar');
    await page.click('#durationBox button[data-duration="30d"]');
    await page.fill('#k', 'wrongpass1');
    await page.click('#loginButton');
    await page.waitForFunction(() => document.getElementById('err').textContent !== '');
    assert.equal(await error(page), '口令错误，请重新输入');
    const sent = JSON.parse(page.logins[0].postData());
    assert.deepEqual(sent, { key: 'wrongpass1', scope: 'access', duration: '30d' });
    await page.fill('#k', '  password1 ');
    const reload = page.waitForNavigation();
    await page.click('#loginButton');
    const response = await reload;
    assert.equal(response.status(), 200);
    assert.equal(await page.$('#loginForm'), null);
    assert.ok(await page.$('#versesList'), 'the scripture console');
    await page.context().close();
  });

  test('cool-down from a 429, shared by tabs, apart from the display login', async () => {
    const context = await browser.newContext({ locale: 'zh-CN', extraHTTPHeaders: LAN });
    await context.route('**/api/login', (route) => route.fulfill({ status: 429, contentType: 'application/json',
      body: JSON.stringify({ ok: false, error: '失败次数过多，已锁定 1 小时', retryAfter: 3600 }) }));
    const page = await open('/control', { context });
    await page.fill('#k', 'password7');
    await page.click('#loginButton');
    await page.waitForFunction(() => document.getElementById('k').disabled);
    assert.equal(await page.isDisabled('#loginButton'), true);
    assert.match(await error(page), /^尝试过多，请于 (60:00|59:5\d) 后重试。$/);
    const stored = await page.evaluate(() => Number(localStorage.getItem('corvale-login-cooldown:/church/api/login:access')));
    assert.ok(stored > Date.now() + 3590000);
    const second = await open('/lyrics', { context });
    await second.waitForFunction(() => document.getElementById('k').disabled);
    const display = await open('/display', { context });
    assert.equal(await display.isHidden('#durationBox'), true);
    assert.equal(await display.textContent('#loginTitle'), '请输入展示屏口令');
    assert.equal(await display.isDisabled('#k'), false, 'the display login cools down on its own');
    await context.close();
  });

  test('replies the page tells apart', async () => {
    const context = await browser.newContext({ locale: 'zh-CN', extraHTTPHeaders: LAN });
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
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [key, later]);
    await page.reload();
    assert.equal(await page.isDisabled('#k'), true, 'a stored deadline blocks the reloaded page');
    await context.close();
  });

  test('English count-down', async () => {
    const context = await browser.newContext({ locale: 'en-US', extraHTTPHeaders: LAN });
    await context.route('**/api/login', (route) => route.fulfill({ status: 429, contentType: 'application/json',
      body: '{"ok": false, "error": "x", "retryAfter": 61}' }));
    const page = await open('/control', { context });
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    await page.fill('#k', 'password7');
    await page.click('#loginButton');
    await page.waitForFunction(() => document.getElementById('k').disabled);
    assert.match(await error(page), /^Too many attempts\. Retry in 1:0[01]\.$/);
    await context.close();
  });
});

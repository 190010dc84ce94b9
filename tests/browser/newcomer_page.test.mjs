// The newcomer page "/newcomers" on phone-sized touch browsers against the real server, its
// service worker behind a small proxy, and the row editor loaded on its own.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { startServer, waitFor } from './real_server.mjs';

const PHONE_VIEWPORT = { width: 390, height: 844 };
const SHOTS = process.env.CORVALE_SCREENSHOT_DIR || '';
const ROW_EDITOR = readFileSync(new URL('../../frontend/shared/newcomer_row_editor.js', import.meta.url), 'utf8');

let server;
let password;

async function call(path, body) {
  const response = await fetch(server.origin + path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

async function phone({ ip = '192.168.1.50', locale = 'zh-CN', init } = {}) {
  const context = await server.browser({ locale, viewport: PHONE_VIEWPORT, hasTouch: true,
    headers: { 'X-Forwarded-For': ip, 'X-Forwarded-Proto': 'https' } });
  const page = await server.open(context, '/newcomers', { init });
  await page.waitForSelector('#login:not([hidden])');
  return page;
}

async function signIn(page, text = password) {
  await page.fill('#password', text);
  await page.click('#login button[type="submit"]');
}

async function signedIn(options) {
  const page = await phone(options);
  await signIn(page);
  await page.waitForSelector('#editor:not([hidden])');
  return page;
}

async function addNames(page, text) {
  await page.fill('.newcomer-row-add textarea', text);
  await page.press('.newcomer-row-add textarea', 'Enter');
}

const rowNames = (page) => page.$$eval('.newcomer-row input', (inputs) => inputs.map((input) => input.value));
const saves = (page) => page.posts.filter((post) => post.path === '/newcomers/api/save');
const statusIs = (page, text) => waitFor(() => page.evaluate((wanted) => document.getElementById('status').textContent === wanted, text),
  `status "${text}"`);

describe('newcomer page on a phone', () => {
  before(async () => {
    server = await startServer();
    password = (await call('/api/config')).body.newcomerAccess.password;
  });
  after(async () => { await server.close(); });

  test('a phone signs in and registers names; three typed within 500 ms are one save that reaches the consoles', async () => {
    const consolePage = await server.console(await server.browser());
    const revision = await consolePage.evaluate(() => window.corvaleMeetingFlowBar.view().revision);
    const page = await phone();
    assert.equal(await page.title(), '新人登记 · 澄岚投屏');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/newcomer-login.png` });
    await signIn(page);
    await page.waitForSelector('#editor:not([hidden])');
    assert.equal(await page.textContent('#count'), '0 位新人');
    await addNames(page, 'Anna');
    await addNames(page, 'Ben');
    await addNames(page, 'Cleo');
    await statusIs(page, '已自动保存');
    assert.equal(saves(page).length, 1, JSON.stringify(saves(page)));
    assert.deepEqual(saves(page)[0].body, { text: 'Cleo\nBen\nAnna', updatedAt: 0 });
    assert.deepEqual(await rowNames(page), ['Cleo', 'Ben', 'Anna']);
    assert.equal(await page.textContent('#count'), '3 位新人');
    assert.equal((await call('/newcomers/api/list')).body.newcomers.text, 'Cleo\nBen\nAnna');
    await consolePage.waitForFunction((before) => {
      const view = window.corvaleMeetingFlowBar.view();
      return view.newcomers.text === 'Cleo\nBen\nAnna' && view.revision > before;
    }, revision);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/newcomer-editor.png` });
    assert.deepEqual(page.pageErrors, []);
    await call('/newcomers/api/save', { text: '', updatedAt: (await call('/newcomers/api/list')).body.newcomers.updatedAt });
  });

  test('a second device saving on an older stamp gets the conflict text and the newer list', async () => {
    const first = await signedIn({ ip: '192.168.1.51' });
    const second = await signedIn({ ip: '192.168.1.52' });
    // The second device's polls fail, so it cannot learn of the first device's change in time.
    await second.route('**/newcomers/api/list', (route) => route.abort());
    await addNames(first, 'Dora');
    await statusIs(first, '已自动保存');
    await addNames(second, 'Emil');
    await statusIs(second, '其他人刚刚修改了名单，已载入最新内容，请再次修改。');
    assert.deepEqual(await rowNames(second), ['Dora']);
    assert.equal((await call('/newcomers/api/list')).body.newcomers.text, 'Dora');
  });

  test('a name holding markup shows as text, in the rows and in the duplicate warning', async () => {
    const page = await signedIn({ ip: '192.168.1.53' });
    let dialogs = 0;
    page.on('dialog', (dialog) => { dialogs += 1; dialog.dismiss(); });
    const markup = '<img src=x onerror=alert(1)>';
    await addNames(page, markup);
    await addNames(page, markup);
    await statusIs(page, `已有同名：${markup}`);
    assert.deepEqual((await rowNames(page)).slice(0, 2), [markup, markup]);
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(dialogs, 0);
    // Its save lands before the next test loads the list, which would otherwise save on an older stamp.
    await statusIs(page, '已自动保存');
  });

  test('hiding the page right after an edit sends one keep-alive save, a following page-hide none', async () => {
    const page = await signedIn({ ip: '192.168.1.54', init: () => {
      window.__fetches = [];
      const original = window.fetch;
      window.fetch = (url, options) => {
        window.__fetches.push({ url: String(url), keepalive: !!(options && options.keepalive) });
        return original(url, options);
      };
    } });
    await addNames(page, 'Fynn');
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
      window.dispatchEvent(new Event('pagehide'));
    });
    await waitFor(() => page.evaluate(() => document.getElementById('status').textContent === '已自动保存'), 'the flush saved');
    await page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
    await new Promise((resolve) => setTimeout(resolve, 700));
    const sent = (await page.evaluate(() => window.__fetches)).filter((entry) => entry.url.endsWith('/newcomers/api/save'));
    assert.deepEqual(sent, [{ url: '/newcomers/api/save', keepalive: true }]);
  });

  test('"MicroMessenger" hides the close button', async () => {
    const page = await phone({ ip: '192.168.1.55', init: () => {
      Object.defineProperty(navigator, 'userAgent', { get: () => 'Mozilla/5.0 (iPhone) MicroMessenger/8.0.40' });
    } });
    assert.equal(await page.locator('#closePage').evaluate((button) => button.hidden), true);
    const plain = await phone({ ip: '192.168.1.56' });
    assert.equal(await plain.locator('#closePage').evaluate((button) => button.hidden), false);
  });

  test('the cool-down after ten wrong passwords keeps the form disabled, also after a reload', async () => {
    const page = await phone({ ip: '192.168.1.57' });
    const logins = () => page.posts.filter((post) => post.path === '/newcomers/api/login').length;
    for (let attempt = 1; attempt <= 9; attempt += 1) {
      await signIn(page, 'wrong-pass');
      await waitFor(() => logins() === attempt, `login ${attempt} sent`);
      await page.waitForFunction(() => !document.querySelector('#login button').disabled);
      assert.equal(await page.textContent('#status'), '口令错误');
    }
    await signIn(page, 'wrong-pass');
    const locked = async () => page.evaluate(() => ({
      field: document.getElementById('password').disabled,
      button: document.querySelector('#login button').disabled,
      status: document.getElementById('status').textContent,
    }));
    // The button is disabled while the answer is on its way, so wait for the countdown itself.
    await waitFor(async () => logins() === 10 && /(60:00|59:5\d)/.test((await locked()).status), 'the countdown');
    let state = await locked();
    assert.equal(state.button, true);
    assert.equal(state.field, true);
    assert.match(state.status, /(60:00|59:5\d)/);
    await page.reload();
    await page.waitForSelector('#login:not([hidden])');
    await waitFor(async () => (await locked()).button, 'still blocked after the reload');
    state = await locked();
    assert.equal(state.field, true);
    assert.match(state.status, /5\d:\d\d|60:00/);
  });
});

// A proxy in front of the server that answers chosen paths with a chosen status.
function failingProxy(target) {
  const failing = { status: 0, paths: new Set() };
  const proxy = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (failing.status && failing.paths.has(path)) {
      res.writeHead(failing.status, { 'Content-Type': 'text/plain' });
      res.end(`status ${failing.status}`);
      return;
    }
    const forward = httpRequest({ host: '127.0.0.1', port: target, path: req.url, method: req.method, headers: req.headers },
      (answer) => { res.writeHead(answer.statusCode, answer.headers); answer.pipe(res); });
    forward.on('error', () => { res.writeHead(500); res.end(); });
    req.pipe(forward);
  });
  return new Promise((resolve) => proxy.listen(0, '127.0.0.1', () => resolve({ proxy, failing, port: proxy.address().port })));
}

describe('standalone service worker', () => {
  let proxied;
  before(async () => {
    server = await startServer();
    proxied = await failingProxy(server.port);
  });
  after(async () => {
    proxied.proxy.close();
    await server.close();
  });

  test('a server error on the start page becomes the offline page; 401, 404 and other paths pass', async () => {
    const origin = `http://127.0.0.1:${proxied.port}`;
    const context = await server.browser({ locale: 'en-US', viewport: PHONE_VIEWPORT, hasTouch: true });
    const page = await context.newPage();
    await page.goto(origin + '/newcomers');
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.reload();
    await page.waitForFunction(() => !!navigator.serviceWorker.controller);

    proxied.failing.paths = new Set(['/newcomers', '/newcomers/', '/newcomers/api/list']);
    proxied.failing.status = 502;
    const offline = await page.goto(origin + '/newcomers?from=qr#x');
    assert.equal(offline.status(), 503);
    assert.equal(await page.textContent('p'), 'Cannot connect. Check your network or server.');
    assert.equal(await page.textContent('a'), 'Retry');
    assert.equal(await page.getAttribute('a', 'href'), '/newcomers#x');
    assert.equal(await page.title(), 'Corvale Newcomers');
    const api = await page.evaluate(async () => (await fetch('/newcomers/api/list')).status);
    assert.equal(api, 502, 'API requests are not touched');
    await page.click('a');
    await page.waitForLoadState();
    await waitFor(() => page.url() === origin + '/newcomers#x', 'the retry keeps #x and drops the query');
    assert.equal(await page.textContent('a'), 'Retry');

    assert.equal((await page.goto(origin + '/newcomers/')).status(), 502, 'the start path with "/" is not handled');
    for (const status of [401, 404]) {
      proxied.failing.status = status;
      const answer = await page.goto(origin + '/newcomers');
      assert.equal(answer.status(), status);
      assert.equal(await page.textContent('body'), `status ${status}`);
    }
  });
});

describe('newcomer row editor on its own', () => {
  let context;
  before(async () => {
    server = await startServer();
    context = await server.browser({ locale: 'en-US' });
  });
  after(async () => { await server.close(); });

  async function mount(text, options = '{}') {
    const page = await context.newPage();
    await page.setContent(`<textarea id="list"></textarea><script>${ROW_EDITOR}</script>`);
    await page.evaluate(([value, extra]) => {
      window.changes = [];
      window.duplicates = [];
      const area = document.getElementById('list');
      area.value = value;
      window.editor = window.mountNewcomerRowEditor(area, Object.assign({
        onChange: (next) => window.changes.push(next),
        onDuplicate: (names) => window.duplicates.push(names),
        emptyText: 'No newcomers',
      }, JSON.parse(extra)));
    }, [text, options]);
    return page;
  }
  const state = (page) => page.evaluate(() => ({
    rows: Array.from(document.querySelectorAll('.newcomer-row input')).map((input) => input.value),
    numbers: Array.from(document.querySelectorAll('.newcomer-row span')).map((span) => span.textContent),
    text: document.getElementById('list').value,
    changes: window.changes,
    duplicates: window.duplicates,
  }));

  test('pasted lines go to the top in order, trimmed, and rows count down to 1', async () => {
    const page = await mount('old');
    await page.fill('.newcomer-row-add textarea', 'a\r\n\r\n  b  \r\nc');
    await page.press('.newcomer-row-add textarea', 'Enter');
    const after = await state(page);
    assert.deepEqual(after.rows, ['a', 'b', 'c', 'old']);
    assert.deepEqual(after.numbers, ['4', '3', '2', '1']);
    assert.equal(after.text, 'a\nb\nc\nold');
    assert.deepEqual(after.changes, ['a\nb\nc\nold']);
  });

  test('duplicates are added and each key is reported once, as first typed', async () => {
    const page = await mount('Zoe\nAnna');
    await page.fill('.newcomer-row-add textarea', 'anna\nＡＮＮＡ\nBo\nbo');
    await page.click('.newcomer-row-add button');
    const after = await state(page);
    assert.deepEqual(after.rows, ['anna', 'ＡＮＮＡ', 'Bo', 'bo', 'Zoe', 'Anna']);
    assert.deepEqual(after.duplicates, [['anna', 'bo']]);
  });

  test('shift-click on a delete button empties the list; an emptied row field goes on leaving', async () => {
    const page = await mount('x\ny\nz');
    await page.fill('.newcomer-row:nth-child(2) input', '  ');
    await page.focus('.newcomer-row-add textarea');
    assert.deepEqual((await state(page)).rows, ['x', 'z']);
    await page.click('.newcomer-row:nth-child(1) button', { modifiers: ['Shift'] });
    const after = await state(page);
    assert.deepEqual(after.rows, []);
    assert.equal(after.changes.at(-1), '');
    assert.equal(await page.textContent('.newcomer-row-empty'), 'No newcomers');
  });

  test('maxLength 0 or text falls back to 4000; render cleans without onChange', async () => {
    for (const limit of ['0', '"x"']) {
      const page = await mount('', `{"maxLength": ${limit}}`);
      assert.equal(await page.getAttribute('.newcomer-row-add textarea', 'maxlength'), '4000');
    }
    const page = await mount('', '{"maxLength": 12}');
    assert.equal(await page.getAttribute('.newcomer-row-add textarea', 'maxlength'), '12');
    await page.evaluate(() => window.editor.render('\n  Ann  \r\n\n Ben\n'));
    const after = await state(page);
    assert.deepEqual(after.rows, ['Ann', 'Ben']);
    assert.equal(after.text, 'Ann\nBen');
    assert.deepEqual(after.changes, []);
  });
});

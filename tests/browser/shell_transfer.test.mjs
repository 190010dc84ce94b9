// The shell scripts every page carries: share links behind an HTTPS proxy and over the
// server's own TLS, the password in the address, uploads, downloads and the autocomplete
// policy. Pages that must come from an https origin are answered by the browser's request
// routing with the composed page, the HTTPS flag filled as the server fills it per request.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { BASE, startHarness } from './harness.mjs';

let harness;
let control;
before(async () => {
  harness = await startHarness();
  control = await (await fetch(`${harness.origin}${BASE}/control`)).text();
});
after(async () => { await harness.close(); });

// A page of the scripture console served at `url`; directHttps as the server sets it.
async function consoleAt(url, { directHttps = false } = {}) {
  const page = await harness.open('zh-CN', `${BASE}/control`);
  const html = control.replace('var directHttps = false;', `var directHttps = ${directHttps};`);
  if (directHttps) assert.notEqual(html, control, 'the page carries the HTTPS flag');
  await page.context().route(`${new URL(url).origin}/**`, (route) => route.fulfill({
    status: 200, contentType: 'text/html; charset=utf-8', body: html }));
  await page.goto(url);
  return page;
}

const NETWORK = { lan: true, ip: '192.168.1.5', port: 12000 };

describe('share links', () => {
  test('behind an HTTPS proxy the proxy origin is shared', async () => {
    const page = await consoleAt('https://church.example/church/control');
    const urls = await page.evaluate((network) => [window.corvaleShareUrl(network, '/display'),
      window.corvaleDisplayUrls(network)], NETWORK);
    assert.equal(urls[0], 'https://church.example/church/display');
    assert.deepEqual(urls[1], { local: 'https://church.example/church/display',
      copy: 'https://church.example/church/display', lan: '' });
  });

  test('over the server\'s own TLS the LAN address is shared with https', async () => {
    const page = await consoleAt('https://127.0.0.1:12000/church/control', { directHttps: true });
    const urls = await page.evaluate((network) => [window.corvaleShareUrl(network, '/display'),
      window.corvaleDisplayUrls(network).lan], NETWORK);
    assert.deepEqual(urls, ['https://192.168.1.5:12000/church/display', 'https://192.168.1.5:12000/church/display']);
  });

  test('over plain HTTP the shared link uses http; with LAN off it is the page\'s own', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`);
    const urls = await page.evaluate((network) => [window.corvaleShareUrl(network, '/display'),
      window.corvaleDisplayUrls({ ...network, lan: false })], NETWORK);
    assert.equal(urls[0], 'http://192.168.1.5:12000/church/display');
    assert.equal(urls[1].lan, '');
    assert.equal(urls[1].copy, urls[1].local);
  });

  test('a password in the address is removed from the address bar, other parameters stay', async () => {
    const page = await harness.open('zh-CN', `${BASE}/display?key=secret123&native=1`);
    const url = new URL(page.url());
    assert.equal(url.pathname, `${BASE}/display`);
    assert.equal(url.search, '?native=1');
  });
});

describe('uploads and downloads', () => {
  test('refusal, dropped connection and abort', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`);
    await page.route('**/upload/refused', (route) => route.fulfill({ status: 413, contentType: 'application/json',
      body: '{"ok": false, "error": "请求正文大小无效或超过上限"}' }));
    await page.route('**/upload/dropped', (route) => route.abort('connectionreset'));
    await page.route('**/upload/slow', () => {});  // never answered
    const results = await page.evaluate(async () => {
      const file = new Blob(['x'.repeat(1000)]);
      const progress = [];
      const refused = await window.corvaleUploadFile({ url: '/upload/refused', file, headers: { 'X-Name': 'a.zip' },
        onProgress: (value) => progress.push(value) });
      const dropped = await window.corvaleUploadFile({ url: '/upload/dropped', file }).then(() => 'resolved', (e) => e.message);
      // Catch the request the script makes, to abort it as a person leaving the upload would.
      const send = XMLHttpRequest.prototype.send;
      let pending;
      XMLHttpRequest.prototype.send = function (body) { pending = this; return send.call(this, body); };
      const upload = window.corvaleUploadFile({ url: '/upload/slow', file }).then(() => 'resolved', (e) => e.message);
      XMLHttpRequest.prototype.send = send;
      pending.abort();
      return { refused, dropped, aborted: await upload, firstProgress: progress[0] };
    });
    assert.deepEqual(results.refused, { ok: false, status: 413, data: { ok: false, error: '请求正文大小无效或超过上限' } });
    assert.equal(results.dropped, 'HTTP 0');
    assert.equal(results.aborted, 'Upload cancelled');
    assert.equal(results.firstProgress, 0);
  });

  test('a download names its file from the extended form first', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`);
    await page.route('**/download/both', (route) => route.fulfill({ status: 200, contentType: 'application/zip',
      headers: { 'Content-Disposition': 'attachment; filename="plain.zip"; filename*=UTF-8\'\'%E6%AD%8C%E5%8D%95.zip' },
      body: 'PK' }));
    await page.route('**/download/failed', (route) => route.fulfill({ status: 400, contentType: 'application/json',
      body: '{"ok": false, "error": "歌单为空"}' }));
    const names = await page.evaluate(async () => [
      await window.corvaleDownloadFile({ url: '/download/both' }),
      await window.corvaleDownloadFile({ url: '/download/failed' }).then(() => 'saved', (e) => e.message)]);
    assert.deepEqual(names, ['歌单.zip', '歌单为空']);
  });
});

describe('autocomplete policy', () => {
  test('inputs added later get autocomplete off; password fields keep theirs', async () => {
    const page = await harness.open('zh-CN', `${BASE}/control`);
    const fields = await page.evaluate(async () => {
      const box = document.createElement('div');
      box.innerHTML = '<input id="t1" type="text"><input id="p1" type="PASSWORD" autocomplete="new-password">' +
        '<input id="u1" type="text" autocomplete="username" data-password-credential="true">';
      document.body.appendChild(box);
      await new Promise((resolve) => setTimeout(resolve, 0));
      const read = (id) => ['autocomplete', 'data-1p-ignore', 'data-lpignore', 'data-bwignore']
        .map((name) => document.getElementById(id).getAttribute(name));
      return { text: read('t1'), password: read('p1'), credential: read('u1') };
    });
    assert.deepEqual(fields.text, ['off', 'true', 'true', 'true']);
    assert.deepEqual(fields.password, ['new-password', null, null, null]);
    assert.deepEqual(fields.credential, ['username', null, null, null]);
  });
});

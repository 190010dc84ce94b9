// The display page against the real server: the program on 127.0.0.1 with its own HOME and a
// small Bible, Chromium on the display page, and the consoles' POST routes driving what it shows.
// The page itself comes from the page fixture (the same document the server fills in); every
// other request goes through to the server unchanged.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freePort, sharedChromium, stretchTimeouts, timeLimit, waitFor } from './real_server.mjs';
import { brightShare } from './screen_pixels.mjs';

const binary = process.env.CORVALE_BINARY;

let home;
let serverProcess;
let serverOutput = '';
let serverPort;
let proxy;
let origin;
let displayHtml;
const contexts = [];

// John 3 in a database of the server's format, 20 verses, with a recognisable text each.
function writeBible(path) {
  const rows = [];
  for (let v = 1; v <= 20; v += 1) rows.push(`(${v}, 43, 3, ${v}, '约三第${v}节的经文')`);
  const sql = [
    'CREATE TABLE BibleID (SN INTEGER, ChapterNumber INTEGER, PinYin TEXT, ShortName TEXT, FullName TEXT);',
    'CREATE TABLE Bible (ID INTEGER PRIMARY KEY, VolumeSN INTEGER, ChapterSN INTEGER, VerseSN INTEGER, Lection TEXT);',
    'CREATE TABLE meta (key TEXT, value TEXT);',
    "INSERT INTO meta VALUES ('code', 'zh'), ('name', '和合本'), ('lang', 'zh-Hans');",
    "INSERT INTO BibleID VALUES (43, 21, 'yhfy', '约', '约翰福音');",
    `INSERT INTO Bible VALUES ${rows.join(', ')};`,
  ].join('\n');
  execFileSync('sqlite3', [path], { input: sql });
}

async function api(method, route, body) {
  const response = await fetch(`http://127.0.0.1:${serverPort}${route}`, {
    method, headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

async function open(path) {
  const context = await (await sharedChromium()).newContext({ locale: 'zh-CN', viewport: { width: 1280, height: 720 } });
  contexts.push(context);
  stretchTimeouts(context);
  const page = await context.newPage();
  page.pageErrors = [];
  page.on('pageerror', (error) => page.pageErrors.push(error.message));
  await page.goto(origin + path);
  // The first state arrives as soon as the server has registered the page's stream.
  await page.waitForFunction(() => document.documentElement.hasAttribute('data-anim'));
  return page;
}

before(async () => {
  if (!binary) throw new Error('CORVALE_BINARY names the server program (ctest sets it)');
  home = mkdtempSync(join(tmpdir(), 'corvale-live-'));
  const bible = join(home, 'john.db');
  writeBible(bible);
  execFileSync(process.env.CORVALE_PAGE_FIXTURE, [home, '']);
  displayHtml = readFileSync(join(home, 'display.html'));
  serverPort = await freePort();
  serverProcess = spawn(binary, ['--db', bible, '--port', String(serverPort), '--no-open'], {
    env: { ...process.env, HOME: home, TMPDIR: home }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  serverProcess.stdout.on('data', (chunk) => { serverOutput += chunk; });
  serverProcess.stderr.on('data', (chunk) => { serverOutput += chunk; });
  await waitFor(async () => {
    try {
      return (await fetch(`http://127.0.0.1:${serverPort}/api/state`)).ok;
    } catch {
      return false;
    }
  }, 'the server answers', 60000).catch((error) => { throw new Error(`${error.message}\n${serverOutput}`); });

  proxy = createServer((incoming, outgoing) => {
    const url = new URL(incoming.url, 'http://127.0.0.1');
    if (incoming.method === 'GET' && url.pathname === '/display') {
      outgoing.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      outgoing.end(displayHtml);
      return;
    }
    const headers = { ...incoming.headers, host: `127.0.0.1:${serverPort}` };
    if (headers.origin) headers.origin = `http://127.0.0.1:${serverPort}`;
    delete headers.referer;
    const forward = httpRequest({ host: '127.0.0.1', port: serverPort, method: incoming.method, path: incoming.url, headers },
      (reply) => {
        outgoing.writeHead(reply.statusCode, reply.headers);
        reply.pipe(outgoing);
      });
    forward.on('error', () => outgoing.destroy());
    outgoing.on('close', () => forward.destroy());
    incoming.pipe(forward);
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${proxy.address().port}`;
});

after(async () => {
  for (const context of contexts) await context.close();
  if (proxy) {
    proxy.closeAllConnections();
    await new Promise((resolve) => proxy.close(resolve));
  }
  if (serverProcess && serverProcess.exitCode === null) {
    const ended = new Promise((resolve) => serverProcess.once('exit', resolve));
    serverProcess.kill('SIGTERM');
    await ended;
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

describe('display page fed by the real server', () => {
  test('shows the verse a console projects, follows the style, blacks out and returns', async () => {
    const page = await open('/display');
    assert.equal((await api('POST', '/api/style', { showRef: true, position: 'center', anim: 'none' })).status, 200);
    const before = await brightShare(page);
    const shown = await api('POST', '/api/show', { ids: [18, 16, 17] });
    assert.equal(shown.status, 200);
    assert.equal(shown.body.ok, true);
    await waitFor(async () => (await page.textContent('#ref')) === '约翰福音 3:16-18', 'the reference line');
    await page.waitForSelector('#stage.on');
    assert.ok(await page.isVisible('#ref'));
    assert.match(await page.textContent('#verse'), /约三第16节的经文.*约三第17节的经文.*约三第18节的经文/);
    assert.deepEqual(await page.$$eval('#verse .vnum', (nodes) => nodes.map((node) => node.textContent)), ['16', '17', '18']);
    assert.equal(await page.getAttribute('body', 'data-bg'), 'midnight-blue');
    // The class is set before the frame with the text is painted: wait for the picture itself.
    const lit = await waitFor(async () => {
      const share = await brightShare(page);
      return share > before + 0.002 ? share : null;
    }, `the text is on screen (bright share ${before} before)`, 15000);
    if (process.env.CORVALE_SCREENSHOT_DIR)
      await page.screenshot({ path: join(process.env.CORVALE_SCREENSHOT_DIR, 'display-verse.png') });

    // A style change reaches the open page; the text is restyled in place, not rebuilt or reloaded.
    await page.evaluate(() => { window.marker = document.querySelector('#verse .vblock'); });
    assert.equal((await api('POST', '/api/style', { verseColor: '#ff0000' })).status, 200);
    await waitFor(async () => (await page.$eval('#verse', (node) => getComputedStyle(node).color)) === 'rgb(255, 0, 0)',
      'the verse colour follows the style');
    assert.equal(await page.evaluate(() => window.marker === document.querySelector('#verse .vblock')), true);
    assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), 1);

    assert.deepEqual((await api('POST', '/api/black', {})).body, { ok: true, black: true });
    await page.waitForSelector('#stage:not(.on)', { state: 'attached' });
    assert.equal(await page.getAttribute('body', 'data-bg'), 'transparent');
    await waitFor(async () => (await brightShare(page)) < lit / 4, 'the screen goes dark');
    assert.deepEqual((await api('POST', '/api/black', {})).body, { ok: true, black: false });
    await page.waitForSelector('#stage.on');
    assert.match(await page.textContent('#verse'), /约三第16节的经文/);
    assert.deepEqual(page.pageErrors, []);
  });

  test('shows a caption and a countdown that end on time', async () => {
    const page = await open('/display');
    await api('POST', '/api/show', { ids: [1] });
    await waitFor(async () => /约三第1节的经文/.test(await page.textContent('#verse')), 'the verse beneath');

    const captionSet = Date.now();
    const caption = await api('POST', '/api/notice', { title: '通知', text: '请将手机调至静音', layout: 'caption', duration: 5,
      fade: false });
    assert.equal(caption.status, 200);
    assert.equal(caption.body.notice.layout, 'caption');
    await page.waitForSelector('#noticeBanner:not([hidden])');
    assert.equal(await page.textContent('#noticeBanner .notice-banner-body'), '请将手机调至静音');
    assert.match(await page.textContent('#verse'), /约三第1节的经文/);
    await page.waitForSelector('#noticeBanner[hidden]', { state: 'attached', timeout: timeLimit(9000) });
    const hiddenAfter = Date.now() - captionSet;
    // Five seconds after it was set, give or take the time a busy machine takes to show it.
    assert.ok(hiddenAfter >= 4800 && hiddenAfter < 5000 + timeLimit(2500), `the caption ended after ${hiddenAfter} ms`);
    // The page and the server each end the caption by their own clock: wait for the server's.
    await waitFor(async () => (await api('GET', '/api/state')).body.notice === null, 'the server ends the caption too');

    const started = Date.now();
    const countdown = await api('POST', '/api/notice', { action: 'countdown_start', seconds: 3, title: '聚会即将开始' });
    assert.equal(countdown.status, 200);
    await page.waitForSelector('#verse .notice-countdown');
    assert.equal(await page.getAttribute('body', 'data-notice'), 'on');
    assert.equal(await page.textContent('#verse .notice-title'), '聚会即将开始');
    assert.match(await page.textContent('#verse .notice-countdown'), /^00:0[1-3]$/);
    await waitFor(async () => (await page.textContent('#verse .notice-countdown')) === '00:00', 'the countdown ends', 6000);
    const endedAfter = Date.now() - started;
    assert.ok(endedAfter >= 2000, `the countdown reached 0 after ${endedAfter} ms`);
    assert.ok(await page.$('#verse .notice-countdown.ended'));

    // Clearing gives the verse back.
    assert.deepEqual((await api('POST', '/api/notice', { action: 'clear' })).body, { ok: true, active: false, notice: {} });
    await waitFor(async () => (await page.getAttribute('body', 'data-notice')) === 'off', 'the notice card leaves');
    await waitFor(async () => /约三第1节的经文/.test(await page.textContent('#verse')), 'the verse returns');
    assert.deepEqual(page.pageErrors, []);
  });
});

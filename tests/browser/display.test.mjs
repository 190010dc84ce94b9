// The display page in Chromium, fed by a stand-in for the server's display routes: the page
// fixture's composed display.html, the start-up information and an event stream whose states
// each test sends itself.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { sharedChromium, stretchTimeouts, timeLimit, waitFor } from './real_server.mjs';
import { brightShare, pagePixel } from './screen_pixels.mjs';

const BASE = '/church';
let server;
let origin;
let pagesDir;
let displayHtml;
const streams = new Set();
const posts = [];
// One Chromium for the file; each page gets a context of its own (its own storage and locale),
// closed when its test ends so that no page of an earlier test draws every later state too.
const contexts = [];

// Several states in one write reach the page together, as a burst after a stall does.
function send(...texts) {
  const frames = texts.map((text) => `data: ${text}\n\n`).join('');
  for (const stream of streams) stream.write(frames);
}

// A display snapshot with the server's fresh defaults, changed by `changes`.
function snapshot(changes = {}) {
  return {
    verse: null, verse2: null, verse2Ver: null, biln: false, ver2: null, mode: 'verse', lyrics: null, notice: null,
    font: 100, verseNumSize: 75, fontFamily: '', refFontFamily: '', refWeight: 0, verseColor: '#ffffff',
    refColor: '#ffd9a8', anim: 'none', animMs: 500, position: 'center', safeMargin: 0, safeBottomMargin: 0,
    textAlign: 'left', shadow: 25, scrim: false, showRef: true, showNum: true, isBold: false, isMediumBold: false,
    isExtraBold: false, bgStyle: 'midnight-blue', strokeWidth: 2, strokeColor: '#000000', shadowBlur: 12, shadowOffset: 4,
    shadowColor: '#000000', shadowOpacity: 70, black: false, scroll: 0, scrollSpeed: 2, verseVer: 'zh',
    scrollStopToken: '', bibleVersion: 'zh', theme: 'gray', uiLanguage: 'zh-Hans', performanceLocked: false,
    screenShare: { source: '', projecting: false, hasAudio: false, audioMuted: false, audioVolume: 100, revision: 0,
      session: '0123456789abcdef' },
    projectionMode: '', ...changes,
  };
}

const PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const JOHN = {
  id: 18, ids: [16, 17, 18], book_sn: 43, chapter: 3, chapterEnd: 3, verse: 16, verseEnd: 18,
  text: '神爱世人 差他的儿子 信他的人', ref: '约翰福音 3:16-18',
  parts: [{ v: 16, t: '神爱世人，甚至将他的独生子赐给他们。' }, { v: 17, t: '因为神差他的儿子降世。' },
    { v: 18, t: '信他的人，不被定罪。' }],
  bcv: [[43, 3, 16], [43, 3, 17], [43, 3, 18]],
};

async function open(path, { locale = 'zh-CN', init } = {}) {
  const context = await (await sharedChromium()).newContext({ locale, viewport: { width: 1280, height: 720 } });
  contexts.push(context);
  stretchTimeouts(context);
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  page.consoleErrors = [];
  page.pageErrors = [];
  page.on('console', (message) => { if (message.type() === 'error') page.consoleErrors.push(message.text()); });
  page.on('pageerror', (error) => page.pageErrors.push(error.message));
  const opened = streams.size;
  await page.goto(origin + path);
  await waitFor(() => streams.size > opened, 'the page opens its event stream');
  return page;
}

before(async () => {
  pagesDir = mkdtempSync(join(tmpdir(), 'corvale-pages-'));
  const program = process.env.CORVALE_PAGE_FIXTURE;
  if (!program) throw new Error('CORVALE_PAGE_FIXTURE names the page fixture program (ctest sets it)');
  execFileSync(program, [pagesDir, BASE]);
  displayHtml = readFileSync(join(pagesDir, 'display.html'));
  server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      if (request.method === 'GET' && url.pathname === `${BASE}/display`) {
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(displayHtml);
      } else if (request.method === 'GET' && url.pathname === `${BASE}/api/display/bootstrap`) {
        response.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
        response.end(JSON.stringify({ uiLanguage: 'auto', versions: [{ code: 'zh', lang: 'zh-Hans' }, { code: 'kjv', lang: 'en' }],
          default: 'zh' }));
      } else if (request.method === 'GET' && url.pathname === `${BASE}/events` && url.searchParams.get('page') === 'display') {
        response.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
        response.write(': open\n\n');
        streams.add(response);
        response.on('close', () => streams.delete(response));
      } else if (request.method === 'GET' && url.pathname === `${BASE}/media/ok.png`) {
        response.writeHead(200, { 'Content-Type': 'image/png' });
        response.end(Buffer.from(PIXEL_PNG, 'base64'));
      } else if (request.method === 'POST') {
        posts.push({ route: url.pathname.slice(BASE.length), body });
        response.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
        response.end('{"ok": true, "changed": true}');
      } else {
        response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        response.end('not found');
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
});

afterEach(async () => {
  for (const context of contexts.splice(0)) await context.close();
});

after(async () => {
  for (const stream of streams) stream.end();
  await new Promise((resolve) => server.close(resolve));
  rmSync(pagesDir, { recursive: true, force: true });
});

describe('display page: verses', () => {
  test('has its elements and draws a verse with reference, tag and numbers', async () => {
    const page = await open(`${BASE}/display`);
    for (const id of ['lyricsTitle', 'noticeBanner', 'lyricsTailHold', 'sermonLogo', 'mediaStage', 'stage', 'panel', 'ref',
      'vclip', 'scroller', 'verse', 'dispMenu'])
      assert.ok(await page.$(`#${id}`), id);
    const before = await brightShare(page);
    // Fullscreen keeps the set size here, so the reference line is its share of the setting; a
    // verse fitted smaller draws its reference line at the same share of the fitted size.
    send(JSON.stringify(snapshot({ verse: JOHN, verseVer: 'kjv', verseNumSize: 30, position: 'fullscreen', projectionMode: 'verse' })));
    await page.waitForSelector('#stage.on');
    assert.equal(await page.getAttribute('body', 'data-mode'), 'verse');
    assert.equal(await page.textContent('#ref'), '约翰福音 3:16-18(KJV)');
    assert.equal(await page.textContent('#ref .vtag'), '(KJV)');
    assert.ok(await page.isVisible('#ref'));
    assert.deepEqual(await page.$$eval('#verse .vnum', (nodes) => nodes.map((node) => node.textContent)), ['16', '17', '18']);
    assert.match(await page.textContent('#verse'), /神爱世人，甚至将他的独生子赐给他们。/);
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--verse-number-size')), '50%');
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--ref-size')), '50px');
    assert.equal(await page.$eval('#verse', (node) => getComputedStyle(node).fontSize), '100px');
    assert.equal(await page.getAttribute('body', 'data-bg'), 'midnight-blue');
    // The text is on screen, not only in the document (it fades in, so wait for the pixels).
    await waitFor(async () => (await brightShare(page)) > before + 0.002, 'the verse is lit on screen', 15000);

    send(JSON.stringify(snapshot({ verse: JOHN, verseVer: 'zh', showRef: undefined })));
    await waitFor(async () => !(await page.isVisible('#ref')), 'the reference line hides without showRef');
    assert.equal(await page.$('#ref .vtag'), null);
    assert.equal(await page.textContent('#ref'), '约翰福音 3:16-18');
    assert.deepEqual(page.pageErrors, []);
  });

  test('verse text and stored style values are shown as text, never as markup', async () => {
    const page = await open(`${BASE}/display`);
    const hostile = { ...JOHN, ids: [1], ref: '<img src=x onerror="window.hit=1">',
      parts: [{ v: '<b>1</b>', t: '<script>window.hit=2</script>text' }] };
    send(JSON.stringify(snapshot({ verse: hostile, verseVer: '<i>x</i>', fontFamily: '"></style><b id=bad>' })));
    await page.waitForSelector('#stage.on');
    assert.equal(await page.$('#verse b, #verse script, #ref img, #bad'), null);
    assert.match(await page.textContent('#verse'), /<script>window.hit=2<\/script>text/);
    assert.equal(await page.evaluate(() => window.hit), undefined);
  });

  test('follows a style change without reloading or rebuilding the text', async () => {
    const page = await open(`${BASE}/display`);
    send(JSON.stringify(snapshot({ verse: JOHN })));
    await page.waitForSelector('#stage.on');
    await page.evaluate(() => { window.marker = document.querySelector('#verse .vblock'); });
    // The page fits its text again when its fonts have loaded or its window reports a resize; that
    // fit must not make the next state look like a new layout.
    await page.evaluate(() => window.dispatchEvent(new Event('resize')));
    // A colour alone restyles the text in place; a background is a layout change like any other.
    send(JSON.stringify(snapshot({ verse: JOHN, verseColor: '#ff0000' })));
    await waitFor(async () => (await page.$eval('#verse', (node) => getComputedStyle(node).color)) === 'rgb(255, 0, 0)',
      'the verse colour follows the state');
    assert.equal(await page.evaluate(() => window.marker === document.querySelector('#verse .vblock')), true);
    send(JSON.stringify(snapshot({ verse: JOHN, verseColor: '#ff0000', bgStyle: 'pure-black' })));
    await waitFor(async () => (await page.getAttribute('body', 'data-bg')) === 'pure-black', 'the background follows');
    assert.match(await page.textContent('#verse'), /神爱世人/);
    assert.equal(await page.evaluate(() => performance.getEntriesByType('navigation').length), 1);
  });

  test('blacks out and returns to the same verse', async () => {
    const page = await open(`${BASE}/display`);
    send(JSON.stringify(snapshot({ verse: JOHN })));
    await page.waitForSelector('#stage.on');
    send(JSON.stringify(snapshot({ verse: JOHN, black: true })));
    await page.waitForSelector('#stage:not(.on)');
    assert.equal(await page.getAttribute('body', 'data-bg'), 'transparent');
    assert.match(await page.textContent('#verse'), /神爱世人/);
    send(JSON.stringify(snapshot({ verse: JOHN, black: false })));
    await page.waitForSelector('#stage.on');
    assert.match(await page.textContent('#verse'), /神爱世人/);
  });

  test('a black screen that comes with a show or a restyle stays black', async () => {
    const page = await open(`${BASE}/display`);
    const nextFrames = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    // What is on screen first, and the state that comes together with the black one.
    const cases = [
      ['a new verse', snapshot(), snapshot({ verse: JOHN })],
      ['a restyle of the verse on screen', snapshot({ verse: JOHN, verseColor: '#00ff00' }),
        snapshot({ verse: JOHN, verseColor: '#ff0000' })],
    ];
    for (const [name, first, shown] of cases) {
      send(JSON.stringify(first));
      if (first.verse) await page.waitForSelector('#stage.on');
      else await waitFor(async () => (await page.textContent('#verse')) === '', `${name}: the empty screen`);
      send(JSON.stringify(shown), JSON.stringify({ ...shown, black: true }));
      await waitFor(async () => (await page.getAttribute('body', 'data-bg')) === 'transparent', `${name}: the black state`);
      await nextFrames();
      assert.equal(await page.$eval('#stage', (node) => node.classList.contains('on')), false, `${name}: the stage stays hidden`);
    }
    assert.deepEqual(page.pageErrors, []);
  });

  test('a frame that cannot be parsed is logged and the picture stays', async () => {
    const page = await open(`${BASE}/display`);
    send(JSON.stringify(snapshot({ verse: JOHN })));
    await page.waitForSelector('#stage.on');
    send('{not json');
    await waitFor(() => page.consoleErrors.some((text) => text.startsWith('SSE 渲染失败:')), 'the failure is logged');
    assert.ok(await page.isVisible('#stage.on'));
    assert.match(await page.textContent('#verse'), /神爱世人/);
  });

  test('reports the end of scrolling once per token', async () => {
    const page = await open(`${BASE}/display`);
    const longVerse = { ...JOHN, parts: Array.from({ length: 40 }, (_, i) => ({ v: i + 1, t: '很长的经文内容。'.repeat(4) })) };
    const count = () => posts.filter((post) => post.route === '/api/display/scroll-stop').length;
    const before = count();
    send(JSON.stringify(snapshot({ verse: longVerse, position: 'fullscreen', scroll: 5, scrollStopToken: 'a'.repeat(24) })));
    await page.waitForSelector('#stage.on');
    await page.evaluate(() => { window.corvaleDisplay.resetScroll(); });
    // Jump near the end: the wheel moves the content like the engine does.
    await page.mouse.move(600, 300);
    await page.mouse.wheel(0, 100000);
    await waitFor(() => count() === before + 1, 'one end-of-scroll report');
    const report = posts.filter((post) => post.route === '/api/display/scroll-stop').at(-1);
    assert.deepEqual(JSON.parse(report.body), { token: 'a'.repeat(24) });
    await new Promise((resolve) => setTimeout(resolve, 400));
    assert.equal(count(), before + 1);
  });
});

describe('display page: notices', () => {
  test('shows a caption banner and hides it when it expires', async () => {
    const page = await open(`${BASE}/display`);
    const now = Date.now();
    const caption = { kind: 'text', title: '通知', text: '请关闭手机', titleColor: '#ffff00', bodyColor: '#ffffff',
      align: 'center', titleBold: true, layout: 'caption', position: 'top', backgroundOpacity: 90, fade: false, duration: 5,
      expiresAt: now + 1500, revision: now * 1e6, returnMode: 'verse', returnBlack: false, returnScroll: 0 };
    send(JSON.stringify(snapshot({ verse: JOHN, notice: caption })));
    await page.waitForSelector('#noticeBanner:not([hidden])');
    assert.equal(await page.getAttribute('#noticeBanner', 'data-position'), 'top');
    assert.equal(await page.textContent('#noticeBanner .notice-banner-title'), '通知');
    assert.equal(await page.textContent('#noticeBanner .notice-banner-body'), '请关闭手机');
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--notice-background-opacity')), '0.9');
    assert.match(await page.textContent('#verse'), /神爱世人/);
    await page.waitForSelector('#noticeBanner[hidden]', { state: 'attached', timeout: timeLimit(4000) });
    const hiddenAt = Date.now();
    assert.ok(hiddenAt >= now + 1400, `hidden ${hiddenAt - now} ms after it was set`);

    // A caption whose end already passed is never shown.
    send(JSON.stringify(snapshot({ verse: JOHN, notice: { ...caption, expiresAt: Date.now() - 10, revision: 2 } })));
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await page.getAttribute('#noticeBanner', 'hidden'), '');
  });

  test('draws fullscreen countdowns that count locally and expire on time', async () => {
    const page = await open(`${BASE}/display`);
    const countdown = (endAt, extra = {}) => snapshot({ mode: 'notice', verse: JOHN, notice: { kind: 'countdown', title: '',
      text: '', titleColor: '#ffff00', bodyColor: '#ffffff', align: 'center', titleBold: true, layout: 'fullscreen',
      position: 'bottom', backgroundOpacity: 76, fade: true, duration: 0, expiresAt: 0, revision: endAt, returnMode: 'verse',
      returnBlack: false, returnScroll: 0, endAt, ...extra } });
    send(JSON.stringify(countdown(Date.now() + 5999 * 1000)));
    await page.waitForSelector('#verse .notice-countdown');
    assert.equal(await page.getAttribute('body', 'data-notice'), 'on');
    // 5999 s is 99:59; a loaded machine may draw it a few seconds late, but minutes never wrap to hours.
    await waitFor(async () => /^99:5\d$/.test(await page.textContent('#verse .notice-countdown')), 'the countdown shows 99:5x');

    const end = Date.now() + 2000;
    send(JSON.stringify(countdown(end, { title: '聚会即将开始' })));
    await waitFor(async () => (await page.textContent('#verse .notice-title')) === '聚会即将开始', 'the title is drawn');
    await waitFor(async () => (await page.textContent('#verse .notice-countdown')) === '00:00', 'the countdown reaches 0', 4000);
    assert.ok(Date.now() >= end - 50, 'not before its end');
    assert.ok(await page.$('#verse .notice-countdown.ended'));

    send(JSON.stringify(countdown(Date.now() - 5000)));
    await waitFor(async () => (await page.textContent('#verse .notice-countdown')) === '00:00', 'a past end shows 00:00');
    assert.ok(await page.$('#verse .notice-countdown.ended'));
    assert.equal(await page.evaluate(() => {
      const line = document.querySelector('#verse .notice-countdown');
      line.textContent = 'untouched';
      return new Promise((resolve) => setTimeout(() => resolve(line.textContent), 600));
    }), 'untouched');
  });

  test('a clock notice shows the local time and a text notice its title', async () => {
    const page = await open(`${BASE}/display`);
    send(JSON.stringify(snapshot({ mode: 'notice', notice: { kind: 'clock', title: '', text: '', layout: 'fullscreen',
      revision: 9, titleBold: false } })));
    await page.waitForSelector('#verse .notice-clock');
    assert.match(await page.textContent('#verse .notice-clock'), /^\d\d:\d\d:\d\d$/);
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--notice-title-weight')), '400');
  });
});

describe('display page: windows and menu', () => {
  test('a second native window is titled and black until the first state', async () => {
    const page = await open(`${BASE}/display?native=1&slot=alternate`);
    assert.equal(await page.title(), '第二展示屏 - 澄岚投屏');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('native-boot')), true);
    // The black fades in: wait for the end of the fade, not a frame in the middle of it.
    await waitFor(async () => (await page.$eval('body', (node) => getComputedStyle(node).backgroundColor)) === 'rgb(0, 0, 0)',
      'the window turns black');
  });

  test('right-click opens the page menu, except inside OBS', async () => {
    const page = await open(`${BASE}/display`);
    await page.mouse.click(1270, 710, { button: 'right' });
    await page.waitForSelector('#dispMenu.open');
    assert.deepEqual(await page.$$eval('#dispMenu .disp-menu-item', (nodes) => nodes.map((node) => node.textContent)),
      ['刷新', '全屏 / 退出全屏', '退出展示屏']);
    const box = await page.$eval('#dispMenu', (node) => node.getBoundingClientRect().toJSON());
    assert.ok(box.right <= 1280 && box.bottom <= 720, 'the menu stays inside the window');
    await page.mouse.click(10, 10);
    await page.waitForSelector('#dispMenu:not(.open)', { state: 'attached' });

    const obs = await open(`${BASE}/display`, { init: () => { window.obsstudio = {}; } });
    await obs.mouse.click(300, 300, { button: 'right' });
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(await obs.$('#dispMenu.open'), null);
  });

  test('idle and black screens are black in a browser and see-through inside OBS', async () => {
    const BLACK = 'rgb(0, 0, 0)';
    const SEE_THROUGH = 'rgba(0, 0, 0, 0)';
    let mark = 0;
    // Each state carries its own verse colour, so the wait ends when this very state is drawn;
    // the body's background fades, so it is read once the fade has ended.
    const backgroundFor = async (page, changes) => {
      mark += 1;
      const colour = `#${mark.toString(16).padStart(6, '0')}`;
      send(JSON.stringify(snapshot({ verseColor: colour, ...changes })));
      await waitFor(() => page.evaluate((wanted) =>
        document.documentElement.style.getPropertyValue('--verse-color') === wanted, colour), 'the state is drawn');
      await waitFor(() => page.evaluate(() => document.body.getAnimations().length === 0), 'the fade ends');
      return page.$eval('body', (node) => getComputedStyle(node).backgroundColor);
    };
    for (const { name, init, idle } of [
      { name: 'plain browser', init: undefined, idle: BLACK },
      { name: 'OBS browser source', init: () => { window.obsstudio = {}; }, idle: SEE_THROUGH },
    ]) {
      const page = await open(`${BASE}/display`, { init });
      assert.equal(await backgroundFor(page, {}), idle, `${name}: nothing projected`);
      assert.equal(await backgroundFor(page, { verse: JOHN, bgStyle: 'transparent' }), SEE_THROUGH, `${name}: a verse`);
      assert.equal(await backgroundFor(page, { verse: JOHN, black: true }), idle, `${name}: black screen`);
    }
  });

  test('see-through backgrounds lie over black in a browser and stay see-through inside OBS', async () => {
    const song = lyricsOutput({ cards: FOUR_LINE_SONG });
    const lyrics = (changes) => ({ mode: 'lyrics', lyrics: song, lyricsRev: 1, lyricsAnim: 'none', ...changes });
    // What the page paints in a corner, away from the text, as [r, g, b, a]; inside OBS the scene
    // shows through wherever alpha is below 255.
    const cases = [
      { name: 'a verse on "transparent"', state: { verse: JOHN, bgStyle: 'transparent' },
        browser: [0, 0, 0, 255], obs: [0, 0, 0, 0] },
      { name: 'lyrics on the default background', state: lyrics({}), browser: [0, 0, 0, 255], obs: [0, 0, 0, 166] },
      { name: 'lyrics on half-strength white', state: lyrics({ lyricsBgStyle: 'translucent', lyricsBgColor: '#ffffff',
        lyricsBgOpacity: 50 }), browser: [128, 128, 128, 255], obs: [255, 255, 255, 128] },
    ];
    let mark = 0;
    for (const { where, init } of [{ where: 'browser' }, { where: 'obs', init: () => { window.obsstudio = {}; } }]) {
      const page = await open(`${BASE}/display`, { init });
      for (const entry of cases) {
        mark += 1;
        const colour = `#${(0x100000 + mark).toString(16)}`;
        send(JSON.stringify(snapshot({ verseColor: colour, lyricsColor: colour, ...entry.state })));
        await waitFor(() => page.evaluate((wanted) => document.querySelector('#stage.on') &&
          document.documentElement.style.getPropertyValue('--verse-color') === wanted, colour), `${entry.name} is drawn`);
        await waitFor(() => page.evaluate(() => document.body.getAnimations().length === 0), 'the fade ends');
        const pixel = await pagePixel(page, 3, 3);
        const wanted = entry[where];
        assert.ok(pixel.every((value, i) => Math.abs(value - wanted[i]) <= 3),
          `${where}, ${entry.name}: ${JSON.stringify(pixel)}, wanted about ${JSON.stringify(wanted)}`);
      }
    }
  });

  test('English browsers get the English texts with the language left on auto', async () => {
    const page = await open(`${BASE}/display`, { locale: 'en-US' });
    send(JSON.stringify(snapshot({ verse: JOHN, uiLanguage: 'auto' })));
    await waitFor(async () => (await page.title()) === 'Corvale Dock Display', 'the English title');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  });
});

// A lyrics output as the server sends it: `cards` holds each page's items (strings are text lines).
function lyricsOutput({ songId = 'song-a', songName = 'A', pageIndex = 0, cards, linesPerPage = 4, sermon = false,
  chorusPages = [] }) {
  const itemsOf = (card) => card.map((item) => (typeof item === 'string' ? { type: 'text', text: item } : item));
  const pages = cards.map((card, index) => ({ items: itemsOf(card), chorus: chorusPages.includes(index), sermon,
    visualRows: card.length, linesPerPage }));
  const weight = (entry) => entry.items.length * 1000 + JSON.stringify(entry.items).length;
  const densest = pages.reduce((best, entry) => (weight(entry) > weight(best) ? entry : best), pages[0]);
  return { songId, songName, pageIndex, totalPages: pages.length, linesPerPage, font: 200, items: pages[pageIndex].items,
    chorus: pages[pageIndex].chorus, sermon, pages, fitItems: densest.items, hasChorus: chorusPages.length > 0 };
}

function lyricsSnapshot(output, changes = {}) {
  return snapshot({ mode: 'lyrics', lyrics: output, lyricsRev: 1, lyricsTailHoldMs: 1000, lyricsTailRowMode: 'normal',
    lyricsAnim: 'none', ...changes });
}

const FOUR_LINE_SONG = [['第一页一行', '第一页二行', '第一页三行', '第一页末行'], ['第二页一行', '第二页二行', '第二页三行', '第二页末行'],
  ['第三页一行', '第三页二行', '第三页三行', '第三页末行']];

// Each state carries its own background colour, so the wait ends when this very state is drawn.
let stateMark = 0;
async function showLyrics(page, output, changes = {}, what = 'the lyrics page') {
  stateMark += 1;
  const mark = `#${stateMark.toString(16).padStart(6, '0')}`;
  send(JSON.stringify(lyricsSnapshot(output, { lyricsBgColor: mark, ...changes })));
  await waitFor(() => page.evaluate((wanted) => document.body.dataset.mode === 'lyrics' &&
    document.documentElement.style.getPropertyValue('--lyrics-bg-color') === wanted, mark), what);
}

describe('display page: lyrics', () => {
  test('score lines use only the slurs and tuplets that fit, and skip a line whose words do not match', async () => {
    const page = await open(`${BASE}/display`);
    const six = { type: 'score', notes: ['1', '2', '3', '4', '5', '6'], lyrics: ['主', '恩', '典', '何', '甘', '甜，'] };
    const cases = [
      { name: 'slurs after one another', item: { ...six, slurs: [[0, 2], [3, 2], [1, 4], [4, 5]] }, slurs: 2, tuplets: 0 },
      { name: 'a triplet of three cells', item: { ...six, tuplets: [[0, 2, 3]] }, slurs: 0, tuplets: 1 },
      { name: 'a triplet of four cells', item: { ...six, tuplets: [[0, 3, 3]] }, slurs: 0, tuplets: 0 },
      { name: 'a tuplet over a slur', item: { ...six, slurs: [[1, 2]], tuplets: [[0, 2, 3], [3, 7, 5]] }, slurs: 1, tuplets: 0 },
      { name: 'eight notes and seven words', item: { ...six, notes: [...six.notes, '7', '1'], lyrics: [...six.lyrics, '美'] },
        blocks: 0 },
    ];
    for (const [index, c] of cases.entries()) {
      await showLyrics(page, lyricsOutput({ songId: `score-${index}`, cards: [[c.item, '后面的一行']] }), {}, c.name);
      const drawn = await page.evaluate(() => ({
        blocks: document.querySelectorAll('#verse .jianpu-block').length,
        slurs: document.querySelectorAll('#verse .jp-slur').length,
        tuplets: document.querySelectorAll('#verse .jp-tuplet').length,
        text: document.querySelector('#verse').textContent,
      }));
      assert.equal(drawn.blocks, c.blocks ?? 1, c.name);
      assert.match(drawn.text, /后面的一行/, `${c.name}: the rest of the page draws`);
      if (c.blocks === 0) continue;
      assert.equal(drawn.slurs, c.slurs, c.name);
      assert.equal(drawn.tuplets, c.tuplets, c.name);
    }
  });

  test('a score line draws beams, joins, labels, dynamics and hanging punctuation', async () => {
    const page = await open(`${BASE}/display`);
    const item = { type: 'score', notes: ["5'//", '6//', '|', '3.', '-', '2/', '||'], lyrics: ['哈', '利', '|', '美，', '', '亚', '||'],
      beamJoins: [2, 0, 0, 0, 0, 0, 0], dynamics: 'mf', meta: ' 1=D 3/4 ', verseLabel: 2 };
    const output = lyricsOutput({ songId: 'beams', cards: [[item, { ...item, dynamics: 'sfz', verseLabel: 10 }]],
      chorusPages: [0] });
    await showLyrics(page, output);
    const drawn = await page.evaluate(() => {
      const [first, second] = document.querySelectorAll('#verse .jianpu-block');
      const note = first.querySelector('.jp-note');
      return {
        beams: [...first.querySelectorAll('.jp-note')].map((n) => n.className.match(/beams-\d/)?.[0] || ''),
        joins: first.querySelectorAll('.jp-beam-join').length,
        highDots: note.querySelectorAll('.jp-high .jp-dot').length,
        rhythmDots: first.querySelectorAll('.jp-rhythm-dot').length,
        label: first.querySelector('.jp-label').textContent,
        secondLabel: second.querySelector('.jp-label')?.textContent ?? '',
        dynamics: [first.querySelector('.jianpu-dynamics')?.textContent, second.querySelector('.jianpu-dynamics')],
        meta: first.querySelector('.jianpu-meta').textContent,
        word: [...first.querySelectorAll('.jp-word')].find((w) => w.querySelector('.jp-punct')).firstChild.textContent,
        punct: first.querySelector('.jp-punct').textContent,
        bars: [first.querySelectorAll('.jp-bar').length, first.querySelectorAll('.jp-bar-double').length],
        gutter: first.style.paddingLeft,
      };
    });
    assert.deepEqual(drawn.beams, ['beams-2', 'beams-2', '', '', 'beams-1']);
    assert.equal(drawn.joins, 2);
    assert.equal(drawn.highDots, 1);
    assert.equal(drawn.rhythmDots, 1);
    assert.equal(drawn.label, '（副）2.');
    assert.equal(drawn.secondLabel, '', 'only the first item carries the chorus label; 10 is no verse label');
    assert.deepEqual(drawn.dynamics, ['mf', null]);
    assert.equal(drawn.meta, '1=D 3/4');
    assert.deepEqual([drawn.word, drawn.punct], ['美', '，']);
    assert.deepEqual(drawn.bars, [2, 1]);
    assert.equal(drawn.gutter, '2.3em');
  });

  test('the chorus label of text and score lines is the display language\'s chorus mark', async () => {
    const score = { type: 'score', notes: ['1', '2'], lyrics: ['哈', '利'] };
    for (const [locale, mark] of [['zh-CN', '（副）'], ['en-US', '(Chorus)']]) {
      const page = await open(`${BASE}/display`, { locale });
      for (const [kind, card] of [['text', ['副歌一行', '副歌二行']], ['score', [score, score]]]) {
        await showLyrics(page, lyricsOutput({ songId: `chorus-${locale}-${kind}`, cards: [card], chorusPages: [0] }), { uiLanguage: 'auto' });
        const drawn = await page.evaluate(() => ({
          labels: [...document.querySelectorAll('#verse .chorus-label')].map((label) => label.textContent),
          named: window.corvaleDisplay.displayChorusLabel(),
        }));
        assert.deepEqual(drawn, { labels: [mark], named: mark }, `${locale} ${kind}`);
      }
    }
  });

  test('score rows of a page get one width when equal widths are on', async () => {
    const page = await open(`${BASE}/display`);
    const row = (count) => ({ type: 'score', notes: Array.from({ length: count }, (_, i) => String((i % 7) + 1)),
      lyrics: Array.from({ length: count }, () => '啊') });
    const widths = async (equal) => {
      await showLyrics(page, lyricsOutput({ songId: `equal-${equal}`, cards: [[row(8), row(9)]] }), { notationEqualWidth: equal });
      return page.$$eval('#verse .jianpu-grid', (grids) => grids.map((grid) => grid.scrollWidth));
    };
    const [shortOff, longOff] = await widths(false);
    assert.ok(longOff - shortOff > 50, `the rows differ without equal widths (${shortOff}, ${longOff})`);
    const [shortOn, longOn] = await widths(true);
    assert.ok(Math.abs(longOn - shortOn) <= 2, `equal widths (${shortOn}, ${longOn})`);
  });

  test('all pages of a song share one size, set by its densest card', async () => {
    const page = await open(`${BASE}/display`);
    const cards = [['短', '短'], ['这一行非常非常长，长得放不下这个窗口的宽度，一定要缩小字号才行', '短']];
    const sizes = [];
    for (const pageIndex of [0, 1]) {
      await showLyrics(page, lyricsOutput({ songId: 'wide', pageIndex, cards }), {}, `page ${pageIndex + 1}`);
      sizes.push(await page.evaluate(() => parseFloat(document.querySelector('#verse').style.fontSize)));
    }
    assert.ok(sizes[0] < 150, `the short page is drawn at the long page's size (${sizes[0]})`);
    assert.equal(sizes[0], sizes[1]);
    const fits = await page.evaluate(() => {
      const line = document.querySelector('#verse .lline');
      const range = document.createRange();
      range.selectNodeContents(line);
      return range.getBoundingClientRect().right <= window.innerWidth;
    });
    assert.ok(fits, 'the long line stays inside the window');
    // The kept size is measured again for a new window size.
    await page.setViewportSize({ width: 900, height: 600 });
    await waitFor(async () => (await page.evaluate(() => parseFloat(document.querySelector('#verse').style.fontSize))) < sizes[0],
      'a narrower window shrinks the song');
  });

  test('the last line of the previous page is held on the same song only', async () => {
    const page = await open(`${BASE}/display`);
    const held = () => page.evaluate(() => document.querySelector('#lyricsTailHold').textContent);
    const cases = [
      { name: 'same song, next page', hold: 1000, to: { pageIndex: 1 }, held: '第一页末行' },
      { name: 'a stored 750 counts as 1000', hold: 750, to: { pageIndex: 1 }, held: '第一页末行' },
      { name: 'hold off', hold: 0, to: { pageIndex: 1 }, held: '' },
      { name: 'another song', hold: 1000, to: { songId: 'other', pageIndex: 1 }, held: '' },
      { name: 'three lines per page', hold: 1000, lines: 3, to: { pageIndex: 1 }, held: '' },
    ];
    for (const [index, c] of cases.entries()) {
      const songId = `tail-${index}`;
      const base = { songId, cards: FOUR_LINE_SONG, linesPerPage: c.lines || 4 };
      await showLyrics(page, lyricsOutput(base), { lyricsTailHoldMs: c.hold }, `${c.name}: first page`);
      // Only a page that reached the screen has a last line to hold: wait for the frame that shows it.
      await waitFor(() => page.evaluate(() => document.querySelector('#stage').classList.contains('on') &&
        /第一页一行/.test(document.querySelector('#verse').textContent) &&
        document.querySelector('#lyricsTailHold').textContent === ''), `${c.name}: the first page on screen, no hold`);
      await showLyrics(page, lyricsOutput({ ...base, songId, ...c.to }), { lyricsTailHoldMs: c.hold }, `${c.name}: next page`);
      // Read in the first frame that shows the new page: a loaded machine must not outlast the hold.
      const drawn = await page.waitForFunction(() => /第二页一行/.test(document.querySelector('#verse').textContent) && {
        held: document.querySelector('#lyricsTailHold').textContent,
        lastHidden: !!document.querySelector('#verse .tail-hidden'),
      }, null, { polling: 'raf' });
      const { held: heldText, lastHidden } = await drawn.jsonValue();
      assert.equal(heldText, c.held, c.name);
      assert.equal(lastHidden, c.held !== '', `${c.name}: the new last line waits`);
    }
    await waitFor(async () => (await held()) === '', 'the hold ends', 3000);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#verse .tail-hidden').length), 0);
  });

  test('padding rows keep a short card\'s last line where the longest card has it', async () => {
    const page = await open(`${BASE}/display`);
    const cards = [['一', '二', '三', '四'], ['五', '六']];
    await showLyrics(page, lyricsOutput({ songId: 'pad', pageIndex: 1, cards }), { lyricsTailRowMode: 'pad' });
    assert.equal(await page.evaluate(() => document.querySelectorAll('#verse .pad-row').length), 2);
    await showLyrics(page, lyricsOutput({ songId: 'pad', pageIndex: 1, cards }), { lyricsTailRowMode: 'normal', lyricsRev: 2 });
    assert.equal(await page.evaluate(() => document.querySelectorAll('#verse .pad-row').length), 0);
  });

  test('sermon logo, background image and title line follow their settings', async () => {
    const page = await open(`${BASE}/display`);
    const sermon = lyricsOutput({ songId: 'sermon', songName: '讲章', sermon: true,
      cards: [[{ type: 'sermon-title', text: '因信称义' }, { type: 'sermon-point', text: '第一点', pointNumber: 1 }]] });
    const song = lyricsOutput({ songId: 'song-a', songName: ' A ', cards: FOUR_LINE_SONG });
    const state = () => page.evaluate(() => ({
      logo: document.querySelector('#sermonLogo').classList.contains('on'),
      logoText: document.querySelector('#sermonLogoText').textContent,
      logoImage: document.querySelector('#sermonLogoImage').getAttribute('src') || '',
      image: getComputedStyle(document.documentElement).getPropertyValue('--lyrics-bg-image').trim(),
      imageOn: document.body.dataset.lyricsImage,
      title: document.querySelector('#lyricsTitle').classList.contains('on') ? document.querySelector('#lyricsTitle').textContent : '',
    }));
    const cases = [
      { name: 'a long logo text', output: sermon, changes: { sermonLogoType: 'text', sermonLogoText: '一二三四五六七八九十甲乙丙丁戊己庚辛壬癸' },
        logo: true, logoText: '一二三四五六七八九十甲乙' },
      { name: 'an empty text logo', output: sermon, changes: { sermonLogoType: 'text', sermonLogoText: '  ' }, logo: false },
      { name: 'an image logo without an image', output: sermon, changes: { sermonLogoType: 'image', sermonLogoRevision: 0 }, logo: false },
      { name: 'an image logo', output: sermon, changes: { sermonLogoType: 'image', sermonLogoRevision: 4 }, logo: true,
        logoImage: `${BASE}/api/lyrics/sermon-logo?v=4` },
      { name: 'background slot 3', output: song, changes: { lyricsBgImageSlot: 3, lyricsBgImages: [3, 0, 5] },
        image: `url("${BASE}/api/lyrics/background-image?slot=3&v=5")`, imageOn: 'on' },
      { name: 'background slot 2 is empty', output: song, changes: { lyricsBgImageSlot: 2, lyricsBgImages: [3, 0, 5] },
        image: 'none', imageOn: 'off' },
      { name: 'the title line', output: song, changes: { lyricsShowTitle: true }, title: 'A' },
      { name: 'no title on sermons', output: sermon, changes: { lyricsShowTitle: true }, logo: true, logoText: '' },
      { name: 'no title in scroll mode', output: song, changes: { lyricsShowTitle: true, lyricsScrollMode: true } },
    ];
    for (const [index, c] of cases.entries()) {
      await showLyrics(page, c.output, { lyricsRev: 10 + index, ...c.changes }, c.name);
      const shown = await state();
      assert.equal(shown.logo, c.logo ?? false, `${c.name}: logo`);
      if (c.logoText !== undefined) assert.equal(shown.logoText, c.logoText, c.name);
      if (c.logoImage) assert.equal(shown.logoImage, c.logoImage, c.name);
      if (c.image) assert.equal(shown.image, c.image, c.name);
      if (c.imageOn) assert.equal(shown.imageOn, c.imageOn, c.name);
      assert.equal(shown.title, c.title ?? '', `${c.name}: title`);
    }
  });

  test('a gallery card takes its template and scales and shows the box when its image fails', async () => {
    const page = await open(`${BASE}/display`);
    const gallery = (media) => ({ songId: 'gallery', songName: '图集一', pageIndex: 1, totalPages: 3, contentType: 'image',
      items: [], pages: [], media, mediaImages: [{ url: '/media/a.png' }, { url: media.url }, { url: '/media/c.png' }] });
    const stage = () => page.evaluate(() => ({
      on: document.querySelector('#mediaStage').classList.contains('on'),
      template: document.querySelector('#mediaStage').dataset.template,
      titleSize: document.querySelector('#mediaStage').style.getPropertyValue('--media-title-size'),
      title: document.querySelector('#mediaTitle').textContent,
      error: getComputedStyle(document.querySelector('#mediaImageError')).display !== 'none'
        ? document.querySelector('#mediaImageError').textContent : '',
      textStage: document.querySelector('#stage').classList.contains('on'),
    }));
    send(JSON.stringify(lyricsSnapshot(gallery({ url: '/media/missing.png', template: 'mosaic', titleScale: 300,
      title: '<b>欢迎</b>' }))));
    await waitFor(async () => (await stage()).error !== '', 'the failed-image box');
    let shown = await stage();
    assert.deepEqual(shown, { on: true, template: 'full', titleSize: 'clamp(61.2px, 9.36vw, 172.8px)', title: '<b>欢迎</b>',
      error: '图片不存在或加载失败', textStage: false });
    send(JSON.stringify(lyricsSnapshot(gallery({ url: '/media/ok.png', template: 'image-left', title: '欢迎' }))));
    await waitFor(async () => (await stage()).error === '', 'a loaded image hides the box');
    shown = await stage();
    assert.equal(shown.template, 'image-left');
    send(JSON.stringify(lyricsSnapshot(gallery({ url: '/media/ok.png' }), { black: true })));
    await waitFor(async () => !(await stage()).on, 'a black screen hides the card');
  });

  test('scroll mode reports the page in view and seeks, keeping its place on page changes', async () => {
    const page = await open(`${BASE}/display`);
    const cards = Array.from({ length: 6 }, (_, p) => Array.from({ length: 4 }, (_, l) => `第${p + 1}页第${l + 1}行`));
    const output = (pageIndex) => lyricsOutput({ songId: 'scrolling', cards, pageIndex });
    // Only this page's reports count: pages of earlier tests receive the same states.
    const reported = [];
    page.on('request', (request) => {
      if (request.method() === 'POST' && request.url().endsWith('/api/lyrics/progress')) reported.push(JSON.parse(request.postData()));
    });
    const progress = () => reported;
    const offset = () => page.evaluate(() => {
      const match = /translateY\((-?[\d.]+)px\)/.exec(document.querySelector('#scroller').style.transform);
      return match ? -Number(match[1]) : 0;
    });
    const before = progress().length;
    await showLyrics(page, output(0), { lyricsScrollMode: true, scroll: 0 });
    assert.deepEqual(await page.$$eval('#verse .lyrics-section', (nodes) => nodes.map((node) => node.dataset.pageIndex)),
      ['0', '1', '2', '3', '4', '5']);
    await waitFor(() => progress().length === before + 1, 'the first page is reported');
    assert.deepEqual(progress().at(-1), { songId: 'scrolling', pageIndex: 0 });

    await showLyrics(page, output(0), { lyricsScrollMode: true, _scrollSeek: 1, _scrollPage: 3 });
    await waitFor(() => progress().some((report, i) => i >= before && report.pageIndex === 3), 'the seek reports page 4');
    const seeked = await offset();
    assert.ok(seeked > 0);
    const reports = progress().length;
    await showLyrics(page, output(3), { lyricsScrollMode: true, _scrollSeek: 1, _scrollPage: 3 });
    assert.equal(await offset(), seeked, 'a page change alone keeps the place');
    await new Promise((resolve) => setTimeout(resolve, 250));
    assert.equal(progress().length, reports, 'the same page in view is not reported again');

    await showLyrics(page, output(3), { lyricsScrollMode: true, _scrollSeek: 2, _scrollPage: 0 });
    await waitFor(async () => (await offset()) === 0, 'a seek to page 0 goes to the top');
    await showLyrics(page, output(3), { lyricsScrollMode: true, _scrollSeek: 3, _scrollPage: 4 });
    await waitFor(async () => (await offset()) > 0, 'seek to page 5');
    await showLyrics(page, output(3), { lyricsScrollMode: true, _scrollSeek: 3, _scrollPage: 4, lyricsRev: 7 });
    await waitFor(async () => (await offset()) === 0, 'a library change starts from the top');
  });
});

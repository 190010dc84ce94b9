// The display page's lyrics against the real server: a library loaded through the lyrics routes,
// the console's select, settings and scroll requests, and Chromium at 1920 × 1080 on "/display".
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startServer, timeLimit, waitFor } from './real_server.mjs';

const PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const PLAIN = ['一行', '二行', '三行', '四行', '这一行比别的行长得多，长得多，长得多', '六行', '七行', '八行', '九行', '十行',
  '十一行', '十二行'];
const SCORE = ['@music 1=D 3/4', '', 'D: mf', 'N: 5,|(12/)3/|T(123)|2-1|', 'L1: 主|恩典何|甘甜美，|主爱|',
  'L2: 你|恩典何|甘甜美|你爱|'];
const SERMON = ['@sermon', '', 'T:| 因信称义', 'R: 罗马书 1:16', 'P: 第一点', 'B: 说明'];

let server;
let display;

async function api(route, body) {
  const response = await fetch(server.origin + route, {
    method: body === undefined ? 'GET' : 'POST', headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = { status: response.status, body: await response.json().catch(() => null) };
  assert.equal(reply.status, 200, `${route}: ${JSON.stringify(reply.body)}`);
  return reply.body;
}

async function project(songIndex, pageIndex, text) {
  await api('/api/lyrics/select', { songIndex, pageIndex, project: true });
  await display.waitForFunction((wanted) => document.querySelector('#stage.on') &&
    document.querySelector('#verse').textContent.includes(wanted), text);
}

const fontSize = () => display.evaluate(() => parseFloat(document.querySelector('#verse').style.fontSize));

before(async () => {
  server = await startServer();
  await api('/api/lyrics/load', { songs: [{ name: 'A', lines: PLAIN }, { name: '赞美诗', lines: SCORE },
    { name: '讲章', lines: SERMON }], append: false });
  const context = await server.browser({ viewport: { width: 1920, height: 1080 } });
  display = await server.open(context, '/display');
});

after(async () => { await server?.close(); });

describe('display page: lyrics from the real server', () => {
  test('plain pages share one size, hold the last line and show the title line', async () => {
    await api('/api/lyrics/config', { lyricsShowTitle: true, lyricsTailHoldMs: 1000 });
    await project(0, 0, '一行');
    const first = await fontSize();
    await project(0, 2, '九行');
    assert.equal(await fontSize(), first, 'the short page keeps the size the long line needs');
    await project(0, 1, '六行');
    assert.equal(await fontSize(), first);
    assert.ok(first < 200, `the long line shrinks the song (${first})`);
    // A hold still running blocks the next one: on a slow machine the step to page 1 may have
    // started its own, so it has to end before the step back can hold.
    await display.waitForFunction(() => document.querySelector('#lyricsTailHold').textContent === '', null,
      { timeout: timeLimit(5000) });
    // Moving back a page holds the old last line over the new page for a moment.
    await api('/api/lyrics/select', { songIndex: 0, pageIndex: 0, project: true });
    await display.waitForFunction(() => document.querySelector('#lyricsTailHold').textContent === '八行');
    await display.waitForFunction(() => document.querySelector('#lyricsTailHold').textContent === '' &&
      !document.querySelector('#verse .tail-hidden'), null, { timeout: timeLimit(5000) });
    assert.equal(await display.evaluate(() => document.querySelector('#lyricsTitle.on')?.textContent), 'A');
    const titleBottom = await display.evaluate(() => document.querySelector('#lyricsTitle').getBoundingClientRect().bottom);
    const textTop = await display.evaluate(() => document.querySelector('#verse').getBoundingClientRect().top);
    assert.ok(textTop > titleBottom, 'the text starts below the title');
    await api('/api/lyrics/config', { lyricsShowTitle: false });
  });

  test('a score page draws its beams, slur, triplet, label and dynamics', async () => {
    await project(1, 0, '恩');
    const score = await display.evaluate(() => ({
      cells: document.querySelectorAll('#verse .jp-cell').length,
      bars: document.querySelectorAll('#verse .jp-bar').length,
      slur: [...document.querySelectorAll('#verse .jp-slur .jp-digit')].map((node) => node.textContent),
      tuplet: document.querySelector('#verse .jp-tuplet')?.dataset.count,
      beams: document.querySelectorAll('#verse .jp-beam').length,
      joins: document.querySelectorAll('#verse .jp-beam-join').length,
      label: document.querySelector('#verse .jp-label')?.textContent,
      dynamics: document.querySelector('#verse .jianpu-dynamics')?.textContent,
      punct: document.querySelector('#verse .jp-punct')?.textContent,
      inside: [...document.querySelectorAll('#verse .jp-cell')].every((cell) => {
        const rect = cell.getBoundingClientRect();
        return rect.left >= 0 && rect.right <= window.innerWidth;
      }),
    }));
    assert.deepEqual(score, { cells: 10, bars: 4, slur: ['1', '2'], tuplet: '3', beams: 2, joins: 1, label: '1.',
      dynamics: 'mf', punct: '，', inside: true });
  });

  test('a sermon card shows its logo and the lyrics background image comes from its slot', async () => {
    await project(2, 0, '因信称义');
    await display.waitForSelector('#sermonLogo.on[data-type="cross"]');
    await api('/api/lyrics/config', { sermonLogoType: 'text', sermonLogoText: '恩典堂' });
    await display.waitForFunction(() => document.querySelector('#sermonLogoText').textContent === '恩典堂');
    assert.equal(await display.evaluate(() => document.body.dataset.lyricsBg), 'midnight-blue');

    const stored = await api('/api/lyrics/background-image', { action: 'upload', slot: 1, data: `data:image/png;base64,${PIXEL_PNG}` });
    await project(0, 0, '一行');
    const slot = stored.lyricsBgImageSlot;
    const revision = stored.lyricsBgImages[slot - 1];
    await display.waitForFunction(() => document.body.dataset.lyricsImage === 'on');
    const image = await display.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--lyrics-bg-image'));
    assert.match(image, new RegExp(`/api/lyrics/background-image\\?slot=${slot}&v=${revision}"`));
    assert.equal(await display.evaluate(() => document.querySelector('#sermonLogo').classList.contains('on')), false);
    const fetched = await display.evaluate(async (url) => (await fetch(url)).headers.get('content-type'),
      /url\("([^"]+)"\)/.exec(image)[1]);
    assert.match(fetched, /^image\//);
  });

  test('scroll mode shows every page and reports the page in view to the server', async () => {
    await project(0, 0, '一行');
    await api('/api/lyrics/scroll', { enabled: true, playing: false, reset: true });
    await display.waitForFunction(() => document.querySelectorAll('#verse .lyrics-section').length === 3);
    const reports = () => display.posts.filter((post) => post.path === '/api/lyrics/progress');
    const before = reports().length;
    await display.mouse.move(900, 500);
    for (let turn = 0; turn < 40 && !reports().slice(before).some((post) => post.body.pageIndex === 2); turn++) {
      await display.mouse.wheel(0, 200);
      await new Promise((resolve) => setTimeout(resolve, 60));
    }
    const sent = reports().slice(before);
    assert.ok(sent.some((post) => post.body.pageIndex === 2), JSON.stringify(sent));
    assert.ok(sent.every((post, i) => i === 0 || post.body.pageIndex !== sent[i - 1].body.pageIndex), 'only changes are sent');
    await waitFor(async () => (await api('/api/lyrics')).current?.pageIndex === 2, 'the server selects the page in view');
    await api('/api/lyrics/scroll', { enabled: false });
  });

  // Whatever takes the text's place in between, the same hymn page projected again is drawn again.
  test('a page projected again after a verse, black, a clear, a picture or a notice shows that page', async () => {
    await api('/api/lyrics/scroll', { enabled: false });
    await api('/api/lyrics/config', { lyricsTailHoldMs: 0 });
    const gallery = await api('/api/lyrics/gallery', { name: '图片', imageItems: [{ data: `data:image/png;base64,${PIXEL_PNG}` }] });
    const galleryIndex = (await api('/api/lyrics')).songs.findIndex((song) => song.id === gallery.songId || song.type === 'image');
    assert.ok(galleryIndex >= 0, 'the gallery is in the playlist');
    const verse = (await api('/api/verses?book=43&chapter=3')).find((entry) => Number(entry.verse) === 16);
    const verseText = String(verse.text).slice(0, 12);
    const shown = () => display.evaluate(() => ({ on: !!document.querySelector('#stage.on'),
      text: document.querySelector('#verse').textContent, mode: document.body.dataset.mode,
      picture: document.querySelector('#mediaStage').classList.contains('on'), notice: document.body.dataset.notice }));
    // Each step waits until the display has drawn it, so no step is skipped by a later state.
    const steps = {
      page1: { post: ['/api/lyrics/select', { songIndex: 0, pageIndex: 0, project: true }],
        drawn: (view) => view.on && view.text.includes('一行') },
      page2: { post: ['/api/lyrics/select', { songIndex: 0, pageIndex: 1, project: true }],
        drawn: (view) => view.on && view.text.includes('六行') },
      // Projecting a page lifts the black screen: the display has the state once it is in lyrics mode.
      page2DuringBlack: { post: ['/api/lyrics/select', { songIndex: 0, pageIndex: 1, project: true }],
        drawn: (view) => view.mode === 'lyrics' },
      verse: { post: ['/api/show', { ids: [verse.id] }], drawn: (view) => view.on && view.text.includes(verseText) },
      blackOn: { post: ['/api/black', { on: true }], drawn: (view) => !view.on },
      blackOff: { post: ['/api/black', { on: false }], drawn: () => true },
      clear: { post: ['/api/clear', {}], drawn: (view) => !view.on && view.text === '' },
      picture: { post: ['/api/lyrics/select', { songIndex: galleryIndex, pageIndex: 0, project: true }],
        drawn: (view) => view.picture && !view.on },
      notice: { post: ['/api/notice', { title: '通知', text: '请将手机调至静音', duration: 0 }],
        drawn: (view) => view.on && view.notice === 'on' && view.text.includes('请将手机调至静音') },
      noticeEnd: { post: ['/api/notice', { action: 'clear' }], drawn: () => true },
    };
    const failed = [];
    const pageText = { page1: ['一行', '二行', '三行', '四行'], page2: ['六行', '七行', '八行'] };
    for (const c of [
      { name: 'a verse between', sequence: ['page1', 'verse', 'page1'], wanted: 'page1' },
      { name: 'the same verse around black', sequence: ['verse', 'page2', 'verse', 'blackOn', 'page2DuringBlack', 'blackOff'], wanted: 'page2' },
      { name: 'black between', sequence: ['page1', 'blackOn', 'blackOff', 'page1'], wanted: 'page1' },
      { name: 'a clear between', sequence: ['page1', 'clear', 'page1'], wanted: 'page1' },
      { name: 'a picture between', sequence: ['page2', 'picture', 'page2'], wanted: 'page2' },
      { name: 'a notice between', sequence: ['page1', 'notice', 'noticeEnd'], wanted: 'page1' },
      { name: 'a verse and a notice between', sequence: ['page2', 'verse', 'notice', 'page2'], wanted: 'page2' },
    ]) {
      await api('/api/notice', { action: 'clear' });
      await api('/api/black', { on: false });
      await api('/api/clear', {});
      await display.waitForFunction(() => !document.querySelector('#stage.on'));
      for (const name of c.sequence.slice(0, -1)) {
        await api(...steps[name].post);
        await waitFor(async () => steps[name].drawn(await shown()), `${c.name}: ${name} is drawn`);
      }
      await api(...steps[c.sequence.at(-1)].post);
      const lines = pageText[c.wanted];
      let view;
      await waitFor(async () => {
        view = await shown();
        return view.on && view.mode === 'lyrics' && !view.picture && lines.every((line) => view.text.includes(line)) &&
          !view.text.includes(verseText) && !view.text.includes('请将手机调至静音');
      }, `${c.name}: ${c.wanted} is on the display`, 2000).catch(() => failed.push(`${c.name}: ${JSON.stringify(view)}`));
    }
    assert.deepEqual(failed, [], 'the page projected again is on the display within 2 s');
    assert.deepEqual(display.pageErrors, []);
  });
});

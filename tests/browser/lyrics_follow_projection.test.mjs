// A lyrics console follows a projection made from another device, even when a view or a reply it
// asked for earlier answers only after that projection has arrived.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { postsTo, startServer, waitFor } from './real_server.mjs';

function numbered(prefix, count) { return Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`); }
const LIBRARY = [{ name: 'A', lines: numbered('A', 12) }, { name: 'Nine', lines: numbered('N', 36) }];

async function openConsole(page) {
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  await page.waitForFunction(() => lyricsStreamSnapshot !== null);
}

describe('lyrics console following another device', () => {
  let server;
  let page;
  before(async () => {
    server = await startServer();
    await server.postJson('/api/lyrics/load', { songs: LIBRARY, append: true });
    page = await server.open(await server.browser(), '/lyrics');
    await openConsole(page);
    await page.waitForFunction(() => document.getElementById('pageInfo').textContent === '01 / 03');
  });
  after(async () => { if (server) await server.close(); });

  test('a view answered after the projection keeps the projected item, and the keys act on it', async () => {
    // The rename's view reply is held until the projection made after it has reached the page.
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    let held = 0;
    await page.route('**/api/lyrics', async (route) => {
      const reply = await route.fetch();
      if (held++ === 0) await released;
      await route.fulfill({ response: reply });
    });
    const view = await (await fetch(server.origin + '/api/lyrics')).json();
    await server.postJson('/api/lyrics/rename', { songId: view.songs[0].id, name: 'A2' });
    await waitFor(() => held > 0, 'the view asked for after the rename');
    await server.postJson('/api/lyrics/select', { songIndex: 1, project: true });
    await page.waitForFunction(() => document.getElementById('pageInfo').textContent === '01 / 09');
    release();
    await page.waitForFunction(() => !viewLoad && songs[0].name === 'A2');
    await page.unroute('**/api/lyrics');

    assert.deepEqual(await page.evaluate(() => ({ shown: current.songName, projected: projectedLyrics.songName,
      pageInfo: document.getElementById('pageInfo').textContent })), { shown: 'Nine', projected: 'Nine', pageInfo: '01 / 09' });

    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.getElementById('pageInfo').textContent === '02 / 09');
    assert.deepEqual(postsTo(page, '/api/lyrics/nav').at(-1), { action: 'next' });

    await page.click('#songFontUp');
    await waitFor(() => postsTo(page, '/api/lyrics/config').length > 0, 'the font change');
    assert.equal(postsTo(page, '/api/lyrics/config')[0].songId, view.songs[1].id);
    assert.equal(page.pageErrors.length, 0, page.pageErrors.join('\n'));
  });
});

// Every request of the console reaches the server at once; its reply comes back after a short
// random delay, or, while the gate is shut, only once it opens again.
async function routeConsoleReplies(page) {
  const gate = { shut: null, open: () => {}, sent: 0, answered: 0, delivered: 0 };
  gate.close = () => { gate.shut = new Promise((resolve) => { gate.open = () => { gate.shut = null; resolve(); }; }); };
  await page.route((url) => url.pathname.startsWith('/api/'), async (route) => {
    gate.sent += 1;
    const reply = await route.fetch();
    gate.answered += 1;
    if (gate.shut) await gate.shut;
    else await new Promise((resolve) => setTimeout(resolve, Math.random() * 60));
    await route.fulfill({ response: reply });
    gate.delivered += 1;
  });
  return gate;
}

const consoleIdle = () => !navBusy && !scrollBusy && !viewLoad && lyricsWriteDepth === 0;

describe('lyrics console keys racing another device', () => {
  let server;
  let page;
  let gate;
  before(async () => {
    server = await startServer();
    await server.postJson('/api/lyrics/load', { songs: LIBRARY, append: true });
    page = await server.open(await server.browser(), '/lyrics');
    gate = await routeConsoleReplies(page);
  });
  after(async () => { if (server) await server.close(); });

  async function settled(what) {
    await waitFor(() => gate.delivered === gate.sent, `every reply delivered after ${what}`);
    await page.waitForFunction(consoleIdle);
  }
  // The console opened anew on the first page of A, which the displays show out of scroll mode.
  async function openOnA() {
    await server.postJson('/api/lyrics/select', { songIndex: 0, pageIndex: 0, project: true });
    await server.postJson('/api/lyrics/scroll', { enabled: false, playing: false });
    await page.goto(server.origin + '/lyrics');
    await openConsole(page);
    await page.waitForFunction(() => document.getElementById('pageInfo').textContent === '01 / 03');
    await settled('opening the console');
  }
  // The replies to `act` are held until another device's projection of Nine has reached the page.
  async function actBeforeNine(act) {
    const sentBefore = gate.sent;
    gate.close();
    await act();
    await waitFor(() => gate.sent > sentBefore && gate.answered === gate.sent, 'the server answered the held request');
    await server.postJson('/api/lyrics/select', { songIndex: 1, pageIndex: 0, project: true });
    await page.waitForFunction(() => projectedLyrics && projectedLyrics.songName === 'Nine');
    gate.open();
    await settled('the held reply');
    return page.evaluate(() => ({ shown: current.songName, projected: projectedLyrics.songName,
      pageInfo: document.getElementById('pageInfo').textContent, scrollMode: lyricsScrollMode }));
  }
  const FOLLOWS_NINE = { shown: 'Nine', projected: 'Nine', pageInfo: '01 / 09', scrollMode: false };

  test('a reply of each kind answered after the projection gives way to it', async () => {
    const cases = [
      ['a page step', () => page.keyboard.press('ArrowRight')],
      ['a card click', () => page.click('#pages .page-card[data-page-index="2"]')],
      ['the scroll mode key', () => page.keyboard.press('Backquote')],
    ];
    for (const [what, act] of cases) {
      await openOnA();
      assert.deepEqual(await actBeforeNine(act), FOLLOWS_NINE, what);
    }
  });

  test('the keys of a service, then another device projecting, twenty times', async () => {
    for (let round = 1; round <= 20; round += 1) {
      await openOnA();
      await page.click('#pages .page-card[data-page-index="1"]');
      await page.waitForFunction(() => projectedLyrics && projectedLyrics.songName === 'A' && projectedLyrics.pageIndex === 1);
      for (const key of ['ArrowRight', 'ArrowLeft', 'End', 'Home', 'ArrowDown', 'ArrowUp', 'PageDown', 'PageUp', 'b', 'Escape'])
        await page.keyboard.press(key);
      await settled('the keys');
      await server.postJson('/api/black', { on: false });
      await page.waitForFunction(() => lyricsStreamSnapshot.black === false);
      await page.keyboard.press('Backquote');
      await page.waitForFunction(() => lyricsScrollMode && !scrollBusy);
      await page.keyboard.press('Space');
      await settled('the scroll start');
      assert.deepEqual(await actBeforeNine(() => page.keyboard.press('Backquote')), FOLLOWS_NINE, `round ${round}`);
    }
    assert.equal(page.pageErrors.length, 0, page.pageErrors.join('\n'));
  });
});

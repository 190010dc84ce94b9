// Pages whose event stream goes silent or is cut come back by themselves. The pages reach the
// real server through a small TCP relay on another loopback address; once they show a verse the
// relay turns their open connections into a black hole (kept open, nothing forwarded either way),
// as after an outage that the old connections survive, while new connections still go through;
// or it resets them and takes the next ones without ever answering, as a half-open link does. A
// verse then shown by another client must reach every page without a reload.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { MEDIA_ARGS, postsTo, startIntercomServer, startServer, waitFor } from './real_server.mjs';
import { isStream, startRelay } from './tcp_relay.mjs';

// What each page shows of the verse on air, as a person reads it there.
const PAGES = [
  { name: 'display', path: '/display', shown: (page) => page.evaluate(() => document.getElementById('verse').textContent) },
  { name: 'scripture console', path: '/control', shown: (page) => page.textContent('#liveRef') },
  { name: 'lyrics console', path: '/lyrics',
    shown: (page) => page.evaluate(() => {
      const live = document.querySelector('#favoritesList .fav-row.live .fav-ref');
      return live ? live.textContent : '';
    }) },
];
// The display shows the text, the consoles the reference.
const VERSES = {
  16: { text: /For God so loved the world/, ref: 'John 3:16' },
  17: { text: /For God sent not his Son into the world/, ref: 'John 3:17' },
  18: { text: /He that believeth on him is not condemned/, ref: 'John 3:18' },
  19: { text: /And this is the condemnation/, ref: 'John 3:19' },
};
function showsVerse(entry, text, verse) {
  return entry.name === 'display' ? VERSES[verse].text.test(text) : text === VERSES[verse].ref;
}

let server;
let relay;

async function showVerse(verse) { await server.postJson('/api/show', { book: 43, chapter: 3, verse }); }

// Each page in a browser of its own, as on the church's separate computers, through the relay;
// with `clock` the pages' timers run on a clock the test moves.
async function openPages({ clock = false } = {}) {
  const streams = relay.liveRequests('GET /events');
  const opened = [];
  for (const entry of PAGES) {
    const context = await server.browser();
    if (clock) await context.clock.install();
    const page = await server.open(context, relay.origin + entry.path);
    if (entry.name !== 'display') await page.waitForFunction(() => window.corvaleLocalReady);
    opened.push({ entry, page });
  }
  await waitFor(() => relay.liveRequests('GET /events') === streams + PAGES.length, 'every page has opened its stream');
  return opened;
}

// The next pages count their streams from what the relay has then, so these pages' streams
// must have left it: a closed browser's sockets close a moment after it.
async function closePages(opened) {
  for (const { entry, page } of opened) assert.deepEqual(page.pageErrors, [], entry.name);
  for (const { page } of opened) await page.context().close();
  await waitFor(() => relay.liveRequests('GET /events') === 0, 'the closed pages have left the relay');
}

// Waits until every page shows `verse`; a page that does not is named with what it still shows.
async function waitUntilShown(opened, verse, what, ms) {
  const results = await Promise.allSettled(opened.map(async ({ entry, page }) => {
    let last = '';
    try {
      await waitFor(async () => {
        last = await entry.shown(page);
        return showsVerse(entry, last, verse);
      }, `${entry.name} ${what}`, ms);
    } catch (error) {
      throw new Error(`${error.message}: it still shows "${String(last).slice(0, 80)}"`);
    }
  }));
  assert.deepEqual(results.filter((result) => result.status === 'rejected').map((result) => result.reason.message), []);
}

// Shows `before` on fresh pages, makes their connections (or only their streams) silent, shows
// `after`, and lets `nudge` tell the pages what the browser noticed, or moves the pages' clocks on
// by `silentFor` ms; every page must show `after`.
async function silenceAndShow({ before: first, after: next, which, nudge, silentFor, ms, what }) {
  const opened = await openPages({ clock: silentFor !== undefined });
  await showVerse(first);
  await waitUntilShown(opened, first, `shows John 3:${first}`);
  const held = relay.hold(which);
  assert.ok(held >= PAGES.length, `the relay holds every page stream (held ${held})`);
  await showVerse(next);
  if (nudge) await Promise.all(opened.map(({ page }) => page.evaluate(nudge)));
  if (silentFor !== undefined) await Promise.all(opened.map(({ page }) => page.clock.runFor(silentFor)));
  await waitUntilShown(opened, next, what, ms);
  await closePages(opened);
}

before(async () => {
  server = await startServer();
  relay = await startRelay(server.port);
  // The lyrics console shows the verse on air as the marked entry of its scripture favourites.
  const verses = await (await fetch(`${server.origin}/api/verses?book=43&chapter=3&v=kjv`)).json();
  const ids = Object.fromEntries(verses.map((verse) => [verse.verse, verse.id]));
  for (const verse of Object.keys(VERSES)) await server.postJson('/api/fav', { action: 'add', ids: [ids[verse]], v: 'kjv' });
});
after(async () => {
  if (relay) await relay.close();
  if (server) await server.close();
});

describe('pages whose stream goes silent', () => {
  test('a display and both consoles show a new verse without a reload once their connections went silent', async () => {
    // A stream that brought nothing for 35 s is taken as dead.
    await silenceAndShow({ before: 16, after: 17, which: () => true, silentFor: 35000, ms: 8000,
      what: 'shows John 3:17 after its connections went silent' });
  });

  test('back online, a page reconnects at once', async () => {
    await silenceAndShow({ before: 18, after: 19, which: isStream, ms: 8000,
      nudge: () => window.dispatchEvent(new Event('online')), what: 'shows John 3:19 once the browser is online again' });
  });

  test('shown again after being hidden, a page reconnects at once', async () => {
    await silenceAndShow({ before: 19, after: 16, which: isStream, ms: 8000,
      nudge: () => {
        const setHidden = (hidden) => {
          Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
          Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
          document.dispatchEvent(new Event('visibilitychange'));
        };
        setHidden(true);
        setHidden(false);
      },
      what: 'shows John 3:16 once it is visible again' });
  });
});

// The link resets the display's connections, then for 30 s takes new ones without answering them
// (they stay unanswered for good), while a new verse goes on air; then it forwards again, or only
// the streams, the small request the display sends first hanging for good. Either way the display
// shows the new verse well within its watchdog's silence (which the server writes into the page)
// after the link is back: the first case through a probe given up in time and the next one
// answered, the second through the stream the page tries once the silence has passed.
describe('a display whose link is reset and then hangs', () => {
  const OUTAGE_MS = 30000;
  const CASES = [
    { what: 'the link forwards again', admit: () => true },
    { what: 'the link forwards only streams', admit: isStream },
  ];

  test('shows the verse put on air meanwhile once the link is back, also when its probe hangs for good', async (t) => {
    const relays = await Promise.all(CASES.map(() => startRelay(server.port)));
    const displays = [];
    try {
      for (const link of relays) displays.push({ entry: PAGES[0], page: await server.open(await server.browser(), link.origin + '/display') });
      await waitFor(() => relays.every((link) => link.liveRequests('GET /events') === 1), 'each display has opened its stream');
      await showVerse(16);
      await waitUntilShown(displays, 16, 'shows John 3:16');
      const silence = await displays[0].page.evaluate(() => window.watchCorvaleEventStream.silenceMs);

      for (const link of relays) {
        link.admit(() => false);
        link.reset();
      }
      await showVerse(17);
      // The outage itself, which the displays live through: no state is read meanwhile.
      await new Promise((resolve) => setTimeout(resolve, OUTAGE_MS));
      const back = Date.now();
      CASES.forEach(({ admit }, index) => relays[index].admit(admit));
      const results = await Promise.allSettled(CASES.map(async ({ what }, index) => {
        await waitUntilShown([displays[index]], 17, `shows John 3:17 after ${what}`, silence + 10000);
        t.diagnostic(`${what}: John 3:17 on the display ${Date.now() - back} ms after the link was back`);
      }));
      assert.deepEqual(results.filter((result) => result.status === 'rejected').map((result) => result.reason.message), []);
      for (const { page } of displays) assert.deepEqual(page.pageErrors, []);
    } finally {
      for (const { page } of displays) await page.context().close();
      await Promise.all(relays.map((link) => link.close()));
    }
  });
});

// The intercom page reconnects through the same watchdog; the rejoin that follows is what it does
// about a dead member stream.
describe('the intercom page', () => {
  let secure;
  before(async () => { secure = await startIntercomServer(); });
  after(async () => { if (secure) await secure.close(); });

  test('back online, it opens its member stream anew at once and stays a member', async () => {
    const page = await secure.open(await secure.browser({ args: MEDIA_ARGS }), '/intercom');
    const streams = [];
    page.on('request', (request) => { if (new URL(request.url()).pathname === '/intercom/api/events') streams.push(request.url()); });
    await page.fill('[data-ic="name"]', 'Desk');
    await page.click('[data-ic="join"]');
    await waitFor(async () => streams.length === 1 && await page.isVisible('[data-ic="talk"]'), 'the page joined');
    const joins = postsTo(page, '/intercom/api/join').length;
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await waitFor(() => streams.length === 2, 'a new member stream is opened', 8000);
    assert.equal(postsTo(page, '/intercom/api/join').length, joins + 1, 'the page joined again');
    await waitFor(() => page.isVisible('[data-ic="talk"]'), 'the page is a member again');
    assert.deepEqual(page.pageErrors, []);
  });
});

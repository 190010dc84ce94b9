// The lyrics console's header on a narrow window: the action buttons fold into the media panel,
// which opens from its button, gives way to the format panel and the other layers, and closes
// when the window widens again; the hymn search results follow the header when it refits.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { settlesTo, startServer } from './real_server.mjs';

const NARROW = { width: 340, height: 700 };
const WIDE = { width: 1280, height: 720 };

let server;
let page;

async function header() {
  return page.evaluate(() => {
    const shown = (id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      return box.width > 0 && box.height > 0 && box.left >= 0 && box.right <= window.innerWidth;
    };
    return {
      folded: document.getElementById('lyricsHeader').classList.contains('actions-folded'),
      mediaOpen: document.getElementById('lyricsMediaPanel').classList.contains('open'),
      expanded: document.getElementById('lyricsMediaBtn').getAttribute('aria-expanded'),
      formatOpen: document.getElementById('lyricsFormatPanel').classList.contains('open'),
      help: shown('lyricsHelpBtn'), gear: shown('lyricsGear'), music: shown('audioPanelBtn'),
    };
  });
}

async function resize(size) {
  await page.setViewportSize(size);
  await page.waitForFunction((wanted) => window.innerWidth === wanted, size.width);
  await page.evaluate(() => fitHeaderButtons());
}

before(async () => {
  server = await startServer();
  page = await server.open(await server.browser({ viewport: NARROW }), '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  await page.waitForFunction(() => !document.getElementById('hymnSearchInput').disabled);
});

after(async () => { await server?.close(); });

describe('lyrics header media panel', () => {
  test('on a narrow window the media button shows the folded actions, and help opened from there closes it', async () => {
    await resize(NARROW);
    let state = await header();
    assert.equal(state.folded, true);
    assert.deepEqual([state.help, state.gear, state.music, state.mediaOpen], [false, false, false, false]);
    await page.click('#lyricsMediaBtn');
    state = await header();
    assert.deepEqual([state.mediaOpen, state.expanded, state.help, state.gear, state.music], [true, 'true', true, true, true]);
    await page.click('#lyricsHelpBtn');
    await page.waitForFunction(() => !document.getElementById('lyricsHelpOverlay').hidden);
    state = await header();
    assert.deepEqual([state.mediaOpen, state.expanded, state.help], [false, 'false', false]);
    await page.evaluate(() => closeLyricsHelp());
  });

  test('Escape, the format panel, the settings drawer and the hymn search each close the media panel', async () => {
    await resize(NARROW);
    const closers = [
      ['Escape', () => page.keyboard.press('Escape')],
      ['format panel', () => page.evaluate(() => setLyricsFormatPanelOpen(true))],
      ['settings drawer', () => page.evaluate(() => openLyricsSettings())],
      ['hymn search', () => page.evaluate(() => openHymnSearch(true, true))],
    ];
    for (const [name, close] of closers) {
      await page.click('#lyricsMediaBtn');
      await settlesTo(async () => (await header()).mediaOpen, true, name);
      await close();
      assert.equal((await header()).mediaOpen, false, name);
      await page.evaluate(() => {
        setLyricsFormatPanelOpen(false);
        closeLyricsSettings();
        openHymnSearch(false, true);
      });
    }
  });

  test('the media panel and the format panel take turns, and widening the window closes the media panel', async () => {
    await resize(NARROW);
    await page.evaluate(() => setLyricsFormatPanelOpen(true));
    await page.click('#lyricsMediaBtn');
    let state = await header();
    assert.deepEqual([state.mediaOpen, state.formatOpen], [true, false]);
    await resize(WIDE);
    state = await header();
    assert.deepEqual([state.folded, state.mediaOpen, state.expanded], [false, false, 'false']);
    assert.deepEqual([state.help, state.gear, state.music], [true, true, true]);
    await resize(NARROW);
    assert.equal((await header()).mediaOpen, false);
  });
});

describe('hymn search results under the header', () => {
  async function offset() {
    return page.evaluate(() => ({
      top: document.getElementById('hymnSearchOverlay').style.getPropertyValue('--hymn-search-top'),
      bottom: Math.round(document.getElementById('lyricsHeader').getBoundingClientRect().bottom) + 'px',
      searchBelow: document.getElementById('lyricsHeader').classList.contains('search-below'),
    }));
  }

  test('the open result list moves with the header bottom when the header refits', async () => {
    await resize(WIDE);
    assert.equal(await page.evaluate(() => openHymnSearch(true, true)), true);
    let place = await offset();
    assert.equal(place.searchBelow, false);
    assert.equal(place.top, place.bottom);
    // The console's own resize handling refits the header a moment after the window changes.
    await page.setViewportSize({ width: 420, height: 700 });
    await page.waitForFunction(() => document.getElementById('lyricsHeader').classList.contains('search-below'));
    await page.waitForTimeout(200);
    place = await offset();
    assert.equal(place.top, place.bottom);
    await page.evaluate(() => { document.getElementById('lyricsHeader').classList.remove('search-below'); positionHymnSearchResults(); });
    place = await offset();
    assert.equal(place.top, place.bottom);
    await page.evaluate(() => openHymnSearch(false, true));
  });
});

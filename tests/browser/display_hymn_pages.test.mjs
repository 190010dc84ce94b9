// Every page of every built-in hymn on the display page at three projector sizes, at the default
// lyrics settings: no line is cut off by the clipping viewport, and the pages of a hymn share one
// size. The hymns come from the server's hymn database into the library as the hymn search adds
// them; each hymn is projected once through the server, and its pages are then stepped through
// the display's own render with the state the server sent.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startServer, timeLimit } from './real_server.mjs';

const SIZES = [{ width: 1920, height: 1080 }, { width: 1280, height: 720 }, { width: 1024, height: 768 }];

let server;
let hymns;

// The built-in hymns by id, until the database has no more.
async function builtInHymns() {
  const found = [];
  for (let id = 1; id <= 200; id += 1) {
    const response = await fetch(`${server.origin}/api/hymns/detail?id=${id}`);
    if (response.status === 404) break;
    assert.equal(response.status, 200);
    found.push(await response.json());
  }
  return found;
}

// Draws each page of the projected song through the display's render and measures it: for every
// page, its font size and the lines whose drawn text leaves the clipping viewport.
function measurePages(state) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const lines = () => [...document.querySelectorAll('#verse .lline:not(.pad-row)')];
  const pageText = (items) => items.map((item) => item.text).join('\n');
  return (async () => {
    const pages = [];
    for (let index = 0; index < state.lyrics.pages.length; index += 1) {
      const card = state.lyrics.pages[index];
      const wanted = pageText(card.items);
      // A broadcast of the server may draw its own page in between: draw this one again then.
      for (let attempt = 0; ; attempt += 1) {
        window.corvaleDisplay.render({ ...state,
          lyrics: { ...state.lyrics, pageIndex: index, items: card.items, chorus: card.chorus } });
        for (let wait = 0; wait < 60 && !document.querySelector('#stage.on'); wait += 1) await frame();
        const shown = lines().map((line) => line.lastChild.textContent).join('\n');
        if (shown === wanted && document.querySelector('#stage.on')) break;
        if (attempt === 5) throw new Error(`page ${index} is not drawn: ${JSON.stringify(shown)}`);
      }
      const clip = document.querySelector('#vclip').getBoundingClientRect();
      const range = document.createRange();
      const cut = [];
      for (const line of lines()) {
        range.selectNodeContents(line);
        const drawn = range.getBoundingClientRect();
        if (drawn.left < clip.left - 0.5 || drawn.right > clip.right + 0.5)
          cut.push(`"${line.textContent}" ${drawn.width.toFixed(1)} px in ${clip.width.toFixed(1)} px`);
      }
      pages.push({ size: document.querySelector('#verse').style.fontSize, cut });
    }
    return pages;
  })();
}

before(async () => {
  server = await startServer();
  hymns = await builtInHymns();
  assert.ok(hymns.some((hymn) => hymn.name === 'Amazing Grace'), JSON.stringify(hymns.map((hymn) => hymn.name)));
  await server.postJson('/api/lyrics/load', { append: false,
    songs: hymns.map((hymn) => ({ name: hymn.name, lines: String(hymn.content).split('\n') })) });
});

after(async () => { await server?.close(); });

describe('display page: the built-in hymns', () => {
  test('no line of any page is wider than its clip, and a hymn keeps one size', async () => {
    const failures = [];
    for (const size of SIZES) {
      const context = await server.browser({ viewport: size });
      const display = await server.open(context, '/display');
      await display.waitForFunction(() => document.documentElement.hasAttribute('data-anim'));
      for (let songIndex = 0; songIndex < hymns.length; songIndex += 1) {
        await server.postJson('/api/lyrics/select', { songIndex, pageIndex: 0, project: true });
        const state = await (await fetch(`${server.origin}/api/state`)).json();
        assert.equal(state.lyrics.songName, hymns[songIndex].name);
        const pages = await display.evaluate(measurePages, state);
        const where = `${size.width}×${size.height} "${hymns[songIndex].name}"`;
        pages.forEach((page, index) => {
          if (page.cut.length) failures.push(`${where} page ${index + 1}: ${page.cut.join('; ')}`);
        });
        const sizes = new Set(pages.map((page) => page.size));
        if (sizes.size !== 1) failures.push(`${where} changes size between pages: ${[...sizes].join(', ')}`);
      }
      assert.deepEqual(display.pageErrors, []);
      await context.close();
    }
    assert.deepEqual(failures, []);
  }, { timeout: timeLimit(240000) });
});

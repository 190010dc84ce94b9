// The scripture font on the display page against the real server and its KJV and WEB Bibles, at a
// projector's size and at the sizes of a small OBS source or a phone in landscape, with the
// reference line shown: a larger setting never draws a verse smaller, a fullscreen verse keeps the
// set size where it has room, and a small output still shows the verse at its share of the size.
// Sizes are the computed font size of the drawn text, which holds with any installed fonts.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startServer, timeLimit } from './real_server.mjs';

const SIZES = [{ width: 1920, height: 1080 }, { width: 640, height: 360 }, { width: 480, height: 270 }];
const POSITIONS = ['center', 'fullscreen'];
// One verse alone, and two with their parallel verse: the second fills a centred 1080p stage at a
// mid setting, where the margins and reference line at the set size took over the room.
const PASSAGES = [
  { name: 'John 3:16', range: { book: 43, chapter: 3, verse: 16, verseTo: 16 }, parallel: false },
  { name: 'John 3:16-17 with WEB', range: { book: 43, chapter: 3, verse: 16, verseTo: 17 }, parallel: true },
];
const FONTS = [];
for (let font = 50; font <= 200; font += 2) FONTS.push(font);

let server;

async function showPassage(passage) {
  const version = await server.postJson('/api/version', { v: 'kjv', biln: passage.parallel, ver2: 'web' });
  assert.equal(version.ok, true, JSON.stringify(version));
  const shown = await server.postJson('/api/show', { v: 'kjv', ...passage.range });
  assert.equal(shown.ok, true, JSON.stringify(shown));
}

// What the display shows once it has laid out the state it was sent: the drawn size, and whether
// the first line of the text lies inside the clipping viewport and the window.
function measure() {
  const verse = document.getElementById('verse');
  const clip = document.getElementById('vclip').getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(verse.querySelector('.vline'));
  const first = [...range.getClientRects()].find((rect) => rect.height > 0);
  const inside = !!first && first.top >= Math.max(clip.top, 0) - 0.5 &&
    first.bottom <= Math.min(clip.bottom, window.innerHeight) + 0.5;
  return { size: parseFloat(getComputedStyle(verse).fontSize), lineShown: inside };
}

before(async () => {
  server = await startServer();
  assert.equal((await server.postJson('/api/style', { showRef: true, anim: 'none', verseNumSize: 75 })).ok, true);
});

after(async () => { await server?.close(); });

describe('display page: the scripture font', () => {
  // Each output, position and passage through the real stream at two settings, then every setting
  // from 50 to 200 in 2 px steps through the display's own render of the state the server sent.
  test('a larger setting never draws a verse smaller, and small outputs show it at their share', async () => {
    const failures = [];
    const table = {};
    for (const viewport of SIZES) {
      const context = await server.browser({ viewport });
      const display = await server.open(context, '/display');
      await display.waitForFunction(() => document.documentElement.hasAttribute('data-anim'));
      for (const position of POSITIONS) {
        for (const passage of PASSAGES) {
          await showPassage(passage);
          const streamed = {};
          for (const font of [100, 200]) {
            assert.equal((await server.postJson('/api/style', { position, font })).ok, true);
            await display.waitForFunction(({ px, pos, parallel }) => document.querySelector('#stage.on') &&
              document.body.dataset.pos === pos && document.querySelector('#ref.shown') &&
              document.querySelectorAll('#verse .vblock').length === (parallel ? 2 : 1) &&
              getComputedStyle(document.documentElement).getPropertyValue('--font').trim() === px,
            { px: `${font}px`, pos: position, parallel: passage.parallel });
            streamed[font] = await display.evaluate(measure);
          }
          const state = await (await fetch(`${server.origin}/api/state`)).json();
          const swept = await display.evaluate(({ snapshot, fonts, measureText }) => {
            const measureNow = new Function(`return (${measureText})();`);
            return fonts.map((font) => {
              window.corvaleDisplay.render({ ...snapshot, font });
              return { font, ...measureNow() };
            });
          }, { snapshot: state, fonts: FONTS, measureText: measure.toString() });
          const where = `${viewport.height}p ${position} "${passage.name}"`;
          table[where] = Object.fromEntries(swept.filter(({ font }) => font % 10 === 0).map(({ font, size }) => [font, size]));
          for (const font of [100, 200]) {
            const same = swept.find((row) => row.font === font);
            if (Math.abs(same.size - streamed[font].size) > 0.01)
              failures.push(`${where} at ${font}: ${streamed[font].size} px from the stream, ${same.size} px re-rendered`);
          }
          for (let i = 1; i < swept.length; i += 1) {
            if (swept[i].size < swept[i - 1].size - 0.25)
              failures.push(`${where}: ${swept[i - 1].size} px at ${swept[i - 1].font}, ${swept[i].size} px at ${swept[i].font}`);
          }
          for (const row of swept) {
            if (!row.lineShown) failures.push(`${where} at ${row.font}: no whole line of the verse shows (${row.size} px)`);
            if (viewport.height === 1080 && position === 'fullscreen' && row.size !== row.font)
              failures.push(`${where} at ${row.font}: drawn at ${row.size} px, not at the set size`);
          }
          table[where].rows = swept;
        }
      }
      assert.deepEqual(display.pageErrors, []);
      await context.close();
    }
    // A small output draws at least half of what the 1080p screen draws, scaled by the height.
    for (const { height } of SIZES.slice(1)) {
      for (const position of POSITIONS) {
        for (const passage of PASSAGES) {
          const rows = table[`${height}p ${position} "${passage.name}"`].rows;
          const full = table[`1080p ${position} "${passage.name}"`].rows;
          rows.forEach((row, i) => {
            const share = (0.5 * full[i].size * height) / 1080;
            if (row.size < share - 0.01)
              failures.push(`${height}p ${position} "${passage.name}" at ${row.font}: ${row.size} px, under ${share.toFixed(2)} px`);
          });
        }
      }
    }
    for (const where of Object.keys(table)) delete table[where].rows;
    assert.deepEqual(failures, [], JSON.stringify(table, null, 1));
  }, { timeout: timeLimit(240000) });
});

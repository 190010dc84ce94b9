// The song font on the display page against the real server, at a projector's size and at the
// sizes of a small OBS source or a phone in landscape: a larger setting draws a hymn larger until
// the text fills the screen, and never smaller; a small output keeps its share of the text.
// Sizes are the computed font size of the drawn lines, which holds with any installed fonts.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { postsTo, startServer, timeLimit } from './real_server.mjs';

// Short lines two to a card fit a 1080p screen at 250 px; the long lines of the first verse of
// Amazing Grace fill its width at far less, so both a free and a width-bound page are measured.
const SHORT = { name: '主爱我', lines: ['主爱我', '我知道', '', '因有圣经', '告诉我'], linesPerPage: 2 };
const GRACE = { name: 'Amazing Grace', lines: ['Amazing grace! how sweet the sound', 'That saved a wretch like me!',
  'I once was lost, but now am found,', 'Was blind, but now I see.'] };
const HYMNS = [SHORT, GRACE];
const SIZES = [{ width: 1920, height: 1080 }, { width: 640, height: 360 }, { width: 480, height: 270 }];

let server;
let library;

const lineSize = () => parseFloat(getComputedStyle(document.querySelector('#verse .lline')).fontSize);

async function projectWithFont(songIndex, font) {
  await server.postJson('/api/lyrics/select', { songIndex, pageIndex: 0, project: true });
  await server.postJson('/api/lyrics/config', { songId: library[songIndex].id, songFont: font });
}

// The size the display draws once the projected state with this font has been laid out.
async function drawnSize(display, songIndex, font) {
  await projectWithFont(songIndex, font);
  const first = HYMNS[songIndex].lines[0];
  await display.waitForFunction(({ text, px }) => document.querySelector('#stage.on') &&
    document.querySelector('#verse .lline')?.textContent === text &&
    getComputedStyle(document.documentElement).getPropertyValue('--font').trim() === px, { text: first, px: `${font}px` });
  return display.evaluate(lineSize);
}

before(async () => {
  server = await startServer();
  await server.postJson('/api/lyrics/load', { songs: HYMNS, append: false });
  library = (await (await fetch(`${server.origin}/api/lyrics`)).json()).songs;
  assert.deepEqual(library.map((song) => song.name), HYMNS.map((hymn) => hymn.name));
});

after(async () => { await server?.close(); });

describe('display page: the song font', () => {
  test('a larger font draws a hymn larger on a 1080p screen, and small outputs keep their share', async () => {
    const sizes = {};
    for (const viewport of SIZES) {
      const context = await server.browser({ viewport });
      const display = await server.open(context, '/display');
      await display.waitForFunction(() => document.documentElement.hasAttribute('data-anim'));
      for (const [songIndex, hymn] of HYMNS.entries()) {
        for (const font of [200, 250]) sizes[`${viewport.height} ${hymn.name} ${font}`] = await drawnSize(display, songIndex, font);
      }
      assert.deepEqual(display.pageErrors, []);
      await context.close();
    }
    const table = JSON.stringify(sizes);
    assert.ok(sizes[`1080 ${SHORT.name} 250`] > 1.1 * sizes[`1080 ${SHORT.name} 200`], table);
    const failures = [];
    for (const { height } of SIZES) {
      for (const hymn of HYMNS) {
        const at = (font) => sizes[`${height} ${hymn.name} ${font}`];
        if (at(250) < at(200)) failures.push(`${height}p "${hymn.name}": ${at(250)} px at 250 below ${at(200)} px at 200`);
        for (const font of [200, 250]) {
          const share = (0.5 * sizes[`1080 ${hymn.name} ${font}`] * height) / 1080;
          if (at(font) < share) failures.push(`${height}p "${hymn.name}" at ${font}: ${at(font)} px, under ${share.toFixed(2)} px`);
        }
      }
    }
    assert.deepEqual(failures, [], table);
  }, { timeout: timeLimit(120000) });

  // Every setting from 100 to 400 px in 2 px steps through the display's own render, with the state
  // the server sent: the drawn size rises with the setting and then stays; it may fall by no more
  // than the fit's last bisection step where the text first stops fitting.
  test('the drawn size never falls as the setting rises, on free, width- and height-bound pages', async () => {
    const failures = [];
    for (const viewport of [SIZES[0], SIZES[2]]) {
      const context = await server.browser({ viewport });
      const display = await server.open(context, '/display');
      await display.waitForFunction(() => document.documentElement.hasAttribute('data-anim'));
      for (const songIndex of HYMNS.keys()) {
        await drawnSize(display, songIndex, 200);
        const state = await (await fetch(`${server.origin}/api/state`)).json();
        const drawn = await display.evaluate((snapshot) => {
          const measured = [];
          for (let font = 100; font <= 400; font += 2) {
            window.corvaleDisplay.render({ ...snapshot, lyrics: { ...snapshot.lyrics, font } });
            measured.push([font, parseFloat(getComputedStyle(document.querySelector('#verse .lline')).fontSize)]);
          }
          return measured;
        }, state);
        for (let i = 1; i < drawn.length; i += 1) {
          if (drawn[i][1] < drawn[i - 1][1] - 0.25) {
            failures.push(`${viewport.height}p "${HYMNS[songIndex].name}": ${drawn[i - 1][1]} px at ${drawn[i - 1][0]}, ` +
              `${drawn[i][1]} px at ${drawn[i][0]}`);
          }
        }
      }
      assert.deepEqual(display.pageErrors, []);
      await context.close();
    }
    assert.deepEqual(failures, []);
  }, { timeout: timeLimit(120000) });

  test('A+ in the lyrics console draws the projected hymn larger', async () => {
    const displayContext = await server.browser({ viewport: SIZES[0] });
    const display = await server.open(displayContext, '/display');
    const before = await drawnSize(display, 0, 200);
    const consolePage = await server.open(await server.browser(), '/lyrics');
    await consolePage.waitForFunction(() => window.corvaleLocalReady);
    await consolePage.evaluate(() => window.corvaleLocalReady);
    await consolePage.waitForFunction(() => !document.getElementById('songFontUp').disabled);
    await consolePage.click('#songFontUp');
    await display.waitForFunction(() =>
      getComputedStyle(document.documentElement).getPropertyValue('--font').trim() === '210px');
    const larger = await display.evaluate(lineSize);
    assert.deepEqual(postsTo(consolePage, '/api/lyrics/config').at(-1), { songId: library[0].id, songFont: 210 });
    assert.ok(larger > before, `${larger} px after A+, ${before} px before`);
    assert.deepEqual(display.pageErrors, []);
    assert.deepEqual(consolePage.pageErrors, []);
  }, { timeout: timeLimit(60000) });
});

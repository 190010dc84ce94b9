// The lyrics console's context menu marks: a disabled entry is dimmed and inert together, also
// while the picture cleanup is counting, and the lock entry shows the lock state it will set.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startServer } from './real_server.mjs';

let server;
let page;

function menuEntries() {
  return page.$$eval('#lyrics-context-menu .ctx-item', (nodes) => nodes.map((node) => ({
    text: node.querySelector('.ctx-text').textContent,
    icon: node.querySelector('.ctx-icon') ? node.querySelector('.ctx-icon').textContent : '',
    inert: node.disabled,
    dimmed: node.classList.contains('disabled'),
  })));
}

async function openPageMenu() {
  await page.click('#pagesArea', { button: 'right', position: { x: 300, y: 300 } });
  await page.waitForFunction(() => !document.getElementById('lyrics-context-menu').hidden);
}

before(async () => {
  server = await startServer();
  page = await server.open(await server.browser({ viewport: { width: 1280, height: 800 } }), '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
});

after(async () => { await server?.close(); });

describe('lyrics context menu marks', () => {
  test('an entry counting the unused pictures is dimmed while it is inert', async () => {
    await openPageMenu();
    for (const entry of await menuEntries()) assert.equal(entry.dimmed, entry.inert, entry.text);
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/lyrics/media-cleanup', async (route) => { await held; await route.continue(); });
    const sent = page.waitForRequest((request) => new URL(request.url()).pathname === '/api/lyrics/media-cleanup');
    await page.evaluate(() => document.getElementById('lyricsMediaCleanupEntry').click());
    await sent;
    const cleanup = () => menuEntries().then((entries) => entries.find((entry) => /未用图片/.test(entry.text)));
    const counting = await cleanup();
    assert.deepEqual([counting.text, counting.inert, counting.dimmed], ['清理所有未用图片…', true, true]);
    release();
    await page.waitForFunction(() => /没有未用图片/.test(document.getElementById('lyrics-context-menu').textContent));
    const settled = await cleanup();
    assert.deepEqual([settled.inert, settled.dimmed], [true, true]);
    await page.unroute('**/api/lyrics/media-cleanup');
    await page.keyboard.press('Escape');
  });

  test('marking an entry switches its look and its clicks together', async () => {
    await openPageMenu();
    const marks = await page.evaluate(() => {
      const entry = document.querySelector('#lyrics-context-menu .ctx-item');
      const seen = [];
      [true, false, true].forEach((disabled) => {
        setLyricsContextDisabled(entry, disabled);
        seen.push([entry.disabled, entry.classList.contains('disabled')]);
      });
      return seen;
    });
    assert.deepEqual(marks, [[true, true], [false, false], [true, true]]);
    await page.keyboard.press('Escape');
  });

  test('the lock entry shows the state it sets, for an open and a locked item', async () => {
    await server.postJson('/api/lyrics/load', { songs: [{ name: 'Open', lines: ['a'] }, { name: 'Shut', lines: ['b'] }], append: true });
    await page.waitForFunction(() => songs.length === 2);
    const shut = await page.evaluate(() => String(songs[1].id));
    await server.postJson('/api/lyrics/lock', { songIds: [shut], locked: true });
    await page.waitForFunction(() => songs[1].locked === true);
    assert.deepEqual(await page.evaluate(() => [lyricsLockIcon(true), lyricsLockIcon(false)]), ['🔒', '🔓']);
    const cases = [['Open', '锁定诗歌', '🔒'], ['Shut', '解锁诗歌', '🔓']];
    for (const [name, text, icon] of cases) {
      const index = await page.evaluate((wanted) => songs.findIndex((song) => song.name === wanted), name);
      await page.click(`#songs .song[data-song-index="${index}"]`, { button: 'right' });
      const entry = (await menuEntries()).find((candidate) => candidate.text === text);
      assert.equal(entry?.icon, icon, name);
      await page.keyboard.press('Escape');
    }
  });
});

// A lyrics console follows a projection made from another device, even when a view it asked for
// earlier answers only after that projection has arrived.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { postsTo, startServer, waitFor } from './real_server.mjs';

function numbered(prefix, count) { return Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`); }

let server;
let page;

before(async () => {
  server = await startServer();
  await server.postJson('/api/lyrics/load', { songs: [{ name: 'A', lines: numbered('A', 12) }, { name: 'Nine', lines: numbered('N', 36) }],
    append: true });
  page = await server.open(await server.browser(), '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  await page.waitForFunction(() => document.getElementById('pageInfo').textContent === '01 / 03');
});
after(async () => { if (server) await server.close(); });

describe('lyrics console following another device', () => {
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

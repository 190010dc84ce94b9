// The meeting-flow bar of the lyrics console against the real server, in Chromium: G on a song
// open on its third page, the cards' page lines, stepping with the display and a second console
// following, and a Traditional Chinese console that leaves the server's names as they are.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { postsTo, screenshotPath, settlesTo, startServer, takeToast, waitFor } from './real_server.mjs';

function numbered(prefix, count) { return Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`); }

// "A" has 3 pages of 4 lines, "聚会之歌" 2.
const LIBRARY = [
  { name: 'A', lines: numbered('A', 12) },
  { name: '聚会之歌', lines: numbered('G', 8) },
];

let server;
before(async () => {
  server = await startServer();
  await server.postJson('/api/lyrics/load', { songs: LIBRARY, append: true });
});
after(async () => { if (server) await server.close(); });

async function openLyrics(context) {
  const page = await server.open(context, '/lyrics');
  await page.waitForFunction(() => window.corvaleLocalReady && songs.length === 2);
  await page.waitForSelector('section.meeting-flow-shell');
  return page;
}
function cards(page) {
  return page.$$eval('.mf-card', (nodes) => nodes.map((card) => ({ title: card.querySelector('.mf-card-title').textContent,
    meta: card.querySelector('.mf-card-meta').textContent, active: card.classList.contains('active') })));
}
async function waitCards(page, count) { await page.waitForFunction((n) => document.querySelectorAll('.mf-card').length === n, count); }
async function flowPost(page, count) {
  await waitFor(() => postsTo(page, '/api/flow').length >= count, `${count} flow POST(s)`);
  return postsTo(page, '/api/flow')[count - 1];
}
function songIndex(page, name) { return page.evaluate((wanted) => songs.findIndex((song) => song.name === wanted), name); }
function displayShows(display, line) { return waitFor(() => display.evaluate((text) => document.body.innerText.includes(text), line), `the display shows "${line}"`); }

describe('meeting-flow bar in the lyrics console', () => {
  let context;
  let page;
  before(async () => {
    context = await server.browser({ viewport: { width: 1920, height: 1080 } });
    page = await openLyrics(context);
  });

  test('G adds the song with its open page, cards read their pages, steps reach the display and a second console', async () => {
    const display = await server.open(context, '/display');
    const other = await server.browser();
    const second = await openLyrics(other);
    // "A" open on its third page: G sends that page with the song.
    const a = await songIndex(page, 'A');
    await page.dblclick(`#songs .song[data-song-index="${a}"]`);
    await page.click('#pages .page-card[data-page-index="2"]');
    await page.waitForFunction(() => current && current.songName === 'A' && current.pageIndex === 2 && lyricsProjecting);
    const ids = await page.evaluate(() => ({ playlist: activePlaylistId, songs: songs.map((song) => String(song.id)) }));
    const sent = postsTo(page, '/api/flow').length;
    await page.keyboard.press('g');
    await settlesTo(() => flowPost(page, sent + 1), { action: 'toggle_selected',
      selections: [{ scope: 'lyrics', playlistId: ids.playlist, songId: ids.songs[a], pageIndex: 2 }], flowId: 'flow1' });
    await takeToast(page, '已加入流程', 'the add notice');
    await waitCards(page, 1);
    // The other song only selected, not opened on a later page: it starts on its first page. Once
    // the click's select reply is in, the song is the console's current one and page 0 goes along.
    const g = await songIndex(page, '聚会之歌');
    await page.click(`#songs .song[data-song-index="${g}"]`);
    await page.waitForFunction((id) => selectedPlaylistActionItems(false).map((song) => String(song.id)).join() === id, ids.songs[g]);
    await page.keyboard.press('g');
    const [{ pageIndex: firstPage, ...selection }, ...more] = (await flowPost(page, sent + 2)).selections;
    assert.deepEqual([selection, ...more], [{ scope: 'lyrics', playlistId: ids.playlist, songId: ids.songs[g] }]);
    assert.ok(firstPage === undefined || firstPage === 0, `no later page goes with it (${firstPage})`);
    await waitCards(page, 2);
    assert.deepEqual(await cards(page), [{ title: 'A', meta: '诗歌 · 3/3', active: false }, { title: '聚会之歌', meta: '诗歌 · 1/2', active: false }]);
    await waitCards(second, 2);

    // A click projects the card from its page; steps run through the pages and on to the next card.
    await page.click('.mf-card >> nth=0');
    await settlesTo(() => flowPost(page, sent + 3), { action: 'activate', id: await page.getAttribute('.mf-card >> nth=0', 'data-id') });
    await page.waitForFunction(() => document.querySelector('.mf-card').classList.contains('active'));
    await displayShows(display, 'A 9');
    await page.click('#songName');
    for (const [count, meta, line] of [['2/2', '诗歌 · 1/2', 'G 1'], ['2/2', '诗歌 · 2/2', 'G 5']]) {
      await page.keyboard.press('Shift+ArrowRight');
      await page.waitForFunction(([c, m]) => document.querySelector('.mf-count').textContent === c &&
        document.querySelector('.mf-card.active .mf-card-meta').textContent === m, [count, meta]);
      await displayShows(display, line);
      await second.waitForFunction((m) => (document.querySelector('.mf-card.active .mf-card-meta') || {}).textContent === m, meta);
    }
    assert.deepEqual(postsTo(page, '/api/flow').slice(-2), [{ action: 'step', direction: 1 }, { action: 'step', direction: 1 }]);
    assert.equal(await page.locator('.mf-next').isDisabled(), true);
    await page.keyboard.press('Shift+ArrowLeft');
    await page.waitForFunction(() => document.querySelector('.mf-card.active .mf-card-meta').textContent === '诗歌 · 1/2');
    await displayShows(display, 'G 1');
    const path = screenshotPath('flow-bar-lyrics-1920.png');
    if (path) await page.screenshot({ path });
    assert.deepEqual(page.pageErrors, []);
    assert.deepEqual(second.pageErrors, []);
    await display.close();
    await other.close();
  });

  test('a Traditional Chinese console translates the bar but not the slot names and titles the server gives', async () => {
    await server.postJson('/api/flow', { action: 'rename', flowId: 'flow1', name: '青年聚会' });
    const hant = await openLyrics(await server.browser({ locale: 'zh-TW' }));
    await hant.waitForFunction(() => document.documentElement.lang === 'zh-Hant' && document.querySelectorAll('.mf-card').length === 2);
    // The bar's own words come from its catalog; a fresh render shows the observer has seen the cards.
    await hant.waitForFunction(() => document.querySelector('.mf-card .mf-card-meta').textContent.startsWith('詩歌 · '));
    assert.deepEqual((await cards(hant)).map((card) => card.title), ['A', '聚会之歌']);
    assert.equal(await hant.textContent('.mf-select option:checked'), '青年聚会');
    assert.deepEqual(hant.pageErrors, []);
  });
});

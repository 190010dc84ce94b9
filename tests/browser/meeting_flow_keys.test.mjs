// The meeting-flow bar's keys and its hooks into both consoles, against the real server in
// Chromium: every flow shortcut with what it sends or opens, the lyrics console's membership
// marks, and a card click that finds its item in the console.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { postsTo, startServer, waitFor } from './real_server.mjs';
import { SHORTCUTS, pressOnBar, settle } from './meeting_flow_shortcuts.mjs';
import { openChapter } from './scripture_pages.mjs';

const LIBRARY = [{ name: '奇异恩典', lines: ['奇异恩典 1', '奇异恩典 2'] }, { name: '晨光', lines: ['晨光 1', '晨光 2'] }];
const PASSAGES = [[[43, 3, 16]], [[43, 3, 17]], [[43, 3, 16], [43, 3, 17], [43, 3, 18]]];

// What each console is made of: the path, how to be ready, a press on its own list that leaves
// no text field focused, and how to select one of its own items for G.
const CONSOLES = [
  { name: 'scripture console', path: '/control',
    ready: () => window.corvaleLocalReady && document.querySelector('#books .bitem'),
    own: '#verseHead',
    select: async (page) => {
      // The book's click draws its first chapter, which has a verse 16 too: wait for chapter 3.
      await openChapter(page, 43, 3);
      const id = Number(await page.getAttribute('#versesList .vrow[data-verse="16"]', 'data-id'));
      await page.click('#versesList .vrow[data-verse="16"] .vt');
      await page.waitForFunction((wanted) => liveIds.length === 1 && liveIds[0] === wanted, id);
    } },
  { name: 'lyrics console', path: '/lyrics',
    ready: () => window.corvaleLocalReady && songs.length === 2,
    own: '#songName',
    select: async (page) => {
      await page.click('#songs .song[data-song-index="1"]');
      // The click's select reply makes the item the open one, which its payload then tells.
      await page.waitForFunction(() => { const chosen = selectedPlaylistActionItems(false);
        return chosen.length === 1 && current && String(current.songId) === String(chosen[0].id); });
    } },
];

async function flowView(server) { return (await fetch(server.origin + '/api/flow')).json(); }

// At least three slots; the first holds the three passages.
async function seedFlows(server) {
  await server.postJson('/api/lyrics/load', { songs: LIBRARY, append: true });
  for (const bcv of PASSAGES)
    await server.postJson('/api/flow', { action: 'toggle_selected', flowId: 'flow1', selections: [{ scope: 'scripture', bcv, version: 'kjv' }] });
  while ((await flowView(server)).flows.length < 3) await server.postJson('/api/flow', { action: 'create' });
  await server.postJson('/api/flow', { action: 'switch', flowId: 'flow1' });
}

function withoutVersion(body) { const { v, ...rest } = body || {}; return rest; }
async function nextPost(page, path, count, what = `a POST to ${path}`) {
  await waitFor(() => postsTo(page, path).length > count, what);
  return withoutVersion(postsTo(page, path)[count]);
}
function isShown(page, selector) { return page.evaluate((s) => { const n = document.querySelector(s); return !!n && !n.hidden && n.getClientRects().length > 0; }, selector); }
async function waitShown(page, selector, shown, what) {
  await waitFor(async () => (await isShown(page, selector)) === shown, `${what}: ${selector} ${shown ? 'shown' : 'hidden'}`);
}
// What the rows' expectations read: the card ids, the slot ids in order and the console's selection.
async function barNow(page) {
  return page.evaluate(() => { const view = window.corvaleMeetingFlowBar.view();
    return { cards: view.items.map((item) => item.id), slots: view.flows.map((slot) => slot.id) }; });
}


for (const kind of CONSOLES) {
  describe(`meeting-flow keys and hooks in the ${kind.name}`, () => {
    let server;
    let page;
    before(async () => {
      server = await startServer();
      await seedFlows(server);
      page = await server.open(await server.browser(), kind.path);
      await page.waitForFunction(kind.ready);
      await page.waitForSelector('section.meeting-flow-shell');
      await settle(page);
    });
    after(async () => { if (server) await server.close(); });

    test('every flow shortcut does what it names', async () => {
      for (const row of SHORTCUTS) {
        await settle(page);
        let selection = null;
        if (row.select) {
          await kind.select(page);
          selection = await page.evaluate(() => (window.corvaleRoute('/lyrics')
            ? selectedPlaylistActionItems(false).map(lyricsMeetingFlowPayload)
            : [{ scope: 'scripture', ids: liveIds.slice(), version: VER }]));
          await settle(page);
        }
        if (row.press === 'flow') await pressOnBar(page); else if (row.press !== 'none') await page.click(kind.own);
        if (row.before) await row.before(page);
        const now = { ...(await barNow(page)), selection };
        const what = `${row.keys}${row.post ? ' sends ' + JSON.stringify(row.post(now)) : ''}`;
        const sent = postsTo(page, '/api/flow').length;
        await page.keyboard.press(row.keys);
        if (row.post) assert.deepEqual(await nextPost(page, '/api/flow', sent, what), row.post(now), what);
        if (row.shows) await waitShown(page, row.shows, true, what);
        if (row.hides) await waitShown(page, row.hides, false, what);
        if (row.focus) assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), row.focus), true, what);
        if (row.after) await row.after(page);
      }
      assert.deepEqual(page.pageErrors, []);
    });

    test('Escape ends a projected notice, also from a text field of the page', async () => {
      await server.postJson('/api/notice', { action: 'show', text: '请关闭手机铃声' });
      await page.waitForFunction(() => document.querySelector('.mf-notice-button').classList.contains('active'));
      const field = kind.path === '/lyrics' ? '#songFilter' : '#favFilter';
      await page.focus(field);
      const sent = postsTo(page, '/api/notice').length;
      await page.keyboard.press('Escape');
      assert.deepEqual(await nextPost(page, '/api/notice', sent), { action: 'clear' });
      await page.waitForFunction(() => !document.querySelector('.mf-notice-button').classList.contains('active'));
    });

    test('a hidden conflict dialog or help overlay does not block the keys, an open one does', async () => {
      await page.click(kind.own);
      await settle(page);
      const help = kind.path === '/lyrics' ? '#lyricsHelpBtn' : '#helpBtn';
      await page.click(help);
      await page.waitForFunction(() => [...document.querySelectorAll('#helpov, #lyricsHelpOverlay')].some((n) => n.getClientRects().length));
      const sent = postsTo(page, '/api/flow').length;
      await page.keyboard.press('Alt+KeyL');
      await page.waitForTimeout(300);
      assert.equal(postsTo(page, '/api/flow').length, sent, 'Alt+L with the help open sends nothing');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => ![...document.querySelectorAll('#helpov, #lyricsHelpOverlay')].some((n) => n.getClientRects().length));
      await settle(page);
      const flowId = await page.evaluate(() => window.corvaleMeetingFlowBar.view().activeFlowId);
      await page.keyboard.press('Alt+KeyL');
      assert.deepEqual(await nextPost(page, '/api/flow', sent), { action: 'delete_lock', flowId, locked: true });
      await settle(page);
      await page.keyboard.press('Alt+KeyL');
      assert.deepEqual(await nextPost(page, '/api/flow', sent + 1), { action: 'delete_lock', flowId, locked: false });
    });
  });
}

describe('a card click finds its item in the console', () => {
  let server;
  before(async () => {
    server = await startServer();
    await server.postJson('/api/lyrics/load', { songs: LIBRARY, append: true });
  });
  after(async () => { if (server) await server.close(); });

  test('the lyrics console clears its filters, opens the playlist and selects the item', async () => {
    const context = await server.browser();
    const page = await server.open(context, '/lyrics');
    await page.waitForFunction(CONSOLES[1].ready);
    await page.waitForSelector('section.meeting-flow-shell');
    const target = await page.evaluate(() => ({ playlistId: activePlaylistId, songId: String(songs[1].id) }));
    await server.postJson('/api/flow', { action: 'toggle_selected', flowId: 'flow1', selections: [{ scope: 'lyrics', ...target }] });
    // A second playlist becomes the active one, filtered down to nothing.
    await server.postJson('/api/lyrics/library', { action: 'create', name: '备用歌单' });
    await page.evaluate(() => refreshView());
    await page.waitForFunction((id) => activePlaylistId !== id && playlists.length === 2, target.playlistId);
    await page.fill('#songFilter', '不存在的歌');
    await page.selectOption('#playlistTypeFilter', 'sermon');
    await page.waitForSelector('.mf-card');
    await page.click('.mf-card');
    await page.waitForFunction((t) => activePlaylistId === t.playlistId && selectedSongIds.size === 1 && selectedSongIds.has(t.songId), target);
    assert.equal(await page.inputValue('#songFilter'), '');
    assert.equal(await page.inputValue('#playlistTypeFilter'), 'all');
    await page.waitForSelector(`#songs .song.selected[data-song-id="${target.songId}"]`);
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  });

  test('the scripture console selects the favourite of the passage, else opens its first verse', async () => {
    await server.postJson('/api/flow', { action: 'clear' });
    const page = await server.console(await server.browser());
    await page.waitForSelector('section.meeting-flow-shell');
    // John 3:16-17 is a favourite, Psalm 23:1 is not.
    await openChapter(page, 43, 3);
    await page.evaluate(() => addToFav(sel.verses.filter((verse) => verse.verse === 16 || verse.verse === 17).map((verse) => verse.id)));
    await openChapter(page, 43, 1);
    for (const bcv of [[[43, 3, 16], [43, 3, 17]], [[19, 23, 1]]])
      await server.postJson('/api/flow', { action: 'toggle_selected', flowId: 'flow1', selections: [{ scope: 'scripture', bcv, version: 'kjv' }] });
    await page.waitForFunction(() => document.querySelectorAll('.mf-card').length === 2 && (store.favorites || []).length === 1);
    await page.fill('#favFilter', '创世记');
    await page.click('.mf-card >> nth=0');
    await page.waitForFunction(() => selectedFavs.size === 1 && selectedFavs.has(0));
    assert.equal(await page.inputValue('#favFilter'), '');
    await page.waitForSelector('#favList .frow.sel[data-idx="0"]');
    await page.waitForTimeout(500);
    await page.click('.mf-card >> nth=1');
    await page.waitForFunction(() => selectedFavs.size === 0 && sel.book && sel.book.sn === 19 && sel.chapter === 23 &&
      document.querySelector('#versesList .vrow[data-verse="1"]'));
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('the lyrics console marks the playlist items a flow holds', () => {
  let server;
  before(async () => {
    server = await startServer();
    await server.postJson('/api/lyrics/load', { songs: LIBRARY, append: true });
  });
  after(async () => { if (server) await server.close(); });

  test('each held item shows its slot count, and a hidden bar clears the marks', async () => {
    const page = await server.open(await server.browser(), '/lyrics');
    await page.waitForFunction(CONSOLES[1].ready);
    await page.waitForSelector('section.meeting-flow-shell');
    const ids = await page.evaluate(() => ({ playlistId: activePlaylistId, songs: songs.map((song) => String(song.id)) }));
    const held = { scope: 'lyrics', playlistId: ids.playlistId, songId: ids.songs[1] };
    await server.postJson('/api/flow', { action: 'toggle_selected', flowId: 'flow1', selections: [held] });
    await server.postJson('/api/flow', { action: 'create' });
    await server.postJson('/api/flow', { action: 'toggle_selected', flowId: 'flow2', selections: [held] });
    const marks = () => page.$$eval('#songs .song', (rows) => rows.map((row) => {
      const mark = row.querySelector('.flow-membership-check');
      return [row.getAttribute('data-song-id'), mark ? mark.textContent : null];
    }));
    await waitFor(async () => JSON.stringify(await marks()) === JSON.stringify([[ids.songs[0], null], [ids.songs[1], '✓2']]),
      'the second item marked with two slots');
    // The title's colon is the language's own, as in the other texts of the page.
    for (const [language, title] of [['en', 'In rundowns: 2'], ['zh-Hant', '已加入流程：2'], ['zh-Hans', '已加入流程：2']]) {
      await page.evaluate((mode) => setLyricsUiLanguage(mode), language);
      assert.equal(await page.getAttribute('#songs .flow-membership-check', 'title'), title, language);
    }
    await page.click('#songName');
    await page.keyboard.press('Shift+KeyF');
    await waitFor(async () => (await marks()).every(([, mark]) => mark === null), 'no marks while the bar is hidden');
    await page.keyboard.press('Shift+KeyF');
    await waitFor(async () => (await marks())[1][1] === '✓2', 'the marks again once the bar is back');
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('the scripture console redraws its marks in a new language', () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { if (server) await server.close(); });

  test('the favourite star and the flow mark of a verse take the new language', async () => {
    const page = await server.console(await server.browser());
    await page.waitForSelector('section.meeting-flow-shell');
    await openChapter(page, 43, 3);
    await page.evaluate(() => addToFav([Number(document.querySelector('#versesList .vrow[data-verse="16"]').getAttribute('data-id'))]));
    await server.postJson('/api/flow', { action: 'toggle_selected', flowId: 'flow1', selections: [{ scope: 'scripture', bcv: [[43, 3, 16]], version: 'kjv' }] });
    const titles = () => page.evaluate(() => ({
      star: document.querySelector('#versesList .vrow[data-verse="16"] .star').title,
      mark: (document.querySelector('#versesList .vrow[data-verse="16"] .flow-membership-check') || {}).title || '' }));
    await waitFor(async () => { const t = await titles(); return t.star === '单节收藏' && t.mark.startsWith('已加入流程'); }, 'the Chinese titles');
    await page.evaluate(() => setControlUiLanguage('en'));
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    const english = await titles();
    assert.equal(english.star, 'Single-verse favorite');
    assert.match(english.mark, /^In rundowns:\n/);
    assert.deepEqual(page.pageErrors, []);
  });
});

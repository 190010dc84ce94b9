// The lyrics console's playlist menu against the real server, in Chromium: creating, renaming,
// duplicating, moving, locking, switching and deleting playlists, each checked on the page and
// in the library file the server saves; and the page functions the hymn editor and the item
// menus call (new-item preview, reordering, the same-name choice, the placement wait, the
// cancelled row preview).
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openLyricsConsole } from './lyrics_console_page.mjs';
import { postsTo, screenshotPath, settlesTo, takeToast, waitFor } from './real_server.mjs';

function numbered(prefix, count) { return Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`); }

const LIBRARY = [{ name: 'A', lines: numbered('A', 12) }, { name: 'B', lines: numbered('B', 4) }];

let server;
let page;

function libraryFile() {
  return join(server.home, '.local/share/Corvale Dock/instances', String(server.port), 'corvale-lyrics-library.json');
}

// The library as the server last wrote it to its file, once `check` holds for it.
async function savedLibrary(check, what) {
  return waitFor(() => {
    if (!existsSync(libraryFile())) return false;
    let saved;
    try { saved = JSON.parse(readFileSync(libraryFile(), 'utf8')); } catch { return false; }
    return check(saved) ? saved : false;
  }, `the saved library: ${what}`);
}
const savedNames = (saved) => saved.playlists.map((entry) => entry.name);
const savedActive = (saved) => saved.playlists.find((entry) => entry.id === saved.activePlaylistId);

async function menuView() {
  return page.evaluate(() => ({
    open: !$('playlistMenu').hidden,
    button: $('playlistMenuName').textContent,
    rows: Array.from(document.querySelectorAll('#playlistMenuList .playlist-menu-row')).map((row) =>
      row.querySelector('.playlist-menu-name').textContent + (row.getAttribute('aria-checked') === 'true' ? ' *' : '')),
    disabled: Array.from(document.querySelectorAll('#playlistMenuActions [data-playlist-action]'))
      .filter((entry) => entry.disabled).map((entry) => entry.getAttribute('data-playlist-action')),
    inline: $('playlistInline').hidden ? null : { prompt: $('playlistInlinePrompt').textContent, target: $('playlistInlineTarget').textContent,
      name: $('playlistInlineName').hidden ? null : $('playlistInlineName').value, confirm: $('playlistInlineConfirm').textContent },
    songs: songs.map((song) => song.name),
  }));
}

async function openMenu() {
  if (!(await menuView()).open) await page.click('#playlistMenuBtn');
  await page.waitForSelector('#playlistMenu:not([hidden])');
}

async function menuAction(action) {
  await openMenu();
  await page.click(`#playlistMenuActions [data-playlist-action="${action}"]`);
}

// Sends the inline editor and waits for the library reply.
async function submitInline(name) {
  if (name !== undefined) await page.fill('#playlistInlineName', name);
  const reply = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/lyrics/library');
  await page.press(name === undefined ? '#playlistInlineConfirm' : '#playlistInlineName', 'Enter');
  return reply;
}

async function idOfPlaylist(name) { return page.evaluate((wanted) => String(playlists.find((entry) => entry.name === wanted).id), name); }
async function idOfSong(name) { return page.evaluate((wanted) => String(songs.find((song) => song.name === wanted).id), name); }

before(async () => {
  ({ server, page } = await openLyricsConsole());
  await server.postJson('/api/lyrics/load', { songs: LIBRARY, append: false });
  await page.waitForFunction(() => songs.length === 2);
});
after(async () => { if (server) await server.close(); });

describe('lyrics console playlist menu', () => {
  test('a new playlist is made in the inline editor and becomes active; a row switches back', async () => {
    await openMenu();
    let view = await menuView();
    assert.deepEqual([view.button, view.rows], ['默认歌单', ['默认歌单 *']]);
    assert.deepEqual(view.disabled, ['up', 'down', 'delete'], 'the only playlist neither moves nor goes');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-playlist-id')), await idOfPlaylist('默认歌单'));

    await page.click('#playlistMenuActions [data-playlist-action="create"]');
    await settlesTo(async () => (await menuView()).inline, { prompt: '新建歌单', target: '', name: '', confirm: '确定' });
    assert.equal(await page.isDisabled('#playlistInlineConfirm'), true, 'no empty name is sent');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'playlistInlineName');
    await submitInline('Evening');
    assert.deepEqual(postsTo(page, '/api/lyrics/library').at(-1), { action: 'create', name: 'Evening' });
    await page.waitForFunction(() => $('playlistMenu').hidden && $('playlistMenuName').textContent === 'Evening');
    view = await menuView();
    assert.deepEqual(view.songs, [], 'the new playlist is empty and shown');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'playlistMenuBtn');
    let saved = await savedLibrary((s) => s.playlists.length === 2, 'two playlists');
    assert.deepEqual(savedNames(saved), ['默认歌单', 'Evening']);
    assert.equal(savedActive(saved).name, 'Evening');

    await openMenu();
    assert.deepEqual((await menuView()).rows, ['默认歌单', 'Evening *']);
    const home = await idOfPlaylist('默认歌单');
    await page.click(`#playlistMenuList [data-playlist-id="${home}"]`);
    await page.waitForFunction(() => songs.length === 2 && $('playlistMenuName').textContent === '默认歌单');
    assert.deepEqual(postsTo(page, '/api/lyrics/library').at(-1), { action: 'switch', playlistId: home });
    assert.equal((await menuView()).open, false);
    saved = await savedLibrary((s) => s.activePlaylistId === home, 'the first playlist active again');
    assert.deepEqual(savedActive(saved).songs.map((song) => song.name), ['A', 'B']);
  });

  test('a taken name keeps the editor and the typed name; rename and duplicate then go through', async () => {
    await menuAction('rename');
    await settlesTo(async () => (await menuView()).inline, { prompt: '重命名歌单', target: '', name: '默认歌单', confirm: '确定' });
    const reply = await submitInline('EVENING');
    assert.equal(reply.status(), 409);
    await takeToast(page, '已有同名歌单', 'the server refuses a name taken in another letter case');
    assert.equal((await menuView()).inline.name, 'EVENING');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'playlistInlineName');

    await submitInline('Morning');
    assert.deepEqual(postsTo(page, '/api/lyrics/library').at(-1), { action: 'rename', name: 'Morning' });
    await page.waitForFunction(() => $('playlistMenuName').textContent === 'Morning' && $('playlistMenu').hidden);
    await savedLibrary((s) => savedNames(s).join() === 'Morning,Evening', 'the renamed playlist');

    await menuAction('duplicate');
    await settlesTo(async () => (await menuView()).inline, { prompt: '复制歌单', target: '', name: 'Morning (2)', confirm: '确定' });
    await submitInline();
    assert.deepEqual(postsTo(page, '/api/lyrics/library').at(-1), { action: 'duplicate', name: 'Morning (2)' });
    await page.waitForFunction(() => $('playlistMenuName').textContent === 'Morning (2)' && songs.length === 2);
    const saved = await savedLibrary((s) => s.playlists.length === 3, 'the copy');
    assert.deepEqual(savedNames(saved), ['Morning', 'Evening', 'Morning (2)']);
    assert.equal(savedActive(saved).name, 'Morning (2)');
    const [original, copy] = [saved.playlists[0].songs, saved.playlists[2].songs];
    assert.deepEqual(copy.map((song) => song.name), ['A', 'B']);
    assert.notDeepEqual(copy.map((song) => song.id), original.map((song) => song.id), 'the copied items are items of their own');
  });

  test('moving up and down reorders the playlists and keeps the menu open on the entry', async () => {
    const copy = await idOfPlaylist('Morning (2)');
    await openMenu();
    assert.ok((await menuView()).disabled.includes('down'), 'the last playlist cannot go lower');
    await page.click('#playlistMenuActions [data-playlist-action="up"]');
    await page.waitForFunction(() => playlists.map((entry) => entry.name).join() === 'Morning,Morning (2),Evening');
    assert.deepEqual(postsTo(page, '/api/lyrics/library').at(-1), { action: 'move', playlistId: copy, direction: -1 });
    let view = await menuView();
    assert.deepEqual([view.open, view.rows], [true, ['Morning', 'Morning (2) *', 'Evening']]);
    // The pushed state may reorder the rows before the reply comes back and gives the entry its focus.
    await settlesTo(() => page.evaluate(() => document.activeElement.getAttribute('data-playlist-action')), 'up');
    await savedLibrary((s) => savedNames(s).join() === 'Morning,Morning (2),Evening', 'moved up');

    await page.keyboard.press('ArrowDown');
    await settlesTo(() => page.evaluate(() => document.activeElement.getAttribute('data-playlist-action')), 'down');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => playlists.map((entry) => entry.name).join() === 'Morning,Evening,Morning (2)');
    assert.deepEqual(postsTo(page, '/api/lyrics/library').at(-1), { action: 'move', playlistId: copy, direction: 1 });
    await savedLibrary((s) => savedNames(s).join() === 'Morning,Evening,Morning (2)', 'moved down again');
    assert.equal(postsTo(page, '/api/black').length, 0, 'keys in the menu fire no console shortcut');
  });

  test('locking from the menu makes the playlist read-only; the performance lock stops every entry', async () => {
    const copy = await idOfPlaylist('Morning (2)');
    await openMenu();
    await page.click('#playlistMenuActions [data-playlist-action="lock"]');
    await page.waitForFunction(() => activePlaylistReadOnly() && $('playlistLockEntryText').textContent === '解锁歌单');
    assert.deepEqual(postsTo(page, '/api/lyrics/library').at(-1), { action: 'lock', playlistId: copy, locked: true });
    await takeToast(page, '歌单已锁定', 'the lock notice');
    let view = await menuView();
    assert.deepEqual([view.open, view.button, view.rows[2]], [true, '🔒 Morning (2)', '🔒 Morning (2) *']);
    assert.deepEqual(view.disabled, ['rename', 'up', 'down', 'delete']);
    await savedLibrary((s) => savedActive(s).locked === true, 'locked');
    await page.click('#playlistMenuActions [data-playlist-action="lock"]');
    await page.waitForFunction(() => !activePlaylistReadOnly());
    await savedLibrary((s) => savedActive(s).locked === false, 'unlocked');
    // The entries stay disabled until the reply comes back, which may be after the pushed state.
    await settlesTo(async () => (await menuView()).disabled, ['down']);

    await server.postJson('/api/lyrics/performance-lock', { locked: true });
    await page.waitForFunction(() => document.querySelector('#playlistMenuActions [data-playlist-action="create"]').disabled);
    view = await menuView();
    assert.deepEqual(view.disabled, ['create', 'rename', 'duplicate', 'up', 'down', 'lock', 'delete']);
    assert.equal(await page.evaluate(() => Array.from(document.querySelectorAll('#playlistMenuList button')).every((row) => row.disabled)), true);
    assert.equal(await page.getAttribute('#playlistMenuActions [data-playlist-action="create"]', 'title'), '演出保护已开启');
    await server.postJson('/api/lyrics/performance-lock', { locked: false });
    await page.waitForFunction(() => !document.querySelector('#playlistMenuActions [data-playlist-action="create"]').disabled);
  });

  test('deleting asks first: cancel keeps the playlist, the confirmation removes it and shows the one before', async () => {
    await menuAction('delete');
    await settlesTo(async () => (await menuView()).inline, { prompt: '删除歌单', target: '《Morning (2)》', name: null, confirm: '删除' });
    assert.equal(await page.textContent('#playlistInlineNote'), '删除后无法撤销');
    const posted = postsTo(page, '/api/lyrics/library').length;
    await page.click('#playlistInlineCancel');
    let view = await settlesTo(async () => { const { open, inline, rows } = await menuView(); return { open, inline, rows: rows.length }; },
      { open: true, inline: null, rows: 3 });
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-playlist-action')), 'delete');
    assert.equal(postsTo(page, '/api/lyrics/library').length, posted, 'nothing is sent before the confirmation');

    const gone = await idOfPlaylist('Morning (2)');
    await page.click('#playlistMenuActions [data-playlist-action="delete"]');
    await submitInline();
    assert.deepEqual(postsTo(page, '/api/lyrics/library').at(-1), { action: 'delete', playlistId: gone });
    await page.waitForFunction(() => $('playlistMenuName').textContent === 'Evening' && playlists.length === 2);
    view = await menuView();
    assert.deepEqual([view.open, view.songs], [false, []]);
    const saved = await savedLibrary((s) => s.playlists.length === 2, 'the deleted playlist gone');
    assert.deepEqual([savedNames(saved), savedActive(saved).name], [['Morning', 'Evening'], 'Evening']);
  });

  test('Escape steps back from the editor to the menu and from the menu to its button; tabbing out or a click outside closes it', async () => {
    // The menu's state and where the focus is, read together until they are what a step expects.
    const menuAndFocus = async () => {
      const view = await menuView();
      const focused = await page.evaluate(() =>
        document.activeElement.getAttribute('data-playlist-action') || document.activeElement.id);
      return { open: view.open, inline: view.inline, focused };
    };
    await menuAction('rename');
    await settlesTo(menuAndFocus, { open: true, inline: { prompt: '重命名歌单', target: '', name: 'Evening', confirm: '确定' },
      focused: 'playlistInlineName' }, 'the editor holds the focus');
    await page.keyboard.press('Escape');
    await settlesTo(menuAndFocus, { open: true, inline: null, focused: 'rename' });
    await page.keyboard.press('Escape');
    await settlesTo(menuAndFocus, { open: false, inline: null, focused: 'playlistMenuBtn' });
    await openMenu();
    await page.keyboard.press('End');
    await settlesTo(menuAndFocus, { open: true, inline: null, focused: 'delete' });
    await page.keyboard.press('Tab');
    await settlesTo(menuAndFocus, { open: false, inline: null, focused: 'playlistLockBtn' }, 'the focus left the menu');
    await menuAction('create');
    await page.fill('#playlistInlineName', 'half typed');
    await page.mouse.click(700, 400);
    await settlesTo(async () => { const { open, inline } = await menuAndFocus(); return { open, inline }; },
      { open: false, inline: null });
    assert.equal(await page.evaluate(() => playlistInlineAction), '', 'the hymn search key works again');
  });

  test('a language change redraws the menu and the open editor keeps what was typed', async () => {
    await menuAction('duplicate');
    await page.fill('#playlistInlineName', 'Copy here');
    await page.evaluate(() => applyLyricsLanguageMode('en'));
    let view = await menuView();
    assert.deepEqual(view.inline, { prompt: 'Duplicate playlist', target: '', name: 'Copy here', confirm: 'OK' });
    await page.click('#playlistInlineCancel');
    await settlesTo(() => page.textContent('#playlistMenuActions [data-playlist-action="create"]'), '＋New playlist');
    assert.equal(await page.textContent('#playlistLockEntryText'), 'Lock playlist');
    await page.evaluate(() => applyLyricsLanguageMode('auto'));
    view = await menuView();
    assert.equal(await page.textContent('#playlistLockEntryText'), '锁定歌单');
    await page.keyboard.press('Escape');
  });

  test('the menu and its inline editor at 1280 × 720', async () => {
    const home = await idOfPlaylist('Morning');
    await openMenu();
    await page.click(`#playlistMenuList [data-playlist-id="${home}"]`);
    await page.waitForFunction(() => songs.length === 2);
    await openMenu();
    const shot = screenshotPath('lyrics-playlist-menu.png');
    if (shot) await page.screenshot({ path: shot });
    const box = await page.locator('#playlistMenu').boundingBox();
    assert.ok(box.y + box.height <= 720 && box.x >= 0, 'the menu stays on the screen');
    await page.click('#playlistMenuActions [data-playlist-action="delete"]');
    if (shot) await page.screenshot({ path: screenshotPath('lyrics-playlist-menu-delete.png') });
    await page.click('#playlistInlineCancel');
    await page.click('#playlistMenuActions [data-playlist-action="rename"]');
    if (shot) await page.screenshot({ path: screenshotPath('lyrics-playlist-menu-rename.png') });
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('lyrics console page functions of the playlist', () => {
  test('reorderPlaylistSong moves an item first, last, one up or one down', async () => {
    await server.postJson('/api/lyrics/load', { songs: [{ name: 'C', lines: ['c'] }, { name: 'D', lines: ['d'] }], append: true });
    await page.waitForFunction(() => songs.length === 4);
    const cases = [['D', 'first', 'D,A,B,C'], ['D', 'last', 'A,B,C,D'], ['A', 'down', 'B,A,C,D'], ['C', 'up', 'B,C,A,D'], ['B', 'up', 'B,C,A,D']];
    for (const [name, place, order] of cases) {
      const id = await idOfSong(name);
      await page.evaluate(([songId, where]) => reorderPlaylistSong(songId, where), [id, place]);
      await page.waitForFunction((wanted) => songs.map((song) => song.name).join() === wanted, order);
      const view = await (await fetch(server.origin + '/api/lyrics')).json();
      assert.equal(view.songs.map((song) => song.name).join(), order, `${name} ${place}`);
    }
  });

  test('a hymn added in the editor is prepared, selected and scrolled to while the displays keep theirs', async () => {
    await server.postJson('/api/lyrics/load', { songs: numbered('Filler', 40).map((name) => ({ name, lines: [name] })), append: true });
    await page.waitForFunction(() => songs.length === 44);
    await page.evaluate(() => { $('songs').scrollTop = 0; });
    await page.dblclick('#songs .song[data-song-index="0"]');
    await page.waitForFunction(() => lyricsProjecting && projectedLyricsId() === String(songs[0].id));
    const projected = await page.evaluate(() => projectedLyricsId());

    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await page.keyboard.press('Shift+X');
    await page.waitForFunction(() => !$('hymnEditor').hidden && hymnEditorMode === 'new');
    await page.fill('#hymnEditorName', 'Fresh');
    await page.fill('#hymnEditorText', 'new line');
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => current && current.songName === 'Fresh' && preparedSongId === String(current.songId));
    const fresh = await idOfSong('Fresh');
    assert.deepEqual(await page.evaluate(() => Array.from(selectedSongIds)), [fresh]);
    await waitFor(() => page.evaluate((id) => {
      const list = $('songs').getBoundingClientRect();
      const row = $('songs').querySelector(`.song[data-song-id="${id}"]`).getBoundingClientRect();
      return row.top >= list.top && row.bottom <= list.bottom;
    }, fresh), 'the new row is scrolled into view');
    const state = await (await fetch(server.origin + '/api/state')).json();
    assert.equal(String(state.lyrics.songId), projected, 'the displays still show the first item');
    assert.equal(await page.evaluate(() => projectedLyricsId()), projected);
  });

  test('showPlaylistTransferConflict runs the retry with the chosen policy and nothing on cancel', async () => {
    const chosen = page.evaluate(() => showPlaylistTransferConflict({ duplicateNames: ['A', 'B'] }, (policy) => 'sent ' + policy));
    await page.waitForSelector('#lyricsConflictDialog:not([hidden])');
    assert.equal(await page.textContent('#lyricsConflictNames'), '《A》《B》');
    await page.click('#lyricsConflictDialog [data-conflict-policy="skip"]');
    await settlesTo(() => chosen, 'sent skip');
    const cancelled = page.evaluate(() => {
      window.conflictRetries = 0;
      return showPlaylistTransferConflict({ duplicateNames: ['A'] }, () => { window.conflictRetries += 1; return 'sent'; });
    });
    await page.click('#lyricsConflictDialog [data-conflict-policy=""]');
    await settlesTo(() => cancelled, undefined);
    assert.equal(await page.evaluate(() => window.conflictRetries), 0);
    assert.equal(await page.isHidden('#lyricsConflictDialog'), true);
  });

  test('waitForNewItemPlacement waits for a placement store and tells whether it was kept', async () => {
    assert.equal(await page.evaluate(() => waitForNewItemPlacement()), true, 'nothing is being stored');
    let release;
    let asked = false;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/config', async (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      asked = true;
      await held;
      return route.fulfill({ status: 500, contentType: 'application/json', body: '{"ok":false,"error":"磁盘已满"}' });
    });
    await page.evaluate(() => openLyricsSettings());
    await page.selectOption('#lyricsNewItemsSelect', 'first');
    await page.evaluate(() => { window.placementSettled = null; waitForNewItemPlacement().then((kept) => { window.placementSettled = kept; }); });
    await waitFor(() => asked, 'the placement store is on its way');
    assert.equal(await page.evaluate(() => window.placementSettled), null, 'still waiting for the store');
    release();
    await page.waitForFunction(() => window.placementSettled !== null);
    assert.equal(await page.evaluate(() => window.placementSettled), false, 'the store failed');
    assert.equal(await page.inputValue('#lyricsNewItemsSelect'), 'last');
    await page.unroute('**/api/config');
    await page.selectOption('#lyricsNewItemsSelect', 'last');
    assert.equal(await page.evaluate(() => waitForNewItemPlacement()), true);
    await page.evaluate(() => closeLyricsSettings());
  });

  test('opening an item in the editor drops a row preview still on its way', async () => {
    await page.evaluate(() => { $('songs').scrollTop = 0; });
    const shown = await page.evaluate(() => current && current.songName);
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/lyrics/select', async (route) => { await held; return route.continue(); });
    const previewed = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/lyrics/select');
    await page.click('#songs .song:has(.song-name:text-is("C"))');
    await page.click('#songs .song:has(.song-name:text-is("D"))', { button: 'right' });
    await page.click('#lyrics-context-menu .ctx-item:has-text("编辑诗歌")');
    await page.waitForFunction(() => hymnEditorMode === 'playlist' && $('hymnEditorName').value === 'D');
    release();
    await previewed;
    await page.unroute('**/api/lyrics/select');
    // The reply's handlers run in the same task as the end of the write.
    await page.waitForFunction(() => lyricsWriteDepth === 0);
    assert.equal(await page.evaluate(() => current && current.songName), shown, 'the late preview of C is not shown');
    await page.evaluate(() => openHymnSearch(false, true));
    assert.deepEqual(page.pageErrors, []);
  });
});

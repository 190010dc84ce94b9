// The lyrics console's item list against the real server, in Chromium: selecting several items,
// dragging, the type filter and the sorts, renaming, removing with undo, the rest variants,
// copying to another playlist, the row menu, the card menu, hand-offs and the seams other
// units plug into.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { postsTo, settlesTo, startServer, takeToast, waitFor } from './real_server.mjs';

function numbered(prefix, count) { return Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`); }

const LIBRARY = [
  { name: 'A', lines: numbered('A', 12) },
  { name: 'Zeta', lines: numbered('Z', 4) },
  { type: 'divider', name: 'Break' },
  { name: 'Talk', lines: ['@sermon', '', 'P: first point', 'P: second point'] },
  { name: 'Beta', lines: numbered('B', 4) },
];

let server;
let page;

function postFromOutside(path, body) { return server.postJson(path, body); }

async function openConsole(path = '/lyrics') {
  const context = await server.browser({ viewport: { width: 1920, height: 1080 } });
  const opened = await server.open(context, path);
  await opened.waitForFunction(() => window.corvaleLocalReady);
  await opened.evaluate(() => window.corvaleLocalReady);
  return opened;
}

function rowOf(name) { return `#songs .song:has(.song-name:text-is("${name}"))`; }
async function shownNames() { return page.$$eval('#songs .song .song-name', (nodes) => nodes.map((node) => node.textContent)); }
async function selectedNames() {
  return page.evaluate(() => songs.filter((song) => selectedSongIds.has(String(song.id))).map((song) => song.name));
}
async function idOf(name) { return page.evaluate((wanted) => String(songs.find((song) => song.name === wanted).id), name); }
async function nthPost(path, count) {
  await waitFor(() => postsTo(page, path).length >= count, `${count} POST(s) to ${path}`);
  return postsTo(page, path)[count - 1];
}
async function menuTexts() {
  return page.$$eval('#lyrics-context-menu > .ctx-item .ctx-text', (nodes) => nodes.map((node) => node.textContent));
}
async function blur() { await page.evaluate(() => document.activeElement && document.activeElement.blur()); }
async function clearSelection() {
  await page.evaluate(() => { setSingleSongSelection(''); renderSongSelection(); });
}

before(async () => {
  server = await startServer();
  await postFromOutside('/api/lyrics/load', { songs: LIBRARY, append: true });
  page = await openConsole();
});
after(async () => { if (server) await server.close(); });

describe('lyrics console item list', () => {
  test('Ctrl+click toggles, Shift+click takes the shown range, Ctrl+A and Ctrl+Alt+A select by kind', async () => {
    await page.click(rowOf('A'));
    await page.click(rowOf('Talk'), { modifiers: ['Control'] });
    await settlesTo(selectedNames, ['A', 'Talk']);
    assert.equal(await page.textContent('#songName'), '多选');
    await page.click(rowOf('A'), { modifiers: ['Control'] });
    await settlesTo(selectedNames, ['Talk']);
    // The last Ctrl+click is the anchor, also when it took the item out.
    await page.click(rowOf('Talk'), { modifiers: ['Shift'] });
    await settlesTo(selectedNames, ['A', 'Zeta', 'Break', 'Talk'], 'the range from the anchor runs over the divider');
    await blur();
    await page.keyboard.press('Control+a');
    await settlesTo(selectedNames, ['A', 'Zeta', 'Talk', 'Beta']);
    await page.keyboard.press('Control+Alt+a');
    await settlesTo(selectedNames, ['Break']);
    assert.equal(postsTo(page, '/api/lyrics/select').filter((body) => body.project).length, 0, 'selecting projects nothing');
  });

  test('the type filter and the sort change what the list shows and are kept per console', async () => {
    await page.selectOption('#playlistTypeFilter', 'sermon');
    await settlesTo(shownNames, ['Talk']);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('corvale-playlist-type-filter-v1:/lyrics')), 'sermon');
    await page.selectOption('#playlistTypeFilter', 'all');
    const rows = [
      ['name-asc', ['A', 'Beta', 'Break', 'Talk', 'Zeta']],
      ['name-desc', ['Zeta', 'Talk', 'Break', 'Beta', 'A']],
      ['type', ['A', 'Zeta', 'Beta', 'Talk', 'Break']],
      ['manual', ['A', 'Zeta', 'Break', 'Talk', 'Beta']],
    ];
    for (const [mode, names] of rows) {
      await page.selectOption('#playlistSortMode', mode);
      await settlesTo(shownNames, names, mode);
    }
    await page.selectOption('#playlistSortMode', 'name-desc');
    await settlesTo(() => page.evaluate(() => Object.values(JSON.parse(localStorage.getItem('corvale-playlist-sorts-v2:/lyrics')))),
      ['name-desc']);
    // A sorted list is not the playlist's order, so rows cannot be moved.
    const target = await page.$(rowOf('Zeta'));
    const box = await (await page.$(rowOf('Beta'))).boundingBox();
    await page.mouse.move(box.x + 40, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 40, (await target.boundingBox()).y + 2, { steps: 5 });
    await page.mouse.up();
    await page.click(rowOf('Beta'), { button: 'right' });
    const moves = await page.$$eval('#lyrics-context-menu > .ctx-item', (nodes) => nodes
      .filter((node) => /^(移到最前|上移|下移|移到最后)$/.test(node.querySelector('.ctx-text').textContent)).map((node) => node.disabled));
    assert.deepEqual(moves, [true, true, true, true]);
    await page.keyboard.press('Escape');
    assert.equal(postsTo(page, '/api/lyrics/reorder').length, 0);
    await page.selectOption('#playlistSortMode', 'manual');
    await settlesTo(() => page.evaluate(() => localStorage.getItem('corvale-playlist-sorts-v2:/lyrics')), '{}');
  });

  test('dragging rows reorders the playlist; a selected block moves together', async () => {
    const ids = await page.evaluate(() => songs.map((song) => String(song.id)));
    const drag = async (from, to, below) => {
      const start = await (await page.$(rowOf(from))).boundingBox();
      const end = await (await page.$(rowOf(to))).boundingBox();
      const reply = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/lyrics/reorder');
      await page.mouse.move(start.x + 40, start.y + start.height / 2);
      await page.mouse.down();
      await page.mouse.move(start.x + 40, end.y + (below ? end.height - 2 : 2), { steps: 8 });
      await page.mouse.up();
      await reply;
    };
    await clearSelection();
    await drag('Beta', 'A', false);
    const first = [ids[4], ids[0], ids[1], ids[2], ids[3]];
    assert.deepEqual(await nthPost('/api/lyrics/reorder', 1), { songIds: first });
    await page.waitForFunction((order) => songs.map((song) => String(song.id)).join() === order, first.join());
    assert.equal(postsTo(page, '/api/lyrics/select').filter((body) => body.project).length, 0, 'the drag is not a click');

    await page.waitForFunction(() => Date.now() >= ignoreSongClickUntil);
    await page.click(rowOf('Beta'));
    await page.click(rowOf('A'), { modifiers: ['Control'] });
    await settlesTo(selectedNames, ['Beta', 'A']);
    await drag('A', 'Talk', true);
    const second = [ids[1], ids[2], ids[3], ids[4], ids[0]];
    assert.deepEqual(await nthPost('/api/lyrics/reorder', 2), { songIds: second });
    await page.waitForFunction((order) => songs.map((song) => String(song.id)).join() === order, second.join());
    await postFromOutside('/api/lyrics/reorder', { songIds: ids });
    await page.waitForFunction((order) => songs.map((song) => String(song.id)).join() === order, ids.join());
  });

  test('F2 renames the single selected item in its row; Escape keeps the name; without a selection it asks for one', async () => {
    await clearSelection();
    await blur();
    await page.keyboard.press('F2');
    await takeToast(page, '请先选择一个歌单项目', 'the missing selection');
    await page.click(rowOf('Zeta'));
    await page.keyboard.press('F2');
    await page.waitForSelector('#songs .song-rename');
    assert.equal(await page.inputValue('#songs .song-rename'), 'Zeta');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#songs .song-rename', { state: 'detached' });
    assert.equal(postsTo(page, '/api/lyrics/rename').length, 0);

    // Read before the rename: once it is answered the list no longer has a "Zeta".
    const zeta = await idOf('Zeta');
    await page.keyboard.press('F2');
    await page.fill('#songs .song-rename', '  Omega  ');
    await page.keyboard.press('Enter');
    assert.deepEqual(await nthPost('/api/lyrics/rename', 1), { songId: zeta, name: 'Omega' });
    await page.waitForSelector(rowOf('Omega'));
    // The menu's entry opens the same field.
    await page.click(rowOf('Omega'), { button: 'right' });
    await page.click('#lyrics-context-menu .ctx-item:has-text("重命名诗歌")');
    await page.fill('#songs .song-rename', 'Zeta');
    await page.keyboard.press('Enter');
    await page.waitForSelector(rowOf('Zeta'));
  });

  test('Delete removes the selection with an undo toast; its undo brings the items back', async () => {
    const beta = await idOf('Beta');
    await page.click(rowOf('Beta'));
    await page.keyboard.press('Delete');
    assert.deepEqual(await nthPost('/api/lyrics/remove', 1), { songIds: [beta] });
    await page.waitForFunction(() => !songs.some((song) => song.name === 'Beta'));
    await page.waitForSelector('#lyricsRemovalToast:not([hidden])');
    assert.equal(await page.textContent('#lyricsRemovalText'), '已删除《Beta》');
    const reply = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/lyrics/undo');
    await page.click('#lyricsRemovalUndo');
    await reply;
    assert.match(String((await nthPost('/api/lyrics/undo', 1)).undoToken), /^[0-9a-f]{32}$/);
    await page.waitForFunction(() => songs.some((song) => song.name === 'Beta'));
    assert.equal(await page.isHidden('#lyricsRemovalToast'), true);

    // Under the performance lock nothing is sent.
    await postFromOutside('/api/lyrics/performance-lock', { locked: true });
    await page.waitForFunction(() => performanceLocked);
    await page.click(rowOf('Beta'));
    await page.keyboard.press('Delete');
    await takeToast(page, '演出保护已开启', 'the refusal under the performance lock');
    assert.equal(postsTo(page, '/api/lyrics/remove').length, 1);
    await postFromOutside('/api/lyrics/performance-lock', { locked: false });
    await page.waitForFunction(() => !performanceLocked);
  });

  test('Shift+click on lock acts on every other item', async () => {
    const others = await page.evaluate(() => songs.filter((song) => song.name !== 'Talk').map((song) => String(song.id)));
    await page.click(rowOf('Talk'), { button: 'right' });
    await settlesTo(() => page.getAttribute('#lyrics-context-menu .ctx-item:has-text("锁定讲章")', 'title'), 'Shift+点击：操作其余项目');
    const reply = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/lyrics/lock');
    await page.click('#lyrics-context-menu .ctx-item:has-text("锁定讲章")', { modifiers: ['Shift'] });
    await reply;
    assert.deepEqual(postsTo(page, '/api/lyrics/lock').at(-1), { songIds: others, locked: true });
    await page.waitForFunction(() => songs.filter((song) => song.locked).map((song) => song.name).join() === 'A,Zeta,Break,Beta');
    await postFromOutside('/api/lyrics/lock', { songIds: others, locked: false });
    await page.waitForFunction(() => !songs.some((song) => song.locked));
  });

  test('copying to another playlist asks about a same-named item and sends the choice', async () => {
    const home = await page.evaluate(() => activePlaylistId);
    await postFromOutside('/api/lyrics/library', { action: 'create', name: 'Evening' });
    const target = (await (await fetch(server.origin + '/api/lyrics')).json()).activePlaylistId;
    await postFromOutside('/api/lyrics/library', { action: 'switch', playlistId: home });
    await page.waitForFunction((id) => playlists.length === 2 && activePlaylistId === id && songs.length === 5, home);
    const copy = async () => {
      await page.click(rowOf('A'), { button: 'right' });
      await page.hover('#lyrics-context-menu .ctx-item:has-text("复制到…")');
      const reply = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/lyrics/transfer');
      await page.click(`body > .lyrics-ctx-submenu .ctx-item[data-playlist-id="${target}"]`);
      await reply;
    };
    const id = await idOf('A');
    await copy();
    assert.deepEqual(await nthPost('/api/lyrics/transfer', 1), { songIds: [id], targetPlaylistId: target, action: 'copy' });
    await takeToast(page, '已复制 1 个项目到《Evening》', 'the copy notice');
    await copy();
    await page.waitForSelector('#lyricsConflictDialog:not([hidden])');
    assert.equal(await page.textContent('#lyricsConflictNames'), '《A》');
    await page.click('#lyricsConflictDialog [data-conflict-policy="rename"]');
    assert.deepEqual(await nthPost('/api/lyrics/transfer', 3),
      { songIds: [id], targetPlaylistId: target, action: 'copy', conflictPolicy: 'rename' });
    await takeToast(page, '已复制 1 个项目到《Evening》', 'the second copy');
    const view = await (await fetch(server.origin + '/api/lyrics')).json();
    assert.equal(view.playlists.find((entry) => entry.id === target).songCount, 2, 'the kept copy and the renamed one');
  });

  test('the filter also finds items of the other playlists; opening one switches to its playlist', async () => {
    const home = await page.evaluate(() => activePlaylistId);
    const evening = await page.evaluate(() => String(playlists.find((entry) => entry.name === 'Evening').id));
    const searched = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/lyrics/playlist-search');
    await page.fill('#songFilter', 'a');
    assert.equal(new URL((await searched).url()).searchParams.get('q'), 'a');
    await page.waitForSelector('#playlistSearchResults .search-result');
    const results = await page.$$eval('#playlistSearchResults .search-result', (rows) => rows.map((row) => [
      row.querySelector('.song-name').textContent, row.querySelector('.song-playlist').textContent]));
    assert.deepEqual(results, [['A', 'Evening'], ['A (2)', 'Evening']], 'only matches of the other playlists');
    assert.deepEqual(await shownNames(), ['A', 'Zeta', 'Break', 'Talk', 'Beta'], 'every name here holds an a');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('corvale-playlist-search-v1:/lyrics')).history), ['a']);

    await page.click('#playlistSearchResults .search-result:has-text("A (2)")');
    await page.waitForFunction((id) => activePlaylistId === id && current && current.songName === 'A (2)', evening);
    assert.deepEqual(postsTo(page, '/api/lyrics/library').at(-1), { action: 'switch', playlistId: evening });
    assert.equal(await page.inputValue('#songFilter'), '');
    assert.deepEqual(await selectedNames(), ['A (2)']);

    // The right click opens the item's own menu once its playlist is shown.
    await postFromOutside('/api/lyrics/library', { action: 'switch', playlistId: home });
    await page.waitForFunction((id) => activePlaylistId === id && songs.length === 5, home);
    await page.fill('#songFilter', 'a');
    await page.waitForSelector('#playlistSearchResults .search-result');
    await page.click('#playlistSearchResults .search-result:has-text("A (2)")', { button: 'right' });
    await page.waitForFunction(() => !document.getElementById('lyrics-context-menu').hidden);
    assert.equal(await page.evaluate(() => activePlaylistId), evening);
    assert.equal(await page.evaluate(() => songs.find((song) => String(song.id) === lyricsContextSongId).name), 'A (2)');
    await page.keyboard.press('Escape');
    await page.fill('#songFilter', '');
    await postFromOutside('/api/lyrics/library', { action: 'switch', playlistId: home });
    await page.waitForFunction((id) => activePlaylistId === id && songs.length === 5, home);
    await page.waitForSelector('#playlistSearchResults', { state: 'hidden' });
  });

  test('the row menu opens under its button, Escape closes it and gives the focus back', async () => {
    await page.hover(rowOf('Talk'));
    await page.click(`${rowOf('Talk')} .song-menu-btn`);
    await page.waitForSelector('#lyrics-context-menu:not([hidden])');
    assert.ok((await menuTexts()).includes('删除讲章'));
    assert.equal(await page.evaluate(() => document.getElementById('lyrics-context-menu').contains(document.activeElement)), true);
    await page.keyboard.press('Escape');
    await settlesTo(() => page.isHidden('#lyrics-context-menu'), true);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('song-menu-btn') &&
      document.activeElement.closest('.song').querySelector('.song-name').textContent), 'Talk');
    assert.equal(postsTo(page, '/api/black').filter((body) => body && body.on).length, 0, 'that Escape did not black out');
  });

  test('a page card has its own menu: project that page, copy its text', async () => {
    await page.dblclick(rowOf('A'));
    await page.waitForFunction(() => current && current.songName === 'A' && document.querySelectorAll('#pages .page-card').length === 3);
    await page.click('#pages .page-card[data-page-index="1"]', { button: 'right' });
    await settlesTo(menuTexts, ['投屏此页', '复制本页文字', '编辑此卡']);
    await page.click('#lyrics-context-menu .ctx-item:has-text("复制本页文字")');
    await takeToast(page, '复制成功', 'the copy notice');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'A 5\nA 6\nA 7\nA 8');
    await page.click('#pages .page-card[data-page-index="2"]', { button: 'right' });
    const count = postsTo(page, '/api/lyrics/select').length;
    await page.click('#lyrics-context-menu .ctx-item:has-text("投屏此页")');
    const body = await nthPost('/api/lyrics/select', count + 1);
    assert.deepEqual({ songIndex: body.songIndex, pageIndex: body.pageIndex, project: body.project }, { songIndex: 0, pageIndex: 2, project: true });
  });

  test('the pre-service check names what is not ready', async () => {
    await page.click('#workspaceHead', { button: 'right' });
    await page.click('#lyrics-context-menu .ctx-item:has-text("演前检查")');
    await takeToast(page, '演出保护未开启', 'the check without the performance lock');
    await postFromOutside('/api/lyrics/performance-lock', { locked: true });
    await page.waitForFunction(() => performanceLocked);
    assert.deepEqual(await page.evaluate(() => preServiceFindings()), []);
    await postFromOutside('/api/lyrics/performance-lock', { locked: false });
    await page.waitForFunction(() => !performanceLocked);
  });

  test('keys and menu places hand over to the units mounted in the console', async () => {
    await page.evaluate(() => {
      window.unitCalls = [];
      hymnsAvailable = true;
      window.realLyricsImports = window.CorvaleLyricsImports;
      window.realHymnEditor = window.CorvaleHymnEditor;
      window.CorvaleHymnEditor = { isOpen: () => false, isEditing: () => false, handleKey() {},
        toggleSearch: (options) => window.unitCalls.push(['search', options.clearQuery]), newItem: (kind) => window.unitCalls.push(['new', kind]) };
      window.CorvaleLyricsImports = { ...window.realLyricsImports, isEnabled: (kind) => kind !== 'text',
        open: (kind) => window.unitCalls.push(['import', kind]) };
      window.registerLyricsContextEntries('page-new', (menu, helpers) => helpers.entry(menu, '+', '单元条目', () => window.unitCalls.push(['menu'])));
    });
    await blur();
    for (const key of ['Tab', 'Shift+X', 'Shift+C', 'Shift+I', 'Shift+Q', 'Shift+W']) await page.keyboard.press(key);
    await page.click('#workspaceHead', { button: 'right' });
    await settlesTo(async () => (await menuTexts()).includes('单元条目'), true);
    await page.click('#lyrics-context-menu .ctx-item:has-text("单元条目")');
    await settlesTo(() => page.evaluate(() => window.unitCalls),
      [['search', true], ['new', 'hymn'], ['new', 'sermon'], ['import', 'playlist'], ['import', 'gallery'], ['menu']]);
    await page.evaluate(() => {
      window.CorvaleLyricsImports = window.realLyricsImports;
      window.CorvaleHymnEditor = window.realHymnEditor;
    });
  });

  test('Escape during an image read asks it to stop; other keys wait for the import', async () => {
    await page.evaluate(() => { mediaImageImportBusy = true; beginLyricsImportLock('正在读取图片（1/3），按 Esc 停止…'); });
    assert.equal(await page.isEnabled('#lyricsImportCancel'), true);
    const selects = postsTo(page, '/api/lyrics/nav').length;
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Escape');
    await settlesTo(() => page.textContent('#lyricsImportStatus'), '正在停止读取图片…');
    assert.equal(await page.evaluate(() => mediaImageImportCancelRequested), true);
    assert.equal(await page.isEnabled('#lyricsImportCancel'), false);
    await page.keyboard.press('Escape');
    await settlesTo(() => page.textContent('#lyricsImportStatus'), '正在完成当前导入，请稍候…');
    assert.equal(postsTo(page, '/api/lyrics/nav').length, selects);
    await page.evaluate(() => { mediaImageImportBusy = false; mediaImageImportCancelRequested = false; finishLyricsImportLock(); });
  });

  test('the drawer hands over to the scripture settings, and a hand-off from there opens the drawer', async () => {
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('#lyricsDrawer.on');
    // A blank page stands in for the scripture console, which would take the hand-off itself.
    await page.route('**/control', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!DOCTYPE html><title>x</title>' }));
    const navigated = page.waitForURL((url) => url.pathname === '/control');
    await page.click('#lyricsScriptureSettingsTab');
    await navigated;
    await page.unroute('**/control');
    assert.deepEqual(postsTo(page, '/api/black').at(-1), { on: true });
    assert.equal(await page.evaluate(() => sessionStorage.getItem('corvale-settings-page')), 'scripture');

    await page.evaluate(() => sessionStorage.setItem('corvale-settings-page', 'lyrics'));
    await page.goto(server.origin + '/lyrics');
    await page.waitForFunction(() => window.corvaleLocalReady);
    await page.evaluate(() => window.corvaleLocalReady);
    await page.waitForSelector('#lyricsDrawer.on');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('corvale-settings-page')), null);
    assert.equal(page.pageErrors.length, 0, page.pageErrors.join('\n'));
  });
});

// The scripture console's favourites column against the real server, in Chromium (zh-CN): the
// G key on selected and on clicked favourites, locks, removal of a selection by selection keys, dragging,
// renaming a divider, copying and the filter. The favourites are made by another client, as
// when a second console adds them, so the column also shows that it follows the store.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { postsTo, settlesTo, startServer, takeToast, waitFor } from './real_server.mjs';
import { openChapter } from './scripture_pages.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) await server.close(); });

async function storeView() { return (await fetch(`${server.origin}/api/store?v=kjv`)).json(); }
async function serverFlow() { return (await fetch(`${server.origin}/api/flow`)).json(); }

function rowOf(page, ref) {
  return page.locator('#favList .frow').filter({ has: page.locator('.fr', { hasText: new RegExp(`^${ref.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) });
}
async function shownRefs(page) {
  return page.$$eval('#favList .frow', (rows) => rows.map((row) => (row.classList.contains('div-line')
    ? '—' + row.textContent : row.querySelector('.fr').textContent)));
}
async function menuLabels(page) {
  await page.waitForSelector('#ctxMenu.on');
  return page.$$eval('#ctxMenu > .mi .lbl', (nodes) => nodes.map((node) => node.textContent));
}
async function chooseMenuItem(page, label) {
  await page.locator('#ctxMenu > .mi', { has: page.locator('.lbl', { hasText: label }) }).first().click();
}
// The stream may show a change before the page's own write has its answer, and until then the
// column refuses the next edit: a test acts again only once the page's writes have ended.
async function favoriteWritesEnded(page) {
  await page.waitForFunction(() => !favoriteMutationBusy);
}
async function lastFavPost(page, count) {
  await waitFor(() => postsTo(page, '/api/fav').length >= count, `${count} favourites POST(s)`);
  await favoriteWritesEnded(page);
  return postsTo(page, '/api/fav')[count - 1];
}
async function clearSelection(page) {
  await page.evaluate(() => { selectedFavs = new Set(); syncFavoriteSelectionRows(); });
}

describe('favourites column of the scripture console', () => {
  let page;
  let ids;
  before(async () => {
    const verses = await (await fetch(`${server.origin}/api/verses?book=43&chapter=3&v=kjv`)).json();
    ids = Object.fromEntries(verses.map((verse) => [verse.verse, verse.id]));
    // Another client fills the list first: three passages and a divider between them.
    for (const body of [{ action: 'add', ids: [ids[16]] }, { action: 'add', ids: [ids[17], ids[18]] }, { action: 'add_divider' },
      { action: 'add', ids: [ids[1]] }]) await server.postJson('/api/fav', { ...body, v: 'kjv' });
    const context = await server.browser();
    page = await server.console(context);
    await openChapter(page, 43, 3);
    await page.waitForFunction(() => document.querySelectorAll('#favList .frow').length === 4);
    assert.deepEqual(await shownRefs(page), ['John 3:16', 'John 3:17-18', '—*******', 'John 3:1']);
  });

  test('G adds the selected favourites to the active slot, and again takes them out', async () => {
    await rowOf(page, 'John 3:17-18').click({ modifiers: ['Control'] });
    const before = postsTo(page, '/api/flow').length;
    await page.keyboard.press('g');
    await takeToast(page, '已加入流程', 'the add notice');
    const sent = postsTo(page, '/api/flow')[before];
    assert.deepEqual(sent.selections, [{ scope: 'scripture', bcv: [[43, 3, 17], [43, 3, 18]], title: 'John 3:17-18', version: 'kjv' }]);
    const flow = await waitFor(async () => { const view = await serverFlow(); return view.items.length === 1 ? view : null; }, 'the entry');
    assert.deepEqual(flow.items[0].bcv, [[43, 3, 17], [43, 3, 18]]);
    await page.waitForSelector('.mf-card');
    // The favourite row shows that the passage is in one slot.
    await page.waitForFunction(() => /1$/.test((document.querySelector('#favList .frow[data-idx="1"] .flow-membership-check') || {}).textContent || ''));
    await page.keyboard.press('g');
    await takeToast(page, '已移出流程', 'the remove notice');
    await waitFor(async () => (await serverFlow()).items.length === 0, 'the slot is empty again');
    await clearSelection(page);

    // The row menu offers the slot with "＋", and a second time with "✓".
    const slotItem = () => page.locator('#ctxMenu > .mi').nth(1);
    await rowOf(page, 'John 3:1').click({ button: 'right' });
    await page.waitForSelector('#ctxMenu.on');
    assert.equal(await slotItem().locator('.ico').textContent(), '＋');
    await slotItem().click();
    await takeToast(page, '已加入流程', 'the menu add notice');
    const added = await waitFor(async () => { const view = await serverFlow(); return view.items.length === 1 ? view : null; }, 'the menu entry');
    assert.deepEqual(added.items[0].bcv, [[43, 3, 1]]);
    await page.waitForSelector('#favList .frow[data-idx="3"] .flow-membership-check');
    await rowOf(page, 'John 3:1').click({ button: 'right' });
    await page.waitForSelector('#ctxMenu.on');
    assert.equal(await slotItem().locator('.ico').textContent(), '✓');
    await slotItem().click();
    await takeToast(page, '已移出流程', 'the menu remove notice');
    await waitFor(async () => (await serverFlow()).items.length === 0, 'the slot is empty once more');
    await clearSelection(page);
  });

  // A plain click projects the row and selects nothing: G takes the row it put on air.
  test('G right after a plain click adds the clicked favourite, and again takes it out', async () => {
    await rowOf(page, 'John 3:17-18').click();
    await page.waitForSelector('#favList .frow.live[data-idx="1"]');
    assert.equal(await page.locator('#favList .frow.sel').count(), 0, 'the click selects nothing');
    const before = postsTo(page, '/api/flow').length;
    await page.keyboard.press('g');
    await takeToast(page, '已加入流程', 'the add notice');
    assert.deepEqual(postsTo(page, '/api/flow')[before].selections,
      [{ scope: 'scripture', bcv: [[43, 3, 17], [43, 3, 18]], title: 'John 3:17-18', version: 'kjv' }]);
    const flow = await waitFor(async () => { const view = await serverFlow(); return view.items.length === 1 ? view : null; }, 'the entry');
    assert.deepEqual(flow.items[0].bcv, [[43, 3, 17], [43, 3, 18]]);
    await page.waitForSelector('#favList .frow[data-idx="1"] .flow-membership-check');
    await page.keyboard.press('g');
    await takeToast(page, '已移出流程', 'the remove notice');
    await waitFor(async () => (await serverFlow()).items.length === 0, 'the slot is empty again');
    // The next tests start with nothing on air.
    await server.postJson('/api/clear', {});
    await page.waitForFunction(() => !document.querySelector('#favList .frow.live'));
  });

  test('the row menu locks a favourite by its key; a locked row is not removed, and unlocks again', async () => {
    await rowOf(page, 'John 3:16').click({ button: 'right' });
    const labels = await menuLabels(page);
    // The slots of the flow bar are offered too, under the bar's own labels.
    const slots = await page.evaluate(() => getMeetingFlowTargets({ scope: 'scripture', bcv: [[43, 3, 16]], version: 'kjv' })
      .map((target) => target.label));
    assert.deepEqual(slots, ['流程：A', '流程：B', '流程：C']);
    assert.deepEqual(labels, ['锁定此条', ...slots, '置顶', '置底', '上移', '下移', '插入分割线', '复制内容', '复制简称', '取消收藏']);
    assert.deepEqual(await page.$$eval('#ctxMenu > .mi .key', (nodes) => nodes.map((n) => n.textContent)), ['Shift+D', 'Del / ⌫']);
    // The first row cannot move further up.
    assert.deepEqual(await page.$$eval('#ctxMenu > .mi.disabled .lbl', (nodes) => nodes.map((n) => n.textContent)), ['置顶', '上移']);
    const count = postsTo(page, '/api/fav').length;
    await chooseMenuItem(page, '锁定此条');
    assert.deepEqual(await lastFavPost(page, count + 1), { action: 'toggle_lock', selectionKeys: ['verse:43,3,16'], locked: true, v: 'kjv' });
    await waitFor(async () => (await storeView()).favorites[0]._locked === true, 'the server holds the lock');
    await page.waitForSelector('#favList .frow.locked[data-idx="0"]');
    // The console's tooltip layer keeps the row's title.
    assert.equal(await page.$eval('#favList .frow[data-idx="0"]', (row) => window.corvaleTooltipText(row)), '已锁定');

    // Delete on the selected locked row only says so.
    await rowOf(page, 'John 3:16').click({ modifiers: ['Control'] });
    await page.keyboard.press('Delete');
    await takeToast(page, '选中收藏均已锁定，请先解锁', 'the locked notice');
    await rowOf(page, 'John 3:16').click({ button: 'right' });
    assert.equal((await menuLabels(page))[0], '解除锁定');
    assert.ok((await menuLabels(page)).includes('已锁定，不能移除'));
    await page.keyboard.press('Escape');
    assert.equal(postsTo(page, '/api/fav').length, count + 1, 'nothing was sent for the locked row');
    await clearSelection(page);
  });

  test('removing a selection sends its selection keys and keeps the locked rows', async () => {
    for (const ref of ['John 3:16', 'John 3:1']) await rowOf(page, ref).click({ modifiers: ['Control'] });
    const count = postsTo(page, '/api/fav').length;
    await page.keyboard.press('Delete');
    await settlesTo(() => lastFavPost(page, count + 1), { action: 'remove', selectionKeys: ['verse:43,3,16', 'verse:43,3,1'], v: 'kjv' });
    await takeToast(page, '已删除选中项目；锁定项目已保留', 'the kept-locked notice');
    await page.waitForFunction(() => document.querySelectorAll('#favList .frow').length === 3);
    assert.deepEqual(await shownRefs(page), ['John 3:16', 'John 3:17-18', '—*******']);
    assert.deepEqual((await storeView()).favorites.map((row) => row.ref || row.name), ['John 3:16', 'John 3:17-18', '*******']);
    // The lock is taken off through the menu again, which the next tests rely on.
    await rowOf(page, 'John 3:16').click({ button: 'right' });
    await chooseMenuItem(page, '解除锁定');
    await page.waitForFunction(() => !document.querySelector('#favList .frow.locked'));
    await favoriteWritesEnded(page);
    await clearSelection(page);
  });

  test('a row dragged onto another takes its place', async () => {
    await server.postJson('/api/fav', { action: 'add', ids: [ids[3]], v: 'kjv' });
    await page.waitForFunction(() => document.querySelectorAll('#favList .frow').length === 4);
    const count = postsTo(page, '/api/fav').length;
    await rowOf(page, 'John 3:3').dragTo(rowOf(page, 'John 3:16'));
    assert.deepEqual(await lastFavPost(page, count + 1), { action: 'reorder', from: 3, to: 0, v: 'kjv' });
    await page.waitForFunction(() => document.querySelector('#favList .frow .fr').textContent === 'John 3:3');
    assert.deepEqual(await shownRefs(page), ['John 3:3', 'John 3:16', 'John 3:17-18', '—*******']);
    assert.deepEqual((await storeView()).favorites.map((row) => row.ref || row.name), ['John 3:3', 'John 3:16', 'John 3:17-18', '*******']);
  });

  test('a divider is renamed in its row; Escape keeps the old name', async () => {
    const divider = page.locator('#favList .frow.div-line');
    await divider.click({ button: 'right' });
    const labels = await menuLabels(page);
    assert.ok(labels.includes('重命名分割线'), labels.join());
    assert.ok(!labels.includes('复制内容'), 'dividers have no copy items');
    await chooseMenuItem(page, '重命名分割线');
    await page.waitForSelector('#favList .div-rename');
    await page.keyboard.type('Sermon');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#favList .div-rename'));
    assert.equal(await divider.textContent(), '*******');
    const count = postsTo(page, '/api/fav').length;
    await divider.dblclick();
    await page.fill('#favList .div-rename', '  Sermon --- notes ');
    await page.keyboard.press('Enter');
    const sent = await lastFavPost(page, count + 1);
    assert.equal(sent.action, 'rename_divider');
    assert.equal(sent.name, 'Sermon --- notes');
    assert.equal(sent.id, (await storeView()).favorites[3].id);
    // The server keeps one hyphen for three.
    await page.waitForFunction(() => document.querySelector('#favList .frow.div-line').textContent === 'Sermon - notes');
  });

  test('copying gives references and texts, or the short references', async () => {
    const books = await (await fetch(`${server.origin}/api/books?v=kjv`)).json();
    const john = books.find((book) => book.sn === 43);
    const view = await storeView();
    const text = (ref) => view.favorites.find((row) => row.ref === ref).text;
    await rowOf(page, 'John 3:16').click({ modifiers: ['Control'] });
    await rowOf(page, 'John 3:17-18').click({ modifiers: ['Control'] });
    const cases = [
      ['复制内容', `John 3:16\n${text('John 3:16')}\n\nJohn 3:17-18\n${text('John 3:17-18')}`],
      ['复制简称', `${john.short} 3:16\n${john.short} 3:17-18`],
    ];
    for (const [label, expected] of cases) {
      await rowOf(page, 'John 3:17-18').click({ button: 'right' });
      await chooseMenuItem(page, label);
      await takeToast(page, '复制成功', `the ${label} notice`);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected, label);
    }
    await clearSelection(page);
  });

  test('the filter shows matching passages, counts them in the title, and PageDown steps through them', async () => {
    await page.click('#favFilter');
    await page.keyboard.type('WORLD');
    await page.waitForFunction(() => document.getElementById('favTitle').textContent === '★ 收藏夹 (3，显示 2)');
    assert.equal(await page.evaluate(() => favFilterText()), 'WORLD');
    assert.deepEqual(await shownRefs(page), ['John 3:16', 'John 3:17-18', '—Sermon - notes']);
    const shows = postsTo(page, '/api/show').length;
    await page.keyboard.press('PageDown');
    await waitFor(() => postsTo(page, '/api/show').length > shows, 'the step');
    assert.deepEqual(postsTo(page, '/api/show')[shows], { ids: [ids[16]], source: 'favorite', v: 'kjv' });
    await page.fill('#favFilter', '');
    await page.waitForFunction(() => document.getElementById('favTitle').textContent === '★ 收藏夹 (3)');
    assert.deepEqual(page.pageErrors, []);
  });

  test('the lyrics console\'s favourites sidebar filters by the same rule and hides dividers meanwhile', async () => {
    const lyrics = await server.open(page.context(), '/lyrics');
    await lyrics.waitForFunction(() => window.corvaleLocalReady);
    await lyrics.evaluate(() => window.corvaleLocalReady);
    await lyrics.click('body');
    await lyrics.keyboard.press('h');
    await lyrics.waitForFunction(() => window.scriptureFavoritesSidebar.isOpen());
    const refs = () => lyrics.$$eval('#favoritesList .fav-row', (rows) => rows.map((row) => {
      const ref = row.querySelector('.fav-ref');
      return ref ? ref.textContent : '—' + row.textContent;
    }));
    const count = (await storeView()).favorites.length;
    await lyrics.waitForFunction((n) => document.querySelectorAll('#favoritesList .fav-row').length === n, count);
    assert.ok((await refs()).some((ref) => ref.startsWith('—')), 'the divider is listed');
    await lyrics.fill('#favoritesFilter', 'WORLD');
    await lyrics.waitForFunction(() => document.querySelectorAll('#favoritesList .fav-row').length === 2);
    assert.deepEqual(await refs(), ['John 3:16', 'John 3:17-18']);
    assert.deepEqual(lyrics.pageErrors, []);
    await lyrics.close();
  });

  test('changes made elsewhere while the column reloads are caught up with once the reload ends', async () => {
    // The column's next reload gets the store as it was then, but its answer is held back
    // until another change has been made.
    const held = [];
    await page.route('**/api/store?*', async (route) => {
      if (held.length) return route.continue();
      held.push({ route, response: await route.fetch() });
    });
    await server.postJson('/api/fav', { action: 'add', ids: [ids[5]], v: 'kjv' });
    await waitFor(() => held.length === 1, 'the reload started by the stream');
    const { revision } = await server.postJson('/api/fav', { action: 'add', ids: [ids[6]], v: 'kjv' });
    await page.waitForFunction((rev) => liveState.storeRev === rev, revision);
    await held[0].route.fulfill({ response: held[0].response });
    await page.waitForFunction(() => document.querySelector('#favList').textContent.includes('John 3:6'));
    assert.ok((await shownRefs(page)).includes('John 3:5'));
    await page.unroute('**/api/store?*');
  });
});

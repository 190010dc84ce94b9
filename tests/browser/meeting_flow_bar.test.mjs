// The meeting-flow bar of the scripture console against the real server, in Chromium (zh-CN):
// cards from the verse selection, dragging, stepping, a second console following, the notice
// and memo dialogs, the undo dispatcher, the membership marks, the catalog and the cases where
// the server restarts, the page clock is wrong or the page is left with the memo open.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { postsTo, screenshotPath, settlesTo, startServer, takeToast, toastsShown, waitFor } from './real_server.mjs';
import { pressOnBar, settle } from './meeting_flow_shortcuts.mjs';
import { openChapter } from './scripture_pages.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) await server.close(); });

// Projects verses from..to of the open chapter with a click and a Shift-click.
async function projectVerses(page, from, to) {
  const row = async (n) => {
    await page.locator(`#versesList .vrow[data-verse="${n}"]`).scrollIntoViewIfNeeded();
    const box = await page.locator(`#versesList .vrow[data-verse="${n}"] .vt`).boundingBox();
    return { x: box.x + Math.min(40, box.width / 2), y: box.y + box.height / 2 };
  };
  const first = await row(from);
  await page.mouse.click(first.x, first.y);
  if (to !== from) {
    const last = await row(to);
    await page.keyboard.down('Shift');
    await page.mouse.click(last.x, last.y);
    await page.keyboard.up('Shift');
  }
  const wanted = await page.evaluate(([a, b]) => [...document.querySelectorAll('#versesList .vrow')]
    .filter((row) => Number(row.dataset.verse) >= a && Number(row.dataset.verse) <= b).map((row) => Number(row.dataset.id)), [from, to]);
  await page.waitForFunction((ids) => liveIds.join() === ids.join(), wanted);
  return wanted;
}

async function flowPosts(page) { return postsTo(page, '/api/flow'); }
async function lastFlowPost(page, count) {
  await waitFor(async () => (await flowPosts(page)).length >= count, `${count} flow POST(s)`);
  return (await flowPosts(page))[count - 1];
}
function barState(page) {
  return page.evaluate(() => ({
    cards: [...document.querySelectorAll('.mf-card')].map((card) => ({
      number: card.querySelector('.mf-num').textContent, title: card.querySelector('.mf-card-title').textContent,
      meta: card.querySelector('.mf-card-meta').textContent, active: card.classList.contains('active'),
      missing: card.classList.contains('missing') })),
    count: document.querySelector('.mf-count').textContent,
    empty: (document.querySelector('.mf-empty') || {}).textContent || '',
  }));
}
async function serverFlow() { return (await fetch(server.origin + '/api/flow')).json(); }
async function waitCards(page, count) { await page.waitForFunction((n) => document.querySelectorAll('.mf-card').length === n, count); }

// The bar's requests remembered with their revision header.
function recordFlowHeaders(page) {
  const sent = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === '/api/flow')
      sent.push({ body: JSON.parse(request.postData()), revision: request.headers()['x-corvale-flow-revision'] });
  });
  return sent;
}

// The console's tooltip layer holds a hovered element's title while it shows it.
function titleOf(page, selector) {
  return page.$eval(selector, (node) => window.corvaleTooltipText(node));
}

// The page at both window sizes, for people to look at; nothing without a screenshot folder.
async function screenshots(page, name) {
  if (!screenshotPath(name)) return;
  for (const size of [{ width: 1280, height: 720 }, { width: 1920, height: 1080 }]) {
    await page.setViewportSize(size);
    await page.screenshot({ path: screenshotPath(`${name}-${size.width}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 720 });
}


describe('meeting-flow bar in the scripture console', () => {
  let context;
  let page;
  let headers;
  before(async () => {
    context = await server.browser();
    page = await server.console(context, { init: () => {
      window.__marks = [];
      // Wraps the console's mark drawing once it is defined, to see what the bar hands over.
      let drawer;
      Object.defineProperty(window, 'updateMeetingFlowMarks', { configurable: true,
        get() { return drawer; },
        set(fn) { drawer = function (marks, slots) { window.__marks.push({ marks, slots }); return fn(marks, slots); }; } });
    } });
    headers = recordFlowHeaders(page);
    await page.waitForSelector('section.meeting-flow-shell');
  });

  test('a fresh slot shows the empty line, the count and the reserved space', async () => {
    assert.equal(await page.locator('section.meeting-flow-shell').count(), 1);
    const layout = await page.evaluate(() => {
      const shell = document.querySelector('section.meeting-flow-shell');
      const style = getComputedStyle(shell);
      const root = document.documentElement;
      return { position: style.position, bottom: style.bottom, reserved: root.classList.contains('meeting-flow-reserved'),
        reserve: root.style.getPropertyValue('--meeting-flow-reserve'), wrap: root.style.getPropertyValue('--meeting-flow-wrap-reserve'),
        height: shell.offsetHeight };
    });
    assert.equal(layout.position, 'fixed');
    assert.equal(layout.bottom, '0px');
    assert.ok(layout.reserved);
    assert.equal(layout.reserve, layout.height + 'px');
    assert.equal(layout.wrap, layout.height + 'px');
    const bar = await barState(page);
    assert.equal(bar.empty, '暂无流程项目 · G 加入所选 · 右键管理');
    assert.equal(bar.count, '0/0');
  });

  test('the lyrics console shows the same bar', async () => {
    const lyrics = await server.open(context, '/lyrics');
    await lyrics.waitForSelector('section.meeting-flow-shell');
    await lyrics.waitForFunction(() => document.querySelector('.mf-empty'));
    assert.equal(await lyrics.textContent('.mf-empty'), '暂无流程项目 · G 加入所选 · 右键管理');
    assert.equal(await lyrics.locator('section.meeting-flow-shell').count(), 1);
    assert.deepEqual(lyrics.pageErrors, []);
    await lyrics.close();
  });

  test('G toggles the projected verses, cards read their version, drags reorder and Shift+arrows step', async () => {
    const display = await server.open(context, '/display');
    await openChapter(page, 43, 3);
    const ids = await projectVerses(page, 16, 18);
    const before = (await flowPosts(page)).length;
    const revision = String((await serverFlow()).revision);
    await page.keyboard.press('g');
    assert.deepEqual(await lastFlowPost(page, before + 1), { action: 'toggle_selected',
      selections: [{ scope: 'scripture', ids, version: 'kjv' }], flowId: 'flow1', v: 'kjv' });
    assert.equal(headers.at(-1).revision, revision);
    await takeToast(page, '已加入流程', 'the add notice');
    await waitCards(page, 1);
    await page.keyboard.press('g');
    await takeToast(page, '已移出流程', 'the remove notice');
    await waitCards(page, 0);

    // Three cards: verse 1, verse 2 and verse 3 of John 3.
    for (const verse of [1, 2, 3]) {
      await projectVerses(page, verse, verse);
      await page.keyboard.press('g');
      await waitCards(page, verse);
    }
    let bar = await barState(page);
    assert.deepEqual(bar.cards.map((card) => [card.number, card.meta]), [['01', '经文 · kjv'], ['02', '经文 · kjv'], ['03', '经文 · kjv']]);
    const entries = (await serverFlow()).items.map((item) => item.id);

    // Card 1 dragged by its number onto the right half of card 3.
    const from = await page.locator('.mf-card >> nth=0').locator('.mf-num').boundingBox();
    const onto = await page.locator('.mf-card >> nth=2').boundingBox();
    const count = (await flowPosts(page)).length;
    await page.mouse.move(from.x + 4, from.y + 4);
    await page.mouse.down();
    await page.mouse.move(from.x + 30, from.y + 6, { steps: 4 });
    await page.mouse.move(onto.x + onto.width * 0.75, onto.y + onto.height / 2, { steps: 6 });
    await page.mouse.up();
    assert.deepEqual(await lastFlowPost(page, count + 1), { action: 'reorder', id: entries[0], targetId: entries[2], after: true, v: 'kjv' });
    // A click right after the drop activates nothing.
    await page.mouse.click(onto.x + 20, onto.y + onto.height / 2);
    await page.waitForTimeout(150);
    assert.equal((await flowPosts(page)).length, count + 1);
    await page.waitForFunction((first) => document.querySelector('.mf-card').getAttribute('data-id') === first, entries[1]);

    // A small movement is a click: the card is activated and projected.
    await page.waitForTimeout(500);
    const second = await page.locator('.mf-card >> nth=1').locator('.mf-num').boundingBox();
    await page.mouse.move(second.x + 4, second.y + 4);
    await page.mouse.down();
    await page.mouse.move(second.x + 7, second.y + 5);
    await page.mouse.up();
    assert.deepEqual(await lastFlowPost(page, count + 2), { action: 'activate', id: entries[2], v: 'kjv' });
    await page.waitForFunction(() => document.querySelector('.mf-card:nth-child(2)').classList.contains('active'));
    await waitFor(async () => /In the beginning was the Word|Except a man be born again|Verily, verily/.test(await display.textContent('#verse')),
      'the display shows the card');
    bar = await barState(page);
    assert.equal(bar.count, '2/3');

    await page.click('#verseHead');
    const stepped = (await flowPosts(page)).length;
    await page.keyboard.down('Shift');
    await page.keyboard.down('ArrowRight');
    await page.keyboard.down('ArrowRight');
    await page.keyboard.up('ArrowRight');
    await page.keyboard.up('Shift');
    assert.deepEqual(await lastFlowPost(page, stepped + 1), { action: 'step', direction: 1, v: 'kjv' });
    await page.waitForFunction(() => document.querySelector('.mf-count').textContent === '3/3');
    assert.equal((await flowPosts(page)).length, stepped + 1, 'a held Shift+→ steps once');
    assert.equal(await page.locator('.mf-next').isDisabled(), true);
    await page.keyboard.press('Shift+ArrowLeft');
    assert.deepEqual(await lastFlowPost(page, stepped + 2), { action: 'step', direction: -1, v: 'kjv' });
    await page.waitForFunction(() => document.querySelector('.mf-count').textContent === '2/3');
    assert.equal(await titleOf(page, '.mf-prev'), '上一步（Shift+←）');
    assert.equal(await titleOf(page, '.mf-next'), '下一步（Shift+→）');
    await display.close();
    await screenshots(page, 'flow-bar');
  });

  test('another console follows without a reload and says so once', async () => {
    const other = await server.browser();
    const second = await server.console(other);
    await waitCards(second, 3);
    await projectVerses(page, 5, 5);
    await page.keyboard.press('g');
    await waitCards(second, 4);
    await takeToast(second, '其他设备已更新流程，内容已同步', 'the other-device notice');
    // Two more changes within 3 s give no second notice.
    await page.keyboard.press('g');
    await waitCards(second, 3);
    await page.waitForTimeout(300);
    assert.ok(!(await toastsShown(second)).includes('其他设备已更新流程，内容已同步'));
    assert.ok(!(await toastsShown(page)).includes('其他设备已更新流程，内容已同步'), 'no notice for its own change');
    // A view held back until a newer action reply arrived is ignored.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await second.route('**/api/flow', async (route) => {
      if (route.request().method() !== 'GET') return route.fallback();
      const response = await route.fetch();
      await held;
      await route.fulfill({ response });
    });
    const stale = second.evaluate(() => { window.__meetingFlowRevision = -1; window.meetingFlowStateChanged({ flowRev: -2 }); });
    await stale;
    await second.waitForTimeout(200);
    await second.evaluate(() => window.toggleMeetingFlowTargets([{ scope: 'scripture', bcv: [[43, 3, 7]], title: 'John 3:7', version: 'kjv' }], 'flow1'));
    await waitCards(second, 4);
    release();
    await second.waitForTimeout(400);
    await second.unroute('**/api/flow');
    assert.equal(await second.locator('.mf-card').count(), 4, 'the late older view did not roll the bar back');
    assert.deepEqual(second.pageErrors, []);
    await other.close();
  });

  test('slot menu, name editor, clear button and lock', async () => {
    await page.click('#verseHead');
    // A missing-free slot: the cleanup entry is disabled and says why.
    await page.click('.mf-picker', { button: 'right' });
    const entries = await page.$$eval('.mf-menu-entry', (nodes) => nodes.map((n) => [n.textContent, n.classList.contains('disabled'), n.title]));
    assert.deepEqual(entries.slice(0, 3).map((e) => e[0]), ['＋ 新增流程Shift+G', '✎ 重命名F2', '≡ 备注']);
    assert.deepEqual(entries.find((e) => e[0].startsWith('× 清理')), ['× 清理 · 0', true, '没有失效卡片']);
    await page.keyboard.press('Escape');
    await settlesTo(() => page.locator('.mf-menu').isHidden(), true);

    // F2 after a press on the bar opens the name editor on the default letter.
    await pressOnBar(page);
    await settle(page);
    await page.keyboard.press('F2');
    await settlesTo(() => page.inputValue('.mf-editor-input'), 'A');
    assert.equal(await page.textContent('.mf-editor .mf-prefix'), '流程：');
    const sent = (await flowPosts(page)).length;
    await page.keyboard.press('Enter');
    assert.deepEqual(await lastFlowPost(page, sent + 1), { action: 'rename', flowId: 'flow1', name: '', v: 'kjv' });
    await takeToast(page, '流程名称已保存', 'the name notice');
    // A name another slot has is refused and selected again.
    await settle(page);
    await page.keyboard.press('F2');
    await page.fill('.mf-editor-input', 'B');
    await page.keyboard.press('Enter');
    await takeToast(page, '流程名称不能重复', 'the duplicate name refusal');
    assert.equal(await page.evaluate(() => { const i = document.querySelector('.mf-editor-input'); return i.value.slice(i.selectionStart, i.selectionEnd); }), 'B');
    await page.click('.mf-editor-cancel');

    // Clear: armed by the first click for 2200 ms, confirmed by the second.
    await page.click('.mf-clear');
    await settlesTo(() => titleOf(page, '.mf-clear'), '再次点击清空');
    await page.waitForTimeout(2400);
    assert.match(await titleOf(page, '.mf-clear'), /^清空\n/);
    await page.click('.mf-clear');
    await page.click('.mf-clear');
    assert.deepEqual((await lastFlowPost(page, sent + 3)).action, 'clear');
    await takeToast(page, '已清空', 'the clear notice');
    await waitCards(page, 0);

    // Alt+L locks the slot; the name entry then explains why it is off.
    await settle(page);
    await page.keyboard.press('Alt+KeyL');
    assert.deepEqual(await lastFlowPost(page, sent + 4), { action: 'delete_lock', flowId: 'flow1', locked: true, v: 'kjv' });
    await page.waitForFunction(() => document.querySelector('.mf-select option').textContent === '🔒 A');
    await page.click('.mf-picker', { button: 'right' });
    await settlesTo(() => page.$eval('.mf-menu-entry:nth-child(2)', (n) => [n.classList.contains('disabled'), n.title]),
      [true, '流程已锁定，请先解锁']);
    await page.keyboard.press('Escape');
    await page.click('#verseHead');
    await page.keyboard.down('Alt');
    await settlesTo(() => page.evaluate(() => document.documentElement.classList.contains('alt-remove-mode')), true);
    assert.match(await titleOf(page, '.mf-clear'), /^解锁流程（Alt\+L）\n保护流程删除、名称和备注$/);
    await page.keyboard.up('Alt');
    await settlesTo(() => page.evaluate(() => document.documentElement.classList.contains('alt-remove-mode')), false);
    await settle(page);
    await page.keyboard.press('Alt+KeyL');
    await page.waitForFunction(() => document.querySelector('.mf-select option').textContent === 'A');

    // New slot: notice and the name editor.
    await settle(page);
    await page.keyboard.press('Shift+KeyG');
    await takeToast(page, '已新增流程', 'the new-slot notice');
    await page.waitForSelector('.mf-editor:not([hidden])');
    assert.equal(await page.inputValue('.mf-editor-input'), 'D');
    await page.keyboard.press('Escape');
  });

  test('the notice dialog checks its inputs, projects a countdown and a caption the display shows, and Escape ends it', async () => {
    const display = await server.open(context, '/display');
    await page.click('#verseHead');
    await page.keyboard.press('Shift+KeyN');
    await page.waitForSelector('.mf-notice-dialog:not([hidden])');
    // F2 leaves the name editor closed while a dialog is open.
    await page.click('.mf-notice-dialog .mf-dialog-title');
    await page.keyboard.press('F2');
    await settlesTo(() => page.isVisible('.mf-editor-input'), false, 'no name editor behind the notice dialog');
    const before = postsTo(page, '/api/notice').length;
    await page.fill('.mf-notice-title', 'Title only');
    await page.click('.mf-project');
    await takeToast(page, '公告内容不能为空', 'the empty-text refusal');
    for (const [minutes, seconds, message] of [['0', '0', '倒计时至少为 1 秒'], ['100', '0', '倒计时最长 99 分 59 秒'],
      ['5', '60', '倒计时最长 99 分 59 秒'], ['-1', '5', '倒计时至少为 1 秒']]) {
      await page.fill('.mf-minutes', minutes);
      await page.fill('.mf-seconds', seconds);
      await page.click('.mf-countdown-start');
      await takeToast(page, message, `the countdown refusal for ${minutes}:${seconds}`);
    }
    assert.equal(postsTo(page, '/api/notice').length, before, 'no refused notice is sent');
    await page.fill('.mf-minutes', '99');
    await page.fill('.mf-seconds', '59');
    await page.fill('.mf-notice-text', 'Service starts soon');
    await page.click('.mf-countdown-start');
    await takeToast(page, '倒计时已开始', 'the countdown notice');
    assert.deepEqual(postsTo(page, '/api/notice').at(-1), { action: 'countdown_start', seconds: 5999, title: 'Title only',
      text: 'Service starts soon', titleColor: '#ffff00', bodyColor: '#ffffff', align: 'center', titleBold: true,
      layout: 'fullscreen', position: 'bottom', duration: 0, backgroundOpacity: 76, fade: true });
    await waitFor(async () => /Service starts soon/.test(await display.textContent('body')), 'the display shows the countdown');
    assert.equal(await page.locator('.mf-notice-dialog').isHidden(), true);

    // A caption notice with its own style; reopening shows the projected notice.
    await page.keyboard.press('Shift+KeyN');
    await settlesTo(() => page.inputValue('.mf-notice-text'), 'Service starts soon');
    await page.click('.mf-choice[data-value="caption"]');
    await page.click('.mf-choice[data-value="top"]');
    await page.fill('.mf-notice-text', 'Please park on the east side');
    await page.keyboard.press('Control+Enter');
    await takeToast(page, '公告已投屏', 'the caption notice');
    assert.deepEqual(postsTo(page, '/api/notice').at(-1), { action: 'show', title: 'Title only', text: 'Please park on the east side',
      titleColor: '#ffff00', bodyColor: '#ffffff', align: 'center', titleBold: true, layout: 'caption', position: 'top', duration: 0,
      backgroundOpacity: 76, fade: true });
    await waitFor(async () => /Please park on the east side/.test(await display.textContent('#noticeBanner')) &&
      await display.getAttribute('#noticeBanner', 'data-position') === 'top', 'the display shows the caption at the top');
    if (screenshotPath('flow-notice-dialog')) {
      await page.keyboard.press('Shift+KeyN');
      await page.waitForSelector('.mf-notice-dialog:not([hidden])');
      await screenshots(page, 'flow-notice-dialog');
      await page.keyboard.press('Escape');
    }
    // Escape on the page ends the notice.
    await page.click('#verseHead');
    await page.keyboard.press('Escape');
    await takeToast(page, '公告已结束', 'the end notice');
    assert.deepEqual(postsTo(page, '/api/notice').at(-1), { action: 'clear' });
    await waitFor(() => display.locator('#noticeBanner').isHidden(), 'the display drops the notice');
    await display.close();
  });

  test('a stored notice style falls back field by field, and a draft reaches another tab', async () => {
    const tab = await context.newPage();
    await tab.addInitScript(() => localStorage.setItem('corvale-notice-style', JSON.stringify({ titleColor: 'red', bodyColor: '#00ff00',
      align: 'right', titleBold: false, layout: 'caption', position: 'x', duration: 10, backgroundOpacity: 80, fade: false })));
    await tab.goto(server.origin + '/control');
    await tab.waitForSelector('section.meeting-flow-shell');
    await tab.keyboard.press('Shift+KeyN');
    await tab.waitForSelector('.mf-notice-dialog:not([hidden])');
    const shown = await tab.evaluate(() => ({ title: document.querySelector('.mf-notice-dialog input[type=color]').value,
      chosen: [...document.querySelectorAll('.mf-notice-dialog .mf-choice.on')].map((n) => n.getAttribute('data-value') || n.textContent) }));
    assert.equal(shown.title, '#ffff00');
    assert.deepEqual(shown.chosen, ['right', 'caption', 'bottom', '10', '76', 'false']);
    await page.bringToFront();
    await page.keyboard.press('Shift+KeyN');
    await page.fill('.mf-notice-title', 'Draft from the first tab');
    await tab.waitForFunction(() => document.querySelector('.mf-notice-title').value === 'Draft from the first tab');
    await page.fill('.mf-notice-title', '');
    await page.keyboard.press('Escape');
    await tab.close();
  });

  test('the memo saves after 350 ms of quiet and reaches the other console; items, cleaning and newcomers', async () => {
    const other = await server.browser();
    const second = await server.console(other);
    await page.click('#verseHead');
    await page.keyboard.press('Shift+KeyT');
    await page.waitForSelector('.mf-memo-dialog:not([hidden])');
    const slot = await page.evaluate(() => window.corvaleMeetingFlowBar.view().activeFlowId);
    assert.equal(await page.textContent('.mf-memo-dialog .mf-dialog-title'), '流程记事 · D');
    const before = (await flowPosts(page)).length;
    await page.keyboard.type('Check the sound');
    await page.waitForTimeout(200);
    assert.equal((await flowPosts(page)).length, before, 'nothing is sent while typing goes on');
    assert.deepEqual(await lastFlowPost(page, before + 1), { action: 'memo', flowId: slot, memo: 'Check the sound', v: 'kjv' });
    // Ctrl+Shift+Enter: plain line -> open item -> done item -> open item.
    for (const line of ['□ Check the sound', '☑ Check the sound', '□ Check the sound']) {
      await page.keyboard.press('Control+Shift+Enter');
      await settlesTo(() => page.inputValue('.mf-memo-text'), line);
    }
    // Enter after an open item continues the list.
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Print the order');
    await settlesTo(() => page.inputValue('.mf-memo-text'), '□ Check the sound\n□ Print the order');
    await page.keyboard.press('Control+Shift+Enter');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Control+Shift+Enter');
    // The memo's own undo takes back the last toggle; the page dispatcher stays out.
    const undoPosts = (await flowPosts(page)).filter((b) => b.action === 'undo').length;
    await page.keyboard.press('Control+KeyZ');
    await settlesTo(() => page.inputValue('.mf-memo-text'), '□ Check the sound\n☑ Print the order');
    await page.keyboard.press('Control+Shift+Enter');
    assert.equal((await flowPosts(page)).filter((b) => b.action === 'undo').length, undoPosts);
    await page.click('.mf-memo-tools .mf-tool:nth-child(3)');
    await settlesTo(() => page.textContent('.mf-memo-tools .mf-tool:nth-child(3)'), '再次点击清理');
    await page.click('.mf-memo-tools .mf-tool:nth-child(3)');
    await takeToast(page, '已清理 2 项已完成事项', 'the cleaning notice');
    assert.equal(await page.inputValue('.mf-memo-text'), '');
    await page.click('.mf-memo-tools .mf-tool:nth-child(3)');
    await takeToast(page, '没有已完成事项', 'nothing to clean');
    await page.fill('.mf-memo-text', '□ Check the sound');
    await page.dispatchEvent('.mf-memo-text', 'input');
    await waitFor(async () => (await serverFlow()).memo === '□ Check the sound', 'the memo is on the server');
    await second.waitForFunction(() => window.corvaleMeetingFlowBar.view().memo === '□ Check the sound');

    // Newcomers: two names saved after the quiet time, a count, the auto-clear switch.
    const count = (await flowPosts(page)).length;
    await page.fill('.mf-newcomer-pane .newcomer-row-add textarea', 'Anna\nBen');
    await page.press('.mf-newcomer-pane .newcomer-row-add textarea', 'Enter');
    assert.deepEqual(await lastFlowPost(page, count + 1), { action: 'newcomers', text: 'Anna\nBen', autoClear: true, v: 'kjv' });
    assert.equal(await page.textContent('.mf-newcomer-count'), '2 位新人');
    await page.click('.mf-newcomer-pane .mf-check input');
    assert.deepEqual(await lastFlowPost(page, count + 2), { action: 'newcomers', text: 'Anna\nBen', autoClear: false, v: 'kjv' });
    await page.click('.mf-newcomer-pane .mf-choice-row .mf-tool');
    await takeToast(page, '新人姓名已复制', 'the copy notice');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Anna\nBen');
    await waitFor(async () => (await serverFlow()).newcomers.text === 'Anna\nBen', 'the list is on the server');
    // The badge counts from the bar's view, which the save's reply or pushed state brings.
    await settlesTo(() => page.textContent('.mf-memo-button .mf-badge'), '3');
    await screenshots(page, 'flow-memo-dialog');
    await page.keyboard.press('Escape');
    await settlesTo(() => page.locator('.mf-memo-dialog').isHidden(), true);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('mf-memo-button')), true);
    // Opening at #notes-newcomers shows only the newcomer pane.
    await second.evaluate(() => { location.hash = '#notes-newcomers'; });
    await second.waitForSelector('.mf-memo-dialog:not([hidden])');
    assert.equal(await second.textContent('.mf-memo-dialog .mf-dialog-title'), '新人登记');
    assert.equal(await second.locator('.mf-memo-pane').isHidden(), true);
    // The other console learns of the names from the pushed state, which may still be on its way.
    await settlesTo(() => second.inputValue('.mf-newcomer-text'), 'Anna\nBen');
    await other.close();
  });

  test('the undo keys follow the last press: the bar undoes flow changes, the verse list the favourites', async () => {
    await projectVerses(page, 9, 9);
    await page.keyboard.press('g');
    await waitCards(page, 1);
    await pressOnBar(page);
    await page.keyboard.press('Control+KeyZ');
    await takeToast(page, '已撤消流程更改', 'the flow undo notice');
    assert.equal((await flowPosts(page)).at(-1).action, 'undo');
    await waitCards(page, 0);
    await page.keyboard.press('Control+Shift+KeyZ');
    await takeToast(page, '已重做流程更改', 'the flow redo notice');
    await waitCards(page, 1);
    // A press in the verse list hands the keys to the favourites, which have nothing to undo.
    await page.click('#versesList .vrow[data-verse="9"] .vn');
    await page.click('#versesList .vrow[data-verse="9"] .vn');
    const flowCount = (await flowPosts(page)).length;
    await page.keyboard.press('Control+KeyZ');
    await takeToast(page, '没有可撤消的操作', 'the favourites scope has nothing to undo');
    assert.equal((await flowPosts(page)).length, flowCount);
    // Adding a favourite gives the favourites something to undo.
    await page.keyboard.press('f');
    await waitFor(async () => postsTo(page, '/api/fav').length > 0, 'a favourite is added');
    await page.waitForFunction(() => store.canUndo);
    await page.keyboard.press('Control+KeyZ');
    await takeToast(page, '已撤消收藏操作', 'the favourites undo');
    assert.equal((await flowPosts(page)).length, flowCount);
  });

  test('marks follow the view, their tokens equal the server keys, and a hidden bar clears them', async () => {
    await page.evaluate(() => window.__marks.splice(0));
    // The same passage in two slots, its triples out of order and repeated.
    const passage = { scope: 'scripture', bcv: [[43, 3, 17], [43, 3, 16], [43, 3, 17]], title: 'John 3:16-17', version: 'kjv' };
    for (const flowId of ['flow1', 'flow2']) await page.evaluate(([p, id]) => window.toggleMeetingFlowTarget(p, id), [passage, flowId]);
    const keys = Object.keys((await serverFlow()).memberships);
    const token = await page.evaluate((p) => window.meetingFlowReferenceToken(p), passage);
    assert.ok(keys.some((key) => Buffer.from(key).equals(Buffer.from(token))), `${token} is among ${keys}`);
    const last = await page.evaluate(() => window.__marks.at(-1));
    assert.deepEqual(last.marks.find((mark) => mark.bcv && mark.bcv.length === 2),
      { type: 'scripture', bcv: [[43, 3, 16], [43, 3, 17]], flowIds: ['flow1', 'flow2'], flowCount: 2 });
    assert.deepEqual(last.slots.slice(0, 2), [{ id: 'flow1', name: 'A' }, { id: 'flow2', name: 'B' }]);
    const targets = await page.evaluate((p) => window.getMeetingFlowTargets(p), passage);
    assert.deepEqual(targets.slice(0, 3).map((t) => [t.id, t.label, t.included]), [['flow1', '流程：A', true], ['flow2', '流程：B', true],
      ['flow3', '流程：C', false]]);
    // Verse ids have no token: no slot says it holds them.
    const byIds = await page.evaluate(() => window.getMeetingFlowTargets({ scope: 'scripture', ids: [1, 2], version: 'kjv' }));
    assert.ok(byIds.every((t) => !t.included));
    await page.waitForFunction(() => document.querySelector('#versesList .vrow[data-verse="16"] .flow-membership-check'));

    await page.click('#verseHead');
    await page.keyboard.press('Shift+KeyF');
    await settlesTo(() => page.locator('section.meeting-flow-shell').count(), 0);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('corvale-meeting-flow-hidden')), '1');
    assert.deepEqual((await page.evaluate(() => window.__marks.at(-1))).marks, []);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('meeting-flow-reserved')), false);
    await page.reload();
    await page.waitForFunction(() => window.corvaleLocalReady);
    await page.waitForTimeout(300);
    assert.equal(await page.locator('section.meeting-flow-shell').count(), 0, 'a reload stays hidden');
    await page.click('#verseHead');
    await page.keyboard.press('Shift+KeyF');
    await page.waitForSelector('section.meeting-flow-shell');
    await page.waitForFunction(() => window.__marks.at(-1).marks.length > 0);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('corvale-meeting-flow-hidden')), null);
  });

  test('a language change relabels the bar, and every Chinese text of the script is a catalog key', async () => {
    await page.evaluate(() => { document.documentElement.lang = 'en'; });
    await settle(page);
    await page.keyboard.press('Shift+KeyG');
    await page.waitForSelector('.mf-editor:not([hidden])');
    assert.equal(await page.textContent('.mf-editor .mf-prefix'), 'Flow:');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('.mf-empty'));
    assert.equal(await page.textContent('.mf-empty'), 'No rundown items · G Add selection · Right-click to manage');
    assert.equal(await titleOf(page, '.mf-next'), 'Next (Shift+→)');
    await settle(page);
    await page.keyboard.press('Alt+KeyL');
    await page.waitForFunction(() => document.querySelector('.mf-select option:checked').textContent.startsWith('🔒'));
    await pressOnBar(page);
    await settle(page);
    await page.keyboard.press('F2');
    await takeToast(page, 'Rundown locked. Unlock first.', 'the lock refusal in English');
    await page.keyboard.press('Alt+KeyL');
    await page.waitForFunction(() => !document.querySelector('.mf-select option:checked').textContent.startsWith('🔒'));
    // A refusal of the server comes in the page's language.
    await page.evaluate(() => window.toggleMeetingFlowTarget({ scope: 'lyrics', playlistId: 'none', songId: 'none' }, 'flow1'));
    await takeToast(page, 'Select a hymn, sermon or gallery in the playlist first', 'a server refusal in English');
    await page.evaluate(() => { document.documentElement.lang = 'zh-Hans'; });
    assert.equal(await page.textContent('.mf-empty'), '暂无流程项目 · G 加入所选 · 右键管理');

    const catalog = await page.evaluate(() => window.meetingFlowCatalog);
    assert.deepEqual(Object.keys(catalog['zh-Hant']).sort(), Object.keys(catalog.en).sort());
    // Every Chinese literal of the script, outside the catalog and the preset texts, is a key.
    // The script is kept as part files, which the build joins in file-name order.
    const parts = new URL('../../frontend/shared/meeting_flow/', import.meta.url);
    const source = readdirSync(parts).sort().map((name) => readFileSync(new URL(name, parts), 'utf8')).join('')
      .replace(/mergeCatalog\(\{[\s\S]*?\n {2}\}\);/g, '').replace(/var PRESETS = \{[\s\S]*?\n {2}\};/, '');
    const literals = [...source.matchAll(/'((?:\\.|[^'\\])*)'/g)].map((m) => m[1].replace(/\\n/g, '\n'))
      .filter((text) => /[\u3400-\u9fff]/.test(text));
    assert.ok(literals.length > 0);
    const missing = literals.filter((text) => !Object.hasOwn(catalog.en, text));
    assert.deepEqual(missing, []);
    const shown = await page.evaluate(() => [...document.querySelectorAll('[data-mf-text],[data-mf-title],[data-mf-placeholder]')]
      .map((n) => n.getAttribute('data-mf-text') || n.getAttribute('data-mf-title') || n.getAttribute('data-mf-placeholder')));
    assert.deepEqual(shown.filter((text) => /[\u3400-\u9fff]/.test(text) && !Object.hasOwn(catalog.en, text)), []);
    assert.deepEqual(page.pageErrors, []);
  });
});

// Where the server's messages that the bar shows come from. A literal shaped as a piece of a
// composed message (a blank at either end, or ending in "：" or "《") is no message of its own,
// nor are the labels below.
const MESSAGE_SOURCES = ['src/flow/meeting_flow_slot_actions.cpp', 'src/flow/meeting_flow_undo.cpp', 'src/flow/meeting_newcomers.cpp',
  'src/projection/meeting_flow_activation.cpp', 'src/projection/meeting_flow_entry_edits.cpp', 'src/projection/notices.cpp',
  'src/features/newcomer_access.cpp', 'src/security/newcomer_password_check.h', 'src/security/newcomer_password_check.cpp',
  'src/security/password_policy.h', 'frontend/shared/password_policy.js', 'src/web/flow_package_routes.cpp',
  'src/flow/flow_package_restore.cpp', 'src/flow/flow_assigned_backups.cpp', 'src/flow/flow_package.cpp',
  'src/flow/flow_backup_file.cpp', 'src/flow/flow_directories.cpp', 'src/flow/flow_directory_rules.cpp',
  'src/flow/windows_flow_directories.cpp'];
const LABELS = new Set(['经文', '流程 ZIP', '未命名']);
// Messages of sources that send many the bar never meets, each checked to be there still.
const PICKED = { 'src/web/post_router.cpp': ['请求体必须是 JSON 对象'], 'src/web/config_route.cpp': ['未知流程', '设置保存失败，请重试'] };
// Messages the server puts together from fixed parts, as the bar receives them.
const COMPOSED = ['其他设备刚刚修改了流程，已同步最新内容，请重试', '流程 ZIP的图片清单无效', '流程 ZIP的图片清单不完整', '流程 ZIP包含无效图片',
  '当前歌单不能超过 300 项', '歌单复制后的诗歌总行数不能超过 20000'];

function serverMessages() {
  const messages = new Set(COMPOSED);
  const read = (file) => readFileSync(new URL(`../../${file}`, import.meta.url), 'utf8');
  for (const file of MESSAGE_SOURCES) {
    const literal = file.endsWith('.js') ? /'((?:\\.|[^'\\])*)'/g : /"((?:\\.|[^"\\])*)"/g;
    for (const [, text] of read(file).matchAll(literal))
      if (/[\u3400-\u9fff]/.test(text) && !LABELS.has(text) && !/^\s|\s$|[：《]$/.test(text)) messages.add(text);
  }
  for (const [file, texts] of Object.entries(PICKED)) {
    const source = read(file);
    for (const text of texts) {
      assert.ok(source.includes(`"${text}"`), `${file} still sends "${text}"`);
      messages.add(text);
    }
  }
  return [...messages];
}

describe('the bar\'s catalog and the server\'s messages', () => {
  test('every server message the bar shows has a Traditional Chinese and an English text', async () => {
    const page = await server.console(await server.browser());
    const catalog = await page.evaluate(() => window.meetingFlowCatalog);
    const messages = serverMessages();
    assert.ok(messages.includes('流程排序位置无效') && messages.includes('口令必须为 8–128 位英文字母、数字或英文符号'), messages.join());
    for (const language of ['zh-Hant', 'en'])
      assert.deepEqual(messages.filter((text) => typeof catalog[language][text] !== 'string' || !catalog[language][text]), [], language);
    assert.deepEqual(messages.filter((text) => /[\u3400-\u9fff]/.test(catalog.en[text])), [], 'English texts hold no Chinese');
  });
});

describe('meeting-flow bar across a restart, a wrong page clock and leaving the page', () => {
  test('after a server restart the open console takes the new run and G works again', async () => {
    const context = await server.browser();
    const page = await server.console(context);
    await page.waitForSelector('section.meeting-flow-shell');
    await openChapter(page, 43, 1);
    for (const verse of [1, 2, 3]) {
      await projectVerses(page, verse, verse);
      await page.keyboard.press('g');
      await waitCards(page, verse);
    }
    assert.ok(await page.evaluate(() => window.corvaleMeetingFlowBar.view().revision >= 3));
    await page.waitForTimeout(600); // the flow save runs 0.3 s after the change
    await server.restart();
    await page.waitForFunction(() => window.corvaleMeetingFlowBar.view().revision < 3, null, { timeout: 15000 });
    await waitCards(page, 3);
    await projectVerses(page, 4, 4);
    await page.keyboard.press('g');
    await takeToast(page, '已加入流程', 'G after the restart');
    await waitCards(page, 4);
    await context.close();
  });

  test('a page clock a day ahead leaves a fresh newcomer list on the server', async () => {
    const context = await server.browser();
    const writer = await server.console(context);
    await writer.evaluate(() => fetch(window.corvalePath('/api/flow'), { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ action: 'newcomers', text: 'Clara\nDavid', autoClear: true }) }));
    const page = await context.newPage();
    page.posts = [];
    page.on('request', (request) => {
      if (request.method() === 'POST') page.posts.push({ path: new URL(request.url()).pathname, body: JSON.parse(request.postData() || 'null') });
    });
    await page.clock.install({ time: new Date(Date.now() + 25 * 3600 * 1000) });
    await page.goto(server.origin + '/control#notes-newcomers');
    await page.waitForSelector('.mf-memo-dialog:not([hidden])');
    await page.waitForTimeout(1500);
    assert.equal(await page.inputValue('.mf-newcomer-text'), 'Clara\nDavid');
    assert.deepEqual(postsTo(page, '/api/flow').filter((body) => body.action === 'newcomers'), []);
    assert.equal((await serverFlow()).newcomers.text, 'Clara\nDavid');
    await context.close();
  });

  test('a name added while a newcomer save is on its way stays on screen and goes with the next save', async () => {
    await server.postJson('/api/flow', { action: 'newcomers', text: '', autoClear: true });
    const context = await server.browser();
    const page = await context.newPage();
    // The page's timers wait for the test: the reply of the first save lands before the next one runs.
    await page.clock.install();
    await page.goto(server.origin + '/control#notes-newcomers');
    await page.waitForSelector('.mf-memo-dialog:not([hidden])');
    const saves = [];
    let firstSent;
    const sent = new Promise((resolve) => { firstSent = resolve; });
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route('**/api/flow', async (route) => {
      const request = route.request();
      // Views wait too, so the only thing that moves the page's revision is the held reply.
      if (request.method() === 'GET') {
        await held;
        return route.fallback();
      }
      saves.push(request.postDataJSON());
      if (saves.length > 1) return route.fallback();
      const response = await route.fetch();
      firstSent();
      await held;
      return route.fulfill({ response });
    });
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const entry = '.mf-newcomer-pane .newcomer-row-add textarea';
    await page.fill(entry, 'Anna');
    await page.press(entry, 'Enter');
    await page.clock.runFor(400);
    await sent;
    await page.fill(entry, 'Ben');
    await page.press(entry, 'Enter');
    const revision = await page.evaluate(() => window.corvaleMeetingFlowBar.view().revision);
    release();
    await waitFor(() => page.evaluate((r) => window.corvaleMeetingFlowBar.view().revision > r, revision), 'the first reply is taken');
    assert.equal(await page.inputValue('.mf-newcomer-text'), 'Ben\nAnna');
    assert.deepEqual(await page.$$eval('.mf-newcomer-pane .newcomer-row input', (rows) => rows.map((row) => row.value)), ['Ben', 'Anna']);
    await page.clock.runFor(400);
    await waitFor(async () => (await serverFlow()).newcomers.text === 'Ben\nAnna', 'the later name reached the server');
    assert.deepEqual(saves.map((body) => body.text), ['Anna', 'Ben\nAnna']);
    await context.close();
  });

  test('leaving the page with the memo dialog open keeps the memo and the newcomer list', async () => {
    const context = await server.browser();
    const page = await server.console(context);
    await page.waitForSelector('section.meeting-flow-shell');
    await page.click('#verseHead');
    await page.keyboard.press('Shift+KeyT');
    await page.waitForSelector('.mf-memo-dialog:not([hidden])');
    await page.fill('.mf-memo-text', '□ Welcome the guests');
    await page.fill('.mf-newcomer-pane .newcomer-row-add textarea', 'Erin');
    await page.press('.mf-newcomer-pane .newcomer-row-add textarea', 'Enter');
    await page.close();
    await waitFor(async () => {
      const flow = await serverFlow();
      // The row editor adds the name on top of the list the earlier tests left.
      return flow.memo === '□ Welcome the guests' && flow.newcomers.text.split('\n')[0] === 'Erin';
    }, 'both saves reached the server');
    await context.close();
  });
});

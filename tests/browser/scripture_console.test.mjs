// The scripture console against the real server and its Bible data (KJV and WEB), in Chromium,
// as an operator would use it: browsing, gestures, quick search, a second console, the version
// choice, the keyboard, the console lock and the access password.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { postsTo, settlesTo, startServer, takeToast, toastsShown, waitFor } from './real_server.mjs';
import { openChapter } from './scripture_pages.mjs';
import { MONITORS, answerAsWindows } from './windows_display_view.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) await server.close(); });

async function verseIds(page, numbers) {
  return page.evaluate((list) => list.map((n) => Number(document.querySelector(`#versesList .vrow[data-verse="${n}"]`).dataset.id)), numbers);
}

async function rowCenter(page, verse) {
  await page.locator(`#versesList .vrow[data-verse="${verse}"]`).scrollIntoViewIfNeeded();
  const box = await page.locator(`#versesList .vrow[data-verse="${verse}"] .vt`).boundingBox();
  return { x: box.x + Math.min(40, box.width / 2), y: box.y + box.height / 2 };
}

async function lastPost(page, path, count) {
  await waitFor(() => postsTo(page, path).length >= count, `${count} POST(s) to ${path}`);
  return postsTo(page, path)[count - 1];
}

async function liveRef(page) { return page.textContent('#liveRef'); }

// Resolves once the verse list has stopped scrolling (following a projection scrolls it smoothly).
async function settleScroll(page) {
  await page.evaluate(() => new Promise((resolve) => {
    const list = document.getElementById('versesScroll');
    let last = -1;
    let still = 0;
    (function check() {
      still = list.scrollTop === last ? still + 1 : 0;
      last = list.scrollTop;
      if (still >= 3) resolve(); else requestAnimationFrame(check);
    })();
  }));
}

function range(from, to) { const out = []; for (let n = from; n <= to; n += 1) out.push(n); return out; }

describe('scripture console', () => {
  let context;
  let page;
  before(async () => {
    context = await server.browser();
    page = await server.console(context);
  });

  test('opening the console stops scrolling and clears the projection', async () => {
    assert.deepEqual(postsTo(page, '/api/style')[0], { scroll: 0, v: 'kjv' });
    assert.deepEqual(postsTo(page, '/api/clear')[0], { v: 'kjv' });
    assert.equal(await liveRef(page), '未投屏');
    assert.equal(await page.textContent('#versesList'), '选择书卷与章');
    assert.deepEqual(await page.$$eval('#cats .cat', (nodes) => nodes.map((n) => n.textContent)), ['All books', 'Old Testament',
      'New Testament', 'Pentateuch', 'History', 'Poetry and wisdom', 'Major prophets', 'Minor prophets', 'Gospels',
      'Church history', 'Pauline epistles', 'General epistles', 'Revelation']);
    assert.equal(await page.textContent('#books .bitem[data-sn="43"]'), '43 · John');
  });

  test('a click projects a verse that the display shows; drags and Shift-clicks project ranges', async () => {
    const display = await server.open(context, '/display');
    await openChapter(page, 43, 3);
    const ids = await verseIds(page, range(1, 9));
    const before = postsTo(page, '/api/show').length;

    // Press and release on verse 3.
    const three = await rowCenter(page, 3);
    await page.mouse.click(three.x, three.y);
    assert.deepEqual(await lastPost(page, '/api/show', before + 1), { ids: [ids[2]], v: 'kjv' });
    await waitFor(async () => /John 3:3/.test(await liveRef(page)), 'the live label follows');
    await waitFor(async () => /Verily, verily, I say unto thee/.test(await display.textContent('#verse')), 'the display shows verse 3');

    // Drag from verse 5 up to verse 2.
    const five = await rowCenter(page, 5);
    const two = await rowCenter(page, 2);
    await page.mouse.move(five.x, five.y);
    await page.mouse.down();
    await page.mouse.move(five.x, (five.y + two.y) / 2, { steps: 3 });
    await page.mouse.move(two.x, two.y, { steps: 3 });
    await page.mouse.up();
    assert.deepEqual(await lastPost(page, '/api/show', before + 2), { ids: ids.slice(1, 5), v: 'kjv' });

    // A click on 3 makes the anchor; Shift-clicks on 7 and then 5 project from it.
    await page.mouse.click(three.x, three.y);
    await lastPost(page, '/api/show', before + 3);
    const seven = await rowCenter(page, 7);
    await page.keyboard.down('Shift');
    await page.mouse.click(seven.x, seven.y);
    assert.deepEqual(await lastPost(page, '/api/show', before + 4), { ids: ids.slice(2, 7), v: 'kjv' });
    await page.mouse.click(five.x, five.y);
    assert.deepEqual(await lastPost(page, '/api/show', before + 5), { ids: ids.slice(2, 5), v: 'kjv' });
    await page.keyboard.up('Shift');
    await waitFor(async () => /John 3:3-5/.test(await liveRef(page)), 'the range is on air');
    await waitFor(async () => (await display.$$eval('#verse .vnum', (n) => n.map((x) => x.textContent))).join() === '3,4,5',
      'the display shows verses 3 to 5');

    // A click on a verse number toggles the black screen.
    const blacks = postsTo(page, '/api/black').length;
    await page.click('#versesList .vrow[data-verse="4"] .vn');
    assert.deepEqual(await lastPost(page, '/api/black', blacks + 1), { v: 'kjv' });
    await waitFor(async () => (await liveRef(page)).startsWith('（黑屏）'), 'the label marks the black screen');
    assert.equal(await page.getAttribute('#dot', 'class'), 'dot black');
    await page.click('#versesList .vrow[data-verse="4"] .vn');
    await waitFor(async () => !(await liveRef(page)).startsWith('（黑屏）'), 'the black screen is off again');
    await display.close();
  });

  test('typing a reference and Enter projects it; the history lists it', async () => {
    await page.click('#q');
    await page.fill('#q', 'John 3:16');
    await page.waitForSelector('#refhint:not([hidden])');
    assert.equal(await page.textContent('#refhint b'), 'John 3:16');
    const shown = postsTo(page, '/api/show').length;
    await page.keyboard.press('Enter');
    const body = await lastPost(page, '/api/show', shown + 1);
    assert.equal(body.ids.length, 1);
    // With the quick search's automatic favourites on, the verse also becomes a favourite.
    await waitFor(() => postsTo(page, '/api/fav').some((b) => b.action === 'add' && b.ids[0] === body.ids[0]), 'the favourite add');
    await waitFor(async () => (await liveRef(page)) === 'John 3:16', 'John 3:16 is on air');
    assert.equal(await page.isVisible('#searchov'), false);
    await page.keyboard.press('Tab');
    await page.waitForSelector('#searchPane .sr');
    assert.equal(await page.textContent('#searchPane .sh'), '最近投屏');
    assert.equal(await page.textContent('#searchPane .sr .sref'), 'John 3:16');
    await page.keyboard.press('Escape');
    await settlesTo(() => page.isVisible('#searchov'), false);
    // The favourites column shows the new entry.
    await waitFor(async () => (await page.textContent('#favTitle')) === '★ 收藏夹 (1)', 'the favourite is listed');
  });

  test('the search says what it found and drops stale answers', async () => {
    await page.keyboard.press('Tab');
    await page.fill('#q', ':qwertyuiop');
    await page.waitForFunction(() => document.getElementById('searchPane').textContent === '没有匹配的经文内容。');
    await page.fill('#q', 'zzzz');
    await page.waitForFunction(() => document.getElementById('searchPane').textContent === '没有匹配的书卷；经文内容可用 : 或 ：开头搜索。');
    await page.fill('#q', ':only begotten Son');
    await page.waitForSelector('#searchPane .sr');
    assert.equal(await page.textContent('#searchPane .sh'), '经文内容');
    await page.keyboard.press('Escape');
  });

  test('a second console follows changes without a reload', async () => {
    const other = await server.browser();
    const second = await server.console(other);
    // The first console's opening cleared the projection; now it projects again.
    await openChapter(page, 19, 23);
    const one = await rowCenter(page, 1);
    await page.mouse.click(one.x, one.y);
    await waitFor(async () => (await liveRef(second)) === 'Psalms 23:1', 'the second console shows the new verse');
    // The second console follows into the book, chapter and verse of the projection.
    await waitFor(async () => (await second.textContent('#books .bitem.on')) === '19 · Psalms', 'the book follows');
    await waitFor(() => second.evaluate(() => !!document.querySelector('#versesList .vrow.live[data-verse="1"]')), 'the row is marked');
    // A favourite added here reaches the other console with a notice.
    const earlier = (await toastsShown(page)).length;
    await page.keyboard.press('f');
    await takeToast(second, '其他设备已更新收藏夹，内容已同步', 'the sync notice');
    assert.equal((await toastsShown(page)).slice(earlier).includes('其他设备已更新收藏夹，内容已同步'), false);
    assert.deepEqual(second.pageErrors, []);
    await other.close();
  });

  test('switching the primary version re-projects the live verse', async () => {
    await openChapter(page, 43, 3);
    const sixteen = await rowCenter(page, 16);
    await page.mouse.click(sixteen.x, sixteen.y);
    await waitFor(async () => (await liveRef(page)) === 'John 3:16', 'John 3:16 on air');
    const count = postsTo(page, '/api/version').length;
    await page.selectOption('#verSel', 'web');
    const body = await lastPost(page, '/api/version', count + 1);
    assert.deepEqual(body, { biln: false, ver2: 'kjv', v: 'web', bcv: [[43, 3, 16]] });
    const state = await waitFor(async () => {
      const reply = await page.evaluate(() => fetch('/api/state').then((r) => r.json()));
      return reply.verseVer === 'web' ? reply : null;
    }, 'the server re-projects in WEB');
    assert.match(state.verse.text, /For God so loved the world/);
    // The browser stays on John 3 in the new version.
    await page.waitForFunction(() => document.querySelector('#books .bitem.on') && document.querySelector('#versesList .vrow'));
    assert.equal(await page.textContent('#books .bitem.on'), '43 · John');
    // Shift+A cycles to the next version on the server and says which.
    const versions = postsTo(page, '/api/version').length;
    await page.click('#verseHead');
    await page.keyboard.press('Shift+KeyA');
    assert.deepEqual(await lastPost(page, '/api/version', versions + 1), { cycle: true });
    await takeToast(page, /^圣经译本 · /, 'the version toast');
    await waitFor(async () => (await page.inputValue('#verSel')) === 'kjv', 'the console follows the server');
  });

  test('keys act as the keyboard table says', async () => {
    await page.click('#verseHead');
    const cases = [
      ['b', '/api/black', { v: 'kjv' }],
      ['3', '/api/style', { scroll: 3, v: 'kjv' }],
      ['0', '/api/style', { scrollToggle: true, v: 'kjv' }],
      ['ArrowRight', '/api/nav', { dir: 'next', v: 'kjv' }],
      ['ArrowLeft', '/api/nav', { dir: 'prev', v: 'kjv' }],
      ['Escape', '/api/black', { on: true, v: 'kjv' }],
    ];
    for (const [key, path, expected] of cases) {
      const count = postsTo(page, path).length;
      await page.keyboard.press(key);
      assert.deepEqual(await lastPost(page, path, count + 1), expected, key);
    }
    const styles = postsTo(page, '/api/style').length;
    await page.keyboard.press('.');
    const reset = await lastPost(page, '/api/style', styles + 1);
    assert.equal(reset.scroll, 0);
    assert.equal(typeof reset._reset, 'number');
    // Font steps stop at the limits (the size comes from the server's state, as the drawer shows it).
    for (const [start, key, expected] of [[199, '+', 200], [51, '-', 50]]) {
      await page.evaluate((font) => post('/api/style', { font }), start);
      await page.waitForFunction((font) => liveState.font === font && document.getElementById('fontSize').value === String(font), start);
      const count = postsTo(page, '/api/style').length;
      await page.keyboard.press(key);
      assert.equal((await lastPost(page, '/api/style', count + 1)).font, expected, key);
    }
    // The jump prompt: "*", digits typed outside the field, Enter.
    await page.keyboard.press('*');
    await page.waitForSelector('#scriptureJumpPrompt.on');
    await page.keyboard.type('5-3');
    await settlesTo(() => page.inputValue('#jumpInput'), '5-3');
    const shows = postsTo(page, '/api/show').length;
    await page.keyboard.press('Enter');
    assert.deepEqual(await lastPost(page, '/api/show', shows + 1), { book: 43, chapter: 3, verse: 3, verseTo: 5, v: 'kjv' });
    await page.keyboard.press('*');
    await page.fill('#jumpInput', '');
    await page.type('#jumpInput', '3。5');
    assert.equal(await page.inputValue('#jumpInput'), '3-5');
    await page.keyboard.press('Escape');
    // "`" goes back to the projection before the last one.
    await waitFor(async () => (await liveRef(page)).includes('John 3:3-5'), 'the jump is on air');
    const before = postsTo(page, '/api/show').length;
    await page.keyboard.press('`');
    const back = await lastPost(page, '/api/show', before + 1);
    assert.equal(back.ids.length, 1);
    // With the search open, digits go to the field.
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'q');
    const styleCount = postsTo(page, '/api/style').length;
    await page.keyboard.type('12');
    await settlesTo(() => page.inputValue('#q'), '12');
    assert.equal(postsTo(page, '/api/style').length, styleCount);
    await page.keyboard.press('Escape');
    assert.deepEqual(page.pageErrors, []);
  });

  test('the page menu offers the console actions and text fields keep the browser menu', async () => {
    await settleScroll(page);
    await page.click('#verseHead', { button: 'right' });
    await page.waitForSelector('#ctxMenu.on');
    const labels = await page.$$eval('#ctxMenu .mi .lbl', (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(labels, ['刷新控制台', '快捷搜索', '清空投屏', '切换黑屏/开屏', '设置', '快捷键帮助', '撤消', '重做']);
    await page.keyboard.press('Escape');
    await settlesTo(() => page.isVisible('#ctxMenu'), false);
    // A text field keeps the browser's own menu.
    await page.click('#favFilter', { button: 'right' });
    await settlesTo(() => page.isVisible('#ctxMenu'), false);
    await page.keyboard.press('Escape');
    await page.click('#chapters .ch[data-ch="2"]', { button: 'right' });
    const shows = postsTo(page, '/api/show').length;
    await page.click('#ctxMenu .mi');
    assert.deepEqual(await lastPost(page, '/api/show', shows + 1), { book: 43, chapter: 2, verse: 1, verseTo: 999, v: 'kjv' });
  });

  test('a screenshot at 1920×1080 with a verse on air', async () => {
    await page.setViewportSize({ width: 1920, height: 1080 });
    await openChapter(page, 43, 3);
    const sixteen = await rowCenter(page, 16);
    await page.mouse.click(sixteen.x, sixteen.y);
    await waitFor(async () => (await liveRef(page)) === 'John 3:16', 'John 3:16 on air');
    await page.mouse.move(5, 1070);
    // Nothing in the header overlaps and every column is on screen.
    const boxes = await page.$$eval('header.top > *', (nodes) => nodes.map((n) => n.getBoundingClientRect().toJSON()));
    for (let i = 1; i < boxes.length; i += 1) assert.ok(boxes[i].left >= boxes[i - 1].right - 1, 'header groups do not overlap');
    const columns = await page.$$eval('body > main > section', (nodes) => nodes.map((n) => n.getBoundingClientRect().right));
    assert.ok(Math.max(...columns) <= 1920);
    const folder = process.env.CORVALE_SCREENSHOT_DIR;
    if (folder) {
      mkdirSync(folder, { recursive: true });
      await page.screenshot({ path: join(folder, 'console-1920.png') });
    }
    await page.setViewportSize({ width: 1280, height: 720 });
    const small = await page.$$eval('header.top > *', (nodes) => nodes.map((n) => n.getBoundingClientRect().toJSON()));
    for (let i = 1; i < small.length; i += 1) assert.ok(small[i].left >= small[i - 1].right - 1, 'header fits at 1280');
    // Every category label keeps inside its column's padding, and the version select is as wide
    // as its longest version name needs.
    const cramped = await page.$$eval('#cats .cat', (nodes) => nodes.filter((node) => {
      const text = document.createRange();
      text.selectNodeContents(node);
      return text.getBoundingClientRect().right > node.getBoundingClientRect().right - parseFloat(getComputedStyle(node).paddingRight) + 0.5;
    }).map((node) => node.textContent));
    assert.deepEqual(cramped, []);
    const [shown, needed] = await page.$eval('#verSel', (select) => {
      const unbounded = select.cloneNode(true);
      unbounded.removeAttribute('id');
      unbounded.style.cssText = 'position: absolute; max-width: none';
      select.after(unbounded);
      const widths = [select.getBoundingClientRect().width, unbounded.getBoundingClientRect().width];
      unbounded.remove();
      return widths;
    });
    assert.ok(shown >= needed - 0.5, `the version select is ${shown}px wide, its names need ${needed}px`);
    if (folder) await page.screenshot({ path: join(folder, 'console-1280.png') });
  });
});

describe('scripture console settings drawer', () => {
  test('a hand-off from the lyrics console opens the drawer; the autostart box writes the system entry', async () => {
    const context = await server.browser();
    const page = await server.console(context);
    const entry = join(server.home, '.config/autostart/corvale-dock.desktop');
    await page.evaluate(() => sessionStorage.setItem('corvale-settings-page', 'scripture'));
    await page.reload();
    await page.waitForFunction(() => window.corvaleLocalReady);
    await page.evaluate(() => window.corvaleLocalReady);
    await page.waitForSelector('#drawer.on');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('corvale-settings-page')), null);
    assert.equal(await page.isVisible('#autoStartField'), true);
    assert.equal(await page.isChecked('#autoStartChk'), false);
    await page.check('#autoStartChk');
    assert.deepEqual(postsTo(page, '/api/config').at(-1), { autoStart: true, v: 'kjv' });
    await waitFor(() => existsSync(entry), 'the autostart entry');
    assert.match(readFileSync(entry, 'utf8'), /--autostart/);
    // A console opened later shows the entry as it is.
    const later = await server.console(context);
    assert.equal(await later.isChecked('#autoStartChk'), true);
    await page.uncheck('#autoStartChk');
    await waitFor(() => !existsSync(entry), 'the entry is removed');
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });

  // What the drawer shows of the fullscreen display windows, as the operator sees it.
  function windowsDisplayShown(page) {
    return page.evaluate(() => {
      const field = document.getElementById('windowsDisplaySettings');
      const select = document.getElementById('windowsMonitorSelect');
      const box = document.getElementById('windowsFullscreenChk');
      return { shown: field.getClientRects().length > 0, checked: box.checked, boxDisabled: box.disabled,
        monitors: [...select.options].map((option) => option.textContent), chosen: select.value, choiceDisabled: select.disabled,
        edgeMissing: document.getElementById('windowsDisplayError').getClientRects().length > 0 };
    });
  }
  async function openDrawer(page) {
    await page.click('#gear');
    await page.waitForSelector('#drawer.on');
  }
  async function serverConfig() { return (await fetch(`${server.origin}/api/config`)).json(); }

  test('the fullscreen display settings show only on Windows and save through the settings route', async () => {
    try { await showsAndSavesWindowsDisplaySettings(); } finally {
      await server.postJson('/api/config', { windowsFullscreenEnabled: false });
    }
  });
  async function showsAndSavesWindowsDisplaySettings() {
    const linux = await server.browser();
    const here = await server.console(linux);
    await openDrawer(here);
    assert.equal((await serverConfig()).windowsFullscreenPlatform, false);
    assert.equal((await windowsDisplayShown(here)).shown, false, 'this system has no fullscreen display windows');
    await linux.close();

    const windows = await server.browser();
    await answerAsWindows(windows);
    const page = await server.console(windows);
    await openDrawer(page);
    assert.deepEqual(await windowsDisplayShown(page), { shown: true, checked: false, boxDisabled: false,
      monitors: ['显示器 1（主显示器） · 1920×1040', '显示器 2 · 1280×984'], chosen: MONITORS[0].id, choiceDisabled: false,
      edgeMissing: false });
    await page.check('#windowsFullscreenChk');
    await waitFor(async () => (await serverConfig()).windowsFullscreenEnabled === true, 'the server keeps the switch');
    assert.deepEqual(postsTo(page, '/api/config').at(-1), { windowsFullscreenEnabled: true, v: 'kjv' });
    const saves = postsTo(page, '/api/config').length;
    await page.selectOption('#windowsMonitorSelect', MONITORS[1].id);
    await waitFor(() => postsTo(page, '/api/config').length > saves, 'the monitor choice is posted');
    assert.deepEqual(postsTo(page, '/api/config').at(-1), { windowsFullscreenMonitor: MONITORS[1].id, v: 'kjv' });
    // This system lists no monitors, so the real server stores none; the page shows the answer.
    await waitFor(async () => (await windowsDisplayShown(page)).chosen === MONITORS[1].id, 'the answer keeps the choice');
    assert.equal((await serverConfig()).windowsFullscreenMonitor, '');
    assert.equal((await windowsDisplayShown(page)).checked, true);
    // A refused save puts the switch back as the server last reported it.
    const settingsRoute = (url) => url.pathname === '/api/config';
    const refuse = (route) => (route.request().method() === 'POST'
      ? route.fulfill({ status: 500, json: { ok: false, error: '保存失败' } }) : route.fallback());
    await windows.route(settingsRoute, refuse);
    // A plain click: the page may put the box back before an uncheck could see it cleared.
    await page.click('#windowsFullscreenChk');
    await takeToast(page, '保存失败', 'the failure is reported');
    assert.equal((await windowsDisplayShown(page)).checked, true);
    await windows.unroute(settingsRoute, refuse);
    // The monitor names follow the page language.
    await page.evaluate(() => window.setControlUiLanguage('en'));
    assert.deepEqual((await windowsDisplayShown(page)).monitors, ['Display 1 (primary) · 1920×1040', 'Display 2 · 1280×984']);
    await page.evaluate(() => window.setControlUiLanguage('auto'));
    assert.deepEqual(page.pageErrors, []);
    await windows.close();
  }

  test('without Microsoft Edge on Windows the settings show why they are locked', async () => {
    const context = await server.browser();
    await answerAsWindows(context, { supported: false, monitors: MONITORS.slice(0, 1) });
    const page = await server.console(context);
    await openDrawer(page);
    assert.deepEqual(await windowsDisplayShown(page), { shown: true, checked: false, boxDisabled: true,
      monitors: ['显示器 1（主显示器） · 1920×1040'], chosen: MONITORS[0].id, choiceDisabled: true, edgeMissing: true });
    assert.equal(await page.textContent('#windowsDisplayError'), '未找到 Microsoft Edge，无法使用独立全屏展示。');
    assert.deepEqual(page.pageErrors, []);
    await context.close();
  });
});

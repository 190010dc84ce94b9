// The lyrics console against the real server, in Chromium: start-up, page cards, the keyboard
// and the page jump, the layout toolbar, a second console that follows, and a lost stream.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { postsTo, settlesTo, startServer, takeToast, toastsShown, waitFor } from './real_server.mjs';

const SYNC_NOTICE = '其他设备已更新歌单，内容已同步';

function numbered(prefix, count) { return Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`); }

// "A" has 3 pages of 4 lines, "Nine" 9 pages, "Chorus" chorus starts on pages 2 and 6.
const LIBRARY = [
  { name: 'A', lines: numbered('A', 12) },
  { name: 'Nine', lines: numbered('N', 36) },
  { name: 'Chorus', lines: [...numbered('v1', 4), '[*', ...numbered('c', 4), '*]', ...numbered('v2', 12), '[*', ...numbered('d', 4), '*]'] },
  { type: 'divider', name: 'Break' },
  { name: 'Talk', lines: ['@sermon', '', 'P: first point', 'P: second point'] },
];

let server;
let first;
let second;

function postFromOutside(path, body) { return server.postJson(path, body); }

async function openConsole(context, host = server) {
  const page = await host.open(context, '/lyrics', {
    // Notes every address the page asks for from its first script on, and when (page time).
    init: () => {
      window.corvaleSeenRequests = [];
      window.corvaleSeenAt = [];
      const originalFetch = window.fetch;
      window.fetch = function (input) {
        window.corvaleSeenRequests.push(String(input && input.url ? input.url : input));
        window.corvaleSeenAt.push(performance.now());
        return originalFetch.apply(this, arguments);
      };
      const OriginalEventSource = window.EventSource;
      window.EventSource = function (url, options) {
        window.corvaleSeenRequests.push(String(url));
        window.corvaleSeenAt.push(performance.now());
        return new OriginalEventSource(url, options);
      };
    },
  });
  page.requests = [];
  page.on('request', (request) => page.requests.push(new URL(request.url())));
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
  return page;
}

async function texts(page) {
  return page.evaluate(() => ({
    pageInfo: document.getElementById('pageInfo').textContent,
    songName: document.getElementById('songName').textContent,
    brand: document.getElementById('lyricsBrand').textContent,
    dot: document.getElementById('dot').title,
  }));
}

// The header's title and the reconnect notice beside it, as they read on the screen.
async function header(page) {
  return page.evaluate(() => {
    const notice = document.querySelector('#lyricsHeader .header-brand [role="status"]');
    return { title: document.getElementById('lyricsBrand').textContent,
      notice: notice && notice.checkVisibility() ? notice.textContent : '' };
  });
}

async function nthPost(page, path, count) {
  await waitFor(() => postsTo(page, path).length >= count, `${count} POST(s) to ${path}`);
  return postsTo(page, path)[count - 1];
}

async function activeCard(page) {
  return page.evaluate(() => {
    const card = document.querySelector('#pages .page-card.active');
    return card ? Number(card.getAttribute('data-page-index')) : null;
  });
}

async function pressAndWait(page, key, path) {
  const count = postsTo(page, path).length;
  const reply = page.waitForResponse((response) => new URL(response.url()).pathname === path);
  await page.keyboard.press(key);
  await reply;
  await page.waitForFunction(() => !navBusy && !scrollBusy);
  return nthPost(page, path, count + 1);
}

async function showSong(page, name) {
  const index = await page.evaluate((wanted) => songs.findIndex((song) => song.name === wanted), name);
  await page.dblclick(`#songs .song[data-song-index="${index}"]`);
  await page.waitForFunction((wanted) => current && current.songName === wanted && !preparedSongId && lyricsProjecting, name);
  return index;
}

before(async () => {
  server = await startServer();
  const context = await server.browser({ viewport: { width: 1920, height: 1080 } });
  first = await openConsole(context);
});
after(async () => { if (server) await server.close(); });

describe('lyrics console', () => {
  test('an empty playlist shows the start texts, and a library loaded elsewhere arrives with one notice', async () => {
    assert.deepEqual(await texts(first), { pageInfo: '00 / 00', songName: '未选择', brand: '未投屏', dot: '诗歌未投屏' });
    await postFromOutside('/api/lyrics/load', { songs: LIBRARY, append: true });
    await first.waitForFunction(() => document.getElementById('pageInfo').textContent === '01 / 03');
    await takeToast(first, SYNC_NOTICE, 'the sync notice for a change made elsewhere');
    assert.equal(first.pageErrors.length, 0, first.pageErrors.join('\n'));
  });

  test('a console opened on the library reads it, follows the stream and clears nothing', async () => {
    const context = await server.browser({ viewport: { width: 1280, height: 720 } });
    second = await openConsole(context);
    assert.deepEqual(await texts(second), { pageInfo: '01 / 03', songName: 'A', brand: '未投屏', dot: '诗歌未投屏' });
    const paths = await second.evaluate(() => window.corvaleSeenRequests);
    for (const wanted of ['/api/config', '/api/lyrics', '/events?page=lyrics']) assert.ok(paths.includes(wanted), `${wanted} in ${paths}`);
    assert.equal(postsTo(second, '/api/clear').length, 0);
  });

  test('a click on card 2 projects it; the other console and the display follow', async () => {
    const display = await server.open(await server.browser(), '/display');
    const revision = await second.evaluate(() => lyricsRev);
    const sent = second.waitForRequest((request) => new URL(request.url()).pathname === '/api/lyrics/select');
    await second.click('#pages .page-card[data-page-index="1"]');
    assert.equal((await sent).headers()['x-corvale-lyrics-revision'], String(revision));
    assert.deepEqual(await nthPost(second, '/api/lyrics/select', 1), { songIndex: 0, pageIndex: 1, project: true });
    await second.waitForFunction(() => document.querySelector('#pages .page-card.active'));
    assert.equal(await activeCard(second), 1);
    assert.deepEqual(await texts(second), { pageInfo: '02 / 03', songName: 'A', brand: 'A', dot: '诗歌正在投屏' });
    assert.equal(await second.getAttribute('#lyricsBrand', 'role'), 'button');
    assert.equal(await second.getAttribute('#lyricsBrand', 'aria-label'), '定位投屏项目 · A');
    await first.waitForFunction(() => document.querySelector('#pages .page-card.active'));
    assert.equal(await activeCard(first), 1);
    await waitFor(() => display.evaluate(() => document.body.innerText.includes('A 5')), 'the display shows page 2');
    await display.close();
  });

  test('the navigation, black-out and scroll keys send their requests', async () => {
    const cases = [
      ['ArrowRight', '/api/lyrics/nav', { action: 'next' }],
      ['ArrowLeft', '/api/lyrics/nav', { action: 'prev' }],
      ['Space', '/api/lyrics/nav', { action: 'next' }],
      ['Home', '/api/lyrics/nav', { action: 'home' }],
      ['End', '/api/lyrics/nav', { action: 'end' }],
      ['PageDown', '/api/lyrics/nav', { action: 'next_song' }],
      ['PageUp', '/api/lyrics/nav', { action: 'prev_song' }],
      ['ArrowDown', '/api/lyrics/nav', { action: 'chorus_next' }],
      ['ArrowUp', '/api/lyrics/nav', { action: 'chorus_prev' }],
      ['b', '/api/black', {}],
      ['b', '/api/black', {}],
    ];
    await second.click('#pages .page-card[data-page-index="0"]');
    await second.waitForFunction(() => lyricsProjecting && current.pageIndex === 0);
    for (const [key, path, body] of cases) assert.deepEqual(await pressAndWait(second, key, path), body, key);
    await second.waitForFunction(() => lyricsProjecting);
    assert.deepEqual(await pressAndWait(second, 'Escape', '/api/black'), { on: true });
    await second.waitForFunction(() => document.getElementById('dot').title === '诗歌投屏已取消');
    assert.deepEqual(await pressAndWait(second, 'Backquote', '/api/lyrics/scroll'), { enabled: true, playing: false, reset: true });
    await second.waitForFunction(() => document.getElementById('pageInfo').textContent.startsWith('已暂停 · '));
    assert.equal(await second.textContent('#scrollSpeedInfo'), 'X2');
    assert.deepEqual(await pressAndWait(second, 'Space', '/api/style'), { scrollToggle: true });
    assert.deepEqual(await pressAndWait(second, 'Backquote', '/api/lyrics/scroll'), { enabled: false, playing: false, reset: true });
    await second.waitForFunction(() => !lyricsScrollMode && document.getElementById('scrollSpeedInfo').hidden);
    const selected = await second.evaluate(() => songs.indexOf(selectedPlaylistActionItems(true).at(-1)));
    assert.deepEqual(await pressAndWait(second, 'Shift+D', '/api/lyrics/divider'), { action: 'add', index: selected + 1 });
    await second.waitForFunction((at) => songs[at] && songs[at].type === 'divider', selected + 1);
  });

  test('the page jump refuses a missing page and jumps to a page that exists', async () => {
    const index = await showSong(second, 'Nine');
    await second.evaluate(() => {
      const prompt = document.getElementById('pageJump');
      window.corvaleJumpTexts = [];
      new MutationObserver(() => {
        const text = prompt.hidden ? '' : prompt.textContent;
        const seen = window.corvaleJumpTexts;
        if (text && seen[seen.length - 1] !== text) seen.push(text);
      }).observe(prompt, { childList: true, characterData: true, subtree: true, attributes: true });
    });
    await second.keyboard.press('NumpadMultiply');
    await second.waitForFunction(() => document.getElementById('pageJump').textContent === '输入页码');
    const selects = postsTo(second, '/api/lyrics/select').length;
    await second.keyboard.press('Numpad1');
    await second.keyboard.press('Numpad2');
    await second.waitForFunction(() => document.getElementById('pageJump').textContent === '无此页：12');
    assert.equal(await second.evaluate(() => current.pageIndex), 0);
    assert.equal(postsTo(second, '/api/lyrics/select').length, selects);
    await second.waitForFunction(() => document.getElementById('pageJump').hidden, null, { timeout: 5000 });
    await second.keyboard.press('Numpad3');
    assert.deepEqual(await nthPost(second, '/api/lyrics/select', selects + 1), { songIndex: index, pageIndex: 2 });
    await second.waitForFunction(() => document.getElementById('pageJump').textContent === '已跳至 3 / 9');
    await second.waitForFunction(() => document.getElementById('pageJump').hidden);
    assert.equal(await second.textContent('#pageInfo'), '03 / 09');
    const seen = await second.evaluate(() => window.corvaleJumpTexts);
    for (const text of ['输入页码', '跳转 12 / 9', '无此页：12', '跳转 3 / 9', '已跳至 3 / 9'])
      assert.ok(seen.includes(text), `"${text}" was shown (saw ${seen.join(', ')})`);
  });

  test('while a verse is on air keypad digits set the shared scroll speed', async () => {
    await postFromOutside('/api/show', { book: 43, chapter: 3, verse: 16 });
    await second.waitForFunction(() => activeProjectionMode === 'verse');
    assert.deepEqual(await pressAndWait(second, 'Numpad3', '/api/style'), { scroll: 3 });
    assert.equal(await second.evaluate(() => document.getElementById('pageJump').hidden), true);
    await postFromOutside('/api/style', { scroll: 0 });
  });

  test('quick font presses send only the newest value after each reply; the layout buttons post their settings', async () => {
    await showSong(second, 'Nine');
    await new Promise((resolve) => setTimeout(resolve, 3100));
    const toastsBefore = (await toastsShown(first)).filter((text) => text === SYNC_NOTICE).length;
    const songId = await second.evaluate(() => String(current.songId));
    // A font request still under way would take the first presses into its own next request.
    await waitFor(() => second.evaluate(() => !songFontPushBusy && font === 200), 'no font request under way');
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let firstHeld = false;
    await second.route('**/api/lyrics/config', async (route) => {
      if (!firstHeld) { firstHeld = true; await held; }
      await route.continue();
    });
    const before = postsTo(second, '/api/lyrics/config').length;
    for (let i = 0; i < 5; i += 1) await second.keyboard.press('+');
    await waitFor(() => firstHeld, 'the first font request is held');
    release();
    await waitFor(() => second.evaluate(() => !songFontPushBusy), 'the font sender is done');
    assert.deepEqual(postsTo(second, '/api/lyrics/config').slice(before), [{ songId, songFont: 210 }, { songId, songFont: 250 }]);
    assert.equal(await second.evaluate(() => font), 250);
    await second.unroute('**/api/lyrics/config');

    const views = second.requests.filter((url) => url.pathname === '/api/lyrics').length;
    await second.click('[data-lines-per-page="2"]');
    assert.deepEqual(await nthPost(second, '/api/lyrics/config', before + 3), { linesPerPage: 2 });
    await waitFor(() => second.requests.filter((url) => url.pathname === '/api/lyrics').length > views, 'the view is loaded again');
    await second.waitForFunction(() => linesPerPage === 2 && document.querySelector('[data-lines-per-page="2"]').classList.contains('on'));
    await second.click('#lyricsFormatPanel [data-columns="auto"]');
    assert.deepEqual(await nthPost(second, '/api/lyrics/config', before + 4), { columns: 'auto' });
    await second.waitForFunction(() => document.getElementById('pages').getAttribute('data-columns') === 'auto');
    await second.click('[data-lines-per-page="4"]');
    await second.waitForFunction(() => linesPerPage === 4);
    // The console that made the changes says nothing; the other one tells once.
    await waitFor(async () => (await toastsShown(first)).filter((text) => text === SYNC_NOTICE).length > toastsBefore, 'the other console tells');
    assert.ok(!(await toastsShown(second)).includes(SYNC_NOTICE), 'no notice for the console own changes');
  });

  test('a second change within 3 s of a notice is synced without another notice', async () => {
    await new Promise((resolve) => setTimeout(resolve, 3100));
    await first.evaluate(() => { window.corvaleShownToasts.length = 0; });
    const names = (await (await fetch(server.origin + '/api/lyrics')).json()).songs.map((song) => song.name);
    await postFromOutside('/api/lyrics/load', { songs: [{ name: 'Extra 1', lines: ['x'] }], append: true });
    await first.waitForFunction((count) => songs.length === count + 1, names.length);
    await postFromOutside('/api/lyrics/load', { songs: [{ name: 'Extra 2', lines: ['y'] }], append: true });
    await first.waitForFunction((count) => songs.length === count + 2, names.length);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal((await toastsShown(first)).filter((text) => text === SYNC_NOTICE).length, 1);
  });

  test('a conflict reply reloads the view before its message is shown', async () => {
    await second.route('**/api/lyrics/nav', (route) => route.fulfill({ status: 409, contentType: 'application/json', body: '{"ok":false,"conflict":true}' }));
    const views = second.requests.filter((url) => url.pathname === '/api/lyrics').length;
    await second.keyboard.press('ArrowRight');
    await takeToast(second, '其他设备刚刚修改了歌单，已同步最新内容，请重试', 'the conflict message');
    assert.ok(second.requests.filter((url) => url.pathname === '/api/lyrics').length > views, 'the view was loaded again');
    await second.unroute('**/api/lyrics/nav');
  });

  test('the context menu: page entries away from items, order and lock entries on an item', async () => {
    await second.mouse.click(5, 400);
    await second.click('#pagesArea', { button: 'right', position: { x: 300, y: 500 } });
    const pageEntries = await second.$$eval('#lyrics-context-menu .ctx-item .ctx-text', (nodes) => nodes.map((node) => node.textContent));
    assert.deepEqual(pageEntries, ['刷新控制台', '快捷搜索', '定位投屏项目', '演前检查', '新建诗歌', '新建讲章', '导入文本', '导入图集', '诗歌设置', '帮助',
      '撤销', '重做', '清理所有未用图片…']);
    await second.keyboard.press('Escape');
    await settlesTo(() => second.evaluate(() => document.getElementById('lyrics-context-menu').hidden), true);

    const ids = await second.evaluate(() => songs.map((song) => String(song.id)));
    const chorus = await second.evaluate(() => songs.findIndex((song) => song.name === 'Chorus'));
    await second.click(`#songs .song[data-song-index="${chorus}"]`, { button: 'right' });
    await settlesTo(() => second.evaluate(() => lyricsContextSongId), ids[chorus]);
    const itemEntries = await second.$$eval('#lyrics-context-menu .ctx-item', (nodes) => nodes.map((node) => [node.querySelector('.ctx-text').textContent, node.disabled]));
    // The meeting-flow bar puts one entry per flow slot before the console's own entries.
    assert.deepEqual(itemEntries.map(([text]) => text), ['流程：A', '流程：B', '流程：C',
      '移到最前', '上移', '下移', '移到最后', '复制到…', '移动到…', '插入分割线', '重命名诗歌', '编辑诗歌', '锁定诗歌', '导出诗歌', '删除诗歌']);
    const reordered = second.waitForResponse((response) => new URL(response.url()).pathname === '/api/lyrics/reorder');
    await second.click('#lyrics-context-menu .ctx-item:has-text("上移")');
    await reordered;
    const moved = ids.slice();
    moved.splice(chorus - 1, 0, moved.splice(chorus, 1)[0]);
    assert.deepEqual(postsTo(second, '/api/lyrics/reorder').at(-1), { songIds: moved });
    await second.waitForFunction((order) => songs.map((song) => String(song.id)).join() === order, moved.join());

    await second.click(`#songs .song[data-song-id="${ids[chorus]}"]`, { button: 'right' });
    const locked = second.waitForResponse((response) => new URL(response.url()).pathname === '/api/lyrics/lock');
    await second.click('#lyrics-context-menu .ctx-item:has-text("锁定诗歌")');
    await locked;
    assert.deepEqual(postsTo(second, '/api/lyrics/lock').at(-1), { songIds: [ids[chorus]], locked: true });
    await second.waitForFunction((id) => document.querySelector(`#songs .song[data-song-id="${id}"] .song-name`).textContent.startsWith('🔒'), ids[chorus]);
    await second.click(`#songs .song[data-song-id="${ids[chorus]}"]`, { button: 'right' });
    const order = await second.$$eval('#lyrics-context-menu .ctx-item', (nodes) => nodes.filter((node) => /^(上移|下移|解锁诗歌)$/.test(node.querySelector('.ctx-text').textContent)).map((node) => [node.querySelector('.ctx-text').textContent, node.disabled]));
    assert.deepEqual(order, [['上移', true], ['下移', true], ['解锁诗歌', false]], 'a locked item keeps its place');
    await second.click('#lyrics-context-menu .ctx-item:has-text("解锁诗歌")');
    await waitFor(() => postsTo(second, '/api/lyrics/lock').length === 2, 'the unlock request');
    assert.deepEqual(postsTo(second, '/api/lyrics/lock')[1], { songIds: [ids[chorus]], locked: false });
  });

  // While the server is away the page asks it again every 1500 ms with one small request, and
  // opens the stream once it answers. The header keeps naming the item on the screens, which the
  // displays go on showing, and after 5 s the reconnect notice stands beside it, in the page's
  // language.
  test('a lost stream marks the dot at once and, after 5 s, a notice beside the header that still names the item on the screens', async () => {
    const lost = await startServer();
    try {
      await lost.postJson('/api/lyrics/load', { songs: LIBRARY, append: true });
      const page = await openConsole(await lost.browser(), lost);
      const english = await openConsole(await lost.browser({ locale: 'en-US' }), lost);
      await showSong(page, 'Nine');
      await english.waitForFunction(() => document.getElementById('lyricsBrand').textContent === 'Nine');
      const seen = (part) => page.evaluate((text) => window.corvaleSeenRequests.filter((url) => url.includes(text)).length, part);
      const opened = await seen('/events?page=lyrics');
      await page.waitForFunction(() => lyricsEventSource && lyricsEventSource.readyState === 1);
      const asked = await seen('/api/versions');
      await lost.stop();
      await page.waitForFunction(() => document.getElementById('dot').title === '连接中断，正在重连', null, { timeout: 3000 });
      assert.deepEqual(await header(page), { title: 'Nine', notice: '' });
      await waitFor(async () => (await seen('/api/versions')) >= asked + 2, 'the page asks again after the loss');
      const [first, second] = await page.evaluate((from) => window.corvaleSeenRequests
        .map((url, index) => [url, window.corvaleSeenAt[index]]).filter(([url]) => url.includes('/api/versions'))
        .slice(from).map(([, at]) => at), asked);
      assert.ok(second - first >= 1450, `the page asks again after 1500 ms, not after ${Math.round(second - first)} ms`);
      // Read on the page's own clock: the first ask follows the loss at once, and a loaded
      // machine only makes the test see the notice later, never sooner.
      const shownAt = await (await page.waitForFunction(() => {
        const notice = document.querySelector('#lyricsHeader .header-brand [role="status"]');
        return notice && notice.checkVisibility() && notice.textContent === '断线重连中' && performance.now();
      }, null, { timeout: 15000 })).jsonValue();
      assert.ok(shownAt - first >= 4500, `the notice waits five seconds, not ${Math.round(shownAt - first)} ms`);
      assert.deepEqual(await header(page), { title: 'Nine', notice: '断线重连中' });
      await settlesTo(() => header(english), { title: 'Nine', notice: 'Reconnecting' }, 'the English console says so in English');
      assert.equal(await seen('/events?page=lyrics'), opened, 'no stream is opened while the server is away');
      await lost.restart();
      await waitFor(async () => (await seen('/events?page=lyrics')) > opened, 'a new stream is opened once the server is back');
      // The server started anew has nothing on the screens.
      await settlesTo(() => header(page), { title: '未投屏', notice: '' }, 'the header follows the state once it is back');
      assert.deepEqual([...page.pageErrors, ...english.pageErrors], []);
    } finally { await lost.close(); }
  });
});

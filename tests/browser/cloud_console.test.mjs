// The cloud song service in both consoles, against the real program and a fake cloud on
// loopback: the header status link, the settings card, the cloud panel with search and the
// hymn editor, uploads with the playlist's status dots, the record lists with withdrawal,
// review and moderation, and the switch that leaves the consoles without any of it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakeCloud, placeCredential } from './fake_cloud.mjs';
import { postsTo, screenshotPath, settlesTo, startServer, takeToast, waitFor } from './real_server.mjs';

const MARKUP_NAME = '<img src=x onerror=window.__x=1>';

function cloudSongs() {
  const songs = [{ id: 'c-grace', name: '奇异恩典', version: '2', author: '约翰·牛顿', contentType: 'lyrics', church: 'Grace',
    preview: '奇异恩典 何等甘甜', content: '奇异恩典 何等甘甜\n我罪已得赦免' },
  { id: 'c-markup', name: MARKUP_NAME, author: '', contentType: 'lyrics', church: '', preview: '', content: '第一行' }];
  for (let n = 1; n <= 10; n += 1)
    songs.push({ id: `c-${n}`, name: `云端诗歌${n}`, author: '佚名', contentType: 'lyrics', church: '', preview: `第 ${n} 首`,
      content: `云端诗歌${n} 第一行` });
  return songs;
}

async function startWithCloud(cloud, { credential = {}, withCredential = true, env = {} } = {}) {
  return startServer({
    env: { CORVALE_SERVER_API_URL: cloud.address, CORVALE_SERVER_ENABLED: '1', ...env },
    beforeStart: ({ dataFolder }) => { if (withCredential) placeCredential(dataFolder, credential); },
  });
}

async function openLyrics(server, context, path = '/lyrics') {
  const page = await server.open(context, path);
  await page.waitForFunction(() => window.corvaleLocalReady && window.CorvaleCloudHymns);
  await page.evaluate(() => window.corvaleLocalReady);
  return page;
}

function linkState(page) {
  return page.evaluate(() => {
    const link = document.getElementById('corvaleServerStatusLink');
    const badge = (kind) => link.querySelector(`.corvale-status-${kind}`);
    return { next: link.nextElementSibling && link.nextElementSibling.id, href: link.getAttribute('href'), title: link.title,
      label: link.getAttribute('aria-label'), section: link.dataset.section, online: link.classList.contains('cloud-online'),
      mine: badge('mine').hidden ? null : badge('mine').textContent, review: badge('review').hidden ? null : badge('review').textContent,
      returnedTone: badge('mine').classList.contains('tone-returned'), skip: link.hasAttribute('data-i18n-skip'),
      popup: link.getAttribute('aria-haspopup'), controls: link.getAttribute('aria-controls'), expanded: link.getAttribute('aria-expanded') };
  });
}

async function shootHeader(page, name) {
  const path = screenshotPath(name);
  if (path) await page.screenshot({ path, clip: { x: 0, y: 0, width: 1280, height: 120 } });
}

async function stateLine(page, wanted) {
  await waitFor(() => page.evaluate((text) => document.getElementById('serverBrowserState').textContent === text, wanted),
    `the panel says ${wanted}`);
}

describe('a contributor with upload rights', () => {
  let cloud, server, context;
  before(async () => {
    cloud = await startFakeCloud();
    cloud.state.songs = cloudSongs();
    cloud.state.submissions = [
      { id: 'sub-a', name: '待审歌', status: 'pending', nickname: '测试同工', church: 'Grace', submittedAt: '2026-11-01T08:00:00Z', contentHash: 'a'.repeat(64) },
      { id: 'sub-b', name: '退回歌一', status: 'returned', reason: '请补充作者', nickname: '测试同工', church: 'Grace', contentHash: 'b'.repeat(64), updatedAt: '2026-11-02T08:00:00Z' },
      { id: 'sub-c', name: '退回歌二', status: 'returned', nickname: '测试同工', church: 'Grace', contentHash: 'c'.repeat(64) }];
    server = await startWithCloud(cloud);
    context = await server.browser();
  });
  after(async () => {
    await server.close();
    await cloud.close();
  });

  test('both headers show the link before the display link with the counts of the own submissions', async () => {
    const control = await server.console(context);
    await waitFor(async () => (await linkState(control)).mine === '3', 'the scripture console shows three submissions');
    const scripture = await linkState(control);
    assert.deepEqual(scripture, {
      next: 'dispLink', href: '/lyrics#server', title: '未通过审核: 3 (审核中: 1 · 退回修改: 2)',
      label: '未通过审核: 3 (审核中: 1 · 退回修改: 2)', section: 'mine', online: true, mine: '3', review: null,
      returnedTone: true, skip: true, popup: null, controls: null, expanded: null });
    // The console-lock button stands before the cloud link.
    assert.equal(await control.evaluate(() => document.getElementById('consoleLockButton').nextElementSibling.id),
      'corvaleServerStatusLink');
    await shootHeader(control, 'cloud-status-link-control.png');
    await control.close();

    const page = await openLyrics(server, context);
    await waitFor(async () => (await linkState(page)).mine === '3', 'the lyrics console shows three submissions');
    const lyrics = await linkState(page);
    assert.equal(lyrics.next, 'lyricsDisplayLink');
    assert.equal(lyrics.title, '未通过审核: 3 (审核中: 1 · 退回修改: 2) (/)');
    assert.deepEqual([lyrics.popup, lyrics.controls, lyrics.expanded], ['dialog', 'serverBrowserPanel', 'false']);
    await shootHeader(page, 'cloud-status-link-lyrics.png');
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  });

  test('the link and the card share one counts load; a forced refresh during a load asks once more', async () => {
    const page = await openLyrics(server, context);
    await page.waitForFunction(() => document.getElementById('corvaleServerCloudStatus').dataset.state === 'online');
    let asked = 0, answered = 0;
    const counts = (request) => new URL(request.url()).pathname === '/api/corvale-server/counts';
    page.on('request', (request) => { if (counts(request)) asked += 1; });
    page.on('requestfinished', (request) => { if (counts(request)) answered += 1; });
    await page.evaluate(() => window.corvaleRefreshCloudCounts(true));
    await page.evaluate(() => Promise.all([window.corvaleRefreshCloudCounts(), window.corvaleRefreshCloudCounts()]));
    assert.equal(asked, 1);
    await page.evaluate(() => Promise.all([1, 2, 3].map(() => window.corvaleRefreshCloudCounts(true))));
    await waitFor(() => answered === 3, 'the queued load');
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(asked, 3);
    await page.close();
  });

  test('the settings card shows connection, identity and rights and relabels itself without a request', async () => {
    const page = await openLyrics(server, context);
    await page.click('#lyricsGear');
    await waitFor(() => page.evaluate(() => document.getElementById('corvaleServerCloudStatus').dataset.state === 'online'),
      'the card says online');
    const card = await page.evaluate(() => ({
      mounted: document.getElementById('corvaleServerSettingsMount').contains(document.getElementById('corvaleServerSettings')),
      hidden: document.getElementById('corvaleServerSettingsMount').hidden,
      note: document.getElementById('corvaleServerNoteText').textContent,
      ready: document.getElementById('corvaleServerNoteText').classList.contains('is-upload-ready'),
      identity: document.getElementById('corvaleServerIdentity').textContent,
      title: document.querySelector('#corvaleServerSettings [data-server="title"]').textContent }));
    assert.deepEqual(card, { mounted: true, hidden: false, note: '✓ 上传权限：诗歌 · 简谱 · 讲章', ready: true,
      identity: '测试同工 · 贡献者', title: '云・诗歌' });
    const cardBox = await page.$('#corvaleServerSettings');
    await cardBox.scrollIntoViewIfNeeded();
    const path = screenshotPath('cloud-settings-card.png');
    if (path) await page.screenshot({ path });

    // The new texts stand before any request could have been answered.
    const english = await page.evaluate(async () => {
      const before = performance.getEntriesByType('resource').length;
      document.documentElement.setAttribute('lang', 'en');
      await Promise.resolve();
      return { note: document.getElementById('corvaleServerNoteText').textContent,
        identity: document.getElementById('corvaleServerIdentity').textContent,
        dot: document.getElementById('corvaleServerCloudStatus').title,
        requests: performance.getEntriesByType('resource').length - before };
    });
    assert.deepEqual(english, { note: '✓ Upload: Hymn · Score · Sermon', identity: '测试同工 · Contributor',
      dot: 'Cloud service online', requests: 0 });
    await page.close();
  });

  test('"/" opens the panel: random songs, a search, markup shown as text, a song taken into the playlist', async () => {
    const page = await openLyrics(server, context);
    await page.click('#songs');
    await page.keyboard.press('/');
    await stateLine(page, '随机显示 10 项云端内容');
    assert.equal(await page.evaluate(() => document.getElementById('serverBrowserOverlay').classList.contains('on')), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'serverBrowserInput');
    assert.deepEqual(cloud.seen('/songs/random').at(-1).query, '?limit=10');

    await page.fill('#serverBrowserInput', '奇异');
    await stateLine(page, '找到 1 项');
    assert.equal(cloud.seen('/songs/search').at(-1).query, '?q=%E5%A5%87%E5%BC%82&limit=50');
    await page.fill('#serverBrowserInput', 'zzz-none');
    await stateLine(page, '没有找到匹配内容');
    await page.fill('#serverBrowserInput', 'img');
    await stateLine(page, '找到 1 项');
    const row = await page.evaluate(() => document.querySelector('#serverBrowserResults .hymn-result-title').textContent);
    assert.equal(row, MARKUP_NAME);
    assert.equal(await page.evaluate(() => window.__x), undefined);
    assert.equal(await page.evaluate(() => document.querySelector('#serverBrowserResults img')), null);

    // Escape with text clears it and lists random songs again; Escape on the empty field closes.
    await page.press('#serverBrowserInput', 'Escape');
    await stateLine(page, '随机显示 10 项云端内容');
    await page.fill('#serverBrowserInput', '奇异');
    await stateLine(page, '找到 1 项');
    const path = screenshotPath('cloud-panel-results.png');
    if (path) await page.screenshot({ path });

    await page.click('#serverBrowserResults .hymn-result');
    await page.waitForFunction(() => document.getElementById('hymnSearchOverlay').classList.contains('on'));
    const editor = await page.evaluate(() => ({ mode: hymnEditorMode, name: document.getElementById('hymnEditorName').value,
      panel: document.getElementById('serverBrowserOverlay').classList.contains('on'),
      upload: document.getElementById('hymnServerSubmitBtn').disabled, uploadTitle: document.getElementById('hymnServerSubmitBtn').title,
      uploadText: document.getElementById('hymnServerSubmitBtn').textContent }));
    assert.deepEqual(editor, { mode: 'server', name: '奇异恩典', panel: false, upload: true, uploadTitle: '请先将内容加入歌单',
      uploadText: '保存 & 上传云诗歌' });

    // The back button returns to the panel's section.
    await page.click('#hymnBackBtn');
    await stateLine(page, '找到 1 项');
    await page.click('#serverBrowserResults .hymn-result');
    await page.waitForFunction(() => hymnEditorMode === 'server' && document.getElementById('hymnSearchOverlay').classList.contains('on'));
    await page.click('#hymnSaveBtn');
    await page.waitForFunction(() => songs.some((song) => song.serverSongId === 'c-grace'));
    assert.equal(postsTo(page, '/api/lyrics/load').at(-1).songs[0].serverSongId, 'c-grace');

    await page.waitForFunction(() => !document.getElementById('hymnSearchOverlay').classList.contains('on'));
    await page.click('#songs');
    await page.keyboard.press('/');
    await stateLine(page, '找到 1 项');
    const added = await page.evaluate(() => {
      const marker = document.querySelector('#serverBrowserResults .server-added');
      return marker.hidden ? null : marker.textContent;
    });
    assert.equal(added, '✓ 已加入');
    await page.press('#serverBrowserInput', 'Escape');
    await stateLine(page, '随机显示 10 项云端内容');
    await page.press('#serverBrowserInput', 'Escape');
    await page.waitForFunction(() => !document.getElementById('serverBrowserOverlay').classList.contains('on'));
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  });

  test('a playlist song is uploaded with two clicks and its dot follows the review', async () => {
    await server.postJson('/api/lyrics/load', { songs: [{ name: '新歌上传', lines: ['第一行', '第二行'] }], append: true });
    const page = await openLyrics(server, context);
    const row = page.locator('#songs .song', { hasText: '新歌上传' });
    await row.click({ button: 'right' });
    await page.waitForFunction(() => { const entry = document.getElementById('lyricsServerUpload'); return !!entry && !entry.hidden; });
    assert.equal(await page.textContent('#lyricsServerUpload .ctx-text'), '上传云端');
    await page.click('#lyricsServerUpload');
    await settlesTo(() => page.textContent('#lyricsServerUpload .ctx-text'), '再次点击上传');
    assert.equal(await page.evaluate(() => document.getElementById('lyrics-context-menu').hidden), false);
    await page.click('#lyricsServerUpload');
    await takeToast(page, '内容已提交审核', 'the submission toast');
    const id = await page.evaluate(() => String(songs.find((song) => song.name === '新歌上传').id));
    assert.deepEqual(postsTo(page, '/api/corvale-server/submit'), [{ songId: id, contentType: 'lyrics', confirmedRights: true }]);
    const dot = (status) => row.locator(`span.song-submission-status[data-status="${status}"][role="img"] + .song-name`).waitFor();
    await dot('pending');

    cloud.state.submissions.at(-1).status = 'approved';
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('corvale:server-counts-refresh')));
    await dot('approved');

    // A second upload of the unchanged song is a duplicate of the published one.
    cloud.state.submissions.at(-1).status = 'pending';
    await row.click({ button: 'right' });
    await page.waitForFunction(() => { const entry = document.getElementById('lyricsServerUpload'); return !!entry && !entry.hidden; });
    await page.click('#lyricsServerUpload');
    await page.click('#lyricsServerUpload');
    await takeToast(page, '此内容已经提交：审核中', 'the duplicate toast');
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  });

  test('a pending submission is withdrawn after a confirming click', async () => {
    const page = await openLyrics(server, context);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('corvale:open-server', { detail: { section: 'mine' } })));
    await waitFor(() => page.evaluate(() => /条记录$/.test(document.getElementById('serverBrowserState').textContent)), 'the list');
    const withdrawButtons = await page.evaluate(() => [...document.querySelectorAll('.server-record')].map((record) => ({
      title: record.querySelector('.server-record-title').textContent,
      button: record.querySelector('.server-review-actions button') ? record.querySelector('.server-review-actions button').textContent : null })));
    assert.deepEqual(withdrawButtons.find((entry) => entry.title === '退回歌一'), { title: '退回歌一', button: null });
    const pending = page.locator('.server-record', { hasText: '待审歌' }).locator('.server-review-actions button');
    assert.equal(await pending.textContent(), '撤回');
    await pending.click();
    await settlesTo(() => pending.textContent(), '确认');
    await pending.click();
    await takeToast(page, '投稿已撤回', 'the withdrawal toast');
    assert.deepEqual(postsTo(page, '/api/corvale-server/withdraw'), [{ submissionId: 'sub-a' }]);
    assert.equal(cloud.state.submissions.find((entry) => entry.id === 'sub-a').status, 'withdrawn');

    // A failed withdrawal says why in the page's language and leaves the button usable.
    await page.evaluate(() => document.documentElement.setAttribute('lang', 'en'));
    const uploaded = page.locator('.server-record', { hasText: '新歌上传' }).locator('.server-review-actions button');
    await waitFor(async () => (await uploaded.textContent()) === 'Withdraw', 'the list in English');
    cloud.state.submissions = cloud.state.submissions.filter((entry) => entry.name !== '新歌上传');
    await uploaded.click();
    await settlesTo(() => uploaded.textContent(), 'Confirm');
    await uploaded.click();
    await takeToast(page, 'Submission not found', 'the failure toast');
    await waitFor(async () => !(await uploaded.isDisabled()) && (await uploaded.textContent()) === 'Withdraw', 'the button is back');
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  });

  test('a playlist song opened in the editor can be saved and uploaded as soon as its text is in', async () => {
    await server.postJson('/api/lyrics/load', { songs: [{ name: '编辑后上传', lines: ['编辑器第一行'] }], append: true });
    const page = await openLyrics(server, context);
    await page.locator('#songs .song', { hasText: '编辑后上传' }).click({ button: 'right' });
    await page.click('#lyrics-context-menu .ctx-item:has-text("编辑诗歌")');
    await page.waitForFunction(() => document.getElementById('hymnEditorText').value.includes('编辑器第一行'));
    const button = () => page.evaluate(() => {
      const node = document.getElementById('hymnServerSubmitBtn');
      return { disabled: node.disabled, title: node.title };
    });
    assert.deepEqual(await button(), { disabled: false, title: '保存 & 上传云诗歌' });
    // Unchanged, the playlist item is submitted as it stands.
    await page.click('#hymnServerSubmitBtn');
    await settlesTo(button, { disabled: false, title: '再次点击确认保存并上传' });
    await page.click('#hymnServerSubmitBtn');
    await takeToast(page, '内容已提交审核', 'the submission toast');
    const id = await page.evaluate(() => String(songs.find((song) => song.name === '编辑后上传').id));
    assert.deepEqual(postsTo(page, '/api/corvale-server/submit'), [{ songId: id, contentType: 'lyrics', confirmedRights: true }]);
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  });
});

describe('a reviewer', () => {
  let cloud, server, context;
  before(async () => {
    cloud = await startFakeCloud();
    cloud.state.role = 'reviewer';
    cloud.state.songs = cloudSongs();
    const text = ['第一节', '奇异恩典 何等甘甜', MARKUP_NAME];
    cloud.state.reviews = [
      { id: 'r-1', name: '赞美诗', status: 'pending', nickname: 'Anna', church: 'Grace', deviceCode: 'A1', submittedAt: '2026-12-01T10:00:00Z', text },
      { id: 'r-2', name: MARKUP_NAME, status: 'pending', nickname: 'anna ', church: 'GRACE', deviceCode: 'B2', text },
      { id: 'r-3', name: '第三首', status: 'pending', nickname: 'Ben', church: 'Hope', deviceCode: 'C3', text }];
    cloud.state.published = [{ id: 'p-1', name: '已发布歌', status: 'approved', available: true, text }];
    cloud.state.history = [
      { name: '下架的歌', action: 'remove', reviewer: '甲', reviewedAt: '2026-12-01T10:00:00Z', reason: '版权' },
      { name: '恢复的歌', action: 'restore', reviewer: '乙', reviewedAt: '2026-12-01T11:00:00Z' }];
    cloud.state.counts = { role: 'reviewer', contentTypes: ['lyrics'], submissionCount: 0, pendingSubmissionCount: 0,
      returnedSubmissionCount: 0, rejectedSubmissionCount: 0, pendingReviewCount: 150 };
    server = await startWithCloud(cloud, { credential: { role: 'reviewer', contentTypes: ['lyrics'] } });
    context = await server.browser();
  });
  after(async () => {
    await server.close();
    await cloud.close();
  });

  test('the scripture console hands the review section to the lyrics console once', async () => {
    const control = await server.console(context);
    await waitFor(async () => (await linkState(control)).review === '99+', 'the review badge');
    assert.equal((await linkState(control)).section, 'review');
    await control.click('#corvaleServerStatusLink');
    await control.waitForURL((url) => url.pathname === '/lyrics');
    await control.waitForFunction(() => window.CorvaleCloudHymns && window.CorvaleCloudHymns.isOpen());
    await waitFor(() => control.evaluate(() => document.getElementById('serverReviewTab').classList.contains('on')), 'the review tab');
    assert.equal(await control.evaluate(() => location.hash), '');
    await control.reload();
    await control.waitForFunction(() => window.corvaleLocalReady && window.CorvaleCloudHymns);
    await control.evaluate(() => window.corvaleLocalReady);
    assert.equal(await control.evaluate(() => window.CorvaleCloudHymns.isOpen()), false);
    await control.close();
  });

  test('records: device tags, markup as text, the viewer, approve, return with a reason and moderation', async () => {
    const page = await openLyrics(server, context, '/lyrics#server');
    await page.waitForFunction(() => window.CorvaleCloudHymns.isOpen());
    assert.equal(await page.evaluate(() => location.hash), '');
    await page.click('#serverReviewTab');
    await stateLine(page, '3 条记录');
    const listed = await page.evaluate(() => [...document.querySelectorAll('.server-record')].map((record) => ({
      title: record.querySelector('.server-record-title').textContent,
      meta: record.querySelector('.server-record-meta').textContent })));
    assert.equal(listed[1].title, MARKUP_NAME);
    assert.match(listed[0].meta, /^Anna · Grace · #A1 · 提交 /);
    assert.match(listed[1].meta, /^anna  · GRACE · #B2 · 提交$/);
    assert.equal(listed[2].meta, 'Ben · Hope · 提交');
    assert.equal(await page.evaluate(() => window.__x), undefined);

    // Tab goes through the five sections of a reviewer.
    await page.focus('#serverReviewTab');
    await page.keyboard.press('Tab');
    await settlesTo(() => page.evaluate(() => document.activeElement.id), 'serverPublishedTab');
    await page.keyboard.press('Shift+Tab');
    await stateLine(page, '3 条记录');

    // The viewer: the text through the detail route, a wheel zoom that the next record keeps.
    const first = page.locator('.server-record').first();
    await first.locator('button', { hasText: '查看内容' }).click();
    await first.locator('.hymn-syntax-line').first().waitFor();
    assert.equal(await first.locator('.server-record-content-inner').textContent(), `第一节\n奇异恩典 何等甘甜\n${MARKUP_NAME}`);
    const handle = first.locator('.server-content-move');
    await handle.hover();
    for (let n = 0; n < 6; n += 1) await page.mouse.wheel(0, -100);
    await waitFor(() => page.evaluate(() => (JSON.parse(localStorage.getItem('corvaleServerReviewViewV1') || '{}').fontSize === 26)),
      'the zoom is kept');
    assert.equal(await first.locator('.server-record-content').evaluate((node) => node.style.fontSize), '26px');
    const path = screenshotPath('cloud-review-viewer.png');
    if (path) await page.screenshot({ path });
    const second = page.locator('.server-record').nth(1);
    await second.locator('button', { hasText: '查看内容' }).click();
    await second.locator('.hymn-syntax-line').first().waitFor();
    await waitFor(async () => (await second.locator('.server-record-content').evaluate((node) => node.style.fontSize)) === '26px',
      'the next record opens at the kept size');
    await second.locator('.server-content-move').dblclick();
    assert.equal(await second.locator('.server-record-content').evaluate((node) => node.style.fontSize), '20px');
    assert.equal(await page.evaluate(() => localStorage.getItem('corvaleServerReviewViewV1')), null);

    // Return without a reason sends nothing; Shift+Enter adds a line, Enter sends.
    const third = page.locator('.server-record', { hasText: '第三首' });
    await third.locator('.server-review-actions button', { hasText: '退回修改' }).click();
    const reason = third.locator('.server-review-reason textarea');
    await reason.waitFor();
    await waitFor(() => page.evaluate(() => document.activeElement.tagName === 'TEXTAREA'), 'the reason field has the focus');
    await page.keyboard.press('Enter');
    assert.deepEqual(postsTo(page, '/api/corvale-server/review'), []);
    assert.equal(await page.evaluate(() => document.activeElement.tagName), 'TEXTAREA');
    await page.keyboard.type('请补充');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('作者');
    await page.keyboard.press('Enter');
    await takeToast(page, '审核完成：退回修改', 'the return toast');
    assert.deepEqual(postsTo(page, '/api/corvale-server/review'), [{ submissionId: 'r-3', action: 'return', reason: '请补充\n作者' }]);

    await stateLine(page, '2 条记录');
    const refreshes = await page.evaluate(() => {
      window.__refreshes = 0;
      window.addEventListener('corvale:server-counts-refresh', () => { window.__refreshes += 1; });
    });
    assert.equal(refreshes, undefined);
    await page.locator('.server-record').first().locator('.server-review-actions button', { hasText: '通过' }).click();
    await takeToast(page, '审核完成：已发布', 'the approve toast');
    assert.deepEqual(postsTo(page, '/api/corvale-server/review').at(-1), { submissionId: 'r-1', action: 'approve', reason: '' });
    assert.equal(await page.evaluate(() => window.__refreshes), 1);
    await stateLine(page, '1 条记录');

    await page.click('#serverPublishedTab');
    await stateLine(page, '1 条记录');
    await page.locator('.server-record').first().locator('.server-review-actions button', { hasText: '下架' }).click();
    await waitFor(() => page.evaluate(() => document.activeElement.tagName === 'TEXTAREA'), 'the reason field has the focus');
    await page.keyboard.type('版权不明');
    await page.keyboard.press('Enter');
    await takeToast(page, '内容状态已更新：已下架', 'the removal toast');
    assert.deepEqual(postsTo(page, '/api/corvale-server/moderate'), [{ songId: 'p-1', action: 'remove', reason: '版权不明' }]);

    await page.click('#serverHistoryTab');
    await waitFor(() => page.evaluate(() => document.querySelectorAll('.server-record-status').length >= 2), 'the history');
    const chips = await page.evaluate(() => [...document.querySelectorAll('.server-record-status')].map((chip) => chip.textContent));
    assert.ok(chips.includes('下架') && chips.includes('已恢复'), chips.join());
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  });

  test('a zh-Hant console leaves cloud text as the cloud sent it', async () => {
    cloud.state.reviews = [{ id: 'r-9', name: '赞美诗', status: 'pending', nickname: '测试', church: '恩典堂', text: ['赞美'] }];
    const page = await openLyrics(server, context);
    await page.evaluate(() => {
      const select = document.getElementById('lyricsUiLanguageSelect');
      select.value = 'zh-Hant';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitForFunction(() => document.documentElement.lang === 'zh-Hant');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('corvale:open-server', { detail: { section: 'review' } })));
    await stateLine(page, '1 條記錄');
    const record = await page.evaluate(() => ({ title: document.querySelector('.server-record-title').textContent,
      meta: document.querySelector('.server-record-meta').textContent, tab: document.getElementById('serverReviewTab').textContent }));
    assert.deepEqual(record, { title: '赞美诗', meta: '测试 · 恩典堂 · 提交', tab: '待審核' });
    await page.close();
  });
});

describe('the cloud unreachable or the device without a credential', () => {
  test('an unavailable cloud hides the badges in both consoles', async () => {
    const cloud = await startFakeCloud();
    cloud.state.down = true;
    const server = await startWithCloud(cloud);
    try {
      const context = await server.browser();
      const control = await server.console(context);
      await waitFor(async () => (await linkState(control)).title === '云诗歌状态暂不可用', 'the offline title');
      const state = await linkState(control);
      assert.deepEqual([state.online, state.mine, state.review], [false, null, null]);
      const page = await openLyrics(server, context);
      const events = page.evaluate(() => new Promise((resolve) => {
        window.addEventListener('corvale:cloud-availability', (event) => resolve(event.detail.online), { once: true });
        window.corvaleRefreshCloudCounts(true);
      }));
      assert.equal(await events, false);
      assert.equal((await linkState(page)).title, '云诗歌状态暂不可用 (/)');
      await waitFor(() => page.evaluate(() => document.getElementById('corvaleServerCloudStatus').dataset.state === 'offline'),
        'the card says offline');
      assert.equal(await page.evaluate(() => document.getElementById('corvaleServerSettingsMount').hidden), true);
    } finally {
      await server.close();
      await cloud.close();
    }
  });

  test('a 401 without a credential starts no request loop', async () => {
    const cloud = await startFakeCloud();
    const server = await startWithCloud(cloud, { withCredential: false });
    try {
      const page = await openLyrics(server, await server.browser());
      let searches = 0, statusReads = 0, counting = false;
      page.on('request', (request) => { if (new URL(request.url()).pathname === '/api/corvale-server/search') searches += 1; });
      page.on('requestfinished', (request) => {
        if (counting && new URL(request.url()).pathname === '/api/corvale-server/status') statusReads += 1;
      });
      await page.waitForFunction(() => document.getElementById('corvaleServerCloudStatus').dataset.state === 'online');
      counting = true;
      await page.click('#songs');
      await page.keyboard.press('/');
      await stateLine(page, '本机云诗歌授权已失效');
      // The 401 reads the status again (twice: the read and the connection check) and goes no further.
      await waitFor(() => statusReads >= 2, 'the status is read again after the 401');
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal(searches, 1);
      assert.equal(await page.textContent('#serverBrowserState'), '本机云诗歌授权已失效');
      assert.equal(cloud.state.requests.length, 0);
    } finally {
      await server.close();
      await cloud.close();
    }
  });

  // With no service address the client can do nothing, so it is off just as when switched off.
  for (const [name, env] of [['switched off', { CORVALE_SERVER_ENABLED: '0' }], ['without an address', { CORVALE_SERVER_API_URL: '' }],
    ['with a blank address', { CORVALE_SERVER_API_URL: ' / ' }]]) {
    test(`${name}, neither console carries a fragment and both still work`, async () => {
      const cloud = await startFakeCloud();
      const server = await startWithCloud(cloud, { env });
      try {
        for (const path of ['/control', '/lyrics']) {
          const html = await (await fetch(server.origin + path)).text();
          assert.equal(html.includes('corvaleServerStatusStyles') || html.includes('serverBrowserOverlay'), false, path);
        }
        const context = await server.browser();
        const cloudPaths = [];
        context.on('request', (request) => {
          const path = new URL(request.url()).pathname;
          if (path.startsWith('/api/corvale-server/')) cloudPaths.push(path);
        });
        const control = await server.console(context);
        assert.equal(await control.evaluate(() => document.getElementById('corvaleServerStatusLink')), null);
        const page = await server.open(context, '/lyrics');
        await page.waitForFunction(() => window.corvaleLocalReady);
        await page.evaluate(() => window.corvaleLocalReady);
        assert.equal(await page.evaluate(() => typeof window.CorvaleCloudHymns), 'undefined');
        assert.equal(await page.evaluate(() => document.getElementById('hymnServerSubmitBtn')), null);
        await page.click('#songs');
        await page.keyboard.press('/');
        await page.click('#lyricsGear');
        await page.waitForFunction(() => document.getElementById('lyricsDrawer').classList.contains('on'));
        assert.equal(await page.evaluate(() => document.getElementById('corvaleServerSettings')), null);
        assert.deepEqual([...control.pageErrors, ...page.pageErrors], []);
        assert.deepEqual(cloudPaths, []);
        assert.equal(cloud.state.requests.length, 0);
      } finally {
        await server.close();
        await cloud.close();
      }
    });
  }
});

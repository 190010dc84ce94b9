// The local backup panel of both consoles against the real server: an export saved by the
// browser, its restore after the confirmation and the reload, the page blocked meanwhile; and no
// panel at all on a page served to a client of the local network.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { settlesTo, startServer, waitFor } from './real_server.mjs';

let server;
let folder;
before(async () => {
  server = await startServer({ firstStart: true });
  folder = mkdtempSync(join(tmpdir(), 'corvale-backup-'));
});
after(async () => {
  await server.close();
  rmSync(folder, { recursive: true, force: true });
});

const status = (page) => page.evaluate(() => {
  const line = document.querySelector('.local-backup-settings .local-backup-status');
  return { text: line.hidden ? '' : line.textContent, kind: line.getAttribute('data-kind') };
});
const ready = async (page) => {
  await page.waitForFunction(() => window.corvaleLocalReady);
  await page.evaluate(() => window.corvaleLocalReady);
};

// Each console: how its page opens and how its settings drawer is shown.
const CONSOLES = [
  { name: 'scripture', path: '/control', open: (context) => server.console(context), gear: '#gear', drawer: '#drawer.on' },
  { name: 'lyrics', path: '/lyrics', open: async (context) => {
    const page = await server.open(context, '/lyrics');
    await ready(page);
    return page;
  }, gear: '#lyricsGear', drawer: '#lyricsDrawer.on' },
];

const blocked = (page) => page.evaluate(() => document.documentElement.classList.contains('local-backup-page-busy'));

for (const consoleKind of CONSOLES) test(`the ${consoleKind.name} console's panel exports a backup, restores it after the confirmation and reloads`, async () => {
  const page = await consoleKind.open(await server.browser({ locale: 'zh-CN' }));
  assert.equal(await page.locator('.local-backup-settings').count(), 1);
  const panel = page.locator('.local-backup-settings');
  for (const text of ['本机备份', '导出本机备份', '恢复本机备份', '包含设置、全部诗歌歌单及外观图片。'])
    assert.ok((await panel.textContent()).includes(text), text);
  assert.equal(await page.evaluate(() => window.mountCorvaleLocalBackup({})), null);

  // The export is held back a moment so the blocked page can be looked at.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/local-backup/export', async (route) => { await held; await route.continue(); });
  await page.evaluate(() => {
    window.keysSeen = 0;
    document.addEventListener('keydown', () => { window.keysSeen += 1; });
  });
  await page.click(consoleKind.gear);
  await page.waitForSelector(`${consoleKind.drawer} .local-backup-export`);
  await panel.scrollIntoViewIfNeeded();
  await panel.screenshot({ path: join(process.env.CORVALE_SCREENSHOT_DIR || folder, `local-backup-panel-${consoleKind.name}.png`) });
  const download = page.waitForEvent('download');
  await page.locator('.local-backup-export').click();
  await waitFor(() => blocked(page), 'the page is blocked');
  assert.equal(await page.locator('.local-backup-blocker-text').textContent(), '正在生成本机备份…');
  await page.keyboard.press('Space');
  await settlesTo(() => page.evaluate(() => window.keysSeen), 0);
  await page.screenshot({ path: join(process.env.CORVALE_SCREENSHOT_DIR || folder, `local-backup-blocker-${consoleKind.name}.png`) });
  release();
  const file = join(folder, `backup-${consoleKind.name}.zip`);
  await (await download).saveAs(file);
  assert.ok(statSync(file).size > 0);
  assert.match((await download).suggestedFilename(), /^CorvaleDock-backup-\d{8}-\d{6}\.zip$/);
  await waitFor(async () => (await status(page)).text === '本机备份已导出', 'the export is reported');
  assert.equal(await blocked(page), false);
  await page.unroute('**/api/local-backup/export');

  // A refused restore shows the server's text and frees the page.
  await page.route('**/api/local-backup/import', (route) => route.fulfill({
    status: 423, contentType: 'application/json', body: JSON.stringify({ ok: false, error: '本机备份或恢复正在进行，请稍候' }) }));
  await page.locator('.local-backup-file').setInputFiles(file);
  assert.deepEqual(await status(page), { text: '恢复将覆盖本机数据，是否继续？', kind: 'warning' });
  assert.equal(await page.evaluate(() => document.activeElement.className), 'local-backup-confirm-yes');
  await page.locator('.local-backup-confirm-yes').click();
  await waitFor(async () => (await status(page)).kind === 'error', 'the refusal is shown');
  assert.deepEqual(await status(page), { text: '本机备份或恢复正在进行，请稍候', kind: 'error' });
  assert.equal(await blocked(page), false);
  await page.unroute('**/api/local-backup/import');

  // Choosing a file, then exporting, drops the pending restore.
  await page.locator('.local-backup-file').setInputFiles(file);
  await page.locator('.local-backup-export').click();
  await waitFor(async () => (await status(page)).text === '本机备份已导出', 'the second export ends');
  assert.equal(await page.locator('.local-backup-confirm').isHidden(), true);

  await page.locator('.local-backup-file').setInputFiles(file);
  const reloaded = page.waitForEvent('load');
  await page.locator('.local-backup-confirm-yes').click();
  await waitFor(async () => (await status(page)).text === '本机备份已恢复', 'the restore is reported');
  assert.equal(await blocked(page), true);
  await reloaded;
  await ready(page);
  assert.equal(await blocked(page), false);
  assert.equal(await page.locator('.local-backup-settings .local-backup-export').count(), 1);
  assert.deepEqual(page.pageErrors, []);
});

test('a page served through the proxy to a client of the local network has no panel in either console', async () => {
  const context = await server.browser({ lan: true });
  const login = await context.newPage();
  assert.equal((await login.goto(server.origin + '/control')).status(), 401);
  await login.fill('#k', server.printedPassword('Access password (consoles)'));
  await login.click('#loginButton');
  await ready(login);
  for (const consoleKind of CONSOLES) {
    const page = await server.open(context, consoleKind.path);
    await ready(page);
    await page.click(consoleKind.gear);
    await page.waitForSelector(consoleKind.drawer);
    assert.equal(await page.evaluate(() => CORVALE_LOCAL_ADMIN_SUPPORTED), false, consoleKind.name);
    assert.equal(await page.locator('.local-backup-settings').count(), 0, consoleKind.name);
    assert.equal(await page.locator('.local-backup-export, .local-backup-restore').count(), 0, consoleKind.name);
    assert.deepEqual(page.pageErrors, [], consoleKind.name);
  }
});

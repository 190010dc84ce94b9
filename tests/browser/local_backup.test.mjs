// The local backup panel of the scripture console against the real server: an export saved by
// the browser, its restore after the confirmation and the reload, the page blocked meanwhile.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startServer, waitFor } from './real_server.mjs';

let server;
let folder;
before(async () => {
  server = await startServer();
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
const blocked = (page) => page.evaluate(() => document.documentElement.classList.contains('local-backup-page-busy'));

test('the panel exports a backup, restores it after the confirmation and reloads', async () => {
  const page = await server.console(await server.browser({ locale: 'zh-CN' }));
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
  await page.click('#gear');
  await page.waitForSelector('#drawer.on .local-backup-export');
  await panel.scrollIntoViewIfNeeded();
  await panel.screenshot({ path: join(process.env.CORVALE_SCREENSHOTS || folder, 'local-backup-panel.png') });
  const download = page.waitForEvent('download');
  await page.locator('.local-backup-export').click();
  await waitFor(() => blocked(page), 'the page is blocked');
  assert.equal(await page.locator('.local-backup-blocker-text').textContent(), '正在生成本机备份…');
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => window.keysSeen), 0);
  await page.screenshot({ path: join(process.env.CORVALE_SCREENSHOTS || folder, 'local-backup-blocker.png') });
  release();
  const file = join(folder, 'backup.zip');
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
  await page.waitForFunction(() => window.corvaleLocalReady);
  assert.equal(await blocked(page), false);
  assert.deepEqual(page.pageErrors, []);
});

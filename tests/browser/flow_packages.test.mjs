// The flow-package entries of the meeting-flow bar against the real server, in Chromium (zh-CN):
// the backup folder editor, backing up into the folder or downloading, loading an uploaded
// package with the older-backup confirmation, and deleting a backup.
import assert from 'node:assert/strict';
import { existsSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { postsTo, screenshotPath, startServer, takeToast, waitFor } from './real_server.mjs';
import { openChapter } from './scripture_pages.mjs';

let server;
before(async () => { server = await startServer(); });
after(async () => { if (server) await server.close(); });

async function menuEntries(page) {
  await page.keyboard.press('Escape');
  await page.click('.mf-picker', { button: 'right' });
  await page.waitForSelector('.mf-menu-entry');
  return page.$$eval('.mf-menu-entry', (nodes) => nodes.map((node) => ({
    text: node.querySelector('.mf-menu-label').textContent, disabled: node.classList.contains('disabled'),
    title: window.corvaleTooltipText ? window.corvaleTooltipText(node) : node.title })));
}
async function chooseEntry(page, label) {
  await menuEntries(page);
  await page.locator('.mf-menu-entry', { hasText: label }).click();
}
async function addVerse(page, verse, cards) {
  const row = page.locator(`#versesList .vrow[data-verse="${verse}"] .vt`);
  await row.scrollIntoViewIfNeeded();
  await row.click();
  const id = Number(await page.getAttribute(`#versesList .vrow[data-verse="${verse}"]`, 'data-id'));
  await page.waitForFunction((wanted) => liveIds.join() === String(wanted), id);
  await page.keyboard.press('g');
  await page.waitForFunction((n) => document.querySelectorAll('.mf-card').length === n, cards);
}

describe('flow packages in the bar', () => {
  let context, page;
  before(async () => {
    context = await server.browser();
    page = await server.console(context);
    await page.waitForSelector('.meeting-flow-shell');
  });

  test('folder editor, backup into the folder, download, upload with the older confirmation', async () => {
    // An empty slot sends nothing.
    await chooseEntry(page, '备份流程');
    await takeToast(page, '流程为空，无需备份', 'the empty-slot refusal');
    assert.equal(postsTo(page, '/api/flow/backup').length, 0);

    // The folder editor in the Linux form.
    await chooseEntry(page, '指定备份目录');
    await page.waitForSelector('.mf-editor:not([hidden])');
    assert.equal(await page.textContent('.mf-editor .mf-prefix'), '备份目录：~/CorvaleDock/backup/');
    assert.equal(await page.getAttribute('.mf-editor-input', 'placeholder'), '输入子目录；留空取消指定');
    const editorShot = screenshotPath('flow-directory-editor.png');
    if (editorShot) await page.screenshot({ path: editorShot });
    await page.fill('.mf-editor-input', 'sunday');
    await page.keyboard.press('Enter');
    await takeToast(page, '备份目录已保存', 'the folder notice');
    const entries = await menuEntries(page);
    const menuShot = screenshotPath('flow-package-menu.png');
    if (menuShot) await page.screenshot({ path: menuShot });
    const folderEntry = entries.find((entry) => entry.text.includes('指定备份目录'));
    assert.equal(folderEntry.text, '✓ 指定备份目录');
    assert.equal(folderEntry.title, '~/CorvaleDock/backup/sunday');
    assert.equal(entries.find((entry) => entry.text.includes('删除备份')).disabled, false);
    await page.keyboard.press('Escape');

    await openChapter(page, 43, 3);
    await addVerse(page, 16, 1);
    await chooseEntry(page, '备份流程');
    await takeToast(page, '已更新同名流程备份：A.zip', 'the backup notice');
    assert.ok(existsSync(join(server.home, 'CorvaleDock', 'backup', 'sunday', 'A.zip')));

    // Without a folder the package is downloaded under the slot's letter.
    await chooseEntry(page, '指定备份目录');
    await page.fill('.mf-editor-input', '');
    await page.keyboard.press('Enter');
    await takeToast(page, '备份目录已保存', 'the removal notice');
    assert.equal((await menuEntries(page)).find((entry) => entry.text.includes('删除备份')).disabled, true);
    await page.keyboard.press('Escape');
    const downloading = page.waitForEvent('download');
    await chooseEntry(page, '备份流程');
    const download = await downloading;
    assert.equal(download.suggestedFilename(), 'A.zip');
    const saved = join(server.home, 'downloaded-A.zip');
    await download.saveAs(saved);
    await takeToast(page, '流程备份已保存', 'the download notice');
    // The slot changes after the file was made: loading it asks first.
    const past = new Date(Date.now() - 3600 * 1000);
    utimesSync(saved, past, past);
    await addVerse(page, 17, 2);
    const choosing = page.waitForEvent('filechooser');
    await chooseEntry(page, '载入流程');
    await (await choosing).setFiles(saved);
    await takeToast(page, '备份较旧，按 Enter 确认载入', 'the older-backup question');
    assert.equal(await page.locator('.mf-card').count(), 2);
    const forced = page.waitForRequest((request) => request.url().endsWith('/api/flow/import') &&
      request.headers()['x-corvale-force-older'] === '1');
    await page.keyboard.press('Enter');
    await forced;
    await page.waitForFunction(() => document.querySelectorAll('.mf-card').length === 1);
    assert.deepEqual(page.pageErrors, []);
  });

  test('a page without the local exemption offers no folders', async () => {
    await chooseEntry(page, '指定备份目录');
    await page.fill('.mf-editor-input', 'sunday');
    await page.keyboard.press('Enter');
    await takeToast(page, '备份目录已保存', 'the folder notice');
    assert.equal((await menuEntries(page)).find((entry) => entry.text.includes('删除备份')).disabled, false);
    // The page's constant says whether this request came from the server's own machine.
    await page.evaluate(() => { window.CORVALE_FLOW_DIRECTORY_SUPPORTED = false; });
    const entries = await menuEntries(page);
    for (const label of ['指定备份目录', '指定载入目录', '删除备份'])
      assert.equal(entries.find((entry) => entry.text.includes(label)).disabled, true, label);
    assert.equal(entries.find((entry) => entry.text.includes('备份流程')).disabled, false);
    await page.keyboard.press('Escape');
  });
});

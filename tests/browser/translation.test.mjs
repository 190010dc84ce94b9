import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { BASE, startHarness } from './harness.mjs';
import { settlesTo } from './real_server.mjs';

let harness;
before(async () => { harness = await startHarness(); });
after(async () => { await harness.close(); });

async function settle(page, selectId) {
  await page.waitForFunction((id) => !document.getElementById(id).disabled, selectId);
}

describe('shared language module', () => {
  test('resolves modes and browser languages', async () => {
    const page = await harness.open('en-US', `${BASE}/display`);
    const resolved = await page.evaluate(() => ['zh_HK', 'zh-Hant-CN', 'zh-Hans-TW', 'fr', 'en-US', 'zh-TW', 'zh', 'zh-CN', '']
      .map((tag) => window.resolveCorvaleUiLanguage('auto', tag)));
    assert.deepEqual(resolved, ['zh-Hant', 'zh-Hant', 'zh-Hans', 'en', 'en', 'zh-Hant', 'zh-Hans', 'zh-Hans', 'en']);
    assert.deepEqual(await page.evaluate(() => [window.resolveCorvaleUiLanguage('de', 'zh-TW'),
      window.resolveCorvaleUiLanguage('zh-Hant', 'en'), window.resolveCorvaleUiLanguage('auto'),
      window.nextCorvaleUiLanguage('en'), window.nextCorvaleUiLanguage('x')]), ['zh-Hant', 'zh-Hant', 'en', 'zh-Hans', 'zh-Hans']);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.deepEqual(page.errors, []);
  });
});

describe('scripture console', () => {
  test('shows English in an English browser and translates added text', async () => {
    const page = await harness.open('en-US', `${BASE}/control`);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.title(), 'Corvale Dock Console');
    assert.equal(await page.getAttribute('#gear', 'title'), 'Settings');
    assert.equal(await page.getAttribute('#q', 'placeholder'), 'Book / chapter / :text');
    await page.evaluate(() => {
      const box = document.createElement('div');
      box.id = 'added';
      box.innerHTML = '<span class="a">无第 5 节</span><span class="b"> 控制台 </span>' +
        '<span class="vt">起初神创造天地。</span><span class="bitem" title="创世记">创世记</span>' +
        '<span class="div-line">设置</span><select id="verSel"><option>和合本</option></select>';
      document.getElementById('versesList').appendChild(box);
    });
    await page.waitForFunction(() => document.querySelector('#added .a').textContent !== '无第 5 节');
    assert.equal(await page.textContent('#added .a'), 'Verse 5 does not exist');
    assert.equal(await page.textContent('#added .b'), ' Console ');
    assert.equal(await page.textContent('#added .vt'), '起初神创造天地。');
    assert.equal(await page.textContent('#added .bitem'), '创世记');
    assert.equal(await page.getAttribute('#added .bitem', 'title'), '创世记');
    assert.equal(await page.textContent('#added .div-line'), '设置');
    assert.equal(await page.textContent('#verSel option'), '和合本');
    assert.deepEqual(await page.evaluate(() => [window.translateUiString('节号无效：x'),
      window.translateUiString('无第 3 节，或输入有误'), window.translateUiString('收藏夹 选中 2 节')]),
    ['Invalid verse number: x', 'Verse 3 does not exist, or the input is invalid', 'Favorites Selected 2 verses']);
    assert.deepEqual(page.errors, []);
  });

  test('Alt+Shift+A cycles from the resolved language and stores each mode', async () => {
    const page = await harness.open('en-US', `${BASE}/control`);
    const seen = [];
    for (let i = 0; i < 3; i += 1) {
      await page.keyboard.press('Alt+Shift+KeyA');
      await settle(page, 'uiLanguageSelect');
      seen.push(await page.evaluate(() => [document.documentElement.lang, document.getElementById('gear').title]));
    }
    assert.deepEqual(seen, [['zh-Hans', '设置'], ['zh-Hant', '設定'], ['en', 'Settings']]);
    assert.equal(harness.state.uiLanguage, 'en');
    // A text field keeps the shortcut to itself.
    await page.focus('#q');
    await page.keyboard.press('Alt+Shift+KeyA');
    await settlesTo(() => page.evaluate(() => document.documentElement.lang), 'en');
  });

  test('Traditional converts uncatalogued text character by character', async () => {
    harness.state.uiLanguage = 'zh-Hant';
    const page = await harness.open('en-US', `${BASE}/control`);
    await page.waitForFunction(() => document.documentElement.lang === 'zh-Hant');
    assert.deepEqual(await page.evaluate(() => [window.translateUiString('当前搜索'), window.translateUiString('跟随浏览器'),
      window.translateUiString('简体')]), ['目前搜尋', '跟隨瀏覽器', '簡體']);
    assert.equal(await page.textContent('option[value="zh-Hans"]'), '简体中文');
    harness.state.uiLanguage = 'auto';
  });

  test('a failed save of the mode restores the previous language', async () => {
    const page = await harness.open('en-US', `${BASE}/control`);
    await page.click('#gear');
    await page.waitForSelector('#drawer.on');
    harness.state.failConfig = true;
    await page.selectOption('#uiLanguageSelect', 'zh-Hant');
    await settle(page, 'uiLanguageSelect');
    harness.state.failConfig = false;
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.inputValue('#uiLanguageSelect'), 'auto');
    assert.equal(await page.textContent('#toast'), 'Internal server error');
  });
});

describe('lyrics console', () => {
  test('rules keep values, and text without Chinese stays as it is', async () => {
    const page = await harness.open('en-US', `${BASE}/lyrics`);
    assert.equal(await page.title(), 'Corvale Dock · Hymns');
    const english = await page.evaluate(() => [
      'report.pdf', '已导入 PDF（12 页）', '已导入 Keynote（1 页）', '文件“a.pdf”导入失败\n原因：请求失败', '已保存《a$&b$1》',
      '已选 1 行 / 20 字', '跳过 2 首重复歌曲', '滚动中 · 3', '歌单复制后的诗歌总行数不能超过 1000'].map(window.translateLyricsString));
    assert.deepEqual(english, ['report.pdf', 'Imported PDF (12 pages)', 'Imported Keynote (1 slide)',
      'File “a.pdf” failed to import\nReason: Request failed', 'Saved “a$&b$1”', 'Selected 1 line / 20 characters',
      'Skipped 2 duplicate songs', 'Scrolling · 3', 'The playlist cannot exceed 1000 lyric lines in total once duplicated']);
    await page.keyboard.press('Alt+Shift+KeyA');
    await settle(page, 'lyricsUiLanguageSelect');
    await page.keyboard.press('Alt+Shift+KeyA');
    await settle(page, 'lyricsUiLanguageSelect');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-Hant');
    const traditional = await page.evaluate(() => ['已导入 PDF（12 页）', '已选 3 行 / 20 字', '当前信息', '文件“a.pdf”导入失败\n原因：请求失败']
      .map(window.translateLyricsString));
    assert.deepEqual(traditional, ['已匯入 PDF（12 頁）', '已選 3 行 / 20 字', '目前資訊', '檔案「a.pdf」匯入失敗\n原因：請求失敗']);
    assert.equal(harness.state.lyricsUiLanguage, 'zh-Hant');
    assert.equal(await page.textContent('#lyricsBrand'), '未投影');
    assert.equal(await page.getAttribute('#songFilter', 'placeholder'), '搜尋詩歌');
    harness.state.lyricsUiLanguage = 'auto';
    assert.deepEqual(page.errors, []);
  });

  test('follows a mode changed in another console', async () => {
    const page = await harness.open('zh-CN', `${BASE}/lyrics`);
    assert.equal(await page.getAttribute('#lyricsGear', 'title'), '诗歌设置');
    await page.evaluate(() => window.followLyricsUiLanguage('en'));
    assert.equal(await page.getAttribute('#lyricsGear', 'title'), 'Lyrics settings');
    assert.equal(await page.textContent('#songName'), 'Nothing selected');
    assert.equal(await page.inputValue('#lyricsUiLanguageSelect'), 'en');
  });
});

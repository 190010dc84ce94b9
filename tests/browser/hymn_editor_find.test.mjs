// Find and replace in the hymn editor, in one text and across the playlist, the regrouping by
// lines per page and the sermon tools, in Chromium against the real server (zh-CN).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { postsTo, settlesTo, waitFor } from './real_server.mjs';
import { openLyricsConsole } from './lyrics_console_page.mjs';

let server;
let page;
function showEditor() {
  return page.evaluate(() => {
    $('hymnSearchOverlay').classList.add('on');
    $('hymnSearchView').hidden = true;
    $('hymnEditor').hidden = false;
  });
}
before(async () => {
  ({ server, page } = await openLyricsConsole());
  await showEditor();
});
after(async () => { if (server) await server.close(); });

async function postFromOutside(path, body) {
  const reply = await fetch(server.origin + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const text = await reply.text();
  assert.equal(reply.status, 200, text);
  return JSON.parse(text);
}

// Puts a text into the editor with the find and replace fields and the regex switch.
async function setUp(text, find, replace = '', regex = false, caret = 0) {
  await page.evaluate(([t, f, r, x, c]) => {
    resetHymnTools();
    hymnEditorMode = 'database';
    $('hymnEditorText').value = t;
    $('hymnEditorText').setSelectionRange(c, c);
    $('hymnFindInput').value = f;
    $('hymnReplaceInput').value = r;
    $('hymnRegexToggle').checked = x;
    setHymnEditorBaseline();
  }, [text, find, replace, regex, caret]);
}

function state() {
  return page.evaluate(() => {
    const area = $('hymnEditorText');
    return { value: area.value, selected: area.value.slice(area.selectionStart, area.selectionEnd),
      status: $('hymnEditorStatus').textContent, warn: $('hymnEditorStatus').classList.contains('warn') };
  });
}

describe('hymn editor find and replace', () => {
  test('matching, plain and by pattern', async () => {
    const cases = [
      ['Lord, LORD and lord', 'lord', false, [[0, 4], [6, 10], [15, 19]], ''],
      ['ab\nac', '^a', true, [[0, 1], [3, 4]], ''],
      ['axxb', 'x*', true, [[1, 3]], ''],
      ['主耶稣 主', '主', false, [[0, 1], [4, 5]], ''],
      ['aaa', 'aa', false, [[0, 2]], ''],
      ['abc', '(', true, [], '正则表达式无效'],
      ['abc', '', false, [], '请先输入查找内容'],
      ['abc', 'z', false, [], '没有匹配内容'],
    ];
    for (const [text, find, regex, expected, status] of cases) {
      await setUp(text, find, '', regex);
      const got = await page.evaluate(() => hymnFindMatches(true).map((m) => [m.start, m.end]));
      assert.deepEqual(got, expected, `${find} in ${text}`);
      assert.equal((await state()).status, status, `${find} in ${text}`);
    }
  });

  test('replacement tokens of the pattern mode', async () => {
    const cases = [
      ['hello world', '(\\w+) (\\w+)', '$2 $1', 'world hello'],
      ['hello world', '(\\w+) (\\w+)', '$3-$$-$&', '$3-$-hello world'],
      ['a-b', '-', "[$`|$']", 'a[a|b]b'],
      ['x1', '(?<n>\\d)', '<$<n>$<m>>', 'x<1$<m>>'],
      ['ab', '(a)(z)?', '[$2]', '[]b'],
      ['Lord', 'lord', '$1 $$', '$1 $$'],
    ];
    for (const [text, find, replace, expected] of cases) {
      await setUp(text, find, replace, find !== 'lord');
      await page.evaluate(() => replaceAllHymnText());
      assert.equal((await state()).value, expected, `${find} → ${replace}`);
    }
  });

  test('find next wraps, replace one and replace all report their counts', async () => {
    await page.evaluate(() => clearHymnTextHistory());
    await setUp('Lord, LORD and lord', 'lord');
    await page.click('#hymnFindNextBtn');
    await settlesTo(() => state().then((s) => [s.selected, s.status]), ['Lord', '第 1 / 3 处']);
    await page.click('#hymnFindPrevBtn');
    await settlesTo(() => state().then((s) => [s.selected, s.status]), ['lord', '第 3 / 3 处'], 'previous wraps to the last');
    await page.click('#hymnFindNextBtn');
    await settlesTo(() => state().then((s) => [s.selected, s.status]), ['Lord', '第 1 / 3 处'], 'next wraps to the first');
    await page.fill('#hymnReplaceInput', 'God');
    await page.click('#hymnReplaceBtn');
    await settlesTo(() => state().then((s) => [s.value, s.selected, s.status]), ['God, LORD and lord', 'God', '共替换 1 处']);
    await page.click('#hymnReplaceAllBtn');
    await settlesTo(() => state().then((s) => [s.value, s.status]), ['God, God and God', '共替换 2 处']);
    await setUp('Lord', 'lord', 'Lord');
    await page.click('#hymnReplaceAllBtn');
    await settlesTo(() => state().then((s) => [s.value, s.status]), ['Lord', '替换内容没有变化']);
    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('corvale-hymn-text-history')));
    assert.deepEqual(history, { find: ['lord'], replace: ['Lord', 'God'] });
  });

  test('Ctrl+F and Ctrl+H reach the fields, Alt+J tidies from them', async () => {
    await setUp('N:1\nL:a', 'x', 'y');
    await page.focus('#hymnEditorText');
    await page.keyboard.press('Control+f');
    await settlesTo(() => page.evaluate(() => [document.activeElement.id, $('hymnFindInput').selectionStart, $('hymnFindInput').selectionEnd]),
      ['hymnFindInput', 0, 1]);
    await page.keyboard.press('Control+h');
    await settlesTo(() => page.evaluate(() => document.activeElement.id), 'hymnReplaceInput');
    await page.keyboard.press('Alt+KeyJ');
    await settlesTo(() => state().then((s) => [s.value, s.status]), ['N: 1\nL: a', '整理完成：1 行谱、1 段歌词均已对齐']);
  });

  test('typing in the find field finds live', async () => {
    await setUp('one two one', '');
    await page.fill('#hymnFindInput', 'one');
    await page.waitForFunction(() => $('hymnEditorStatus').textContent === '第 1 / 2 处');
    const marks = await page.evaluate(() => Array.from($('hymnFindLayer').querySelectorAll('mark')).map((m) => m.textContent));
    assert.deepEqual(marks, ['one']);
    await page.fill('#hymnFindInput', '');
    await page.waitForFunction(() => $('hymnFindLayer').hidden);
  });

  test('recent texts keep the newest first and at most ten', async () => {
    const got = await page.evaluate(() => {
      const eleven = Array.from({ length: 11 }, (_, i) => 'v' + i).reduce((list, v) => addRecentHistory(list, v, 10, 200, false, false), []);
      return [addRecentHistory(['a', 'b'], 'b', 10, 200, false, false), eleven, addRecentHistory(['a'], '   ', 10, 200, false, false),
        addRecentHistory(['A'], ' a ', 10, 200, true, true), addRecentHistory([], 'abcdef', 10, 3, false, false)];
    });
    assert.deepEqual(got, [['b', 'a'], ['v10', 'v9', 'v8', 'v7', 'v6', 'v5', 'v4', 'v3', 'v2', 'v1'], ['a'], ['a'], ['abc']]);
  });
});

describe('hymn editor across the playlist', () => {
  test('find and replace across songs, locked songs skipped, one bulk request', async () => {
    await postFromOutside('/api/lyrics/load', { append: true, songs: [
      { name: 'A', lines: ['Praise the lord'] }, { name: 'B', lines: ['no match'] }, { name: 'C', lines: ['lord of lords'] },
      { name: 'L', lines: ['locked lord'] }] });
    const view = await (await fetch(server.origin + '/api/lyrics/texts')).json();
    const ids = Object.fromEntries(view.songs.map((song) => [song.content.split('\n')[0], song.id]));
    await postFromOutside('/api/lyrics/lock', { songIds: [ids['locked lord']], locked: true });
    await page.evaluate(() => refreshView());
    await page.evaluate((id) => {
      resetHymnTools();
      openPlaylistTextInHymnEditor({ id, content: 'Praise the lord' });
      $('hymnFindInput').value = 'lord';
      $('hymnReplaceInput').value = 'LORD';
      $('hymnAcrossToggle').checked = true;
    }, ids['Praise the lord']);
    await page.click('#hymnFindNextBtn');
    await settlesTo(() => state().then((s) => [s.selected, s.status]), ['lord', '第 1 / 1 处']);
    await page.click('#hymnFindNextBtn');
    await page.waitForFunction(() => $('hymnEditorText').value === 'lord of lords');
    assert.deepEqual(await page.evaluate(() => [$('hymnEditorName').value, $('hymnFindInput').value, $('hymnAcrossToggle').checked]),
      ['C', 'lord', true]);

    page.posts = [];
    await page.click('#hymnReplaceAllBtn');
    await page.waitForFunction(() => /^共替换/.test($('hymnEditorStatus').textContent));
    assert.equal((await state()).status, '共替换 3 处，涉及 2 首；跳过 1 首锁定歌曲');
    const bulk = postsTo(page, '/api/lyrics/bulk-edit');
    assert.equal(bulk.length, 1);
    assert.deepEqual(bulk[0].changes.map((c) => c.lines), [['Praise the LORD'], ['LORD of LORDs']]);
    assert.equal((await state()).value, 'LORD of LORDs', 'the open item takes its replaced text');
    assert.equal(await page.evaluate(() => isHymnEditorDirty()), false);

    await page.evaluate(() => { $('hymnFindInput').value = 'locked'; });
    page.posts = [];
    await page.click('#hymnReplaceAllBtn');
    await waitFor(() => state().then((s) => s.status === '共替换 0 处，涉及 0 首；跳过 1 首锁定歌曲'), 'the locked-song summary');
    assert.deepEqual(postsTo(page, '/api/lyrics/bulk-edit'), []);

    await page.evaluate(() => { $('hymnEditorText').value = 'changed'; $('hymnEditorText').dispatchEvent(new Event('input')); });
    await page.click('#hymnReplaceAllBtn');
    await settlesTo(() => state().then((s) => [s.status, s.warn]), ['请先保存当前歌曲，再跨歌替换', true]);
    await page.evaluate(() => showHymnSearchView(true));
  });
});

describe('hymn editor regrouping and sermon tools', () => {
  before(showEditor);

  test('regrouping by 1, 2 and 4 keeps fixed cards and the selection', async () => {
    const text = 'a\nb\nc\nd\ne\n[[\nx\n\ny\n]]';
    for (const [size, expected] of [
      [2, 'a\nb\n\nc\nd\n\ne\n\n[[\nx\n\ny\n]]'], [1, 'a\n\nb\n\nc\n\nd\n\ne\n\n[[\nx\n\ny\n]]'], [4, 'a\nb\nc\nd\n\ne\n\n[[\nx\n\ny\n]]']]) {
      await setUp(text, '');
      await page.evaluate(() => $('hymnEditorText').setSelectionRange(4, 7));
      await page.click(`[data-hymn-lines="${size}"]`);
      const got = await state();
      assert.deepEqual([got.value, got.selected, got.status], [expected, 'c\nd'.replace('\n', size === 1 ? '\n\n' : '\n'), '已重排；固定卡不变'], `by ${size}`);
    }
    await setUp('a\nb', '');
    await page.click('[data-hymn-lines="4"]');
    await settlesTo(async () => (await state()).status, '已重排；固定卡不变');
  });

  test('sermon blocks, template and card copy', async () => {
    const today = await page.evaluate(() => currentSermonDate());
    assert.match(today, /^\d{4}-\d{2}-\d{2}$/);
    await setUp('', '');
    await page.click('#hymnSermonTab');
    await page.click('#sermonCoverBtn');
    let got = await state();
    assert.equal(got.value, `@sermon\n\n[[\nT: 讲章标题\nR: 经文出处\nA: 讲员姓名\nD: ${today}\n]]`);
    assert.equal(got.status, '已插入讲章封面');
    await page.click('#sermonCardBtn');
    await settlesTo(async () => (await state()).value.endsWith(']]\n[[\nP: 分点标题\nB: 在这里输入讲章内容\n]]'), true);
    await page.click('[data-sermon-prefix="E:"]');
    got = await state();
    assert.deepEqual([got.selected, got.status], ['重点', '已插入 重点']);
    await setUp('plain lyrics', '');
    await page.click('#sermonCardBtn');
    await settlesTo(() => state().then((s) => [s.value, s.status, s.warn]), ['plain lyrics', '当前内容不是讲章；请先载入讲章模板', true]);

    await setUp('@sermon\n\n[[\nP: 一\n]]', '', '', false, 14);
    await page.click('#sermonDuplicateBtn');
    await settlesTo(() => state().then((s) => [s.value, s.status]), ['@sermon\n\n[[\nP: 一\n]]\n\n[[\nP: 一\n]]', '已复制当前讲章卡片']);
    await setUp('@sermon\n\nP: x', '', '', false, 1);
    await page.click('#sermonDuplicateBtn');
    await settlesTo(async () => (await state()).status, '请将光标放在要复制的讲章卡片中');

    await page.evaluate(() => { $('hymnEditorName').value = ''; });
    await setUp('old', '');
    await page.click('#sermonTemplateBtn');
    got = await state();
    assert.equal(got.value, `@sermon\n\n[[\nT: 讲章标题\nR: 经文出处\nA: 讲员姓名\nD: ${today}\n]]\n\n[[\nP: 分点标题\nB: 在这里输入讲章内容\nQ: 在这里输入重点引用\n]]`);
    const panel = await page.evaluate(() => [$('hymnEditorName').value, $('hymnSermonTools').hidden, $('hymnRightToolTitle').textContent,
      $('hymnEditorNote').textContent]);
    assert.deepEqual(panel, ['新讲章', false, '讲章工具箱', '2 张卡片 · 1 个分点']);
    await page.click('#hymnToolUndoBtn');
    await settlesTo(async () => (await state()).value, 'old');
    assert.equal(await page.evaluate(() => $('hymnJianpuTools').hidden), false, 'a text that is not a sermon shows the jianpu tools');
  });

  test('the sermon style reset sends the thirteen defaults', async () => {
    page.posts = [];
    await page.click('#hymnSermonTab');
    await page.click('#sermonStyleResetBtn');
    await waitFor(() => postsTo(page, '/api/lyrics/config').length === 1, 'the settings request');
    const [body] = postsTo(page, '/api/lyrics/config');
    assert.deepEqual(Object.keys(body).sort(), ['sermonAccentColor', 'sermonAlign', 'sermonBgStyle', 'sermonFontFamily', 'sermonLogoColor',
      'sermonLogoPosition', 'sermonLogoText', 'sermonLogoType', 'sermonPosition', 'sermonTextColor', 'sermonTextScale', 'sermonTitleColor',
      'sermonTitleScale']);
    assert.deepEqual([body.sermonTitleColor, body.sermonTitleScale, body.sermonLogoText, body.sermonBgStyle], ['#ffff00', 140, '', 'midnight-blue']);
  });
});

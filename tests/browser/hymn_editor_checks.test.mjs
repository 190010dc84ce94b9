// The hymn editor's check of a text (the first problem and its line) and its saved state (note
// line, unsaved mark, two-step discard) in Chromium on the served console, zh-CN.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { settlesTo, takeToast } from './real_server.mjs';
import { openLyricsConsole } from './lyrics_console_page.mjs';

let server;
let page;
before(async () => {
  ({ server, page } = await openLyricsConsole());
});
after(async () => { if (server) await server.close(); });

function check(text) { return page.evaluate((value) => checkHymnEditorText(value), text); }

const BLOCK = ['@music 1=C 4/4', '', 'N: 12|', 'L: 主耶|'];

describe('hymn editor check', () => {
  test('the first format problem names its line', async () => {
    const cases = [
      [['a', 'b', 'c', 'n: 123'], '第 4 行简谱前缀只支持大写字母和半角冒号', 4],
      [['a', 'b', 'c', 'N:123'], '第 4 行简谱前缀的冒号后必须保留一个空格', 4],
      [['a', 'b', 'c', 'N:  123'], '第 4 行简谱前缀的冒号后必须保留一个空格', 4],
      [['a', 'b', 'c', 'N: 1 2'], '第 4 行 N: 音符之间不能有空格', 4],
      [['l1：主'], '第 1 行简谱前缀只支持大写字母和半角冒号', 1],
      [['@music 1=C 4/4', 'N: 1', 'L: a'], '第 2 行 @ 开头行的下方必须空一行', 2],
      [['N: 12|', 'L1: 主耶|', 'N: 1', 'L: a'], '第 3 行上一行是带编号的 L: 时，N: 或 D: 前必须空一行', 3],
      [['D: mf', '', 'N: 1', 'L: a'], '第 1 行强弱记号后必须紧跟一行 N:', 1],
      [['D: loud', 'N: 1', 'L: a'], '第 1 行强弱记号只支持 pp、p、mp、mf、f、ff', 1],
      [['N: 12|', 'L: 主|'], '第 1 行第 3 格：谱词格位不一致（谱 2，词 1）', 1],
      [['N: 12|', 'L: 主耶稣|'], '第 2 行第 3 格：谱词格位不一致（谱 2，词 3）', 2],
      [['N: 12|3', 'L: 主耶||稣'], '第 2 行第 3 格小节线未对齐', 2],
      [['N: 1x|', 'L: 主耶|'], '第 1 行第 2 格：不支持简谱记号 x', 1],
      [['N: (12|', 'L: 主耶|'], '第 1 行连音线缺少结束括号 )', 1],
      [['N: T(12)3', 'L: 主耶稣'], '第 1 行连音组必须包含 3 或 5 个音符', 1],
      [['N: T(1|2)', 'L: 主耶'], '第 1 行连音组不能跨越小节线', 1],
      [['N: (1)2', 'L: 主耶'], '第 1 行连音线至少需要包含两个音符', 1],
      [['N: (0', 'L: a'], '第 1 行连音线首尾必须是 1–7 音符', 1],
      [['N: 12|', 'L1: 主耶|'], '第 2 行单段歌词请使用 L:', 2],
      [['N: 12|', 'L1: 主耶|', 'L3: 主耶|'], '第 2 行起，多段歌词请连续使用 L1:、L2:、L3: …', 2],
      [['N: 12|', 'x'], '第 1 行 N: 后缺少 L: 行', 1],
      [['x', 'L: 主'], '第 2 行 L: 前缺少 N: 行', 2],
      [['@music 1=C 4/4', '', 'x'], '第 1 行简谱信息后缺少 N: 行', 1],
      [['@MUSIC 1=C 4/4', ''], '第 1 行简谱信息格式必须为 @music 调号 拍号', 1],
      [['[*', '', 'a', '*]'], '第 2 行开始标签下方不能有空行', 2],
      [['[*', 'a', '', '*]'], '第 3 行结束标签上方不能有空行', 3],
      [['[* a', '*]'], '第 1 行每个结构标签必须独占一行', 1],
      [['a', '[b]'], '有 1 行方括号格式；加入时会按诗歌标签规则校验', 2],
      [['a', '@sermon'], '@sermon 必须作为讲章的第一条内容且只能出现一次', 2],
      [['', '@sermon', '', 'P: a'], '缺少 T: 标题；仍可保存和投屏', 0],
    ];
    for (const [lines, message, line] of cases) {
      const got = await check(lines.join('\n'));
      assert.deepEqual([got.message, got.line, got.warning], [message, line, true], lines.join(' / '));
    }
  });

  test('limits of the whole text come before the format', async () => {
    const many = await page.evaluate(() => checkHymnEditorText(Array(1001).fill('N:1').join('\n')));
    assert.deepEqual([many.message, many.line], ['共有 1001 行，超过每首诗歌 1000 行上限', 1001]);
    const long = await page.evaluate(() => checkHymnEditorText(['N:1', 'a', 'x'.repeat(1001), 'y'.repeat(1001)].join('\n')));
    assert.deepEqual([long.message, long.line], ['有 2 行超过 1000 字符，请先缩短', 3]);
  });

  test('a sound text reports its size', async () => {
    const cases = [
      [[...BLOCK, '', 'N: 1|2', 'L1: a|b', 'L2: c|d', '', 'x'], '7 行 · 谱 2 / 词 3'],
      [['a', '', 'b'], '2 行'],
      [['@sermon', '', '[[', 'T: 标题', ']]', '', '[[', 'P: 一 P: 二', ']]'], '2 张卡片 · 2 个分点'],
    ];
    for (const [lines, message] of cases) {
      const got = await check(lines.join('\n'));
      assert.deepEqual([got.message, got.warning], [message, false], lines.join(' / '));
    }
    assert.equal((await check('@sermon\nT: t')).sermon, true);
    assert.equal((await check('a\n@sermon')).sermon, false);
  });
});

describe('hymn editor messages in the other languages', () => {
  test('English and Traditional Chinese texts of the editor', async () => {
    const got = await page.evaluate(() => {
      const texts = ['第 4 行 N: 音符之间不能有空格', '第 1 行第 3 格：谱词格位不一致（谱 2，词 1）', '已添加延长记号', '已移除升号',
        '已删除 3 行', '请选择同一行内至少两个未加括号的音符', '整理完成；没有检测到简谱'];
      const out = {};
      for (const language of ['en', 'zh-Hant']) {
        lyricsUiLanguage = language;
        out[language] = texts.map((text) => translateLyricsString(text));
      }
      lyricsUiLanguage = 'zh-Hans';
      out.traditional = toTraditionalLyrics('这样的歌声与信息');
      return out;
    });
    assert.deepEqual(got.en, ['Line 4: N: notes must not be separated by spaces',
      'Line 1, cell 3: notes and lyrics do not line up (notes 2, lyrics 1)', 'Added fermata mark', 'Removed sharp', 'Deleted 3 lines',
      'Select at least two unbracketed notes on one line', 'Tidied up; no jianpu found']);
    assert.equal(got['zh-Hant'][5], '請選擇同一行內至少兩個未加括號的音符');
    assert.equal(got.traditional, '這樣的歌聲與資訊', 'characters by the table, then the phrase list');
  });
});

// Opens the editor's panel on a text as an item loaded into it would be.
async function loadEditor(name, content, item = {}) {
  await page.evaluate(([n, c, record]) => {
    $('hymnSearchOverlay').classList.add('on');
    $('hymnSearchView').hidden = true;
    $('hymnEditor').hidden = false;
    selectedHymn = Object.assign({ source: 'playlist', id: 'x', name: n, content: c }, record);
    hymnEditorMode = 'playlist';
    $('hymnEditorName').value = n;
    $('hymnEditorText').value = c;
    setHymnEditorBaseline();
    inspectHymnEditor();
  }, [name, content, item]);
}

function editorView() {
  return page.evaluate(() => ({
    note: $('hymnEditorNote').textContent, noteWarn: $('hymnEditorNote').classList.contains('warn'),
    noteTitle: $('hymnEditorNote').title, dirty: $('hymnEditorDirty').textContent,
    dirtyClass: $('hymnEditorDirty').classList.contains('dirty'), back: $('hymnBackBtn').textContent,
    editorHidden: $('hymnEditor').hidden, isDirty: isHymnEditorDirty(),
  }));
}

describe('hymn editor state', () => {
  test('typing flags a malformed line at once, and the note selects its line', async () => {
    await loadEditor('A', 'a\nb\nc\n');
    assert.deepEqual(await editorView().then((v) => [v.note, v.dirty, v.isDirty]), ['3 行', '已保存', false]);
    await page.evaluate(() => { const area = $('hymnEditorText'); area.focus(); area.setSelectionRange(6, 6); });
    await page.keyboard.type('n: 123');
    await settlesTo(() => editorView().then((view) => [view.note, view.noteWarn, view.noteTitle, view.dirty, view.dirtyClass]),
      ['第 4 行简谱前缀只支持大写字母和半角冒号', true, '点击定位到第 4 行', '未保存', true]);
    await page.evaluate(() => $('hymnEditorText').setSelectionRange(0, 0));
    await page.click('#hymnEditorNote');
    await settlesTo(() => page.evaluate(() => {
      const area = $('hymnEditorText');
      return area.value.slice(area.selectionStart, area.selectionEnd);
    }), 'n: 123');
    const view = await editorView();
    assert.equal(view.note, '第 4 行简谱前缀只支持大写字母和半角冒号', 'a warning is kept while its line is selected');
  });

  test('a selection shows its lines and characters while no warning is shown', async () => {
    await loadEditor('A', 'abc\ndefg\nhi');
    await page.evaluate(() => { const area = $('hymnEditorText'); area.focus(); area.setSelectionRange(0, 9); });
    await page.waitForFunction(() => $('hymnEditorNote').textContent === '已选 2 行 / 7 字');
    await page.evaluate(() => $('hymnEditorText').setSelectionRange(11, 11));
    await page.waitForFunction(() => $('hymnEditorNote').textContent === '3 行');
  });

  test('leaving with unsaved changes takes a second attempt within three seconds', async () => {
    await loadEditor('A', 'a');
    assert.equal((await editorView()).back, '取消');
    await page.evaluate(() => { $('hymnEditorName').focus(); });
    await page.keyboard.type('B');
    await settlesTo(async () => (await editorView()).dirty, '未保存');
    await page.click('#hymnBackBtn');
    await takeToast(page, '有未保存修改，再次操作将放弃', 'the first attempt warns');
    const view = await editorView();
    assert.deepEqual([view.editorHidden, view.back], [false, '确认']);
    await page.click('#hymnBackBtn');
    await settlesTo(async () => {
      const view = await editorView();
      const closed = await page.evaluate(() => [$('hymnSearchOverlay').classList.contains('on'), selectedHymn]);
      return [view.editorHidden, view.isDirty, closed];
    }, [true, false, [false, null]], 'a playlist item closes the overlay');

    await loadEditor('A', 'a');
    await page.evaluate(() => { hymnEditorMode = 'database'; renderHymnBackButton(); });
    assert.equal((await editorView()).back, '返回结果');
    await page.evaluate(() => { $('hymnEditorText').value = 'b'; $('hymnEditorText').dispatchEvent(new Event('input')); });
    await page.click('#hymnBackBtn');
    await page.click('#hymnBackBtn');
    await settlesTo(async () => {
      const view = await editorView();
      const search = await page.evaluate(() => [$('hymnSearchOverlay').classList.contains('on'), $('hymnSearchView').hidden, hymnEditorMode]);
      return [view.editorHidden, view.back, search];
    }, [true, '返回结果', [true, false, 'database']], 'a hymn goes back to its results');

    await loadEditor('A', 'a');
    await page.evaluate(() => { $('hymnEditorText').value = 'b'; $('hymnEditorText').dispatchEvent(new Event('input')); });
    assert.equal(await page.evaluate(() => allowHymnEditorDiscard()), false);
    await page.waitForFunction(() => $('hymnBackBtn').textContent === '取消', null, { timeout: 6000 });
    assert.equal(await page.evaluate(() => allowHymnEditorDiscard()), false, 'after three seconds the first step is needed again');
    await page.evaluate(() => { $('hymnEditorText').value = 'c'; $('hymnEditorText').dispatchEvent(new Event('input')); });
    assert.equal((await editorView()).back, '取消', 'an edit disarms the discard');
    assert.equal(await page.evaluate(() => showHymnSearchView(true)), true);
  });

  test('the snapshot, the wrap width of sermons and the read of the input', async () => {
    await loadEditor('讲章', '@sermon\n\nT: t', { sermonWrapChars: 30 });
    const got = await page.evaluate(() => ({ wrap: $('sermonWrapChars').value, snapshot: hymnEditorSnapshot() }));
    assert.deepEqual(got, { wrap: '30', snapshot: { name: '讲章', content: '@sermon\n\nT: t', linesPerPage: 4, sermonWrapChars: 30 } });
    const widths = await page.evaluate(() => ['200', '-3', '', '12.9', 'x'].map((value) => {
      $('sermonWrapChars').value = value;
      return sermonEditorWrapChars();
    }));
    assert.deepEqual(widths, [120, 0, 0, 12, 0]);
    await page.fill('#sermonWrapChars', '40');
    await settlesTo(() => page.evaluate(() => ({ item: selectedHymn.sermonWrapChars, dirty: isHymnEditorDirty() })), { item: 40, dirty: true });

    await loadEditor('A', 'a', { sermonWrapChars: 30 });
    assert.equal(await page.evaluate(() => $('sermonWrapChars').value), '0', 'texts that are not sermons wrap nothing');
    const reads = await page.evaluate(() => {
      const out = [];
      const shown = [];
      const shownToast = window.toast;
      window.toast = (message, error) => { shown.push([message, error]); };
      $('hymnEditorName').value = '  ';
      out.push(readHymnEditorInput(true, false), document.activeElement.id);
      $('hymnEditorName').value = ' A ';
      $('hymnEditorText').value = ' \r\n ';
      out.push(readHymnEditorInput(true, false), document.activeElement.id);
      $('hymnEditorText').value = 'a\r\nb\nc\n\n\nd';
      hymnInlinePreviewLines = 2;
      out.push(readHymnEditorInput(false, true));
      out.push($('hymnEditorText').value);
      hymnInlinePreviewLines = 4;
      window.toast = shownToast;
      out.push(shown);
      return out;
    });
    assert.deepEqual(reads, [null, 'hymnEditorName', null, 'hymnEditorText', { name: 'A', content: 'a\nb\n\nc\nd' },
      'a\nb\n\nc\nd', [['请填写歌曲名称', true], ['诗歌内容为空', true]]]);
    await page.evaluate(() => showHymnSearchView(true));
  });

  test('the hymn database going away closes the search list, never the editor', async () => {
    const got = await page.evaluate(() => {
      const out = [];
      $('hymnSearchOverlay').classList.add('on');
      $('hymnEditor').hidden = false;
      setHymnSearchAvailability(false);
      out.push([$('hymnSearchOverlay').classList.contains('on'), $('hymnSearchInput').disabled]);
      $('hymnEditor').hidden = true;
      setHymnSearchAvailability(false);
      out.push([$('hymnSearchOverlay').classList.contains('on'), $('hymnSearchInput').disabled]);
      setHymnSearchAvailability(true);
      out.push([$('hymnSearchOverlay').classList.contains('on'), $('hymnSearchInput').disabled]);
      return out;
    });
    assert.deepEqual(got, [[true, true], [false, true], [false, false]]);
  });
});

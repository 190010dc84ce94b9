// The hymn editor's text tools in Chromium on the served console (zh-CN): each case loads a
// text with a selection, runs one tool and reads the text, the selection and the status line.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openLyricsConsole } from './lyrics_console_page.mjs';
import { settlesTo } from './real_server.mjs';

let server;
let page;
before(async () => {
  ({ server, page } = await openLyricsConsole());
  await page.evaluate(() => {
    $('hymnSearchOverlay').classList.add('on');
    $('hymnSearchView').hidden = true;
    $('hymnEditor').hidden = false;
  });
});
after(async () => { if (server) await server.close(); });

// Loads text with the selection marked by "«" and "»", or the caret by "‸".
async function load(marked) {
  await page.evaluate((text) => {
    const start = text.indexOf('«') >= 0 ? text.indexOf('«') : text.indexOf('‸');
    const plain = text.replace(/[«»‸]/g, '');
    const endMark = text.indexOf('»');
    const end = endMark >= 0 ? endMark - 1 : start;
    resetHymnTools();
    const area = $('hymnEditorText');
    area.value = plain;
    area.focus();
    area.setSelectionRange(start < 0 ? 0 : start, start < 0 ? 0 : end);
    setHymnEditorBaseline();
  }, marked);
}

function editorState() {
  return page.evaluate(() => {
    const area = $('hymnEditorText');
    const status = $('hymnEditorStatus');
    return { value: area.value, selected: area.value.slice(area.selectionStart, area.selectionEnd), caret: area.selectionStart,
      status: status.textContent, warn: status.classList.contains('warn'), undo: !$('hymnToolUndoBtn').disabled };
  });
}

async function runTool(marked, call) {
  await load(marked);
  await page.evaluate((source) => { (0, eval)(source); }, call);
  return editorState();
}

describe('hymn editor tools', () => {
  test('tools give their texts and messages', async () => {
    const thirteen = Array.from({ length: 13 }, (_, i) => 'line ' + i).join('\n');
    const eleven = ['@music 1=C 4/4', 'N: 1', 'L1: a', 'L2: b', 'L3: c', ...Array.from({ length: 10 }, (_, i) => 'p' + i)].join('\n');
    const cases = [
      ['a\n‸\nb', "wrapHymnSelection('[*', '*]', '副歌')", { value: 'a\n[*\n\n*]\nb', selected: '', caret: 5, status: '已插入副歌标签', warn: false }],
      ['«a\nb»', "wrapHymnSelection('[*', '*]', '副歌')", { value: '[*\na\nb\n*]', selected: 'a\nb', status: '已插入副歌标签' }],
      ['x\n«a\n»b', "wrapHymnSelection('[[', ']]', '固定卡片')", { value: 'x\n[[\na\n]]\nb', selected: 'a' }],
      ['«' + thirteen + '»', "wrapHymnSelection('[[', ']]', '固定卡片')", { value: thirteen, status: '固定卡片最多选择 12 行诗歌', warn: true, undo: false }],
      ['«' + eleven + '»', "wrapHymnSelection('[[', ']]', '固定卡片')", { value: '[[\n' + eleven + '\n]]', status: '已插入固定卡片标签' }],
      ['[*\n主‸\n*]', 'clearCurrentHymnSyntax()', { value: '\n主\n', selected: '\n主\n', status: '已清理当前语法' }],
      ['[*\n[2\n主‸\n2]\n*]', 'clearCurrentHymnSyntax()', { value: '[*\n\n主\n\n*]' }],
      ['主‸', 'clearCurrentHymnSyntax()', { value: '主', status: '没有找到当前语法', warn: true }],
      ['[*\n主‸\n*]', 'clearAllHymnSyntax()', { value: '主\n', caret: 0, status: '已清理 2 行语法标签' }],
      ['主', 'clearAllHymnSyntax()', { status: '没有需要清理的诗歌语法', warn: true }],
      ['N: 1«23»5|', 'wrapSelectedJianpuSlur()', { value: 'N: 1(23)5|', selected: '23', status: '已给选中的音符添加连音线' }],
      ['N: 1«2»35|', 'wrapSelectedJianpuSlur()', { value: 'N: 1235|', status: '请选择同一行内至少两个未加括号的音符', warn: true }],
      ['N: 12«35|»', 'wrapSelectedJianpuSlur()', { value: 'N: 1235|', status: '请选择同一行内至少两个未加括号的音符', warn: true }],
      ['L: «主耶»', 'wrapSelectedJianpuSlur()', { status: '请在 N: 行中选择音符', warn: true }],
      ['N: 1‸2', 'wrapSelectedJianpuSlur()', { value: 'N: 1(35)2', selected: '35', status: '已插入连音线' }],
      ['N: «123»45|', 'wrapSelectedJianpuTuplet()', { value: 'N: T(123)45|', selected: '123', status: '已将选中的三个音符设为三连音' }],
      ['N: «12345»|', 'wrapSelectedJianpuTuplet()', { value: 'N: T(12345)|', status: '已将选中的五个音符设为五连音' }],
      ['N: «1234»5|', 'wrapSelectedJianpuTuplet()', { value: 'N: 12345|', status: '请选择同一小节内三个或五个未加括号的音符', warn: true }],
      ['N: (1«234»5)|', 'wrapSelectedJianpuTuplet()', { status: '请选择同一小节内三个或五个未加括号的音符', warn: true }],
      ['N: 1‸2', 'wrapSelectedJianpuTuplet()', { status: '请在 N: 行中选择三个或五个音符', warn: true }],
      ['N: ‸5|', "applySelectedAccidental('#', '升号')", { value: 'N: #5|', selected: '#5', status: '已添加升号' }],
      ['N: ‸#5|', "applySelectedAccidental('#', '升号')", { value: 'N: 5|', status: '已移除升号' }],
      ['N: ‸#5|', "applySelectedAccidental('b', '降号')", { value: 'N: b5|', status: '已添加降号' }],
      ['N: 1(2‸3)', "applySelectedNotationMark('^', '延长')", { value: 'N: 1(23^)', selected: '3^', status: '已添加延长记号' }],
      ['N: {1}5,./tr{2}‸', "applySelectedNotationMark('tr', '颤音')", { value: 'N: {1}5,./{2}', status: '已移除颤音记号' }],
      ['N: 5‸|', "applySelectedNotationMark('^', '延长')", { status: '请选择一个有效音符；小节线和延音横线不能添加演奏记号', warn: true }],
      ['N: «12»', "applySelectedNotationMark('^', '延长')", { status: '一次只能给一个音符添加记号', warn: true }],
      ['L: 主‸', "applySelectedNotationMark('^', '延长')", { status: '请在 N: 行中选择音符或把光标放在音符上', warn: true }],
      ['a‸b', "insertJianpuAtCursor('D: mf', '已插入强弱记号 mf', undefined, true)", { value: 'a\nD: mf\nb', caret: 7, status: '已插入强弱记号 mf' }],
      ['‸', 'insertJianpuMeta()', { value: '@music 1=C 4/4\n', selected: '1=C 4/4', status: '已插入调号拍号' }],
      ['N: 5‸', "insertJianpuAtCursor('{3}', '已插入后倚音', 1, false, 1)", { value: 'N: 5{3}', selected: '3' }],
      ['a \nb\t\nc', 'trimHymnLineEnds()', { value: 'a\nb\nc', caret: 0, status: '已清理 2 行的行尾空格' }],
      ['a\nb', 'trimHymnLineEnds()', { status: '没有需要清理的行尾空格', warn: false, undo: false }],
      ['a\n\n \n\nb\n\n\nc', 'collapseHymnBlankLines()', { value: 'a\n\nb\n\nc', status: '已合并 3 处多余空行' }],
      ['a\n\nb', 'collapseHymnBlankLines()', { status: '没有需要合并的多余空行', warn: false }],
      ['a\nL1: 主 耶 稣', "selectHymnErrorLine('《A》第 2 行第 2 格：x')", { selected: '耶' }],
      ['a\nL1: 主 耶 稣', "selectHymnErrorLine('第 2 行第 4 格：x')", { selected: 'L1: 主 耶 稣' }],
      ['a\nb', "selectHymnErrorLine('第 9 行：x')", { selected: 'b' }],
    ];
    for (const [marked, call, expected] of cases) {
      const got = await runTool(marked, call);
      const picked = Object.fromEntries(Object.keys(expected).map((key) => [key, got[key]]));
      assert.deepEqual(picked, expected, `${call} on ${JSON.stringify(marked)}`);
    }
  });

  test('the count field normalises before the repeat and duplicate tags', async () => {
    const cases = [['12', '重复', '9'], ['', '重复', '3'], ['2.6', '复制', '3'], ['5', '复制', '5']];
    for (const [field, kind, count] of cases) {
      await load('‸a');
      await page.fill('#hymnSyntaxCount', field);
      await page.click(kind === '重复' ? '#hymnRepeatBtn' : '#hymnDuplicateBtn');
      await page.mouse.move(1, 1); // the console's tooltip holds a hovered button's title
      const got = await page.evaluate(() => ({ field: $('hymnSyntaxCount').value, text: $('hymnEditorText').value,
        repeat: $('hymnRepeatBtn').textContent, repeatTitle: $('hymnRepeatBtn').title, duplicate: $('hymnDuplicateBtn').textContent }));
      const tags = kind === '重复' ? `[${count}\na\n${count}]` : `[+${count}\na\n+${count}]`;
      assert.deepEqual(got, { field: count, text: tags, repeat: `重复 ${count} 遍`, repeatTitle: `插入 [${count} / ${count}] 重复标签`,
        duplicate: `复制 ${count} 份` }, `${field} ${kind}`);
    }
    await page.fill('#hymnSyntaxCount', '7');
    await settlesTo(() => page.textContent('#hymnRepeatBtn'), '重复 7 遍', 'typing relabels');
  });

  test('tidy aligns score blocks and reports what it found', async () => {
    const twoBlocks = 'N:12|3\nL1: 主 耶|\n\nL2:a|b\n\nN: 1\nL: 哈';
    let got = await runTool(twoBlocks, 'formatJianpuNow()');
    assert.deepEqual([got.value, got.status, got.warn],
      ['N: 12|3\nL1: 主耶|_\nL2: a_|b\n\nN: 1\nL: 哈', '整理完成：2 行谱、3 段歌词均已对齐', false]);
    got = await runTool('a  \nb', 'formatJianpuNow()');
    assert.deepEqual([got.value, got.status, got.warn], ['a\nb', '整理完成；没有检测到简谱', true]);
    got = await runTool('N: 12|\nL: 主耶稣|', 'formatJianpuNow()');
    assert.deepEqual([got.status, got.selected], ['整理完成；第 2 行第 3 格：谱词格位不一致（谱 2，词 3）', 'L: 主耶稣|']);
    got = await runTool('x\n«N:1\nL:a»\ny  ', 'formatJianpuNow()');
    assert.deepEqual([got.value, got.selected, got.status], ['x\nN: 1\nL: a\ny  ', 'N: 1\nL: a', '已整理选区']);
    got = await runTool('N: 12\nL: 主', 'formatJianpuNow()');
    assert.deepEqual([got.value, got.status], ['N: 12\nL: 主_', '整理完成：1 行谱、1 段歌词均已对齐']);
  });

  // Score blocks as they are typed: notes written apart, lyric rows in words or in characters.
  test('tidy closes up spaced notes and completes lyric rows without changing their words', async () => {
    const cases = [
      ['spaced notes, Chinese words that fit', 'N: 5 3 5 | 6 5 3 |\nL: 够我用 够我用', 'N: 535|653|\nL: 够我用|够我用|'],
      ['Chinese words across the measures stay as typed', 'N: 5 3 5 6 | 5 3 |\nL: 够我用 够我用', 'N: 5356|53|\nL: 够我用 够我用'],
      ['characters without spaces flow into the measures', 'N: 5 3 5 6 | 5 3 |\nL: 够我用够我用', 'N: 5356|53|\nL: 够我用够|我用|'],
      ['beams and dots', 'N: 1/ 2/ 3 - | 5. 6/ 5 - ||\nL: 主 耶 稣 爱 我 心', 'N: 1/2/3-|5.6/5-||\nL: 主耶稣|爱我心||'],
      ['a slur', 'N: (3 5) 6 - | 5 - - - ||\nL: 哈利路 亚', 'N: (35)6-|5---||\nL: 哈利路|亚||'],
      ['a tuplet and English words', 'N: T(1 2 3) 4 | 5 - - - ||\nL: Praise God from whom all', 'N: T(123)4|5---||\nL: Praise God from whom|all||'],
      ['grace notes', 'N: {12}3 4 5 | 6 - - - |\nL: 主 爱 长 存', 'N: {12}345|6---|\nL: 主爱长|存|'],
      ['a hyphenated word and a short measure', 'N: 1 2 3 4 | 5 - - - ||\nL: Ama-zing grace how sweet', 'N: 1234|5---||\nL: Ama-zing grace how sweet|_||'],
      ['words that fit four measures, two verses', 'N: 1 1 5 5 | 6 6 5 - | 4 4 3 3 | 2 2 1 - ||\nL1: 一闪一闪 亮晶晶 满天都是 小星星\nL2: 一闪 一闪亮 晶晶',
        'N: 1155|665-|4433|221-||\nL1: 一闪一闪|亮晶晶|满天都是|小星星||\nL2: 一闪 一闪亮 晶晶'],
      ['punctuation stays on its word', 'N: 1 2 | 3 5 |\nL: 主啊， 求你', 'N: 12|35|\nL: 主啊，|求你|'],
    ];
    const fits = new Set([0, 2, 3, 4, 5, 6, 7, 9]);
    for (const [index, [what, text, tidied]] of cases.entries()) {
      const got = await runTool(text, 'formatJianpuNow()');
      assert.equal(got.value, tidied, what);
      const report = await page.evaluate(() => checkHymnEditorText($('hymnEditorText').value));
      assert.doesNotMatch(report.message, /音符之间不能有空格/, what);
      assert.equal(report.warning, !fits.has(index), `${what}: ${report.message}`);
      assert.equal(got.warn, !fits.has(index), `${what}: ${got.status}`);
    }
  });

  test('the status line drops the tidy finding once the text is mended', async () => {
    await runTool('N: 12|\nL: 主耶稣|', 'formatJianpuNow()');
    const status = () => page.evaluate(() => [$('hymnEditorStatus').textContent, $('hymnEditorStatus').classList.contains('warn')]);
    assert.deepEqual(await status(), ['整理完成；第 2 行第 3 格：谱词格位不一致（谱 2，词 3）', true]);
    // An edit that leaves the fault keeps the finding; the mend drops it.
    await page.evaluate(() => {
      const area = $('hymnEditorText');
      area.value = area.value + '\n';
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.deepEqual(await status(), ['整理完成；第 2 行第 3 格：谱词格位不一致（谱 2，词 3）', true]);
    await page.evaluate(() => {
      const area = $('hymnEditorText');
      area.focus();
      area.setSelectionRange(5, 5);
    });
    await page.keyboard.type('3');
    await settlesTo(status, ['', false]);
    assert.equal(await page.evaluate(() => $('hymnEditorText').value), 'N: 123|\nL: 主耶稣|\n');
  });

  test('the template song passes the check and reports its verses', async () => {
    const got = await runTool('old‸', 'insertJianpuTemplate()');
    assert.equal(got.status, '《颂主歌》模板已载入：4 段主歌、1 段副歌');
    const view = await page.evaluate(() => ({ name: $('hymnEditorName').value, report: checkHymnEditorText($('hymnEditorText').value) }));
    assert.equal(view.name, '颂 主 歌');
    assert.deepEqual([view.report.warning, view.report.count, view.report.rows], [false, 8, 20]);
    assert.ok(got.value.startsWith('@music 1=F 4/4\n\nN: '), got.value);
    assert.ok(got.value.includes('\n\n[*\nN: ') && got.value.endsWith('||\n*]'), got.value);
  });

  test('tool undo takes back the last tool, and typing drops it', async () => {
    await runTool('a \nb', 'trimHymnLineEnds()');
    await page.click('#hymnToolUndoBtn');
    let got = await editorState();
    assert.deepEqual([got.value, got.status, got.undo], ['a \nb', '已撤销上一次操作', false]);

    await runTool('a \nb', 'trimHymnLineEnds()');
    await page.keyboard.press('Control+z');
    got = await editorState();
    assert.deepEqual([got.value, got.status], ['a \nb', '已撤销上一次操作']);

    await runTool('a \nb', 'trimHymnLineEnds()');
    await page.keyboard.type('X');
    got = await editorState();
    assert.deepEqual([got.value, got.undo], ['Xa\nb', false], 'typing after a tool drops its undo');
  });

  // No text font has these symbols: without a music font the browser draws an empty box from
  // whichever font it fell back on, so the font that drew each one is read back.
  test('the music mark buttons draw their symbols from the music font', async () => {
    const devtools = await page.context().newCDPSession(page);
    await devtools.send('DOM.enable');
    await devtools.send('CSS.enable');
    const { root } = await devtools.send('DOM.getDocument');
    for (const [selector, symbol] of [['[data-jianpu-accidental="x"]', '𝄪'], ['[data-jianpu-accidental="bb"]', '𝄫'],
      ['[data-jianpu-mark="^"]', '𝄐']]) {
      const button = `#hymnJianpuTools ${selector}`;
      assert.equal(await page.textContent(button), symbol);
      assert.equal(await page.isVisible(button), true, `${symbol} is laid out`);
      const { nodeId } = await devtools.send('DOM.querySelector', { nodeId: root.nodeId, selector: button });
      const { fonts } = await devtools.send('CSS.getPlatformFontsForNode', { nodeId });
      assert.deepEqual(fonts.map((font) => [font.familyName, font.glyphCount]), [['Noto Music', 1]], symbol);
    }
    await devtools.detach();
  });
});

describe('hymn editor keys', () => {
  // Loads the text, presses the keys in the text area and waits for the fields of `expected`.
  async function press(marked, keys, expected, what) {
    await load(marked);
    for (const key of keys) await page.keyboard.press(key);
    const picked = async () => {
      const got = await editorState();
      return Object.fromEntries(Object.keys(expected).map((key) => [key, got[key]]));
    };
    await settlesTo(picked, expected, what);
  }

  test('smart Enter continues a score block', async () => {
    const cases = [
      ['L3: 主‸', { value: 'L3: 主\nL4: ', status: '已续写简谱行' }],
      ['  N: 12‸\nx', { value: '  N: 12\n  L: \nx' }],
      ['L3: 主‸\nL4: a', { value: 'L3: 主\n\nL4: a' }],
      ['N: 1‸\nL2: a', { value: 'N: 1\n\nL2: a' }],
      ['L9: 主‸', { value: 'L9: 主\n' }],
      ['L: 主‸', { value: 'L: 主\n' }],
      ['L3: 主‸x', { value: 'L3: 主\nx' }],
      ['N: ‸', { value: 'N: \n' }],
    ];
    for (const [marked, expected] of cases) await press(marked, ['Enter'], expected, JSON.stringify(marked));
  });

  test('line commands on the physical keys with Alt', async () => {
    const cases = [
      ['«a\nb\nc»\nd', ['Alt+KeyS'], { value: '\n\n\nd', status: '已清空 3 行' }],
      ['a\nb‸', ['Alt+KeyD'], { value: 'a', status: '已删除当前行' }],
      ['a‸\nb', ['Alt+KeyD'], { value: 'b' }],
      ['‸', ['Alt+KeyD'], { value: '', status: '' }],
      ['a\nb‸c\nd', ['Alt+KeyC'], { value: 'a\nbc\nbc\nd', caret: 6, status: '已复制当前行' }],
      ['«a\nb»\nc', ['Alt+KeyC'], { value: 'a\nb\na\nb\nc', selected: 'a\nb', status: '已复制 2 行' }],
      ['a\nb‸\nc', ['Alt+ArrowUp'], { value: 'b\na\nc', caret: 1, status: '已上移当前行' }],
      ['a\nb‸\nc', ['Alt+ArrowDown'], { value: 'a\nc\nb', caret: 5, status: '已下移当前行' }],
      ['a‸\nb', ['Alt+ArrowUp'], { value: 'a\nb', status: '' }],
      ['say hello  ‸', ['Alt+KeyW'], { value: 'say ', status: '已删除单词' }],
      ['主耶稣‸', ['Alt+KeyW'], { value: '主耶' }],
      ['a, ‸', ['Alt+KeyW'], { value: 'a' }],
      ['ab‸cd\nef', ['Alt+KeyK'], { value: 'ab\nef', status: '已删除至行末' }],
      ['ab‸cd', ['Alt+KeyA'], { caret: 0 }],
      ['ab‸cd\ne', ['Alt+KeyE'], { caret: 4 }],
      ['one, two‸', ['Alt+KeyB'], { caret: 5 }],
      ['‸, 主耶', ['Alt+KeyF'], { caret: 3 }],
      ['x\na‸b\ny', ['Alt+KeyQ'], { selected: 'ab' }],
      ['ab‸cd', ['Alt+Shift+KeyE'], { selected: 'cd' }],
      ['ab‸cd', ['Alt+Shift+KeyA'], { selected: 'ab' }],
    ];
    for (const [marked, keys, expected] of cases) await press(marked, keys, expected, `${keys} on ${JSON.stringify(marked)}`);
  });
});

describe('hymn editor syntax highlight', () => {
  test('rows carry spans for the syntax, and the caret marks a tag pair', async () => {
    const rows = await page.evaluate(() => ['@music 1=C 4/4', '  L1: 主 [2', 'N: 1|2', 'D: mf', '[+3', 'x *] [[', ''].map((line, i) => {
      const row = document.createElement('div');
      renderHymnSyntaxLine(row, line, i);
      return [row.className, Array.from(row.querySelectorAll('span')).map((span) => [span.className, span.textContent])];
    }));
    assert.deepEqual(rows, [
      ['hymn-syntax-line', [['hymn-syntax-declaration', '@music']]],
      ['hymn-syntax-line', [['hymn-syntax-prefix', 'L1:'], ['hymn-syntax-repeat', '[2']]],
      ['hymn-syntax-line', [['hymn-syntax-score-line', 'N: 1|2']]],
      ['hymn-syntax-line', [['hymn-syntax-score-line', 'D: mf']]],
      ['hymn-syntax-line', [['hymn-syntax-duplicate', '[+3']]],
      ['hymn-syntax-line', [['hymn-syntax-chorus', '*]'], ['hymn-syntax-delimiter', '[[']]],
      ['hymn-syntax-line', []],
    ]);
    await page.evaluate(() => localStorage.removeItem('corvale-hymn-syntax-highlight'));
    await load('[*\n[2\n主\n2]‸\n*]');
    await page.evaluate(() => { setHymnSyntaxHighlight(true, false); fireHymnEditorInput(); });
    await page.waitForFunction(() => $('hymnEditorTextWrap').classList.contains('syntax-highlight-ready') &&
      $('hymnSyntaxLayer').querySelectorAll('.hymn-syntax-pair-active').length === 2);
    const marked = await page.evaluate(() => Array.from($('hymnSyntaxLayer').querySelectorAll('.hymn-syntax-pair-active')).map((s) => s.textContent));
    assert.deepEqual(marked, ['[2', '2]']);
    await page.click('#hymnSyntaxToggle');
    await settlesTo(() => page.evaluate(() => [$('hymnEditorTextWrap').classList.contains('syntax-highlight-ready'),
      localStorage.getItem('corvale-hymn-syntax-highlight')]), [false, '0']);
    await page.click('#hymnSyntaxToggle');
    await page.waitForFunction(() => $('hymnEditorTextWrap').classList.contains('syntax-highlight-ready'));
  });
});

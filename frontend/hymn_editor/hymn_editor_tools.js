// The hymn editor's text tools: every tool rewrites the text area in one step that one tool undo
// takes back, and reports in the status line; nothing is sent to the server.
var hymnToolUndo = null;
var hymnToolApplying = false;

function fireHymnEditorInput() { hymnEditorText().dispatchEvent(new Event('input', { bubbles: true })); }

function applyHymnToolEdit(start, end, replacement, selectStart, selectEnd, message) {
  var area = hymnEditorText();
  hymnToolUndo = { value: area.value, start: area.selectionStart, end: area.selectionEnd, scrollTop: area.scrollTop };
  hymnToolApplying = true;
  try {
    area.value = area.value.slice(0, start) + replacement + area.value.slice(end);
    area.setSelectionRange(selectStart, selectEnd);
    fireHymnEditorInput();
  } finally {
    hymnToolApplying = false;
  }
  updateHymnToolUndo();
  setHymnEditorStatus(message);
  area.focus();
}

function updateHymnToolUndo() { $('hymnToolUndoBtn').disabled = !hymnToolUndo; }

function undoHymnToolEdit() {
  if (!hymnToolUndo) return false;
  var area = hymnEditorText();
  var saved = hymnToolUndo;
  hymnToolApplying = true;
  try {
    area.value = saved.value;
    area.setSelectionRange(saved.start, saved.end);
    area.scrollTop = saved.scrollTop;
    fireHymnEditorInput();
  } finally {
    hymnToolApplying = false;
  }
  hymnToolUndo = null;
  updateHymnToolUndo();
  setHymnEditorStatus('已撤销上一次操作');
  area.focus();
  return true;
}

function resetHymnTools(clearFields) {
  hymnToolUndo = null;
  updateHymnToolUndo();
  setHymnEditorStatus('');
  resetHymnFindTools(clearFields !== false);
}

// The whole lines the selection touches; a selection ending right after a line feed does not
// take in the next line.
function hymnEditorLineRange() {
  var area = hymnEditorText();
  var value = area.value;
  var start = area.selectionStart, end = area.selectionEnd;
  var collapsed = start === end;
  var last = !collapsed && value.charAt(end - 1) === '\n' ? end - 1 : end;
  var lineStart = value.lastIndexOf('\n', start - 1) + 1;
  var lineEnd = value.indexOf('\n', Math.max(last, lineStart));
  if (lineEnd < 0) lineEnd = value.length;
  var block = value.slice(lineStart, lineEnd);
  return { lineStart: lineStart, lineEnd: lineEnd, block: block, lineCount: block.split('\n').length, collapsed: collapsed };
}

// Selects the line a check message names ("第 N 行"), or the cell it names ("第 M 格"): the M-th
// white-space-separated cell after the line's "N:" or "L:" prefix, when the line has one.
function selectHymnErrorLine(message) {
  var text = String(message || '');
  var named = /第\s*(\d+)\s*行/.exec(text);
  if (!named) return;
  focusHymnEditorLine(Math.max(1, Number(named[1])));
  var cell = /第\s*(\d+)\s*格/.exec(text.slice(named.index + named[0].length)) || /第\s*(\d+)\s*格/.exec(text);
  if (!cell) return;
  var area = hymnEditorText();
  var line = area.value.slice(area.selectionStart, area.selectionEnd);
  var prefix = /^\s*(?:N|L[1-9]?):/.exec(line);
  if (!prefix) return;
  var pattern = /\S+/g;
  pattern.lastIndex = prefix[0].length;
  var match;
  for (var k = 1; (match = pattern.exec(line)); k += 1) {
    if (k !== Number(cell[1])) continue;
    var base = area.selectionStart + match.index;
    area.setSelectionRange(base, base + match[0].length);
    return;
  }
}

// Tidy: the compact form of every line, completed lyric rows (keeping their words) and the
// blank-line rules.
function formatJianpuNotationText(value) {
  var written = String(value).replace(/\r/g, '').split('\n');
  var lines = written.map(normalizeHymnJianpuSourceLine);
  padJianpuLineGroups(lines, written);
  return formatHymnEditorSpacing(lines.join('\n'));
}

function hymnJianpuFormatTarget() {
  var area = hymnEditorText();
  if (area.selectionStart === area.selectionEnd) return { start: 0, end: area.value.length, text: area.value, selection: false };
  var range = hymnEditorLineRange();
  return { start: range.lineStart, end: range.lineEnd, text: range.block, selection: true };
}

function formatJianpuNow() {
  var area = hymnEditorText();
  var target = hymnJianpuFormatTarget();
  var tidied = formatJianpuNotationText(target.text);
  if (tidied !== target.text) {
    if (target.selection) applyHymnToolEdit(target.start, target.end, tidied, target.start, target.start + tidied.length, '已整理选区');
    else {
      var caret = Math.min(area.selectionStart, tidied.length);
      applyHymnToolEdit(0, area.value.length, tidied, caret, caret, '已整理简谱格式');
    }
  }
  var result = inspectEditorJianpu(area.value.replace(/\r/g, '').split('\n'));
  if (result.error) {
    setHymnEditorStatus('整理完成；' + result.error, true, result.error);
    selectHymnErrorLine(result.error);
  } else if (target.selection) setHymnEditorStatus('已整理选区');
  else if (result.count) setHymnEditorStatus('整理完成：' + result.count + ' 行谱、' + result.rows + ' 段歌词均已对齐');
  else setHymnEditorStatus('整理完成；没有检测到简谱', true);
}

// Structure tags.
function getHymnSyntaxCount(normalize) {
  var field = $('hymnSyntaxCount');
  var raw = field.value.trim();
  var number = Number(raw);
  if (raw && Number.isInteger(number) && number >= 2 && number <= 9) return number;
  if (!normalize) return null;
  var count = raw && isFinite(number) ? Math.min(9, Math.max(2, Math.round(number))) : 3;
  field.value = String(count);
  return count;
}

function renderHymnSyntaxCount(normalize) {
  var count = getHymnSyntaxCount(normalize);
  if (count === null) return null;
  var repeat = $('hymnRepeatBtn'), duplicate = $('hymnDuplicateBtn');
  var labels = { repeat: '重复 ' + count + ' 遍', repeatTitle: '插入 [' + count + ' / ' + count + '] 重复标签',
    duplicate: '复制 ' + count + ' 份', duplicateTitle: '插入 [+' + count + ' / +' + count + '] 复制标签' };
  repeat.textContent = translateLyricsString(labels.repeat);
  repeat.title = translateLyricsString(labels.repeatTitle);
  duplicate.textContent = translateLyricsString(labels.duplicate);
  duplicate.title = translateLyricsString(labels.duplicateTitle);
  return count;
}

// Logical rows of a fixed card: a note line with its lyric lines is one row; music information
// and dynamics lines take none.
function countHymnLogicalRows(value) {
  var lines = String(value).replace(/\r/g, '').split('\n');
  var rows = 0;
  for (var i = 0; i < lines.length; i += 1) {
    var text = lines[i].trim();
    if (!text || LYRICS_JIANPU_META_RE.test(text) || LYRICS_JIANPU_DYNAMICS_RE.test(text)) continue;
    rows += 1;
    if (!/^N:/.test(text)) continue;
    var next = i + 1;
    while (next < lines.length && (!lines[next].trim() || /^L[1-9]?:/.test(lines[next].trim()))) {
      if (lines[next].trim()) i = next;
      next += 1;
    }
  }
  return rows;
}

function wrapHymnSelection(openTag, closeTag, label) {
  var range = hymnEditorLineRange();
  if (openTag === '[[' && countHymnLogicalRows(range.block) > LYRICS_FIXED_CARD_MAX_ROWS) {
    setHymnEditorStatus('固定卡片最多选择 ' + LYRICS_FIXED_CARD_MAX_ROWS + ' 行诗歌', true);
    return;
  }
  var inner = range.lineStart + openTag.length + 1;
  applyHymnToolEdit(range.lineStart, range.lineEnd, openTag + '\n' + range.block + '\n' + closeTag,
    inner, inner + range.block.length, '已插入' + label + '标签');
}

function wrapHymnCountedSelection(duplicate) {
  var count = renderHymnSyntaxCount(true);
  if (duplicate) wrapHymnSelection('[+' + count, '+' + count + ']', '复制 ' + count + ' 份');
  else wrapHymnSelection('[' + count, count + ']', '重复 ' + count + ' 遍');
}

function clearCurrentHymnSyntax() {
  var area = hymnEditorText();
  var value = area.value;
  var start = area.selectionStart, end = area.selectionEnd;
  var best = null;
  hymnSyntaxPairs(hymnSyntaxTokens(value)).forEach(function (pair) {
    if (pair.open.start > start || pair.close.lineEnd < end) return;
    if (!best || pair.close.lineEnd - pair.open.start < best.close.lineEnd - best.open.start) best = pair;
  });
  if (!best) { setHymnEditorStatus('没有找到当前语法', true); return; }
  var content = value.slice(best.open.end, best.close.start);
  applyHymnToolEdit(best.open.start, best.close.end, content, best.open.start, best.open.start + content.length, '已清理当前语法');
}

function clearAllHymnSyntax() {
  var value = hymnEditorText().value;
  if (!hymnSyntaxTokens(value).length) { setHymnEditorStatus('没有需要清理的诗歌语法', true); return; }
  var lines = value.split('\n');
  var removed = 0;
  var kept = lines.map(function (line, index) {
    if (hymnTagLine(line)) { removed += 1; return ''; }
    return line + (index < lines.length - 1 ? '\n' : '');
  }).join('');
  applyHymnToolEdit(0, value.length, kept, 0, 0, '已清理 ' + removed + ' 行语法标签');
}

// Cleanup.
function trimHymnLineEnds() {
  var value = hymnEditorText().value;
  var lines = value.split('\n');
  var trimmed = lines.filter(function (line) { return /[ \t]+$/.test(line); }).length;
  if (!trimmed) { setHymnEditorStatus('没有需要清理的行尾空格'); return; }
  var next = lines.map(function (line) { return line.replace(/[ \t]+$/, ''); }).join('\n');
  applyHymnToolEdit(0, value.length, next, 0, 0, '已清理 ' + trimmed + ' 行的行尾空格');
}

function collapseHymnBlankLines() {
  var value = hymnEditorText().value;
  var out = [];
  var removed = 0, blankRun = 0;
  value.split('\n').forEach(function (line) {
    if (/^[ \t]*$/.test(line)) {
      blankRun += 1;
      if (blankRun === 1) out.push('');
      else removed += 1;
      return;
    }
    blankRun = 0;
    out.push(line);
  });
  if (!removed) { setHymnEditorStatus('没有需要合并的多余空行'); return; }
  applyHymnToolEdit(0, value.length, out.join('\n'), 0, 0, '已合并 ' + removed + ' 处多余空行');
}

function installHymnTools() {
  var area = hymnEditorText();
  area.addEventListener('input', function () {
    if (hymnToolApplying || !hymnToolUndo) return;
    hymnToolUndo = null;
    updateHymnToolUndo();
  });
  $('hymnToolUndoBtn').addEventListener('click', undoHymnToolEdit);
  $('hymnFormatJianpu').addEventListener('click', formatJianpuNow);
  $('hymnCardBtn').addEventListener('click', function () { wrapHymnSelection('[[', ']]', '固定卡片'); });
  $('hymnChorusBtn').addEventListener('click', function () { wrapHymnSelection('[*', '*]', '副歌'); });
  $('hymnRepeatBtn').addEventListener('click', function () { wrapHymnCountedSelection(false); });
  $('hymnDuplicateBtn').addEventListener('click', function () { wrapHymnCountedSelection(true); });
  $('hymnSyntaxCount').addEventListener('input', function () { renderHymnSyntaxCount(false); });
  $('hymnClearSyntaxBtn').addEventListener('click', clearCurrentHymnSyntax);
  $('hymnClearAllSyntaxBtn').addEventListener('click', clearAllHymnSyntax);
  $('hymnTrimLinesBtn').addEventListener('click', trimHymnLineEnds);
  $('hymnCollapseBlankBtn').addEventListener('click', collapseHymnBlankLines);
  area.addEventListener('keydown', function (event) {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'z' && hymnToolUndo) {
      event.preventDefault();
      undoHymnToolEdit();
      return;
    }
    if (handleHymnEditorSmartEnter(event) || handleHymnEditorLineShortcut(event)) event.preventDefault();
  });
  updateHymnToolUndo();
}

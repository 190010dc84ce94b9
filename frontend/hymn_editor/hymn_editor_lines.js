// Line commands of the hymn editor (Alt with a physical key) and the smart Enter that continues a
// score block with its next lyric line.
var HYMN_WORD_CHARACTER_RE = /^[\p{L}\p{N}_]$/u;

function hymnLineActionMessage(action, count) {
  return count > 1 ? '已' + action + ' ' + count + ' 行' : '已' + action + '当前行';
}

function deleteHymnEditorLines() {
  var area = hymnEditorText();
  var value = area.value;
  if (!value) return;
  var range = hymnEditorLineRange();
  var from = range.lineStart, to = range.lineEnd;
  if (to < value.length) to += 1;
  else if (from > 0) from -= 1;
  applyHymnToolEdit(from, to, '', from, from, hymnLineActionMessage('删除', range.lineCount));
}

function duplicateHymnEditorLines() {
  var area = hymnEditorText();
  var range = hymnEditorLineRange();
  var copyStart = range.lineEnd + 1;
  var start = range.collapsed ? area.selectionStart + range.block.length + 1 : copyStart;
  var end = range.collapsed ? start : copyStart + range.block.length;
  applyHymnToolEdit(range.lineEnd, range.lineEnd, '\n' + range.block, start, end, hymnLineActionMessage('复制', range.lineCount));
}

function clearHymnEditorLine() {
  var range = hymnEditorLineRange();
  if (!range.block.replace(/\n/g, '')) return;
  applyHymnToolEdit(range.lineStart, range.lineEnd, '\n'.repeat(range.lineCount - 1), range.lineStart, range.lineStart,
    hymnLineActionMessage('清空', range.lineCount));
}

function moveHymnEditorLines(direction) {
  var area = hymnEditorText();
  var value = area.value;
  var range = hymnEditorLineRange();
  var start = area.selectionStart, end = area.selectionEnd;
  if (direction < 0) {
    if (range.lineStart === 0) return;
    var previousStart = value.lastIndexOf('\n', range.lineStart - 2) + 1;
    var previous = value.slice(previousStart, range.lineStart - 1);
    var up = previous.length + 1;
    applyHymnToolEdit(previousStart, range.lineEnd, range.block + '\n' + previous, start - up, end - up,
      hymnLineActionMessage('上移', range.lineCount));
    return;
  }
  if (range.lineEnd >= value.length) return;
  var nextEnd = value.indexOf('\n', range.lineEnd + 1);
  if (nextEnd < 0) nextEnd = value.length;
  var next = value.slice(range.lineEnd + 1, nextEnd);
  var down = next.length + 1;
  applyHymnToolEdit(range.lineStart, nextEnd, next + '\n' + range.block, start + down, end + down,
    hymnLineActionMessage('下移', range.lineCount));
}

function isHymnCjkCharacter(character) {
  var cp = character.codePointAt(0);
  return cp >= 0x3400 && cp <= 0x9FFF;
}
function isHymnWordCharacter(character) { return HYMN_WORD_CHARACTER_RE.test(character) && !isHymnCjkCharacter(character); }
function hymnCharacterBefore(value, at) { return at > 0 ? Array.from(value.slice(Math.max(0, at - 2), at)).pop() : ''; }
function hymnCharacterAfter(value, at) { return at < value.length ? String.fromCodePoint(value.codePointAt(at)) : ''; }

// One word backwards from a position: a CJK character, a run of word characters or one other.
function hymnWordStartBefore(value, at) {
  var position = at;
  var ch = hymnCharacterBefore(value, position);
  if (!ch) return position;
  if (isHymnCjkCharacter(ch) || !isHymnWordCharacter(ch)) return position - ch.length;
  while ((ch = hymnCharacterBefore(value, position)) && isHymnWordCharacter(ch)) position -= ch.length;
  return position;
}

function deleteHymnEditorWord() {
  var area = hymnEditorText();
  var value = area.value;
  var start = area.selectionStart, end = area.selectionEnd;
  if (start === end) {
    while (start > 0 && /\s/.test(value.charAt(start - 1))) start -= 1;
    start = hymnWordStartBefore(value, start);
  }
  applyHymnToolEdit(start, end, '', start, start, '已删除单词');
}

function deleteHymnEditorToLineEnd() {
  var area = hymnEditorText();
  var start = area.selectionStart;
  var lineEnd = area.value.indexOf('\n', area.selectionEnd);
  if (lineEnd < 0) lineEnd = area.value.length;
  applyHymnToolEdit(start, lineEnd, '', start, start, '已删除至行末');
}

function hymnLineBoundary(value, at, toEnd) {
  if (!toEnd) return value.lastIndexOf('\n', at - 1) + 1;
  var end = value.indexOf('\n', at);
  return end < 0 ? value.length : end;
}

function moveHymnEditorCursor(toEnd) {
  var area = hymnEditorText();
  var at = hymnLineBoundary(area.value, toEnd ? area.selectionEnd : area.selectionStart, toEnd);
  area.setSelectionRange(at, at);
}

function moveHymnEditorWord(direction) {
  var area = hymnEditorText();
  var value = area.value;
  var position;
  var ch;
  if (direction < 0) {
    position = area.selectionStart;
    while ((ch = hymnCharacterBefore(value, position)) && !HYMN_WORD_CHARACTER_RE.test(ch)) position -= ch.length;
    if ((ch = hymnCharacterBefore(value, position))) position = isHymnCjkCharacter(ch) ? position - ch.length : hymnWordStartBefore(value, position);
  } else {
    position = area.selectionEnd;
    while ((ch = hymnCharacterAfter(value, position)) && !HYMN_WORD_CHARACTER_RE.test(ch)) position += ch.length;
    ch = hymnCharacterAfter(value, position);
    if (ch && isHymnCjkCharacter(ch)) position += ch.length;
    else while ((ch = hymnCharacterAfter(value, position)) && isHymnWordCharacter(ch)) position += ch.length;
  }
  area.setSelectionRange(position, position);
}

function selectCurrentHymnEditorLines() {
  var range = hymnEditorLineRange();
  hymnEditorText().setSelectionRange(range.lineStart, range.lineEnd);
}

function selectHymnEditorToLineBoundary(toEnd) {
  var area = hymnEditorText();
  var backward = area.selectionDirection === 'backward';
  var anchor = backward ? area.selectionEnd : area.selectionStart;
  var focus = backward ? area.selectionStart : area.selectionEnd;
  var target = hymnLineBoundary(area.value, focus, toEnd);
  if (target < anchor) area.setSelectionRange(target, anchor, 'backward');
  else area.setSelectionRange(anchor, target, 'forward');
}

var HYMN_LINE_SHORTCUTS = {
  KeyD: deleteHymnEditorLines,
  KeyC: duplicateHymnEditorLines,
  KeyS: clearHymnEditorLine,
  ArrowUp: function () { moveHymnEditorLines(-1); },
  ArrowDown: function () { moveHymnEditorLines(1); },
  KeyW: deleteHymnEditorWord,
  KeyK: deleteHymnEditorToLineEnd,
  KeyA: function () { moveHymnEditorCursor(false); },
  KeyE: function () { moveHymnEditorCursor(true); },
  KeyB: function () { moveHymnEditorWord(-1); },
  KeyF: function () { moveHymnEditorWord(1); },
  KeyQ: selectCurrentHymnEditorLines,
  KeyJ: formatJianpuNow,
};
var HYMN_LINE_SHIFT_SHORTCUTS = {
  KeyA: function () { selectHymnEditorToLineBoundary(false); },
  KeyE: function () { selectHymnEditorToLineBoundary(true); },
};

function handleHymnEditorLineShortcut(event) {
  if (!event.altKey || event.ctrlKey || event.metaKey || event.isComposing || event.repeat) return false;
  var table = event.shiftKey ? HYMN_LINE_SHIFT_SHORTCUTS : HYMN_LINE_SHORTCUTS;
  var command = Object.prototype.hasOwnProperty.call(table, event.code) ? table[event.code] : null;
  if (!command) return false;
  command();
  return true;
}

// Enter at the end of a note line opens its "L: " line; at the end of "L1:" to "L8:" the next
// numbered one, unless that line already follows.
function handleHymnEditorSmartEnter(event) {
  var area = hymnEditorText();
  if (event.key !== 'Enter' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey || event.isComposing ||
      event.repeat || area.readOnly || area.disabled || area.selectionStart !== area.selectionEnd) return false;
  var value = area.value;
  var at = area.selectionStart;
  if (at < value.length && value.charAt(at) !== '\n') return false;
  var line = value.slice(value.lastIndexOf('\n', at - 1) + 1, at);
  var nextEnd = value.indexOf('\n', at + 1);
  var nextLine = at < value.length ? value.slice(at + 1, nextEnd < 0 ? value.length : nextEnd).trim() : '';
  var prefix = '';
  var numbered = /^\s*L([1-8]):\s*\S/.exec(line);
  if (/^\s*N:\s*\S/.test(line)) {
    if (!/^L[1-9]?:/.test(nextLine)) prefix = 'L: ';
  } else if (numbered) {
    var following = 'L' + (Number(numbered[1]) + 1) + ':';
    if (!nextLine.startsWith(following)) prefix = following + ' ';
  }
  if (!prefix) return false;
  var insert = '\n' + /^\s*/.exec(line)[0] + prefix;
  applyHymnToolEdit(at, at, insert, at + insert.length, at + insert.length, '已续写简谱行');
  return true;
}

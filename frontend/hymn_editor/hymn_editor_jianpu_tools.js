// Jianpu tools of the hymn editor: symbols at the caret, slurs and tuplets around selected notes,
// accidentals and notation marks toggled on one note, the music line, the template song and the
// copy of the transcription rules.
function insertJianpuAtCursor(text, message, cursorOffset, lineBlock, selectionLength) {
  var area = hymnEditorText();
  var value = area.value;
  var start = area.selectionStart, end = area.selectionEnd;
  var before = '', after = '';
  if (lineBlock || text.indexOf('\n') >= 0) {
    if (start > 0 && value.charAt(start - 1) !== '\n') before = '\n';
    if (end < value.length && value.charAt(end) !== '\n') after = '\n';
  }
  var caret = start + before.length + (cursorOffset == null ? text.length : cursorOffset);
  applyHymnToolEdit(start, end, before + text + after, caret, caret + (selectionLength || 0), message);
}

function insertJianpuMeta() { insertJianpuAtCursor('@music 1=C 4/4\n', '已插入调号拍号', 7, true, 7); }

// The selection split into white space around its core, with the core's line and the note
// entries of that line at their offsets in the whole text.
function getSelectedJianpuRange() {
  var area = hymnEditorText();
  var value = area.value;
  var start = area.selectionStart, end = area.selectionEnd;
  var selected = value.slice(start, end);
  var leading = /^\s*/.exec(selected)[0];
  var trailing = selected.length > leading.length ? /\s*$/.exec(selected)[0] : '';
  var coreStart = start + leading.length, coreEnd = end - trailing.length;
  var lineStart = value.lastIndexOf('\n', coreStart - 1) + 1;
  var lineEnd = value.indexOf('\n', coreStart);
  if (lineEnd < 0) lineEnd = value.length;
  var line = value.slice(lineStart, lineEnd);
  return { start: start, end: end, leading: leading, trailing: trailing, core: value.slice(coreStart, coreEnd),
    coreStart: coreStart, coreEnd: coreEnd, lineStart: lineStart, lineEnd: lineEnd, line: line,
    crossesLine: coreEnd > lineEnd, entries: hymnNoteLineEntries(line, lineStart) };
}

function hymnNoteLineEntries(line, lineStart) {
  var prefix = /^\s*N:\s*/.exec(line);
  if (!prefix) return [];
  var base = lineStart + prefix[0].length;
  return tokenizeLyricsJianpuNotes(line.slice(prefix[0].length)).map(function (entry) {
    return { token: entry.token, start: base + entry.start, end: base + entry.end };
  });
}

function jianpuSelectionUsesWholeTokens(context) {
  var starts = context.entries.some(function (entry) { return entry.start === context.coreStart; });
  var ends = context.entries.some(function (entry) { return entry.end === context.coreEnd; });
  return starts && ends;
}

function hymnSelectedEntries(context) {
  return context.entries.filter(function (entry) { return entry.start >= context.coreStart && entry.end <= context.coreEnd; });
}

function isValidHymnNoteLine(line) { return LYRICS_JIANPU_NOTES_RE.test(line.trim()); }

function wrapSelectedJianpuSlur() {
  var area = hymnEditorText();
  if (area.selectionStart === area.selectionEnd) { insertJianpuAtCursor('(35)', '已插入连音线', 1, false, 2); return; }
  var context = getSelectedJianpuRange();
  if (!isValidHymnNoteLine(context.line)) { setHymnEditorStatus('请在 N: 行中选择音符', true); return; }
  var inner = hymnSelectedEntries(context);
  var notes = inner.filter(function (entry) { return !isLyricsJianpuBar(entry.token); });
  if (context.crossesLine || /[()]/.test(context.core) || notes.length < 2 || !jianpuSelectionUsesWholeTokens(context) ||
      isLyricsJianpuBar(inner[0].token) || isLyricsJianpuBar(inner[inner.length - 1].token)) {
    setHymnEditorStatus('请选择同一行内至少两个未加括号的音符', true);
    return;
  }
  applyHymnToolEdit(context.start, context.end, context.leading + '(' + context.core + ')' + context.trailing,
    context.coreStart + 1, context.coreEnd + 1, '已给选中的音符添加连音线');
}

function wrapSelectedJianpuTuplet() {
  var area = hymnEditorText();
  var context = getSelectedJianpuRange();
  if (area.selectionStart === area.selectionEnd || !isValidHymnNoteLine(context.line)) {
    setHymnEditorStatus('请在 N: 行中选择三个或五个音符', true);
    return;
  }
  var before = area.value.slice(context.lineStart, context.coreStart);
  var insideGroup = before.lastIndexOf('(') > before.lastIndexOf(')');
  var inner = hymnSelectedEntries(context);
  var allNotes = inner.every(function (entry) { return !!parseLyricsJianpuNote(entry.token); });
  if (context.crossesLine || /[()|]/.test(context.core) || insideGroup || !jianpuSelectionUsesWholeTokens(context) ||
      (inner.length !== 3 && inner.length !== 5) || !allNotes) {
    setHymnEditorStatus('请选择同一小节内三个或五个未加括号的音符', true);
    return;
  }
  applyHymnToolEdit(context.start, context.end, context.leading + 'T(' + context.core + ')' + context.trailing,
    context.coreStart + 2, context.coreEnd + 2, inner.length === 3 ? '已将选中的三个音符设为三连音' : '已将选中的五个音符设为五连音');
}

// The one note the selection covers or the caret stands on, with its group parentheses set aside.
function getSelectedJianpuNoteContext(multipleError, invalidError) {
  var area = hymnEditorText();
  var value = area.value;
  var start = area.selectionStart, end = area.selectionEnd;
  var lineStart = value.lastIndexOf('\n', start - 1) + 1;
  var lineEnd = value.indexOf('\n', start);
  if (lineEnd < 0) lineEnd = value.length;
  var line = value.slice(lineStart, lineEnd);
  if (!/^\s*N:/.test(line)) { setHymnEditorStatus('请在 N: 行中选择音符或把光标放在音符上', true); return null; }
  var entries = hymnNoteLineEntries(line, lineStart);
  var entry = null;
  if (start !== end) {
    var overlapping = entries.filter(function (e) { return e.start < end && e.end > start; });
    if (overlapping.length !== 1 || start < overlapping[0].start || end > overlapping[0].end) {
      setHymnEditorStatus(multipleError, true);
      return null;
    }
    entry = overlapping[0];
  } else {
    entry = entries.filter(function (e) { return e.start <= start && start < e.end; })[0] || null;
    if (!entry && start >= lineEnd) entry = entries[entries.length - 1] || null;
    if (!entry) {
      var earlier = entries.filter(function (e) { return e.end <= start && !value.slice(e.end, start).trim(); });
      entry = earlier[earlier.length - 1] || null;
    }
  }
  if (!entry) { setHymnEditorStatus(invalidError, true); return null; }
  var open = entry.token.startsWith('T(') ? 'T(' : entry.token.startsWith('(') ? '(' : '';
  var close = entry.token.length > open.length && entry.token.endsWith(')') ? ')' : '';
  var note = entry.token.slice(open.length, entry.token.length - close.length);
  var parsed = parseLyricsJianpuNote(note);
  if (!parsed) { setHymnEditorStatus(invalidError, true); return null; }
  return { parsed: parsed, noteStart: entry.start + open.length, noteEnd: entry.end - close.length };
}

function buildJianpuNote(parsed) {
  return parsed.graceBeforeToken + parsed.accidental + parsed.number + parsed.octave + parsed.rhythm + parsed.mark + parsed.graceAfterToken;
}

function replaceSelectedJianpuNote(context, updatedNote, message) {
  applyHymnToolEdit(context.noteStart, context.noteEnd, updatedNote, context.noteStart, context.noteStart + updatedNote.length, message);
}

function applySelectedNotationMark(mark, label) {
  var context = getSelectedJianpuNoteContext('一次只能给一个音符添加记号', '请选择一个有效音符；小节线和延音横线不能添加演奏记号');
  if (!context) return;
  var removing = context.parsed.mark === mark;
  context.parsed.mark = removing ? '' : mark;
  replaceSelectedJianpuNote(context, buildJianpuNote(context.parsed), (removing ? '已移除' : '已添加') + label + '记号');
}

function applySelectedAccidental(accidental, label) {
  var context = getSelectedJianpuNoteContext('一次只能修改一个音符的变音记号', '请选择一个有效音符；小节线和延音横线不能添加变音记号');
  if (!context) return;
  var removing = context.parsed.accidental === accidental;
  context.parsed.accidental = removing ? '' : accidental;
  replaceSelectedJianpuNote(context, buildJianpuNote(context.parsed), (removing ? '已移除' : '已添加') + label);
}

var HYMN_JIANPU_TEMPLATE = [
  '@music 1=F 4/4',
  'N: 1231|3-5-|', 'L1: 颂主歌声|高扬|', 'L2: 天地万物|同唱|', 'L3: 清晨黄昏|仰望|', 'L4: 一生一世|称扬|',
  'N: 5653|2-1-|', 'L1: 主的慈爱|长存|', 'L2: 主的信实|永恒|', 'L3: 主的恩典|丰盛|', 'L4: 主的道路|光明|',
  'N: 3455|6-5-|', 'L1: 我心欢喜|歌唱|', 'L2: 我心安稳|仰望|', 'L3: 我心感恩|颂扬|', 'L4: 我心敬拜|赞扬|',
  'N: 4323|1-1-|', 'L1: 直到永远|不忘|', 'L2: 直到见主|荣光|', 'L3: 直到天家|安享|', 'L4: 直到万代|流长|',
  '[*',
  "N: 1'1'65|5-3-|", 'L: 哈利路亚|颂扬|',
  'N: 4565|3-2-|', 'L: 哈利路亚|歌唱|',
  'N: 1231|3-5-|', 'L: 荣耀归主|无疆|',
  'N: 4323|1-1-||', 'L: 直到永远|阿们||',
  '*]',
].join('\n');

function insertJianpuTemplate() {
  $('hymnEditorName').value = translateLyricsString('颂 主 歌');
  var song = lyricsUiLanguage === 'zh-Hans' ? HYMN_JIANPU_TEMPLATE : toTraditionalLyrics(HYMN_JIANPU_TEMPLATE);
  var area = hymnEditorText();
  applyHymnToolEdit(0, area.value.length, finalizeHymnEditorContent(song), 0, 0, '已载入《颂主歌》简谱模板，并清空原歌词');
  setHymnEditorStatus('《颂主歌》模板已载入：4 段主歌、1 段副歌');
}

function copyHymnJianpuRules() {
  return copyLyricsText(LYRICS_JIANPU_COPY_RULES.join('\n')).then(function (copied) {
    if (copied) setHymnEditorStatus('规则已复制');
    else setHymnEditorStatus('当前浏览器不支持一键复制', true);
  });
}

function installHymnJianpuTools() {
  document.querySelectorAll('#hymnJianpuTools [data-jianpu-insert]').forEach(function (button) {
    button.addEventListener('click', function () {
      insertJianpuAtCursor(button.dataset.jianpuInsert, '已插入简谱记号 ' + button.textContent);
    });
  });
  document.querySelectorAll('#hymnJianpuTools [data-jianpu-accidental]').forEach(function (button) {
    button.addEventListener('click', function () { applySelectedAccidental(button.dataset.jianpuAccidental, button.dataset.label); });
  });
  document.querySelectorAll('#hymnJianpuTools [data-jianpu-mark]').forEach(function (button) {
    button.addEventListener('click', function () { applySelectedNotationMark(button.dataset.jianpuMark, button.dataset.label); });
  });
  document.querySelectorAll('#hymnJianpuTools [data-jianpu-dynamics]').forEach(function (button) {
    button.addEventListener('click', function () {
      var value = button.dataset.jianpuDynamics;
      insertJianpuAtCursor('D: ' + value, '已插入强弱记号 ' + value, undefined, true);
    });
  });
  $('hymnGraceBeforeBtn').addEventListener('click', function () { insertJianpuAtCursor('{3}', '已插入前倚音', 1, false, 1); });
  $('hymnGraceAfterBtn').addEventListener('click', function () { insertJianpuAtCursor('{3}', '已插入后倚音', 1, false, 1); });
  $('hymnSlurBtn').addEventListener('click', wrapSelectedJianpuSlur);
  $('hymnTupletBtn').addEventListener('click', wrapSelectedJianpuTuplet);
  $('hymnMetaBtn').addEventListener('click', insertJianpuMeta);
  $('hymnTemplateBtn').addEventListener('click', insertJianpuTemplate);
  $('hymnCopyRulesBtn').addEventListener('click', copyHymnJianpuRules);
}

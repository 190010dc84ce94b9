// The hymn editor's lines and saved state: the status line under the tools, the note line under
// the text (the check's finding, or the size of the selection), the snapshot of what a save would
// send, the unsaved mark and the two-step discard.
var HYMN_DISCARD_ARM_MS = 3000;
var HYMN_SERMON_WRAP_MAX = 120;
var hymnEditorMode = 'database';
var selectedHymn = null;
var hymnInlinePreviewLines = 4;
var hymnEditorBaseline = null;
var hymnDiscardArmed = false, hymnDiscardTimer = 0;
var hymnEditorNoteState = { message: '', warning: false, line: 0 };

function hymnEditorText() { return $('hymnEditorText'); }
function isHymnEditorOpen() { return !$('hymnEditor').hidden; }

// The check's finding that the status line shows after a tidy, until the text no longer has it.
var hymnEditorStatusFinding = '';

function setHymnEditorStatus(message, warning, finding) {
  hymnEditorStatusFinding = finding || '';
  var text = message ? translateLyricsString(String(message)) : '';
  var status = $('hymnEditorStatus');
  status.textContent = text;
  status.classList.toggle('warn', !!warning && !!text);
  $('hymnEditorStatusSep').hidden = !text;
}

function setHymnEditorNote(message, warning, line) {
  hymnEditorNoteState = { message: message || '', warning: !!warning, line: line > 0 ? line : 0 };
  renderHymnEditorNote();
}

function hymnEditorSelectedStats() {
  var area = hymnEditorText();
  if (area.selectionStart === area.selectionEnd) return null;
  var text = area.value.slice(area.selectionStart, area.selectionEnd);
  return { lines: Math.max(1, text.replace(/\n$/, '').split('\n').length), characters: Array.from(text.replace(/\n/g, '')).length };
}

function renderHymnEditorNote() {
  var note = $('hymnEditorNote');
  var state = hymnEditorNoteState;
  var stats = state.warning ? null : hymnEditorSelectedStats();
  var message = stats ? '已选 ' + stats.lines + ' 行 / ' + stats.characters + ' 字' : state.message;
  note.textContent = message ? translateLyricsString(message) : '';
  note.classList.toggle('warn', state.warning);
  var locatable = state.line > 0 && !stats;
  note.classList.toggle('locatable', locatable);
  if (locatable) {
    note.setAttribute('role', 'button');
    note.tabIndex = 0;
    note.title = translateLyricsString('点击定位到第 ' + state.line + ' 行');
  } else {
    note.removeAttribute('role');
    note.removeAttribute('tabindex');
    note.removeAttribute('title');
  }
}

function hymnEditorLineHeight() {
  var style = getComputedStyle(hymnEditorText());
  var height = parseFloat(style.lineHeight);
  return isFinite(height) ? height : parseFloat(style.fontSize) * 1.55;
}

// The top of a line in the text area's content: from the line-number rows when there is one per
// line, else by the line height.
function hymnEditorLineTop(index, lineCount) {
  var rows = $('hymnEditorLineNumbers').children;
  if (rows.length === lineCount && rows[index]) return rows[index].offsetTop;
  return index * hymnEditorLineHeight() + parseFloat(getComputedStyle(hymnEditorText()).paddingTop || '0');
}

// Selects a whole line and scrolls it to the middle of the text area.
function focusHymnEditorLine(lineNumber) {
  var area = hymnEditorText();
  var lines = area.value.split('\n');
  var index = Math.min(Math.max(1, Math.floor(Number(lineNumber) || 1)), lines.length) - 1;
  var start = 0;
  for (var i = 0; i < index; i += 1) start += lines[i].length + 1;
  area.focus();
  area.setSelectionRange(start, start + lines[index].length);
  area.scrollTop = Math.max(0, hymnEditorLineTop(index, lines.length) - area.clientHeight / 2);
  renderHymnEditorNote();
  updateHymnEditorCaretPosition();
  renderHymnInlinePreviewPage();
}

function clampHymnSermonWrap(value) {
  var number = Math.trunc(Number(value));
  if (!isFinite(number)) return 0;
  return Math.min(HYMN_SERMON_WRAP_MAX, Math.max(0, number));
}

function sermonEditorWrapChars() {
  if (!isSermonText(hymnEditorText().value)) return 0;
  return clampHymnSermonWrap($('sermonWrapChars').value);
}

function hymnEditorSnapshot() {
  return { name: $('hymnEditorName').value, content: hymnEditorText().value.replace(/\r/g, ''),
    linesPerPage: hymnInlinePreviewLines, sermonWrapChars: sermonEditorWrapChars() };
}

// What a save stores: the lines regrouped by the preview's lines per page, then the blank-line
// rules, so the text saved is already in the form the server keeps.
function finalizeHymnEditorContent(value) {
  return formatHymnEditorSpacing(paginateHymnEditorContent(String(value).replace(/\r/g, ''), hymnInlinePreviewLines));
}

function readHymnEditorInput(showErrors, finalize) {
  var nameField = $('hymnEditorName');
  var area = hymnEditorText();
  var name = nameField.value.trim();
  if (!name) {
    if (showErrors) { toast('请填写歌曲名称', true); nameField.focus(); }
    return null;
  }
  var raw = area.value.replace(/\r/g, '');
  var content = finalize ? finalizeHymnEditorContent(raw) : raw;
  if (!content.trim()) {
    if (showErrors) { toast('诗歌内容为空', true); area.focus(); }
    return null;
  }
  if (content !== area.value) {
    var caret = Math.min(area.selectionStart, content.length);
    var scroll = area.scrollTop;
    area.value = content;
    area.setSelectionRange(caret, caret);
    area.scrollTop = scroll;
    hymnToolUndo = null;
    updateHymnToolUndo();
    inspectHymnEditor();
  }
  return { name: name, content: content };
}

function isHymnEditorDirty() {
  if (!isHymnEditorOpen() || !hymnEditorBaseline) return false;
  var now = hymnEditorSnapshot();
  return Object.keys(now).some(function (key) { return now[key] !== hymnEditorBaseline[key]; });
}

function renderHymnEditorDirtyState() {
  var dirty = isHymnEditorDirty();
  var mark = $('hymnEditorDirty');
  mark.classList.toggle('dirty', dirty);
  mark.textContent = translateLyricsString(dirty ? '未保存' : '已保存');
  // A new item is stored nowhere until it is added, so it is never "saved".
  mark.hidden = !dirty && hymnEditorMode === 'new';
}

// Playlist and new items close the overlay; a hymn of the database goes back to its results.
function hymnBackClosesOverlay() { return hymnEditorMode === 'playlist' || hymnEditorMode === 'new'; }

function renderHymnBackButton() {
  var back = $('hymnBackBtn');
  var label = hymnDiscardArmed ? '确认' : hymnBackClosesOverlay() ? '取消' : '返回结果';
  back.textContent = translateLyricsString(label);
  back.classList.toggle('danger', hymnDiscardArmed || hymnBackClosesOverlay());
}

function setHymnEditorBaseline() {
  var item = selectedHymn || {};
  var sermon = isSermonText(hymnEditorText().value);
  $('sermonWrapChars').value = String(sermon ? clampHymnSermonWrap(item.sermonWrapChars || 0) : 0);
  hymnEditorBaseline = hymnEditorSnapshot();
  clearHymnDiscardArm();
  renderHymnEditorDirtyState();
}

function clearHymnDiscardArm(render) {
  clearTimeout(hymnDiscardTimer);
  hymnDiscardTimer = 0;
  hymnDiscardArmed = false;
  if (render !== false) renderHymnBackButton();
}

// Leaving with unsaved changes takes two attempts within three seconds.
function allowHymnEditorDiscard() {
  if (!isHymnEditorDirty()) return true;
  if (hymnDiscardArmed) { clearHymnDiscardArm(); return true; }
  hymnDiscardArmed = true;
  renderHymnBackButton();
  toast('有未保存修改，再次操作将放弃', true);
  hymnDiscardTimer = setTimeout(function () { clearHymnDiscardArm(); }, HYMN_DISCARD_ARM_MS);
  return false;
}

function resetHymnEditorState() {
  stopHymnPreview(true);
  resetHymnSyntaxHighlight();
  clearHymnInlinePreview();
  hymnEditorBaseline = null;
  clearHymnDiscardArm();
  resetHymnTools();
  setHymnEditorNote('');
  renderHymnEditorDirtyState();
}

function showHymnSearchView(force) {
  if (!force && !allowHymnEditorDiscard()) return false;
  resetHymnEditorState();
  hymnEditorMode = 'database';
  selectedHymn = null;
  $('hymnEditor').hidden = true;
  $('hymnSearchView').hidden = false;
  renderHymnEditorChrome();
  requestAnimationFrame(function () {
    if ($('hymnSearchOverlay').classList.contains('on') && $('hymnEditor').hidden) $('hymnSearchInput').focus();
  });
  return true;
}

function setHymnSearchAvailability(available) {
  hymnsAvailable = !!available;
  $('hymnSearchInput').disabled = !hymnsAvailable || performanceLocked;
  var overlay = $('hymnSearchOverlay');
  if (!hymnsAvailable && overlay.classList.contains('on') && $('hymnEditor').hidden)
    overlay.classList.remove('on');
}

// Runs on every change of the text: the note line, the tool panel kind and the previews.
function inspectHymnEditor() {
  var report = checkHymnEditorText(hymnEditorText().value);
  setHymnEditorNote(report.message, report.warning, report.line);
  if (hymnEditorStatusFinding && !(report.warning && report.message === hymnEditorStatusFinding)) setHymnEditorStatus('');
  showHymnRightTool(report.sermon ? 'sermon' : 'jianpu');
  renderHymnEditorChrome(report.sermon);
  scheduleHymnSyntaxHighlight();
  scheduleHymnLineNumbers();
  scheduleHymnPreview();
  scheduleHymnInlinePreview();
  return report;
}

function onHymnEditorEdited() {
  clearHymnDiscardArm();
  renderHymnEditorDirtyState();
}

function installHymnEditorState() {
  var area = hymnEditorText();
  area.addEventListener('input', function () {
    onHymnEditorEdited();
    inspectHymnEditor();
  });
  $('hymnEditorName').addEventListener('input', onHymnEditorEdited);
  var wrap = $('sermonWrapChars');
  wrap.addEventListener('input', function () {
    if (selectedHymn) selectedHymn.sermonWrapChars = sermonEditorWrapChars();
    onHymnEditorEdited();
    scheduleHymnPreview();
    scheduleHymnInlinePreview();
  });
  wrap.addEventListener('change', function () { wrap.value = String(clampHymnSermonWrap(wrap.value)); });
  document.addEventListener('selectionchange', function () {
    if (document.activeElement === area) renderHymnEditorNote();
  });
  area.addEventListener('select', renderHymnEditorNote);
  var note = $('hymnEditorNote');
  function locate() { if (hymnEditorNoteState.line > 0 && !hymnEditorSelectedStats()) focusHymnEditorLine(hymnEditorNoteState.line); }
  note.addEventListener('click', locate);
  note.addEventListener('keydown', function (event) {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    locate();
  });
  $('hymnBackBtn').addEventListener('click', function () {
    if (hymnBackClosesOverlay()) openHymnSearch(false);
    else showHymnSearchView(false);
  });
}


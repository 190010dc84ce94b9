// The editor's layout preferences (split preview and ratio, font scale, line numbers, collapsed
// tool columns), kept in the browser; and the caret's place and the typing form of jianpu lines.
var HYM_SPLIT_DEFAULT_RATIO = 0.53;
var HYM_SPLIT_STEP = 0.03;
var HYM_EDITOR_FONT_SCALE_MIN = 60, HYM_EDITOR_FONT_SCALE_MAX = 150, HYM_EDITOR_FONT_SCALE_DEFAULT = 100;
var HYM_EDITOR_FONT_SCALE_STEP = 5;
var HYM_EDITOR_FONT_SIZE_BASE = 18;
var HYMN_STORAGE_KEYS = { split: 'corvale-hymn-split-preview', ratio: 'corvale-hymn-split-ratio',
  fontScale: 'corvale-hymn-editor-font-scale', lineNumbers: 'corvale-hymn-editor-line-numbers', tools: 'corvale-hymn-tools-collapsed' };
var HYMN_CARET_MARKER = '\uE000';
var hymnSplitPreviewEnabled = false;
var hymnSplitRatio = HYM_SPLIT_DEFAULT_RATIO;
var hymnSplitDragging = false;
var hymnEditorFontScale = HYM_EDITOR_FONT_SCALE_DEFAULT;
var hymnEditorLineNumbersEnabled = true;
var hymnEditorLineNumberFrame = 0;
var hymnEditorLineNumberTexts = [];
var hymnEditorLineNumberLayoutKey = '';
var hymnToolCollapsed = { left: false, right: false };
var hymnTypingComposing = false;

function readHymnSetting(storage, key) {
  try { return storage.getItem(key); } catch (error) { return null; }
}
function writeHymnSetting(storage, key, value) {
  try { storage.setItem(key, value); } catch (error) { /* the defaults apply next time */ }
}

function isHymnTouchDevice() {
  var agent = navigator.userAgent || '';
  return /Android|iPhone|iPad|iPod/.test(agent) || (/Macintosh/.test(agent) && navigator.maxTouchPoints > 1);
}

function clampHymnSplitRatio(value, width) {
  var ratio = Number(value);
  if (!isFinite(ratio) || ratio <= 0) ratio = HYM_SPLIT_DEFAULT_RATIO;
  if (!(width > 0)) return Math.min(0.8, Math.max(0.2, ratio));
  if (width < 380) return 0.5;
  return Math.min((width - 188) / width, Math.max(180 / width, ratio));
}

function applyHymnSplitRatio() {
  var compose = $('hymnCompose');
  hymnSplitRatio = clampHymnSplitRatio(hymnSplitRatio, compose.clientWidth);
  compose.style.setProperty('--hymn-split-ratio', String(hymnSplitRatio));
  $('hymnSplitter').setAttribute('aria-valuenow', String(Math.round(hymnSplitRatio * 100)));
}

function storeHymnSplitRatio(ratio) {
  hymnSplitRatio = ratio;
  applyHymnSplitRatio();
  writeHymnSetting(localStorage, HYMN_STORAGE_KEYS.ratio, String(hymnSplitRatio));
  scheduleHymnInlinePreviewFit();
}

function setHymnSplitPreview(on, save) {
  hymnSplitPreviewEnabled = !!on;
  $('hymnSplitToggle').checked = hymnSplitPreviewEnabled;
  $('hymnCompose').classList.toggle('split', hymnSplitPreviewEnabled);
  if (save) writeHymnSetting(localStorage, HYMN_STORAGE_KEYS.split, hymnSplitPreviewEnabled ? '1' : '0');
  if (hymnSplitPreviewEnabled) {
    applyHymnSplitRatio();
    scheduleHymnInlinePreview(0);
  } else {
    clearHymnInlinePreview();
  }
  scheduleHymnLineNumbers();
}

function startHymnSplitDrag(event) {
  if (event.button !== 0 || event.pointerType === 'touch' || matchMedia('(pointer: coarse)').matches) return;
  event.preventDefault();
  hymnSplitDragging = true;
  var splitter = $('hymnSplitter');
  splitter.setPointerCapture(event.pointerId);
  var box = $('hymnCompose').getBoundingClientRect();
  function move(moved) {
    hymnSplitRatio = clampHymnSplitRatio((moved.clientX - box.left) / box.width, box.width);
    applyHymnSplitRatio();
  }
  function end() {
    hymnSplitDragging = false;
    splitter.removeEventListener('pointermove', move);
    splitter.removeEventListener('pointerup', end);
    splitter.removeEventListener('pointercancel', end);
    storeHymnSplitRatio(hymnSplitRatio);
    scheduleHymnLineNumbers();
  }
  splitter.addEventListener('pointermove', move);
  splitter.addEventListener('pointerup', end);
  splitter.addEventListener('pointercancel', end);
}

function handleHymnSplitterKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') {
    event.preventDefault();
    storeHymnSplitRatio(hymnSplitRatio + (event.key === 'ArrowRight' ? HYM_SPLIT_STEP : -HYM_SPLIT_STEP));
  } else if (event.key === 'Home') {
    event.preventDefault();
    storeHymnSplitRatio(HYM_SPLIT_DEFAULT_RATIO);
  }
}

function applyHymnEditorFontSize(scale, save) {
  var value = Math.round(Number(scale));
  if (!isFinite(value)) value = HYM_EDITOR_FONT_SCALE_DEFAULT;
  hymnEditorFontScale = Math.min(HYM_EDITOR_FONT_SCALE_MAX, Math.max(HYM_EDITOR_FONT_SCALE_MIN, value));
  $('hymnEditorTextWrap').style.setProperty('--hymn-editor-font-size', (HYM_EDITOR_FONT_SIZE_BASE * hymnEditorFontScale / 100) + 'px');
  $('hymnFontScaleValue').textContent = hymnEditorFontScale + '%';
  if (save) writeHymnSetting(localStorage, HYMN_STORAGE_KEYS.fontScale, String(hymnEditorFontScale));
  scheduleHymnLineNumbers();
}

function setHymnEditorLineNumbers(on, save) {
  hymnEditorLineNumbersEnabled = !!on;
  var button = $('hymnLineNumbersBtn');
  button.setAttribute('aria-pressed', hymnEditorLineNumbersEnabled ? 'true' : 'false');
  button.title = translateLyricsString(hymnEditorLineNumbersEnabled ? '隐藏行号' : '显示行号');
  $('hymnEditorTextWrap').classList.toggle('line-numbers', hymnEditorLineNumbersEnabled);
  if (save) writeHymnSetting(localStorage, HYMN_STORAGE_KEYS.lineNumbers, hymnEditorLineNumbersEnabled ? '1' : '0');
  if (!hymnEditorLineNumbersEnabled) { $('hymnEditorLineNumbers').textContent = ''; hymnEditorLineNumberTexts = []; }
  scheduleHymnLineNumbers();
}

function scheduleHymnLineNumbers() {
  if (hymnEditorLineNumberFrame || !hymnEditorLineNumbersEnabled) return;
  hymnEditorLineNumberFrame = requestAnimationFrame(renderHymnEditorLineNumbers);
}

// Each number is as tall as its line wraps in the text area, measured in an invisible copy of it;
// only changed lines are measured again while the layout and the line count stay.
function renderHymnEditorLineNumbers() {
  hymnEditorLineNumberFrame = 0;
  if (!hymnEditorLineNumbersEnabled || !isHymnEditorOpen()) return;
  var area = hymnEditorText();
  var style = getComputedStyle(area);
  var measure = $('hymnLineMeasure');
  var column = $('hymnEditorLineNumbers');
  var width = area.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  var lines = area.value.split('\n');
  var layoutKey = [width, style.font, style.letterSpacing, style.lineHeight, style.tabSize, lines.length].join('|');
  var minimum = parseFloat(style.lineHeight);
  if (!isFinite(minimum)) minimum = parseFloat(style.fontSize) * 1.55;
  var relayout = layoutKey !== hymnEditorLineNumberLayoutKey;
  if (relayout) {
    measure.style.width = Math.max(0, width) + 'px';
    measure.textContent = '';
    column.textContent = '';
    lines.forEach(function (line, index) {
      measure.appendChild(document.createElement('div'));
      var row = document.createElement('div');
      row.className = 'hymn-line-number';
      row.textContent = String(index + 1);
      column.appendChild(row);
    });
    hymnEditorLineNumberTexts = [];
  }
  lines.forEach(function (line, index) {
    if (!relayout && hymnEditorLineNumberTexts[index] === line) return;
    measure.children[index].textContent = line || '\u200b';
    column.children[index].style.height = Math.max(minimum, measure.children[index].getBoundingClientRect().height) + 'px';
  });
  hymnEditorLineNumberTexts = lines.slice();
  hymnEditorLineNumberLayoutKey = layoutKey;
  syncHymnLineNumberScroll();
}

function syncHymnLineNumberScroll() { $('hymnEditorLineNumbers').scrollTop = hymnEditorText().scrollTop; }

function renderHymnToolCollapse() {
  var editor = $('hymnEditor');
  editor.classList.toggle('left-tools-collapsed', hymnToolCollapsed.left);
  editor.classList.toggle('right-tools-collapsed', hymnToolCollapsed.right);
  $('hymnLeftToolToggle').title = translateLyricsString(hymnToolCollapsed.left ? '展开工具箱' : '收起工具箱');
  $('hymnRightToolToggle').title = translateLyricsString(hymnToolCollapsed.right ? '展开工具箱' : '收起工具箱');
  applyHymnSplitRatio();
  scheduleHymnLineNumbers();
}

// Phones and tablets fold both columns together.
function toggleHymnToolCollapse(side) {
  var collapsed = !hymnToolCollapsed[side];
  if (isHymnTouchDevice()) hymnToolCollapsed = { left: collapsed, right: collapsed };
  else hymnToolCollapsed[side] = collapsed;
  writeHymnSetting(sessionStorage, HYMN_STORAGE_KEYS.tools, JSON.stringify(hymnToolCollapsed));
  renderHymnToolCollapse();
}

// After a typed insertion the caret's line takes its typing form; a marker keeps the caret.
function normalizeCurrentHymnJianpuLine() {
  var area = hymnEditorText();
  if (area.selectionStart !== area.selectionEnd) return false;
  var value = area.value;
  var caret = area.selectionStart;
  var lineStart = value.lastIndexOf('\n', caret - 1) + 1;
  var lineEnd = value.indexOf('\n', caret);
  if (lineEnd < 0) lineEnd = value.length;
  var marked = value.slice(lineStart, caret) + HYMN_CARET_MARKER + value.slice(caret, lineEnd);
  var normalized = normalizeHymnJianpuTypingLine(marked);
  if (normalized === marked) return false;
  var at = normalized.indexOf(HYMN_CARET_MARKER);
  var line = normalized.replace(HYMN_CARET_MARKER, '');
  area.value = value.slice(0, lineStart) + line + value.slice(lineEnd);
  var place = lineStart + (at < 0 ? line.length : at);
  area.setSelectionRange(place, place);
  return true;
}

function updateHymnEditorCaretPosition() {
  var position = hymnEditorCaretSourcePosition();
  var lineText = hymnEditorLines(hymnEditorText().value)[position.line] || '';
  $('hymnCaretPosition').textContent = (position.line + 1) + ':' + (Array.from(lineText.slice(0, position.column)).length + 1);
}

function loadHymnLayoutPreferences() {
  var split = readHymnSetting(localStorage, HYMN_STORAGE_KEYS.split);
  var ratio = Number(readHymnSetting(localStorage, HYMN_STORAGE_KEYS.ratio));
  if (ratio > 0) hymnSplitRatio = ratio;
  var scale = readHymnSetting(localStorage, HYMN_STORAGE_KEYS.fontScale);
  applyHymnEditorFontSize(scale === null ? HYM_EDITOR_FONT_SCALE_DEFAULT : scale, false);
  setHymnEditorLineNumbers(readHymnSetting(localStorage, HYMN_STORAGE_KEYS.lineNumbers) !== '0', false);
  try {
    var tools = JSON.parse(readHymnSetting(sessionStorage, HYMN_STORAGE_KEYS.tools) || 'null');
    if (tools && typeof tools === 'object') hymnToolCollapsed = { left: tools.left === true, right: tools.right === true };
  } catch (error) { /* the defaults apply */ }
  if (isHymnTouchDevice()) hymnToolCollapsed = { left: true, right: true };
  renderHymnToolCollapse();
  setHymnSplitPreview(split === null ? !isHymnTouchDevice() : split === '1', false);
}

function installHymnLayout() {
  var area = hymnEditorText();
  $('hymnSplitToggle').addEventListener('change', function () { setHymnSplitPreview($('hymnSplitToggle').checked, true); });
  var splitter = $('hymnSplitter');
  splitter.addEventListener('pointerdown', startHymnSplitDrag);
  splitter.addEventListener('keydown', handleHymnSplitterKey);
  splitter.addEventListener('dblclick', function () { storeHymnSplitRatio(HYM_SPLIT_DEFAULT_RATIO); });
  window.addEventListener('resize', function () { applyHymnSplitRatio(); scheduleHymnLineNumbers(); });
  $('hymnFontDownBtn').addEventListener('click', function () { applyHymnEditorFontSize(hymnEditorFontScale - HYM_EDITOR_FONT_SCALE_STEP, true); });
  $('hymnFontUpBtn').addEventListener('click', function () { applyHymnEditorFontSize(hymnEditorFontScale + HYM_EDITOR_FONT_SCALE_STEP, true); });
  $('hymnLineNumbersBtn').addEventListener('click', function () { setHymnEditorLineNumbers(!hymnEditorLineNumbersEnabled, true); });
  $('hymnLeftToolToggle').addEventListener('click', function () { toggleHymnToolCollapse('left'); });
  $('hymnRightToolToggle').addEventListener('click', function () { toggleHymnToolCollapse('right'); });
  area.addEventListener('scroll', syncHymnLineNumberScroll);
  area.addEventListener('compositionstart', function () { hymnTypingComposing = true; });
  area.addEventListener('compositionend', function () {
    hymnTypingComposing = false;
    if (normalizeCurrentHymnJianpuLine()) area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  // Installed before the checks' input listener, so they see the normalised line.
  area.addEventListener('input', function (event) {
    if (hymnTypingComposing || event.isComposing || !/^insert/.test(event.inputType || '')) return;
    normalizeCurrentHymnJianpuLine();
  });
  document.addEventListener('selectionchange', function () { if (document.activeElement === area) updateHymnEditorCaretPosition(); });
  loadHymnLayoutPreferences();
}

// The editor's inline preview: the card of the caret's page, rendered by the server from the
// unsaved text and drawn like the console's page cards; stepping, the wheel and the card's menu.
var HYMN_INLINE_PREVIEW_DELAY_MS = 250;
var HYMN_WHEEL_STEP_PX = 48, HYMN_WHEEL_LINE_PX = 16, HYMN_WHEEL_GAP_MS = 160;
var hymnInlinePreviewTimer = 0;
var hymnInlinePreviewSeq = 0;
var hymnInlinePreviewData = null;
var hymnInlinePreviewShown = -1;
var hymnInlinePreviewCard = null;
var hymnInlinePreviewFitFrame = 0;
var hymnInlinePreviewWheelDelta = 0, hymnInlinePreviewWheelAt = 0, hymnInlinePreviewWheelLocked = false;
var hymnInlinePreviewSelectWhole = false;
var hymnInlinePreviewSourceHighlight = false;

function hymnInlinePreviewHost() { return $('hymnInlinePreviewHost'); }

function showHymnInlinePreviewState(message, warning) {
  var host = hymnInlinePreviewHost();
  host.textContent = '';
  hymnInlinePreviewCard = null;
  hymnInlinePreviewShown = -1;
  if (message) {
    var state = document.createElement('div');
    state.className = 'hymn-inline-preview-state' + (warning ? ' warn' : '');
    state.textContent = translateLyricsString(message);
    host.appendChild(state);
  }
  syncHymnInlinePreviewNavigation();
}

function clearHymnInlinePreview() {
  clearTimeout(hymnInlinePreviewTimer);
  hymnInlinePreviewTimer = 0;
  hymnInlinePreviewSeq += 1;
  hymnInlinePreviewData = null;
  clearHymnEditorCardSelection();
  showHymnInlinePreviewState('');
}

function setHymnInlinePreviewLines(value, refresh) {
  hymnInlinePreviewLines = value === 1 || value === 2 || value === 4 ? value : 4;
  if (selectedHymn) selectedHymn.linesPerPage = hymnInlinePreviewLines;
  document.querySelectorAll('[data-hymn-lines]').forEach(function (button) {
    button.setAttribute('aria-pressed', Number(button.dataset.hymnLines) === hymnInlinePreviewLines ? 'true' : 'false');
  });
  if (refresh) scheduleHymnInlinePreview(0);
}

function scheduleHymnInlinePreview(delay) {
  if (!hymnSplitPreviewEnabled) return;
  clearTimeout(hymnInlinePreviewTimer);
  hymnInlinePreviewTimer = setTimeout(updateHymnInlinePreview, delay == null ? HYMN_INLINE_PREVIEW_DELAY_MS : delay);
}

// The song id lets the server style the preview like the item; only playlist items have one.
function hymnEditorSongId() { return hymnEditorMode === 'playlist' && selectedHymn ? String(selectedHymn.id) : ''; }

function updateHymnInlinePreview() {
  hymnInlinePreviewTimer = 0;
  if (!hymnSplitPreviewEnabled || !selectedHymn || !isHymnEditorOpen()) return Promise.resolve();
  hymnInlinePreviewSeq += 1;
  var seq = hymnInlinePreviewSeq;
  var content = hymnProjectionContent(hymnEditorText().value);
  if (!content.trim()) { hymnInlinePreviewData = null; showHymnInlinePreviewState('暂无可预览内容'); return Promise.resolve(); }
  if (!hymnInlinePreviewCard) showHymnInlinePreviewState('正在生成预览…');
  return post('/api/lyrics/render', { name: $('hymnEditorName').value.trim() || '预览', lines: content.split('\n'),
    songId: hymnEditorSongId(), pageIndex: currentHymnPreviewPage(), linesPerPage: hymnInlinePreviewLines,
    sermonWrapChars: sermonEditorWrapChars() }).then(function (reply) {
    if (seq !== hymnInlinePreviewSeq || !hymnSplitPreviewEnabled) return;
    hymnInlinePreviewData = reply.lyrics || null;
    hymnInlinePreviewCard = null;
    renderHymnInlinePreview();
    scheduleHymnPreview(0);
  }, function (error) {
    if (seq !== hymnInlinePreviewSeq) return;
    hymnInlinePreviewData = null;
    showHymnInlinePreviewState((error && error.message) || '预览失败', true);
  });
}

function renderHymnInlinePreview() {
  if (!hymnPagesOf(hymnInlinePreviewData).length) { showHymnInlinePreviewState('暂无可预览内容'); return; }
  renderHymnInlinePreviewPage();
}

// Draws the page the caret is in (or `index`); the card stays when it is already the one shown.
function renderHymnInlinePreviewPage(index) {
  var pages = hymnPagesOf(hymnInlinePreviewData);
  if (!pages.length) return;
  var at = index == null ? hymnInlinePreviewPageIndex(pages, hymnInlinePreviewShown) : Math.max(0, Math.min(pages.length - 1, index));
  if (hymnInlinePreviewCard && at === hymnInlinePreviewShown) return;
  var card = createLyricsPageCard(pages[at], at);
  card.classList.add('hymn-editor-inline-preview-card');
  card.tabIndex = 0;
  card.addEventListener('dblclick', function () { selectHymnEditorPage(at); });
  card.addEventListener('keydown', handleHymnInlinePreviewKey);
  card.addEventListener('contextmenu', function (event) {
    event.preventDefault();
    event.stopPropagation();
    showHymnInlinePreviewContextMenu(event, at);
  });
  var host = hymnInlinePreviewHost();
  host.textContent = '';
  host.appendChild(card);
  hymnInlinePreviewCard = card;
  hymnInlinePreviewShown = at;
  syncHymnInlinePreviewNavigation();
  scheduleHymnInlinePreviewFit();
}

function scheduleHymnInlinePreviewFit() {
  if (hymnInlinePreviewFitFrame) cancelAnimationFrame(hymnInlinePreviewFitFrame);
  hymnInlinePreviewFitFrame = requestAnimationFrame(function () {
    hymnInlinePreviewFitFrame = 0;
    if (hymnInlinePreviewCard) fitCardText(hymnInlinePreviewCard.querySelector('.page-lines'));
  });
}

function syncHymnInlinePreviewNavigation() {
  var pages = hymnPagesOf(hymnInlinePreviewData);
  var shown = hymnInlinePreviewCard ? hymnInlinePreviewShown : -1;
  var info = '';
  if (shown >= 0) {
    info = (shown + 1) + ' / ' + pages.length;
    var lines = lyricsPageSourceIndexes(pages[shown], hymnEditorLines(hymnEditorText().value).length);
    if (lines.length) {
      var first = lines[0] + 1, last = lines[lines.length - 1] + 1;
      info += ' · L' + first + (last !== first ? '–' + last : '');
    }
  }
  $('hymnInlinePreviewInfo').textContent = info;
  $('hymnInlinePrevBtn').disabled = shown <= 0;
  $('hymnInlineNextBtn').disabled = shown < 0 || shown >= pages.length - 1;
}

function selectHymnEditorPage(index) {
  var pages = hymnPagesOf(hymnInlinePreviewData);
  if (!pages[index]) return false;
  return selectHymnEditorCardSource(pages[index]);
}

function stepHymnInlinePreview(direction, syncEditorCaret) {
  var pages = hymnPagesOf(hymnInlinePreviewData);
  if (!hymnInlinePreviewCard || !pages.length) return false;
  var from = hymnInlinePreviewShown;
  var to = Math.max(0, Math.min(pages.length - 1, from + direction));
  if (to === from) return false;
  var area = hymnEditorText();
  var whole = hymnInlinePreviewSelectWhole;
  renderHymnInlinePreviewPage(to);
  if (whole) selectHymnEditorCardSource(pages[to]);
  else if (syncEditorCaret && area.selectionStart === area.selectionEnd) syncHymnEditorCaretToPreviewPage(pages[from], pages[to]);
  scheduleHymnPreview(0);
  return true;
}

function handleHymnInlinePreviewKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  var pages = hymnPagesOf(hymnInlinePreviewData);
  var steps = { ArrowLeft: -1, ArrowRight: 1, Home: -hymnInlinePreviewShown, End: pages.length - 1 - hymnInlinePreviewShown };
  if (event.key === 'Enter' && event.target === hymnInlinePreviewCard) {
    event.preventDefault();
    selectHymnEditorPage(hymnInlinePreviewShown);
    return;
  }
  if (!Object.prototype.hasOwnProperty.call(steps, event.key)) return;
  event.preventDefault();
  stepHymnInlinePreview(steps[event.key], true);
}

// One card per wheel gesture: deltas add up to a step; a pause of more than 160 ms starts anew.
function handleHymnInlinePreviewWheel(event) {
  if (!hymnSplitPreviewEnabled || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
  if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
  event.preventDefault();
  if (event.timeStamp - hymnInlinePreviewWheelAt > HYMN_WHEEL_GAP_MS) {
    hymnInlinePreviewWheelDelta = 0;
    hymnInlinePreviewWheelLocked = false;
  }
  hymnInlinePreviewWheelAt = event.timeStamp;
  if (hymnInlinePreviewWheelLocked) return;
  var unit = event.deltaMode === 1 ? HYMN_WHEEL_LINE_PX : event.deltaMode === 2 ? hymnInlinePreviewHost().clientHeight : 1;
  hymnInlinePreviewWheelDelta += event.deltaY * unit;
  if (Math.abs(hymnInlinePreviewWheelDelta) < HYMN_WHEEL_STEP_PX) return;
  hymnInlinePreviewWheelLocked = true;
  stepHymnInlinePreview(hymnInlinePreviewWheelDelta > 0 ? 1 : -1, true);
}

function hymnInlinePreviewPageText(page) {
  var lines = hymnEditorLines(hymnEditorText().value);
  var range = hymnEditorSourceRange(lines, page.sourceStart, page.sourceEnd);
  if (!range) {
    var indexes = lyricsPageSourceIndexes(page, lines.length);
    range = indexes.length ? hymnEditorSourceRange(lines, indexes[0], indexes[indexes.length - 1]) : null;
  }
  return range ? lines.join('\n').slice(range.start, range.end) : '';
}

function copyHymnInlinePreviewPage(index) {
  var page = hymnPagesOf(hymnInlinePreviewData)[index];
  var text = page ? hymnInlinePreviewPageText(page) : '';
  return (text ? copyLyricsText(text) : Promise.resolve(false)).then(function (copied) {
    toast(copied ? '已拷贝此卡' : '拷贝此卡失败', !copied);
    return copied;
  });
}

function showHymnInlinePreviewContextMenu(event, index) {
  var menu = lyricsContextMenu();
  hideLyricsContextMenu();
  contextEntry(menu, '✎', '编辑此卡', function () { selectHymnEditorPage(index); });
  contextEntry(menu, '⧉', '拷贝此卡', function () { copyHymnInlinePreviewPage(index); });
  placeLyricsContextMenu(menu, event.clientX, event.clientY);
}

function installHymnInlinePreview() {
  var host = hymnInlinePreviewHost();
  $('hymnInlinePrevBtn').addEventListener('click', function () { stepHymnInlinePreview(-1, true); });
  $('hymnInlineNextBtn').addEventListener('click', function () { stepHymnInlinePreview(1, true); });
  $('hymnInlinePreview').addEventListener('keydown', function (event) {
    if (event.target.closest('.hymn-inline-preview-nav')) handleHymnInlinePreviewKey(event);
  });
  host.addEventListener('wheel', handleHymnInlinePreviewWheel, { passive: false });
  host.addEventListener('click', function (event) {
    if (event.target.closest('.page-card') || !(hymnInlinePreviewSelectWhole || hymnInlinePreviewSourceHighlight)) return;
    var area = hymnEditorText();
    area.setSelectionRange(area.selectionEnd, area.selectionEnd);
    clearHymnEditorCardSelection();
  });
  if (window.ResizeObserver) new ResizeObserver(scheduleHymnInlinePreviewFit).observe(host);
  var area = hymnEditorText();
  area.addEventListener('input', clearHymnEditorCardSelection);
  area.addEventListener('mousedown', clearHymnEditorCardSelection);
  area.addEventListener('click', function () { renderHymnInlinePreviewPage(); scheduleHymnPreview(0); });
  area.addEventListener('select', function () { renderHymnInlinePreviewPage(); });
  area.addEventListener('keyup', function (event) {
    if (['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown'].indexOf(event.key) >= 0)
      renderHymnInlinePreviewPage();
  });
}

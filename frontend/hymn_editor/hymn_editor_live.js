// Preview mode: the unsaved text projected on the displays while it is edited, under a preview id
// of this console. At most one request is in flight; changes made meanwhile go out as one more.
var HYMN_PREVIEW_DELAY_MS = 350;
var hymnPreviewActive = false, hymnPreviewBusy = false, hymnPreviewStopping = false, hymnPreviewPending = false;
var hymnPreviewTimer = 0;
var hymnPreviewRequest = null;
var hymnPreviewId = '';
var hymnPreviewAnnounce = false;

function createHymnPreviewId() {
  if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
  return Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
}

// The split preview's page when it shows one, else the caret's fixed card.
function currentHymnInlinePreviewPage() {
  return hymnSplitPreviewEnabled && hymnInlinePreviewCard ? hymnInlinePreviewShown : currentHymnPreviewPage();
}

function hymnPreviewPayload(input) {
  return { enabled: true, previewId: hymnPreviewId, name: input.name, lines: input.content.split('\n'),
    songId: hymnEditorSongId(), pageIndex: currentHymnInlinePreviewPage(), linesPerPage: hymnInlinePreviewLines,
    sermonWrapChars: sermonEditorWrapChars() };
}

function renderHymnPreviewSwitch() {
  var toggle = $('hymnPreviewToggle');
  toggle.checked = hymnPreviewActive;
  toggle.disabled = hymnPreviewStopping || !selectedHymn || (performanceLocked && !hymnPreviewActive);
  $('hymnPreviewSwitch').title = translateLyricsString(hymnPreviewActive ? '关闭实时预览并恢复原投屏' : '开启实时预览，边编辑边投屏');
}

function scheduleHymnPreview(delay) {
  if (!hymnPreviewActive) return;
  clearTimeout(hymnPreviewTimer);
  hymnPreviewTimer = setTimeout(function () { hymnPreviewTimer = 0; sendHymnPreview(false); },
    delay == null ? HYMN_PREVIEW_DELAY_MS : delay);
}

function sendHymnPreview(announce) {
  if (announce) hymnPreviewAnnounce = true;
  if (!hymnPreviewActive || !selectedHymn || performanceLocked) return Promise.resolve();
  if (hymnPreviewBusy) { hymnPreviewPending = true; return hymnPreviewRequest; }
  var input = readHymnEditorInput(false, false);
  if (!input) return stopHymnPreview(true);
  hymnPreviewBusy = true;
  hymnPreviewRequest = post('/api/lyrics/preview', hymnPreviewPayload(input)).then(function () {
    if (hymnPreviewAnnounce && hymnPreviewActive) toast('实时预览已开启');
    hymnPreviewAnnounce = false;
  }, function (error) {
    hymnPreviewAnnounce = false;
    hymnPreviewActive = false;
    hymnPreviewPending = false;
    renderHymnPreviewSwitch();
    toast(errorText(error), true);
    selectHymnErrorLine(errorText(error));
    hymnPreviewBusy = false;
    hymnPreviewRequest = null;
    return stopHymnPreview(true);
  }).then(function () {
    hymnPreviewBusy = false;
    hymnPreviewRequest = null;
    if (hymnPreviewPending && hymnPreviewActive) {
      hymnPreviewPending = false;
      return sendHymnPreview(false);
    }
  });
  return hymnPreviewRequest;
}

function stopHymnPreview(silent) {
  clearTimeout(hymnPreviewTimer);
  hymnPreviewTimer = 0;
  hymnPreviewPending = false;
  if (!hymnPreviewActive && !hymnPreviewId) return Promise.resolve(true);
  hymnPreviewActive = false;
  hymnPreviewStopping = true;
  renderHymnPreviewSwitch();
  var id = hymnPreviewId;
  return Promise.resolve(hymnPreviewRequest).catch(function () {}).then(function () {
    return post('/api/lyrics/preview', { enabled: false, previewId: id });
  }).then(function () {
    if (hymnPreviewId === id) hymnPreviewId = '';
    if (!silent) toast('实时预览已关闭');
    return true;
  }, function (error) {
    if (!silent) toast(errorText(error), true);
    return false;
  }).then(function (stopped) {
    hymnPreviewStopping = false;
    renderHymnPreviewSwitch();
    return stopped;
  });
}

function toggleHymnPreview() {
  if (hymnPreviewStopping) return Promise.resolve(false);
  if (hymnPreviewActive) return stopHymnPreview(false);
  var previous = hymnPreviewId ? stopHymnPreview(true) : Promise.resolve(true);
  return previous.then(function (stopped) {
    if (!stopped || !selectedHymn || performanceLocked || !readHymnEditorInput(true, false)) { renderHymnPreviewSwitch(); return false; }
    hymnPreviewId = createHymnPreviewId();
    hymnPreviewActive = true;
    renderHymnPreviewSwitch();
    return sendHymnPreview(true).then(function () { return hymnPreviewActive; });
  });
}

// A closing tab cannot wait for a reply: the stop goes as a beacon, or as a fetch that may
// outlive the page.
function stopLyricsPreviewOnPageHide(previewId) {
  if (!previewId) return;
  var url = window.corvalePath('/api/lyrics/preview');
  var body = JSON.stringify({ enabled: false, previewId: previewId });
  var sent = false;
  try { sent = navigator.sendBeacon(url, new Blob([body], { type: 'application/json' })); } catch (error) { sent = false; }
  if (!sent) {
    fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: body, keepalive: true }).catch(function () {});
  }
}

function installHymnLivePreview() {
  $('hymnPreviewToggle').addEventListener('change', function () {
    $('hymnPreviewToggle').checked = hymnPreviewActive;
    toggleHymnPreview();
  });
  $('hymnEditorName').addEventListener('input', function () { scheduleHymnPreview(); scheduleHymnInlinePreview(); });
  window.addEventListener('pagehide', function () { stopLyricsPreviewOnPageHide(hymnPreviewId); });
  window.addEventListener('beforeunload', function (event) {
    if (!isHymnEditorDirty()) return;
    event.preventDefault();
    event.returnValue = '';
  });
}

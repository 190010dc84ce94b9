// Submitting playlist songs for review (the editor's save-and-upload button and the playlist
// menu entry, each with a second click within three seconds) and the review-status dots of the
// active playlist.
addTexts({
  upload: ['上传云端', '上傳雲端', 'Upload to Cloud'],
  confirmUpload: ['再次点击上传', '再次點擊上傳', 'Click Again to Upload'],
  uploaded: ['内容已提交审核', '內容已提交審核', 'Submitted for review'],
  alreadySubmitted: ['此内容已经提交：{status}', '此內容已經提交：{status}', 'Already submitted: {status}'],
  saveUpload: ['保存 & 上传云诗歌', '儲存 & 上傳雲詩歌', 'Save & Upload'],
  confirmSaveUpload: ['再次点击确认保存并上传', '再次點擊確認儲存並上傳', 'Click again to save and upload'],
  processing: ['正在处理', '正在處理', 'Processing'],
  performanceLocked: ['演出保护已开启', '演出保護已開啟', 'Show protection is enabled'],
  addContentFirst: ['请先将内容加入歌单', '請先將內容加入歌單', 'Add the item to a playlist first'],
  uploadAccessRequired: ['当前设备没有此类内容的上传权限', '目前裝置沒有此類內容的上傳權限', 'No upload access for this content']
});

var ARM_MS = 3000, DOT_REQUEST_DELAY_MS = 600;
var DOT_STATUSES = ['pending', 'approved', 'returned', 'rejected', 'removed'];
var armedUpload = '', armTimer = 0;
var editorUploadButton = element('button', 'wide save-mode');
var contextUpload = element('div', 'ctx-item');
var contextUploadText = element('span', 'ctx-text');
var contextDivider = element('div', 'lyrics-ctx-divider');
var dots = { statuses: {}, key: '', timer: 0, seq: 0, running: null, changed: false, online: false, revision: '' };

function editorContentType() {
  var lines = document.getElementById('hymnEditorText').value.split('\n');
  for (var i = 0; i < lines.length; i += 1) {
    var line = lines[i].replace(/\r/g, '').trim();
    if (!line) continue;
    if (/^@music(\s|$)/.test(line)) return 'score';
    return line === '@sermon' ? 'sermon' : 'lyrics';
  }
  return 'lyrics';
}
function itemContentType(item) {
  if (!item || item.type === 'image') return '';
  return item.sermon ? 'sermon' : item.jianpu ? 'score' : 'lyrics';
}
function contentTypeAllowed(type) { return !!type && contentTypes().indexOf(type) >= 0; }
function editorUploadKey() {
  return 'editor:' + hymnEditorMode + ':' + (selectedHymn && selectedHymn.id != null ? String(selectedHymn.id) : 'draft');
}

function buildUploadControls() {
  editorUploadButton.type = 'button';
  editorUploadButton.id = 'hymnServerSubmitBtn';
  editorUploadButton.setAttribute('data-i18n-skip', '');
  var jianpu = document.getElementById('hymnFormatJianpu');
  if (jianpu && jianpu.parentNode) jianpu.parentNode.insertBefore(editorUploadButton, jianpu.nextSibling);
  contextUpload.id = 'lyricsServerUpload';
  contextUpload.setAttribute('role', 'menuitem');
  contextUpload.tabIndex = -1;
  contextUpload.hidden = true;
  contextUpload.setAttribute('data-i18n-skip', '');
  var icon = element('span', 'ctx-icon', '☁');
  icon.setAttribute('aria-hidden', 'true');
  contextUpload.appendChild(icon);
  contextUpload.appendChild(contextUploadText);
  contextDivider.setAttribute('role', 'separator');
  contextDivider.hidden = true;
  contextDivider.setAttribute('data-i18n-skip', '');
}

// The console builds its item menu anew at each opening: the entry goes before the meeting-flow
// entries, or first when the item has none.
function placeContextUpload() {
  var menu = document.getElementById('lyrics-context-menu');
  if (!menu || menu.hidden) return;
  var flows = document.getElementById('lyricsContextSongFlows');
  var anchor = flows && menu.contains(flows) ? flows : menu.firstChild;
  var host = anchor ? anchor.parentNode : menu;
  if (contextUpload.nextSibling === contextDivider && contextDivider.nextSibling === anchor && anchor) return;
  host.insertBefore(contextUpload, anchor);
  host.insertBefore(contextDivider, anchor);
}

function editorUploadBlock() {
  if (busy) return 'processing';
  if (performanceLocked) return 'performanceLocked';
  if (clientStatus.configured !== true) return 'unconfigured';
  if (clientStatus.canUpload !== true) return 'uploadAccessRequired';
  if (hymnEditorMode === 'server' || !selectedHymn) return 'addContentFirst';
  if (!contentTypeAllowed(editorContentType())) return 'uploadAccessRequired';
  return '';
}
function updateEditorUpload() {
  var block = editorUploadBlock();
  var armed = !block && armedUpload === editorUploadKey();
  var title = tr(block || (armed ? 'confirmSaveUpload' : 'saveUpload'));
  editorUploadButton.textContent = tr('saveUpload');
  editorUploadButton.disabled = !!block;
  editorUploadButton.classList.toggle('confirm', armed);
  editorUploadButton.title = title;
  editorUploadButton.setAttribute('aria-label', title);
}

function contextItem() {
  var id = String(lyricsContextSongId || '');
  return id ? (Array.isArray(songs) ? songs : []).find(function (song) { return song && String(song.id) === id; }) : null;
}
function updateContextUpload() {
  var item = contextItem();
  var shown = !!item && item.type !== 'divider' && Array.isArray(lyricsContextSongIds) && lyricsContextSongIds.length === 1 &&
    clientStatus.canUpload === true && contentTypeAllowed(itemContentType(item));
  contextUpload.hidden = !shown;
  contextDivider.hidden = !shown;
  // A menu without the entry stays exactly as the console built it.
  if (shown) placeContextUpload();
  else {
    contextUpload.remove();
    contextDivider.remove();
  }
  var disabled = busy || performanceLocked;
  contextUpload.classList.toggle('disabled', disabled);
  contextUpload.setAttribute('aria-disabled', disabled ? 'true' : 'false');
  contextUploadText.textContent = tr(item && armedUpload === String(item.id) ? 'confirmUpload' : 'upload');
}
function updateUploadControls() {
  updateEditorUpload();
  updateContextUpload();
}
function localizeUploads() { updateUploadControls(); }

function arm(key) {
  clearTimeout(armTimer);
  armedUpload = key;
  updateUploadControls();
  armTimer = setTimeout(function () {
    if (armedUpload !== key) return;
    armedUpload = '';
    updateUploadControls();
  }, ARM_MS);
}
function disarm() {
  clearTimeout(armTimer);
  armedUpload = '';
}

function submitUpload(songId, type) {
  return post('/api/corvale-server/submit', { songId: songId, contentType: type, confirmedRights: true }).then(function (reply) {
    hideLyricsContextMenu();
    window.dispatchEvent(new CustomEvent('corvale:server-counts-refresh'));
    toast(reply.duplicate ? tr('alreadySubmitted', { status: recordStatus(reply.status) }) : tr('uploaded'));
  });
}
function runUpload(work) {
  busy = true;
  updateEditorUpload();
  return Promise.resolve().then(work).catch(function (error) { toast(errorText(error), true); }).then(function () {
    busy = false;
    updateUploadControls();
  });
}

function uploadFromContextMenu(event) {
  event.stopPropagation();
  if (contextUpload.classList.contains('disabled')) return;
  var item = contextItem();
  if (!item || busy) return;
  var id = String(item.id);
  if (armedUpload !== id) { arm(id); return; }
  disarm();
  runUpload(function () { return submitUpload(id, itemContentType(item)); });
}

function saveAndUploadEditor() {
  if (busy || editorUploadButton.disabled || !selectedHymn) return;
  var key = editorUploadKey();
  if (armedUpload !== key) {
    arm(key);
    toast(tr('confirmSaveUpload'));
    return;
  }
  disarm();
  var type = editorContentType();
  var saved = hymnEditorMode === 'playlist' && !isHymnEditorDirty();
  var selectedId = String(selectedHymn.id);
  runUpload(function () {
    return Promise.resolve(saved ? selectedId : addEditedHymn()).then(function (id) {
      if (id) return submitUpload(String(id), type);
    });
  });
}

function dotCandidates() {
  return (Array.isArray(songs) ? songs : []).filter(function (song) {
    return song && song.type !== 'divider' && song.type !== 'image' && song.id != null && String(song.id) !== '';
  }).map(function (song) { return String(song.id); });
}
function renderDots() {
  var list = document.getElementById('songs');
  if (!list) return;
  Array.prototype.forEach.call(list.querySelectorAll('.song[data-song-index]'), function (row) {
    var song = songs[Number(row.getAttribute('data-song-index'))];
    var status = song && dots.online ? dots.statuses[String(song.id)] : '';
    var dot = row.querySelector('.song-submission-status');
    var name = row.querySelector('.song-name');
    if (DOT_STATUSES.indexOf(status) < 0 || !name) {
      if (dot) dot.remove();
      return;
    }
    if (!dot) {
      dot = element('span', 'song-submission-status');
      dot.setAttribute('role', 'img');
      dot.setAttribute('data-i18n-skip', '');
    }
    if (dot.nextSibling !== name) name.parentNode.insertBefore(dot, name);
    var label = recordStatus(status);
    if (dot.dataset.status !== status) dot.dataset.status = status;
    if (dot.title !== label) {
      dot.title = label;
      dot.setAttribute('aria-label', label);
    }
  });
}
function scheduleDotRequest() {
  clearTimeout(dots.timer);
  dots.timer = setTimeout(requestDotStatuses, DOT_REQUEST_DELAY_MS);
}
function annotateDots() {
  renderDots();
  scheduleDotRequest();
}
function invalidateDots() {
  dots.key = '';
  dots.seq += 1;
  scheduleDotRequest();
}
function sameStatuses(next) {
  var held = Object.keys(dots.statuses);
  var incoming = Object.keys(next);
  return held.length === incoming.length && incoming.every(function (id) { return dots.statuses[id] === next[id]; });
}
function requestDotStatuses() {
  clearTimeout(dots.timer);
  var ids = dotCandidates();
  if (!ids.length) {
    dots.seq += 1;
    dots.statuses = {};
    dots.key = '';
    renderDots();
    return Promise.resolve();
  }
  if (!dots.online) {
    renderDots();
    return Promise.resolve();
  }
  var revision = Number(lyricsRev);
  var key = JSON.stringify([isFinite(revision) ? revision : 0, ids]);
  if (key === dots.key) return Promise.resolve();
  if (dots.running) {
    dots.changed = true;
    return dots.running;
  }
  dots.key = key;
  var seq = ++dots.seq;
  dots.running = post('/api/corvale-server/playlist-statuses', { songIds: ids }).then(function (reply) {
    if (seq !== dots.seq || dots.changed) return;
    var next = isPlainObject(reply.statuses) ? reply.statuses : {};
    if (!sameStatuses(next)) {
      dots.statuses = next;
      renderDots();
    }
  }, function () {
    if (seq === dots.seq) dots.key = '';
  }).then(function () {
    dots.running = null;
    if (dots.changed) {
      dots.changed = false;
      invalidateDots();
    }
  });
  return dots.running;
}

function onCloudAvailability(event) {
  var detail = event && event.detail ? event.detail : {};
  var online = detail.online === true;
  var revision = detail.revision == null ? '' : String(detail.revision);
  var changed = online !== dots.online || (online && revision !== dots.revision);
  dots.online = online;
  if (online) dots.revision = revision;
  if (!changed) return;
  renderDots();
  invalidateDots();
}

function connectUploads() {
  editorUploadButton.addEventListener('click', saveAndUploadEditor);
  contextUpload.addEventListener('click', uploadFromContextMenu);
  document.getElementById('hymnEditorText').addEventListener('input', updateEditorUpload);
  // A playlist item opens in a shown editor before its text arrives: the load re-reads the state.
  window.addEventListener('corvale:hymn-editor-loaded', updateEditorUpload);
  new MutationObserver(updateEditorUpload)
    .observe(document.getElementById('hymnEditor'), { attributes: true, attributeFilter: ['hidden'] });
  document.addEventListener('contextmenu', function () {
    contextUpload.hidden = true;
    contextDivider.hidden = true;
    nextFrame(updateContextUpload);
  });
  var list = document.getElementById('songs');
  if (list) new MutationObserver(function () { nextFrame(annotateDots); }).observe(list, { childList: true });
  window.addEventListener('corvale:cloud-availability', onCloudAvailability);
}

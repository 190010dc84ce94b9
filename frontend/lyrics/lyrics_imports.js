// Text and gallery imports of the lyrics console: the two file choosers, the client's size
// limits, the same-name choice, the PDF password prompt, cancelling, and the cleanup of
// pictures no item uses any more.
var galleryCardActionBusy = false;
var mediaImageImportCancelRequested = false, presentationImportCancelRequested = false;
var presentationImportController = null;
var pdfPasswordRequest = null;
var importChoiceRequest = null;
var mediaCleanupBusy = false, mediaCleanupArmed = false, mediaCleanupTimer = null, mediaCleanupRequestId = 0;
var MEDIA_CLEANUP_ARM_MS = 5000;
var PPTX_MEDIA_TYPE = 'application/vnd.openxmlformats-officedocument.presentationml.presentation';
var KEYNOTE_MEDIA_TYPE = 'application/x-iwork-keynote-sffkey';
var IMAGE_EXTENSIONS = ['.jpg', '.jpeg', '.png', '.webp'];
var PRESENTATION_KINDS = { '.pdf': 'pdf', '.pptx': 'pptx', '.key': 'keynote' };
var PRESENTATION_LABELS = { pdf: 'PDF', pptx: 'PPTX', keynote: 'Keynote' };

function formatByteSize(bytes) {
  var value = Math.max(0, Number(bytes) || 0);
  if (value < 1024) return value + ' B';
  var units = ['KB', 'MB', 'GB', 'TB'];
  var unit = -1;
  do { value /= 1024; unit += 1; } while (value >= 1024 && unit < units.length - 1);
  return (value >= 100 ? Math.round(value) : Math.round(value * 10) / 10) + ' ' + units[unit];
}

function fileExtension(name) {
  var text = String(name || '').toLowerCase();
  var dot = text.lastIndexOf('.');
  return dot > 0 ? text.slice(dot) : '';
}
function fileStem(name) {
  var text = String(name || '');
  var dot = text.lastIndexOf('.');
  return (dot > 0 ? text.slice(0, dot) : text).trim() || text;
}

function validLyricsImportSourceTotal(files, subject) {
  var total = 0;
  Array.prototype.forEach.call(files || [], function (file) {
    var size = Number(file && file.size);
    if (isFinite(size) && size > 0) total += size;
  });
  if (total <= MAX_MEDIA_SOURCE_TOTAL_MB * 1048576) return true;
  var refusal = '本次原始' + (subject || '文件') + '总大小不能超过 ' + MAX_MEDIA_SOURCE_TOTAL_LABEL;
  toast(refusal, true);
  return false;
}

function lyricsTextImportInput() { return $('lyricsTextImportInput'); }
function lyricsGalleryImportInput() { return $('lyricsGalleryImportInput'); }

function syncLyricsImportAccept() {
  var text = ['.txt', 'text/plain', '.pdf', 'application/pdf', '.pptx', PPTX_MEDIA_TYPE];
  var gallery = IMAGE_EXTENSIONS.concat(['image/jpeg', 'image/png', 'image/webp', '.pdf', 'application/pdf']);
  if (pptxImportPlatform) gallery.push('.pptx', PPTX_MEDIA_TYPE);
  if (keynoteImportPlatform) {
    text.push('.key', KEYNOTE_MEDIA_TYPE);
    gallery.push('.key', KEYNOTE_MEDIA_TYPE);
  }
  lyricsTextImportInput().accept = text.join(',');
  lyricsGalleryImportInput().accept = gallery.join(',');
}

function textImportKind(name) {
  var extension = fileExtension(name);
  if (extension === '.txt') return 'txt';
  if (extension === '.key') return keynoteImportPlatform ? 'keynote' : '';
  return extension === '.pdf' || extension === '.pptx' ? PRESENTATION_KINDS[extension] : '';
}
function galleryImportKind(name) {
  var extension = fileExtension(name);
  if (IMAGE_EXTENSIONS.indexOf(extension) >= 0) return 'image';
  if (extension === '.pptx') return pptxImportPlatform ? 'pptx' : '';
  if (extension === '.key') return keynoteImportPlatform ? 'keynote' : '';
  return extension === '.pdf' ? 'pdf' : '';
}

// ---- requests with upload progress --------------------------------------------------------

// One request through a progress-reporting request object; `control.abort` stops it.
function sendWithUploadProgress(path, body, headers, onProgress, onUploaded, control) {
  lyricsWriteDepth += 1;
  return new Promise(function (resolve, reject) {
    var request = new XMLHttpRequest();
    request.open('POST', window.corvalePath(path));
    var revision = Number(lyricsRev);
    request.setRequestHeader('X-Corvale-Lyrics-Revision', String(isFinite(revision) ? revision : 0));
    Object.keys(headers || {}).forEach(function (name) { request.setRequestHeader(name, headers[name]); });
    request.upload.onprogress = function (event) {
      if (onProgress && event.lengthComputable && event.total > 0)
        onProgress(Math.min(100, Math.floor(event.loaded * 100 / event.total)));
    };
    request.upload.onloadend = function () {
      if (control) control.uploaded = true;
      if (onUploaded) onUploaded();
    };
    request.onload = function () {
      var data = {};
      try { data = JSON.parse(request.responseText || '{}'); } catch (error) { data = {}; }
      resolve(Promise.resolve().then(function () { return resolveApiResult(request.status, data); }).catch(function (error) {
        error.passwordRequired = data.passwordRequired === true;
        throw error;
      }));
    };
    request.onerror = function () { reject(new Error('请求中断，未能上传图片')); };
    request.onabort = function () {
      var error = new Error('导入已停止');
      error.name = 'AbortError';
      reject(error);
    };
    if (control) control.abort = function () { request.abort(); };
    request.send(body);
  }).then(function (reply) { lyricsWriteDepth -= 1; return reply; }, function (error) { lyricsWriteDepth -= 1; throw error; });
}

function postWithUploadProgress(path, data, onProgress, onUploaded, control) {
  return sendWithUploadProgress(path, JSON.stringify(data || {}), { 'Content-Type': 'application/json' }, onProgress, onUploaded, control);
}

// ---- cancel button and cancelling ------------------------------------------------------------

function lyricsImportCancellable() {
  return !!pdfPasswordRequest || !!importChoiceRequest || (mediaImageImportBusy && !mediaImageImportCancelRequested) ||
    (presentationImportBusy && !presentationImportCancelRequested);
}
function syncLyricsImportCancel() {
  var button = $('lyricsImportCancel');
  var cancellable = lyricsImportCancellable();
  button.disabled = !cancellable;
  button.title = translateLyricsString(cancellable ? '取消导入（Esc）' : '正在完成当前导入，请稍候…');
}

function requestPresentationImportCancel() {
  if (!presentationImportBusy || presentationImportCancelRequested) return;
  presentationImportCancelRequested = true;
  setLyricsImportStatus('正在停止导入…');
  var control = presentationImportController;
  if (control && !control.uploaded && control.abort) control.abort();
  post('/api/lyrics/presentation-cancel', {}).catch(function () { /* the import answers for itself */ });
  syncLyricsImportCancel();
}

function cancelRunningLyricsImport() {
  if (importChoiceRequest) importChoiceRequest(null);
  else if (pdfPasswordRequest) finishPdfPassword(null);
  else if (mediaImageImportBusy && !mediaImageImportCancelRequested) {
    mediaImageImportCancelRequested = true;
    setLyricsImportStatus('正在停止读取图片…');
  } else if (presentationImportBusy && !presentationImportCancelRequested) {
    requestPresentationImportCancel();
    return;
  } else setLyricsImportStatus('正在完成当前导入，请稍候…');
  syncLyricsImportCancel();
}

// ---- the import dialogs ---------------------------------------------------------------------

function importDialog(id) {
  var box = $(id);
  if (box) return box;
  box = document.createElement('div');
  box.id = id;
  box.className = 'import-dialog';
  box.hidden = true;
  $('lyricsImportOverlay').querySelector('.import-box').appendChild(box);
  return box;
}
function dialogButton(host, text, run, primary) {
  var button = document.createElement('button');
  button.type = 'button';
  button.className = primary ? 'primary' : '';
  button.textContent = translateLyricsString(text);
  button.addEventListener('click', run);
  host.appendChild(button);
  return button;
}

// The typed password goes out as the padded Base64 text of its UTF-8 bytes.
function pdfPasswordHeader(value) {
  var bytes = new TextEncoder().encode(String(value));
  var binary = '';
  for (var i = 0; i < bytes.length; i += 1) binary += String.fromCharCode(bytes[i]);
  return btoa(binary);
}

function askPdfPassword(fileName, message) {
  var box = importDialog('pdfPasswordBox');
  box.textContent = '';
  var title = document.createElement('div');
  title.className = 'import-dialog-title';
  title.textContent = translateLyricsString(message || 'PDF 需要密码') + '：' + fileName;
  var input = document.createElement('input');
  input.type = 'password';
  input.id = 'pdfPasswordInput';
  input.autocomplete = 'off';
  input.placeholder = translateLyricsString('请输入 PDF 密码');
  var actions = document.createElement('div');
  actions.className = 'import-dialog-actions';
  dialogButton(actions, '取消', function () { finishPdfPassword(null); });
  dialogButton(actions, '确定', function () { finishPdfPassword(input.value); }, true);
  input.addEventListener('keydown', function (event) {
    if (event.key === 'Enter' && !event.isComposing) { event.preventDefault(); finishPdfPassword(input.value); }
  });
  box.appendChild(title);
  box.appendChild(input);
  box.appendChild(actions);
  box.hidden = false;
  return new Promise(function (resolve) {
    pdfPasswordRequest = { resolve: resolve };
    syncLyricsImportCancel();
    input.focus();
  });
}

function finishPdfPassword(value) {
  var request = pdfPasswordRequest;
  if (!request) return;
  pdfPasswordRequest = null;
  var box = $('pdfPasswordBox');
  if (box.contains(document.activeElement)) document.activeElement.blur();
  box.hidden = true;
  box.textContent = '';
  syncLyricsImportCancel();
  request.resolve(value === null || value === undefined ? null : String(value));
}

// Resolves with "replace", "rename" or "skip", or null when the import is cancelled.
function askImportChoice(reply, position, total) {
  var box = importDialog('lyricsImportChoice');
  box.textContent = '';
  var title = document.createElement('div');
  title.className = 'import-dialog-title';
  title.textContent = translateLyricsString('发现同名项目');
  var names = (Array.isArray(reply.duplicateNames) ? reply.duplicateNames : []).map(String);
  var locked = Number(reply.protectedCount) || 0;
  var detail = document.createElement('div');
  detail.className = 'import-dialog-detail';
  detail.textContent = translateLyricsString('“' + String(reply.targetName || '') + '”中发现同名项目（' + position + '/' + total +
    '）：《' + names.join('》《') + '》。' + (locked ? '其中 ' + locked + ' 个已锁定，不能替换。' : ''));
  var actions = document.createElement('div');
  actions.className = 'import-dialog-actions';
  box.appendChild(title);
  box.appendChild(detail);
  box.appendChild(actions);
  box.hidden = false;
  return new Promise(function (resolve) {
    function choose(policy) {
      importChoiceRequest = null;
      syncLyricsImportCancel();
      if (box.contains(document.activeElement)) document.activeElement.blur();
      box.hidden = true;
      box.textContent = '';
      resolve(policy);
    }
    importChoiceRequest = choose;
    syncLyricsImportCancel();
    dialogButton(actions, '替换', function () { choose('replace'); }, true);
    dialogButton(actions, '重命名', function () { choose('rename'); });
    dialogButton(actions, '跳过', function () { choose('skip'); });
    dialogButton(actions, '取消', function () { choose(null); });
    actions.firstChild.focus();
  });
}

// Sends one request again for as long as the reply asks for a same-name choice or a PDF
// password; `send(policy, password)` makes the request. Null: the operator cancelled.
function withImportAnswers(send, fileName, position, total, state) {
  function attempt(password) {
    return send(state.policy, password).then(function (reply) {
      if (!reply.requiresChoice) return reply;
      return askImportChoice(reply, position, total).then(function (policy) {
        if (!policy) return null;
        state.policy = policy;
        return attempt(password);
      });
    }, function (error) {
      if (!error.passwordRequired || presentationImportCancelRequested) throw error;
      return askPdfPassword(fileName, error.message).then(function (value) {
        return value === null ? null : attempt(value);
      });
    });
  }
  return attempt(null);
}

function presentationRequest(path, file, headers) {
  var control = {};
  presentationImportController = control;
  return sendWithUploadProgress(path, file, Object.assign({ 'Content-Type': 'application/octet-stream' }, headers), null, null, control)
    .finally(function () { presentationImportController = null; });
}

function importHeaders(policy, password) {
  var headers = {};
  if (policy) headers['X-Corvale-Conflict-Policy'] = policy;
  if (password !== null && password !== undefined) headers['X-Corvale-PDF-Password'] = pdfPasswordHeader(password);
  return headers;
}

function failureSummary(failures, label) {
  if (!failures.length) return '';
  var text = failures.length === 1 ? '文件“' + failures[0].name + '”导入失败\n原因：' + failures[0].error :
    failures.length + ' 个 ' + label + ' 导入失败\n失败示例：“' + failures[0].name + '”：' + failures[0].error;
  return translateLyricsString(text);
}

// One toast: what was imported, then what failed.
function showImportOutcome(summary, failed) {
  var text = [summary, failed].filter(Boolean).join('\n');
  if (text) toast(text, !!failed);
}

function joinSummary(parts) {
  return parts.filter(Boolean).map(function (part) { return translateLyricsString(part); }).join('\n');
}

function beginPresentationImport(message) {
  presentationImportBusy = true;
  presentationImportCancelRequested = false;
  beginLyricsImportLock(message);
  syncLyricsImportCancel();
}
function endPresentationImport() {
  presentationImportBusy = false;
  presentationImportCancelRequested = false;
  finishLyricsImportLock();
  syncLyricsImportCancel();
}

// Runs `step(file, index)` on each file in turn until one stops the import; every refusal
// of a file is kept for the summary and the next file goes on.
function eachImportFile(files, step, outcome) {
  return files.reduce(function (chain, file, index) {
    return chain.then(function () {
      if (outcome.stopped) return null;
      if (presentationImportCancelRequested) { outcome.stopped = true; return null; }
      return step(file, index).then(function (done) {
        if (done === null) outcome.stopped = true;
      }, function (error) {
        if (presentationImportCancelRequested || error.name === 'AbortError') outcome.stopped = true;
        else outcome.failures.push({ name: file.name, error: errorText(error) });
      });
    });
  }, Promise.resolve());
}

// ---- gallery import ------------------------------------------------------------------------

function importPresentationGalleries(files) {
  if (presentationImportBusy) return Promise.resolve();
  var label = PRESENTATION_LABELS[galleryImportKind(files[0].name)];
  var outcome = { stopped: false, failures: [], imported: [], skipped: 0 };
  var state = { policy: '' };
  beginPresentationImport('正在导入 ' + label + '（1/' + files.length + '），按 Esc 停止…');
  return eachImportFile(files, function (file, index) {
    var kind = galleryImportKind(file.name);
    setLyricsImportStatus('正在导入 ' + PRESENTATION_LABELS[kind] + '（' + (index + 1) + '/' + files.length + '），按 Esc 停止…');
    var path = '/api/lyrics/' + kind + '?name=' + encodeURIComponent(fileStem(file.name));
    return withImportAnswers(function (policy, password) {
      return presentationRequest(path, file, importHeaders(policy, kind === 'pdf' ? password : null));
    }, file.name, index + 1, files.length, state).then(function (reply) {
      if (!reply) return null;
      if (reply.skipped) outcome.skipped += 1;
      else outcome.imported.push(reply);
      return true;
    });
  }, outcome).then(function () {
    endPresentationImport();
    var parts = [];
    var first = outcome.imported[0];
    if (outcome.stopped) parts.push('已停止，已导入 ' + outcome.imported.length + ' 个 ' + label);
    else if (outcome.imported.length === 1 && !outcome.failures.length && !outcome.skipped)
      parts.push(joinSummary(['已导入 ' + label + '（' + (Number(first.pageCount) || 0) + ' 页）']) +
        (first.replacedCount ? translateLyricsString('，已替换同名图集') : first.renamedCount ? translateLyricsString('，已重命名同名图集') : ''));
    else if (outcome.imported.length) parts.push('已导入 ' + outcome.imported.length + ' 个 ' + label);
    if (outcome.skipped) parts.push('跳过 ' + outcome.skipped + ' 个重复 ' + label);
    showImportOutcome(joinSummary(parts), failureSummary(outcome.failures, label));
    return refreshView().catch(function () {});
  });
}

function importGalleryFiles(fileList) {
  var files = Array.prototype.slice.call(fileList || []);
  var images = files.filter(function (file) { return galleryImportKind(file.name) === 'image'; });
  var documents = files.filter(function (file) { var kind = galleryImportKind(file.name); return kind && kind !== 'image'; });
  var unsupported = files.length - images.length - documents.length;
  if (unsupported) toast('已跳过 ' + unsupported + ' 个不支持的文件', !images.length && !documents.length);
  if (images.length && documents.length) { toast('图片和演示文稿请分开导入', true); return Promise.resolve(); }
  if (images.length) {
    if (!validLyricsImportSourceTotal(images, '图片')) return Promise.resolve();
    return window.CorvaleLyricsGallery.openMediaEditor(null, images, fileStem(images[0].name), 0);
  }
  if (!documents.length || !validLyricsImportSourceTotal(documents)) return Promise.resolve();
  return importPresentationGalleries(documents);
}

// ---- text import ----------------------------------------------------------------------------

function playlistImportSummary(result) {
  var reply = result || {};
  var parts = [];
  var added = Number(reply.addedCount) || 0;
  parts.push('已导入 ' + added + ' 首');
  if (Number(reply.replacedCount)) parts.push('替换 ' + Number(reply.replacedCount) + ' 首');
  if (Number(reply.renamedCount)) parts.push('重命名 ' + Number(reply.renamedCount) + ' 首');
  if (Number(reply.skippedCount)) parts.push('跳过 ' + Number(reply.skippedCount) + ' 首');
  if (Number(reply.protectedCount)) parts.push('保留 ' + Number(reply.protectedCount) + ' 首锁定歌曲');
  return parts.map(function (part) { return translateLyricsString(part); }).join('，');
}

function textFileLines(text) {
  return String(text).replace(/^\uFEFF/, '').split(/\r\n|\r|\n/);
}

function extractTextFile(file, index, total, state) {
  var kind = textImportKind(file.name);
  if (kind === 'txt') return file.text().then(function (text) { return { name: fileStem(file.name), lines: textFileLines(text) }; });
  setLyricsImportStatus('正在提取 ' + PRESENTATION_LABELS[kind] + ' 文字（' + (index + 1) + '/' + total + '），按 Esc 停止…');
  return withImportAnswers(function (policy, password) {
    return presentationRequest('/api/lyrics/text/' + kind, file, importHeaders('', kind === 'pdf' ? password : null));
  }, file.name, index + 1, total, state).then(function (reply) {
    if (!reply) return null;
    if (reply.skipped) return { skipped: true };
    return { name: fileStem(file.name), lines: Array.isArray(reply.lines) ? reply.lines.map(String) : [] };
  });
}

function loadImportedSongs(items) {
  var state = { policy: '' };
  return withImportAnswers(function (policy) {
    var body = { songs: items, append: true, resolveConflicts: true, preserveProjection: true };
    if (policy) body.conflictPolicy = policy;
    return post('/api/lyrics/load', body);
  }, '', 1, 1, state);
}

function importTextFiles(fileList) {
  var files = Array.prototype.slice.call(fileList || []);
  var supported = files.filter(function (file) { return !!textImportKind(file.name); });
  var unsupported = files.length - supported.length;
  if (unsupported) toast('已跳过 ' + unsupported + ' 个不支持的文件', !supported.length);
  if (!supported.length) return Promise.resolve();
  if (supported.length > MAX_DOCUMENT_IMPORT_FILES) { toast('一次最多导入 ' + MAX_DOCUMENT_IMPORT_FILES + ' 个文档', true); return Promise.resolve(); }
  var texts = supported.filter(function (file) { return textImportKind(file.name) === 'txt'; });
  var textBytes = texts.reduce(function (sum, file) { return sum + (Number(file.size) || 0); }, 0);
  if (texts.length && (textBytes <= 0 || textBytes > MAX_TEXT_IMPORT_BYTES)) {
    toast('TXT 文件为空或总大小超过 ' + MAX_TEXT_IMPORT_MB + ' MB', true);
    return Promise.resolve();
  }
  var documents = supported.filter(function (file) { return textImportKind(file.name) !== 'txt'; });
  if (documents.length && !validLyricsImportSourceTotal(documents)) return Promise.resolve();
  if (presentationImportBusy) return Promise.resolve();
  var items = [];
  var noText = 0;
  var outcome = { stopped: false, failures: [] };
  var state = { policy: '' };
  beginPresentationImport('正在导入歌单，请稍候…');
  return eachImportFile(supported, function (file, index) {
    return extractTextFile(file, index, supported.length, state).then(function (item) {
      if (!item) return null;
      if (item.skipped) noText += 1;
      else items.push(item);
      return true;
    });
  }, outcome).then(function () {
    if (outcome.stopped) return { stopped: true };
    if (!items.length) return null;
    setLyricsImportStatus('正在导入歌单，请稍候…');
    return loadImportedSongs(items);
  }).then(function (reply) {
    endPresentationImport();
    var parts = [];
    if (reply && reply.stopped) parts.push('已停止，已提取 ' + items.length + ' 个文件');
    else if (reply) parts.push(playlistImportSummary(reply));
    if (noText) parts.push('跳过 ' + noText + ' 个无文字文件');
    showImportOutcome(joinSummary(parts), failureSummary(outcome.failures, PRESENTATION_LABELS[textImportKind(supported[0].name)] || 'TXT'));
    return refreshView().catch(function () {});
  }, function (error) {
    endPresentationImport();
    toast(errorText(error), true);
    return refreshView().catch(function () {});
  });
}

function openLyricsTextImport() {
  if (lyricsEditingLocked() || playlistBusy || presentationImportBusy) return;
  lyricsTextImportInput().click();
}
function openLyricsGalleryImport() {
  if (lyricsEditingLocked() || playlistBusy || mediaImageImportBusy) return;
  lyricsGalleryImportInput().click();
}

// ---- playlist import -----------------------------------------------------------------------

function openLyricsPlaylistImport() {
  if (performanceLocked || playlistBusy || presentationImportBusy) return;
  $('lyricsPlaylistImportInput').click();
}

// A playlist package goes to the server whole; a same-name conflict is asked and sent again.
function importPlaylistPackage(files) {
  if (presentationImportBusy) return Promise.resolve();
  var file = files[0];
  beginPresentationImport('正在导入歌单，请稍候…');
  return withImportAnswers(function (policy) {
    return presentationRequest('/api/lyrics/playlist/import', file, importHeaders(policy, null));
  }, file.name, 1, 1, { policy: '' }).then(function (reply) {
    endPresentationImport();
    if (reply) toast(playlistImportSummary(Object.assign({}, reply, { addedCount: reply.importedCount })));
    return refreshView().catch(function () {});
  }, function (error) {
    endPresentationImport();
    if (error.name !== 'AbortError') toast(errorText(error), true);
  });
}

// ---- unused pictures -----------------------------------------------------------------------

function resetMediaCleanupConfirm() {
  clearTimeout(mediaCleanupTimer);
  mediaCleanupTimer = null;
  mediaCleanupArmed = false;
  mediaCleanupRequestId += 1;
}

function cleanupResultText(reply) {
  var removed = Number(reply.removedCount) || 0, failed = Number(reply.failedCount) || 0;
  var size = formatByteSize(reply.removedBytes);
  return failed ? '已清理 ' + removed + ' 张图片（' + size + '），' + failed + ' 张删除失败' : '已清理 ' + removed + ' 张图片，释放 ' + size;
}

// The first click counts the unused pictures and turns the entry into the confirmation; the
// second, while the menu stays open, removes them. Closing the menu ends the confirmation.
function runMediaCleanupEntry(entry) {
  if (mediaCleanupBusy) return;
  var request = mediaCleanupRequestId;
  var confirm = mediaCleanupArmed;
  mediaCleanupBusy = true;
  setLyricsContextDisabled(entry, true);
  post('/api/lyrics/media-cleanup', confirm ? { confirm: true } : {}).then(function (reply) {
    mediaCleanupBusy = false;
    if (confirm) {
      resetMediaCleanupConfirm();
      hideLyricsContextMenu();
      toast(cleanupResultText(reply), Number(reply.failedCount) > 0);
      return;
    }
    if (request !== mediaCleanupRequestId || !entry.isConnected) return;
    var count = Number(reply.unusedCount) || 0;
    var text = entry.querySelector('.ctx-text');
    if (!count) {
      text.textContent = translateLyricsString('没有未用图片');
      return;
    }
    mediaCleanupArmed = true;
    setLyricsContextDisabled(entry, false);
    entry.classList.add('danger');
    text.textContent = translateLyricsString('确认清理未用图片') + '：' + count + ' · ' + formatByteSize(reply.unusedBytes);
    mediaCleanupTimer = setTimeout(function () {
      resetMediaCleanupConfirm();
      if (entry.isConnected) {
        entry.classList.remove('danger');
        text.textContent = translateLyricsString('清理所有未用图片…');
      }
    }, MEDIA_CLEANUP_ARM_MS);
  }, function (error) {
    mediaCleanupBusy = false;
    resetMediaCleanupConfirm();
    hideLyricsContextMenu();
    toast(errorText(error), true);
  });
}

// The import entries and the cleanup entry of the page-wide menu, built by the menu's own entry maker.
function appendLyricsImportEntries(menu, makeEntry) {
  var locked = lyricsEditingLocked();
  makeEntry(menu, '⇪', '导入文本', openLyricsTextImport, { key: 'Shift+W', disabled: locked || playlistBusy || presentationImportBusy });
  makeEntry(menu, '▧', '导入图集', openLyricsGalleryImport, { key: 'Shift+Q', disabled: locked || playlistBusy || mediaImageImportBusy });
}
function appendMediaCleanupEntry(menu, makeEntry) {
  var entry = makeEntry(menu, '⌫', '清理所有未用图片…', function () { runMediaCleanupEntry(entry); },
    { id: 'lyricsMediaCleanupEntry', disabled: mediaCleanupBusy, keepOpen: true });
}

function bindLyricsImports() {
  [['lyricsTextImportInput', importTextFiles], ['lyricsGalleryImportInput', importGalleryFiles],
    ['lyricsPlaylistImportInput', importPlaylistPackage]].forEach(function (pair) {
    var input = document.createElement('input');
    input.type = 'file';
    input.id = pair[0];
    input.multiple = pair[0] !== 'lyricsPlaylistImportInput';
    if (!input.multiple) input.accept = '.zip';
    input.hidden = true;
    input.addEventListener('change', function () {
      var chosen = Array.prototype.slice.call(input.files || []);
      input.value = '';
      if (chosen.length) pair[1](chosen).catch(function (error) { toast(errorText(error), true); });
    });
    document.body.appendChild(input);
  });
  syncLyricsImportAccept();
}

window.CorvaleLyricsImports = {
  bind: bindLyricsImports,
  // The key table's entry: Shift+W opens the text import, Shift+Q the gallery import and
  // Shift+I the playlist import.
  open: function (kind) {
    if (kind === 'text') openLyricsTextImport();
    else if (kind === 'gallery') openLyricsGalleryImport();
    else if (kind === 'playlist') openLyricsPlaylistImport();
  },
  syncAccept: syncLyricsImportAccept,
  validSourceTotal: validLyricsImportSourceTotal,
  openTextImport: openLyricsTextImport,
  openGalleryImport: openLyricsGalleryImport,
  importTextFiles: importTextFiles,
  importGalleryFiles: importGalleryFiles,
  cancel: cancelRunningLyricsImport,
  requestPresentationImportCancel: requestPresentationImportCancel,
  finishPdfPassword: finishPdfPassword,
  playlistImportSummary: playlistImportSummary,
  formatByteSize: formatByteSize,
  appendImportEntries: appendLyricsImportEntries,
  appendCleanupEntry: appendMediaCleanupEntry,
  resetMediaCleanupConfirm: resetMediaCleanupConfirm,
  postWithUploadProgress: postWithUploadProgress,
  withImportAnswers: withImportAnswers,
  syncCancel: syncLyricsImportCancel
};

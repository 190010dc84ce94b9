// Galleries in the lyrics console: the gallery editor (new galleries from chosen pictures and
// edits of stored ones), the gallery card menu and actions, and dragging a card to a new place.
var mediaEditorState = null;
var mediaEditorItemSerial = 0;
var mediaImageDrag = null;
var ignoreMediaImageClickUntil = 0;
var mediaEditorDiscardArmed = false, mediaEditorDiscardTimer = null;
var galleryCardDrag = null;
var GALLERY_DRAG_START_PX = 6;
var MEDIA_EDITOR_DISCARD_MS = 3000;
// Keys the server adds to a stored picture for the page; a save sends the stored record only.
var MEDIA_VIEW_KEYS = ['url', 'fileSize', 'available'];
// Most characters of a picture's title and body, as the server keeps them.
var MEDIA_TITLE_MAX = 160, MEDIA_BODY_MAX = 2000;

function mediaImageUrl(media) {
  if (!media || media.available === false || !media.mediaId) return '';
  return window.corvalePath('/api/lyrics/media-image?id=' + encodeURIComponent(String(media.mediaId)) +
    '&v=' + encodeURIComponent(String(Number(media.revision) || 0)));
}

function setMediaImageSource(image, wrapper, address, alternative) {
  image.alt = String(alternative || '');
  function missing() {
    wrapper.classList.add('missing');
    if (wrapper.querySelector('.media-missing')) return;
    var note = document.createElement('span');
    note.className = 'media-missing';
    note.textContent = translateLyricsString('图片不存在或加载失败');
    wrapper.appendChild(note);
  }
  image.onerror = missing;
  if (address) image.src = address;
  else missing();
}

function mediaContextMenu() {
  var menu = $('lyricsMediaContextMenu');
  if (menu) return menu;
  menu = document.createElement('div');
  menu.id = 'lyricsMediaContextMenu';
  menu.setAttribute('role', 'menu');
  menu.hidden = true;
  document.body.appendChild(menu);
  return menu;
}

function hideMediaContextMenu() {
  var menu = $('lyricsMediaContextMenu');
  if (!menu || menu.hidden) return;
  if (menu.contains(document.activeElement)) document.activeElement.blur();
  menu.hidden = true;
  menu.textContent = '';
}

function showMediaContextMenu(event, actions) {
  if (event.preventDefault) event.preventDefault();
  if (typeof hideLyricsContextMenu === 'function') hideLyricsContextMenu();
  var menu = mediaContextMenu();
  menu.textContent = '';
  (actions || []).forEach(function (action) {
    var entry = document.createElement('button');
    entry.type = 'button';
    entry.className = 'ctx-item' + (action.disabled ? ' disabled' : '');
    entry.disabled = !!action.disabled;
    var icon = document.createElement('span');
    icon.className = 'ctx-icon';
    icon.textContent = action.icon || '';
    var text = document.createElement('span');
    text.className = 'ctx-text';
    text.textContent = translateLyricsString(action.label);
    entry.appendChild(icon);
    entry.appendChild(text);
    entry.addEventListener('click', function (clicked) {
      clicked.stopPropagation();
      if (entry.disabled) return;
      hideMediaContextMenu();
      action.run();
    });
    menu.appendChild(entry);
  });
  placeLyricsContextMenu(menu, event.clientX, event.clientY);
}

// ---- gallery cards -----------------------------------------------------------------------

function shownGalleryItem() {
  if (!current || !isGalleryShown()) return null;
  for (var i = 0; i < songs.length; i += 1)
    if (String(songs[i].id) === String(current.songId) && songs[i].type === 'image') return songs[i];
  return null;
}
function galleryImageCount(gallery) {
  var images = gallery && gallery.media && gallery.media.images;
  return Array.isArray(images) ? images.length : 0;
}
function galleryWriteLocked(gallery) { return !gallery || lyricsEditingLocked() || !!gallery.locked; }

function runGalleryCardAction(gallery, action, index, targetIndex) {
  if (!gallery || galleryCardActionBusy || galleryWriteLocked(gallery)) return Promise.resolve(false);
  galleryCardActionBusy = true;
  var body = { songId: String(gallery.id), action: action, imageIndex: index };
  if (action === 'move') body.targetIndex = targetIndex;
  return post('/api/lyrics/gallery/action', body).then(function () {
    galleryCardActionBusy = false;
    return refreshView().then(function () { return true; });
  }, function (error) {
    galleryCardActionBusy = false;
    toast(errorText(error), true);
    return refreshView().catch(function () {}).then(function () { return false; });
  });
}

function showMediaThumbnailContext(event, index, options) {
  var settings = options || {};
  var gallery = settings.gallery;
  var count = galleryImageCount(gallery);
  var locked = galleryWriteLocked(gallery) || galleryCardActionBusy;
  var run = function (action) { return function () { runGalleryCardAction(gallery, action, index); }; };
  showMediaContextMenu(event, [
    { icon: '✎', label: '编辑图集', disabled: !gallery || lyricsEditingLocked() || !!gallery.locked, run: function () { openMediaEditor(gallery, null, '', index); } },
    { icon: '✕', label: '删除图片', disabled: locked || count <= 1, run: run('remove') },
    { icon: '⤒', label: '移到最前', disabled: locked || index <= 0, run: run('first') },
    { icon: '↑', label: '上移', disabled: locked || index <= 0, run: run('previous') },
    { icon: '↓', label: '下移', disabled: locked || index >= count - 1, run: run('next') },
    { icon: '⤓', label: '移到最后', disabled: locked || index >= count - 1, run: run('last') }
  ]);
}

// True when the right click was on a gallery card and its menu opened.
function handleGalleryCardContext(event) {
  var card = event.target.closest && event.target.closest('#pages .gallery-card');
  if (!card) return false;
  event.preventDefault();
  var gallery = shownGalleryItem();
  if (!gallery) return false;
  if (typeof resetMediaCleanupConfirm === 'function') resetMediaCleanupConfirm();
  showMediaThumbnailContext(event, Number(card.getAttribute('data-page-index')), { gallery: gallery });
  return true;
}

function galleryCardAt(x, y) {
  var element = document.elementFromPoint(x, y);
  return element && element.closest ? element.closest('#pages .gallery-card') : null;
}

function beginGalleryCardDrag(event, gallery, index, card) {
  if (galleryWriteLocked(gallery) || galleryCardActionBusy) return;
  galleryCardDrag = { gallery: gallery, index: index, card: card, x: event.clientX, y: event.clientY, active: false, target: null };
}

function updateGalleryCardDrag(event) {
  var drag = galleryCardDrag;
  if (!drag) return;
  if (!drag.active) {
    if (Math.abs(event.clientX - drag.x) + Math.abs(event.clientY - drag.y) < GALLERY_DRAG_START_PX) return;
    drag.active = true;
    drag.card.classList.add('dragging');
  }
  event.preventDefault();
  var target = galleryCardAt(event.clientX, event.clientY);
  if (drag.target && drag.target !== target) drag.target.classList.remove('drop-target');
  drag.target = target && target !== drag.card ? target : null;
  if (drag.target) drag.target.classList.add('drop-target');
}

function endGalleryCardDrag(event, cancelled) {
  var drag = galleryCardDrag;
  if (!drag) return Promise.resolve(false);
  galleryCardDrag = null;
  drag.card.classList.remove('dragging');
  if (drag.target) drag.target.classList.remove('drop-target');
  if (!drag.active) return Promise.resolve(false);
  ignoreGalleryCardClickUntil = Date.now() + 400;
  if (cancelled || !drag.target) return Promise.resolve(false);
  var destination = Number(drag.target.getAttribute('data-page-index'));
  if (!isFinite(destination) || destination === drag.index) return Promise.resolve(false);
  return runGalleryCardAction(drag.gallery, 'move', drag.index, destination);
}

function bindGalleryCards() {
  $('pages').addEventListener('pointerdown', function (event) {
    if (event.button !== 0) return;
    var handle = event.target.closest('.gallery-card-handle');
    if (!handle) return;
    var card = handle.closest('.gallery-card');
    beginGalleryCardDrag(event, shownGalleryItem(), Number(card.getAttribute('data-page-index')), card);
  });
  document.addEventListener('pointermove', updateGalleryCardDrag);
  document.addEventListener('pointerup', function (event) { endGalleryCardDrag(event, false); });
  document.addEventListener('pointercancel', function (event) { endGalleryCardDrag(event, true); });
  document.addEventListener('click', function (event) {
    var menu = $('lyricsMediaContextMenu');
    if (menu && !menu.contains(event.target)) hideMediaContextMenu();
  });
  window.addEventListener('blur', hideMediaContextMenu);
  window.addEventListener('resize', hideMediaContextMenu);
}

// ---- the gallery editor --------------------------------------------------------------------

function mediaEditorElement() {
  var editor = $('mediaEditor');
  if (editor) return editor;
  editor = document.createElement('div');
  editor.id = 'mediaEditor';
  editor.setAttribute('role', 'dialog');
  editor.hidden = true;
  editor.innerHTML = '<div class="media-editor-box">' +
    '<div class="media-editor-head"><span id="mediaEditorTitle"></span>' +
    '<input id="mediaEditorName" type="text" maxlength="80" autocomplete="off"></div>' +
    '<div id="mediaEditorImages" data-i18n-skip></div>' +
    '<div class="media-editor-settings"><select id="mediaImageTemplate"></select>' +
    '<input id="mediaImageTitle" type="text" autocomplete="off"><textarea id="mediaImageBody" rows="3"></textarea></div>' +
    '<div class="media-editor-foot"><button type="button" id="mediaEditorAdd"></button>' +
    '<span id="mediaEditorCount" data-i18n-skip></span>' +
    '<button type="button" id="mediaEditorClose"></button><button type="button" id="mediaEditorSave" class="primary"></button></div>' +
    '<input type="file" id="mediaEditorFiles" multiple hidden accept=".jpg,.jpeg,.png,.webp,image/jpeg,image/png,image/webp"></div>';
  document.body.appendChild(editor);
  $('mediaEditorName').placeholder = translateLyricsString('图集名称');
  $('mediaEditorAdd').textContent = translateLyricsString('添加图片');
  $('mediaEditorClose').textContent = translateLyricsString('取消');
  $('mediaEditorSave').textContent = translateLyricsString('保存');
  bindMediaImageSettings();
  $('mediaEditorAdd').addEventListener('click', function () { $('mediaEditorFiles').click(); });
  $('mediaEditorClose').addEventListener('click', function () { closeMediaEditor(); });
  $('mediaEditorSave').addEventListener('click', function () { saveGallery(); });
  $('mediaEditorName').addEventListener('input', function () { if (mediaEditorState) mediaEditorState.changed = true; });
  $('mediaEditorFiles').addEventListener('change', function () {
    var files = Array.prototype.slice.call($('mediaEditorFiles').files || []);
    $('mediaEditorFiles').value = '';
    if (files.length && window.CorvaleLyricsImports.validSourceTotal(files, '图片')) addMediaEditorFiles(files);
  });
  bindMediaEditorImageDrag($('mediaEditorImages'));
  return editor;
}

// The layout of one picture that the editor changes: its template, title and body. A stored
// picture keeps its other settings as they are.
function mediaImageSettings(record) {
  var source = record || {};
  var known = Object.prototype.hasOwnProperty.call(GALLERY_TEMPLATE_LABELS, source.template);
  return { template: known ? source.template : 'full', title: String(source.title || ''), body: String(source.body || '') };
}

function newMediaEditorEntry(record, data, label) {
  mediaEditorItemSerial += 1;
  return { key: 'image-' + mediaEditorItemSerial, record: record, data: data, label: label, settings: mediaImageSettings(record) };
}

function selectedMediaEditorEntry() {
  return mediaEditorState ? mediaEditorState.entries[mediaEditorState.selected] || null : null;
}

function bindMediaImageSettings() {
  var template = $('mediaImageTemplate');
  Object.keys(GALLERY_TEMPLATE_LABELS).forEach(function (key) {
    var option = document.createElement('option');
    option.value = key;
    option.textContent = translateLyricsString(GALLERY_TEMPLATE_LABELS[key]);
    template.appendChild(option);
  });
  $('mediaImageTitle').maxLength = MEDIA_TITLE_MAX;
  $('mediaImageTitle').placeholder = translateLyricsString('标题');
  $('mediaImageBody').maxLength = MEDIA_BODY_MAX;
  $('mediaImageBody').placeholder = translateLyricsString('正文');
  [['mediaImageTemplate', 'template', 'change'], ['mediaImageTitle', 'title', 'input'], ['mediaImageBody', 'body', 'input']].forEach(function (field) {
    $(field[0]).addEventListener(field[2], function () {
      var entry = selectedMediaEditorEntry();
      if (!entry) return;
      entry.settings[field[1]] = $(field[0]).value;
      mediaEditorState.changed = true;
    });
  });
}

// The settings fields always show the selected picture.
function showMediaImageSettings() {
  var entry = selectedMediaEditorEntry();
  var settings = entry ? entry.settings : mediaImageSettings(null);
  ['mediaImageTemplate', 'mediaImageTitle', 'mediaImageBody'].forEach(function (id) { $(id).disabled = !entry; });
  $('mediaImageTemplate').value = settings.template;
  $('mediaImageTitle').value = settings.title;
  $('mediaImageBody').value = settings.body;
}

function mediaEditorButton(host, className, icon, title, run) {
  var button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = icon;
  button.title = translateLyricsString(title);
  button.addEventListener('click', run);
  host.appendChild(button);
}

function moveMediaEditorEntry(from, to) {
  var entries = mediaEditorState.entries;
  if (to < 0 || to >= entries.length || from === to) return;
  var moved = entries.splice(from, 1)[0];
  entries.splice(to, 0, moved);
  mediaEditorState.selected = to;
  mediaEditorState.changed = true;
  renderMediaEditor();
}

function renderMediaEditor() {
  var state = mediaEditorState;
  var list = $('mediaEditorImages');
  list.textContent = '';
  state.entries.forEach(function (entry, index) {
    var row = document.createElement('div');
    row.className = 'media-editor-image' + (index === state.selected ? ' selected' : '');
    row.draggable = true;
    row.setAttribute('data-key', entry.key);
    var number = document.createElement('span');
    number.className = 'media-editor-number';
    number.textContent = String(index + 1);
    var thumb = document.createElement('span');
    thumb.className = 'media-editor-thumb';
    var image = document.createElement('img');
    thumb.appendChild(image);
    setMediaImageSource(image, thumb, entry.data || mediaImageUrl(entry.record), entry.label);
    var label = document.createElement('input');
    label.type = 'text';
    label.className = 'media-editor-label';
    label.maxLength = 80;
    label.value = entry.label;
    label.placeholder = translateLyricsString('图片说明');
    label.addEventListener('input', function () { entry.label = label.value; state.changed = true; });
    label.addEventListener('focus', function () { state.selected = index; markMediaEditorSelection(); });
    row.appendChild(number);
    row.appendChild(thumb);
    row.appendChild(label);
    mediaEditorButton(row, 'media-editor-up', '↑', '上移', function () { moveMediaEditorEntry(index, index - 1); });
    mediaEditorButton(row, 'media-editor-down', '↓', '下移', function () { moveMediaEditorEntry(index, index + 1); });
    mediaEditorButton(row, 'media-editor-remove', '✕', '删除图片', function () {
      state.entries.splice(index, 1);
      state.selected = Math.min(state.selected, state.entries.length - 1);
      state.changed = true;
      renderMediaEditor();
    });
    row.addEventListener('click', function (event) {
      if (Date.now() < ignoreMediaImageClickUntil || event.target.closest('button,input')) return;
      state.selected = index;
      markMediaEditorSelection();
    });
    list.appendChild(row);
  });
  $('mediaEditorCount').textContent = translateLyricsString('图片 ' + (state.selected + 1) + ' / ' + state.entries.length);
  markMediaEditorSelection();
}

function markMediaEditorSelection() {
  var state = mediaEditorState;
  Array.prototype.forEach.call($('mediaEditorImages').children, function (row, index) {
    row.classList.toggle('selected', index === state.selected);
  });
  $('mediaEditorCount').textContent = translateLyricsString('图片 ' + (state.selected + 1) + ' / ' + state.entries.length);
  showMediaImageSettings();
  var row = $('mediaEditorImages').children[state.selected];
  if (row) row.scrollIntoView({ block: 'nearest' });
}

function bindMediaEditorImageDrag(list) {
  list.addEventListener('dragstart', function (event) {
    var row = event.target.closest('.media-editor-image');
    if (!row) return;
    mediaImageDrag = { key: row.getAttribute('data-key') };
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData('text/plain', mediaImageDrag.key);
  });
  list.addEventListener('dragover', function (event) {
    if (mediaImageDrag) event.preventDefault();
  });
  list.addEventListener('drop', function (event) {
    var row = event.target.closest('.media-editor-image');
    if (!mediaImageDrag || !row) return;
    event.preventDefault();
    var keys = mediaEditorState.entries.map(function (entry) { return entry.key; });
    moveMediaEditorEntry(keys.indexOf(mediaImageDrag.key), keys.indexOf(row.getAttribute('data-key')));
    ignoreMediaImageClickUntil = Date.now() + 300;
  });
  list.addEventListener('dragend', function () { mediaImageDrag = null; });
}

function readImageData(file) {
  return new Promise(function (resolve, reject) {
    var reader = new FileReader();
    reader.onload = function () { resolve(String(reader.result)); };
    reader.onerror = function () { reject(new Error('读取图片失败：' + file.name)); };
    reader.readAsDataURL(file);
  });
}

// Reads the chosen pictures one by one under the import overlay; a stop keeps those read.
function addMediaEditorFiles(files) {
  var state = mediaEditorState;
  var tooLarge = files.filter(function (file) { return Number(file.size) > MAX_MEDIA_IMAGE_MB * 1048576; });
  if (tooLarge.length) { toast('图片不能超过 ' + MAX_MEDIA_IMAGE_MB + ' MB：' + tooLarge[0].name, true); return Promise.resolve(); }
  if (state.entries.length + files.length > MAX_MEDIA_IMAGES) {
    toast('每组最多只能包含 ' + MAX_MEDIA_IMAGES + ' 张图片', true);
    return Promise.resolve();
  }
  mediaImageImportBusy = true;
  mediaImageImportCancelRequested = false;
  beginLyricsImportLock('正在读取图片（1/' + files.length + '），按 Esc 停止…');
  window.CorvaleLyricsImports.syncCancel();
  var read = 0;
  var chain = files.reduce(function (previous, file, index) {
    return previous.then(function () {
      if (mediaImageImportCancelRequested) return null;
      setLyricsImportStatus('正在读取图片（' + (index + 1) + '/' + files.length + '），按 Esc 停止…');
      return readImageData(file).then(function (data) {
        state.entries.push(newMediaEditorEntry(null, data, fileStem(file.name)));
        read += 1;
      });
    });
  }, Promise.resolve());
  return chain.then(function () { return null; }, function (error) { return error; }).then(function (error) {
    var stopped = mediaImageImportCancelRequested;
    mediaImageImportBusy = false;
    mediaImageImportCancelRequested = false;
    finishLyricsImportLock();
    window.CorvaleLyricsImports.syncCancel();
    if (read) state.changed = true;
    if (mediaEditorState === state) renderMediaEditor();
    if (error) toast(errorText(error), true);
    else if (stopped) toast('已停止，保留已读取的 ' + read + ' 张图片');
  });
}

function openMediaEditor(gallery, files, name, index) {
  if (mediaEditorState) return Promise.resolve(false);
  var images = gallery && gallery.media && Array.isArray(gallery.media.images) ? gallery.media.images : [];
  mediaEditorState = {
    gallery: gallery || null,
    entries: images.map(function (record) { return newMediaEditorEntry(record, '', String(record.label || '')); }),
    selected: Math.max(0, Math.min(Number(index) || 0, Math.max(images.length - 1, 0))),
    changed: false, saving: false
  };
  var editor = mediaEditorElement();
  $('mediaEditorTitle').textContent = translateLyricsString(gallery ? '编辑图集' : '新建图集');
  $('mediaEditorName').value = gallery ? String(gallery.name || '') : String(name || '');
  editor.hidden = false;
  renderMediaEditor();
  $('mediaEditorName').focus();
  var chosen = Array.prototype.slice.call(files || []);
  return (chosen.length ? addMediaEditorFiles(chosen) : Promise.resolve()).then(function () { return true; });
}

function closeMediaEditor(force) {
  var state = mediaEditorState;
  if (!state || state.saving) return false;
  if (state.changed && !force && !mediaEditorDiscardArmed) {
    mediaEditorDiscardArmed = true;
    clearTimeout(mediaEditorDiscardTimer);
    mediaEditorDiscardTimer = setTimeout(function () { mediaEditorDiscardArmed = false; }, MEDIA_EDITOR_DISCARD_MS);
    toast('图集尚未保存，再次关闭将放弃修改', true);
    return false;
  }
  mediaEditorDiscardArmed = false;
  clearTimeout(mediaEditorDiscardTimer);
  hideMediaContextMenu();
  var editor = $('mediaEditor');
  if (editor.contains(document.activeElement)) document.activeElement.blur();
  editor.hidden = true;
  $('mediaEditorImages').textContent = '';
  mediaEditorState = null;
  return true;
}

function storedMediaRecord(entry) {
  var record = Object.assign({}, entry.record);
  MEDIA_VIEW_KEYS.forEach(function (key) { delete record[key]; });
  record.label = entry.label;
  return Object.assign(record, entry.settings);
}

// The server keeps the stored pictures first and appends the new ones; moves then put every
// picture where the editor shows it.
function applyMediaEditorOrder(saved, entries) {
  var arranged = entries.filter(function (entry) { return !entry.data; }).concat(entries.filter(function (entry) { return !!entry.data; }));
  var moves = [];
  entries.forEach(function (entry, target) {
    var from = arranged.indexOf(entry);
    if (from === target) return;
    arranged.splice(from, 1);
    arranged.splice(target, 0, entry);
    moves.push({ from: from, to: target });
  });
  return moves.reduce(function (chain, move) {
    return chain.then(function () {
      return post('/api/lyrics/gallery/action', { songId: String(saved.id), action: 'move', imageIndex: move.from, targetIndex: move.to });
    });
  }, Promise.resolve());
}

function saveGallery() {
  var state = mediaEditorState;
  if (!state || state.saving) return Promise.resolve(false);
  state.saving = true;
  var entries = state.entries.slice();
  var fresh = entries.filter(function (entry) { return !!entry.data; });
  var name = $('mediaEditorName').value;
  var body = {
    songId: state.gallery ? String(state.gallery.id) : '',
    name: name,
    media: state.gallery ? Object.assign({}, state.gallery.media, {
      images: entries.filter(function (entry) { return !entry.data; }).map(storedMediaRecord)
    }) : null,
    imageItems: fresh.map(function (entry) { return Object.assign({ data: entry.data, label: entry.label }, entry.settings); })
  };
  beginLyricsImportLock(fresh.length ? '正在上传图片（0%）…' : '正在导入歌单，请稍候…');
  var answers = { policy: '' };
  return window.CorvaleLyricsImports.withImportAnswers(function (policy) {
    if (policy) body.conflictPolicy = policy;
    return window.CorvaleLyricsImports.postWithUploadProgress('/api/lyrics/gallery', body, function (percent) {
      if (fresh.length) setLyricsImportStatus('正在上传图片（' + percent + '%）…');
    }, function () {
      if (fresh.length) setLyricsImportStatus('正在压缩并保存图片（' + fresh.length + ' 张）…');
    });
  }, '', 1, 1, answers).then(function (reply) {
    if (!reply) return '';
    if (reply.skipped) return '跳过 ' + 1 + ' 个同名项目';
    return applyMediaEditorOrder(reply.song, entries).then(function () {
      return '已保存《' + String(reply.song && reply.song.name || name).trim() + '》';
    });
  }).then(function (message) {
    finishLyricsImportLock();
    state.saving = false;
    if (message) {
      closeMediaEditor(true);
      toast(message);
    }
    return refreshView().catch(function () {}).then(function () { return !!message; });
  }, function (error) {
    finishLyricsImportLock();
    state.saving = false;
    toast(errorText(error), true);
    return refreshView().catch(function () {}).then(function () { return false; });
  });
}

// Arrow keys, Home and End pick a picture while no field has the focus.
function selectMediaEditorImageByKey(key) {
  var state = mediaEditorState;
  if (!state || !state.entries.length) return false;
  var last = state.entries.length - 1;
  var next = { ArrowUp: state.selected - 1, ArrowLeft: state.selected - 1, ArrowDown: state.selected + 1,
    ArrowRight: state.selected + 1, Home: 0, End: last }[key];
  if (next === undefined) return false;
  state.selected = Math.max(0, Math.min(last, next));
  markMediaEditorSelection();
  return true;
}

// The editor's keys come before the console's; the import overlay keeps its own.
function handleMediaEditorKey(event) {
  if (!mediaEditorState || lyricsImportLockDepth > 0) return;
  event.stopPropagation();
  var menu = $('lyricsMediaContextMenu');
  if (event.key === 'Escape' && !event.repeat) {
    event.preventDefault();
    if (menu && !menu.hidden) hideMediaContextMenu();
    else closeMediaEditor();
    return;
  }
  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    saveGallery();
    return;
  }
  var typing = event.target && event.target.closest && event.target.closest('input,textarea,select');
  if (!typing && !event.ctrlKey && !event.metaKey && !event.altKey && selectMediaEditorImageByKey(event.key)) event.preventDefault();
}

function bindGalleryEditor() {
  bindGalleryCards();
  window.addEventListener('keydown', handleMediaEditorKey, true);
}

window.CorvaleLyricsGallery = {
  bind: bindGalleryEditor,
  openMediaEditor: openMediaEditor,
  saveGallery: saveGallery,
  closeMediaEditor: closeMediaEditor,
  isEditorOpen: function () { return !!mediaEditorState; },
  selectMediaEditorImageByKey: selectMediaEditorImageByKey,
  runGalleryCardAction: runGalleryCardAction,
  beginGalleryCardDrag: beginGalleryCardDrag,
  updateGalleryCardDrag: updateGalleryCardDrag,
  endGalleryCardDrag: endGalleryCardDrag,
  showMediaThumbnailContext: showMediaThumbnailContext,
  showMediaContextMenu: showMediaContextMenu,
  hideMediaContextMenu: hideMediaContextMenu,
  handleCardContextMenu: handleGalleryCardContext,
  positionContextMenu: placeLyricsContextMenu,
  mediaImageUrl: mediaImageUrl,
  setMediaImageSource: setMediaImageSource
};

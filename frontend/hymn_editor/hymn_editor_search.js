// The hymn search overlay: the search of the hymn database under the header, its result list, and
// the overlay turning into the editor for a hymn, a playlist item or a new item.
var HYMN_SEARCH_DELAY_MS = 180;
var HYMN_SEARCH_LIMIT = 100;
var HYMN_NAME_MAX = 160;
var HYMN_UNKNOWN_AUTHOR = '未知作者';
var hymnSearchTimer = 0;
var hymnSearchSeq = 0;
var hymnResultIndex = -1;
var hymnSearchData = null;
var hymnSearchReturnFocus = null;

function hymnOverlay() { return $('hymnSearchOverlay'); }
function isHymnOverlayOpen() { return hymnOverlay().classList.contains('on'); }
function isHymnSearchViewShown() { return isHymnOverlayOpen() && !isHymnEditorOpen(); }

// The result list hangs under the header, where the search field is.
function positionHymnSearchResults() {
  var header = $('lyricsHeader');
  hymnOverlay().style.setProperty('--hymn-search-top', (header ? Math.round(header.getBoundingClientRect().bottom) : 0) + 'px');
}

function cancelHymnSearch() {
  clearTimeout(hymnSearchTimer);
  hymnSearchTimer = 0;
  hymnSearchSeq += 1;
}

function openHymnSearch(open, force) {
  if (open === false) return closeHymnSearchOverlay(force);
  if (!hymnsAvailable || performanceLocked) return false;
  closeCloudHymns();
  setLyricsFormatPanelOpen(false);
  setLyricsMediaPanelOpen(false);
  if (isHymnOverlayOpen()) {
    if (!isHymnEditorOpen()) $('hymnSearchInput').focus();
    return true;
  }
  closeLyricsHelp();
  closeLyricsSettings();
  hymnSearchReturnFocus = document.activeElement;
  positionHymnSearchResults();
  hymnOverlay().classList.add('on');
  showHymnSearchView(true);
  renderHymnEditorChrome();
  if ($('hymnSearchInput').value.trim()) onHymnSearchInput();
  return true;
}

function closeHymnSearchOverlay(force) {
  if (!isHymnOverlayOpen()) return true;
  if (!force && !allowHymnEditorDiscard()) return false;
  resetHymnEditorState();
  cancelHymnSearch();
  hymnOverlay().classList.remove('on', 'editing');
  $('hymnEditor').hidden = true;
  $('hymnSearchView').hidden = false;
  selectedHymn = null;
  var back = hymnSearchReturnFocus;
  hymnSearchReturnFocus = null;
  if (back && back !== $('hymnSearchInput') && document.contains(back) && typeof back.focus === 'function') back.focus();
  else if (document.activeElement && hymnOverlay().contains(document.activeElement) || document.activeElement === $('hymnSearchInput'))
    document.activeElement.blur();
  return true;
}

function setHymnSearchState(message) { $('hymnSearchState').textContent = message ? translateLyricsString(message) : ''; }

function onHymnSearchInput() {
  cancelHymnSearch();
  hymnSearchData = null;
  hymnResultIndex = -1;
  $('hymnResults').textContent = '';
  var query = $('hymnSearchInput').value.trim();
  setHymnSearchState(query ? '正在搜索…' : '');
  if (query) hymnSearchTimer = setTimeout(runHymnSearch, HYMN_SEARCH_DELAY_MS);
}

function runHymnSearch() {
  hymnSearchTimer = 0;
  if (!isHymnSearchViewShown()) return Promise.resolve();
  var query = $('hymnSearchInput').value.trim();
  if (!query) return Promise.resolve();
  hymnSearchSeq += 1;
  var seq = hymnSearchSeq;
  setHymnSearchState('正在搜索…');
  return api('/api/hymns/search?q=' + encodeURIComponent(query) + '&limit=' + HYMN_SEARCH_LIMIT).then(function (data) {
    if (seq !== hymnSearchSeq || !isHymnSearchViewShown()) return;
    renderHymnResults(data);
  }, function (error) {
    if (seq === hymnSearchSeq && isHymnSearchViewShown()) setHymnSearchState(errorText(error));
  });
}

function hymnResultText(className, text) {
  var node = document.createElement('span');
  node.className = className;
  node.textContent = text;
  return node;
}

function renderHymnResults(data) {
  var reply = data || {};
  if (reply.available === false) {
    setHymnSearchAvailability(false);
    openHymnSearch(false, true);
    return;
  }
  hymnSearchData = reply;
  hymnResultIndex = -1;
  var results = Array.isArray(reply.results) ? reply.results : [];
  var limit = Number(reply.limit) || HYMN_SEARCH_LIMIT;
  $('hymnSearchState').textContent = results.length
    ? translateLyricsString('搜索结果') + ' · ' + results.length + (results.length >= limit ? '+' : '')
    : translateLyricsString('没有找到匹配歌曲');
  var list = $('hymnResults');
  list.textContent = '';
  results.forEach(function (hymn, index) {
    var row = document.createElement('button');
    row.type = 'button';
    row.className = 'hymn-result';
    row.setAttribute('role', 'option');
    var head = document.createElement('div');
    head.appendChild(hymnResultText('hymn-result-title', String(hymn.name || '')));
    head.appendChild(hymnResultText('hymn-result-id', 'ID ' + hymn.id));
    row.appendChild(head);
    var author = String(hymn.author || '') || translateLyricsString(HYMN_UNKNOWN_AUTHOR);
    var language = translateLyricsString(String(hymn.langName || '') || '其它');
    row.appendChild(hymnResultText('hymn-result-meta', author + ' · ' + language));
    row.appendChild(hymnResultText('hymn-result-preview', String(hymn.preview || '') || translateLyricsString('无诗歌预览')));
    row.addEventListener('click', function () { setHymnResultIndex(index, false); openHymnEditor(hymn.id); });
    list.appendChild(row);
  });
}

function setHymnResultIndex(index, scroll, host) {
  var rows = (host || $('hymnResults')).querySelectorAll('.hymn-result');
  if (!rows.length) return -1;
  var at = ((index % rows.length) + rows.length) % rows.length;
  Array.prototype.forEach.call(rows, function (row, i) { row.classList.toggle('selected', i === at); });
  if (scroll !== false) rows[at].scrollIntoView({ block: 'nearest' });
  if (!host || host === $('hymnResults')) hymnResultIndex = at;
  return at;
}

function clearHymnSearchQuery() {
  var field = $('hymnSearchInput');
  if (!field.value) return false;
  field.value = '';
  onHymnSearchInput();
  return true;
}

// Up and Down wrap around; Enter opens the selected result or searches again.
function handleHymnSearchKey(event) {
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    var down = event.key === 'ArrowDown';
    setHymnResultIndex(hymnResultIndex < 0 ? (down ? 0 : -1) : hymnResultIndex + (down ? 1 : -1), true);
    return true;
  }
  if (event.key !== 'Enter' || event.isComposing) return false;
  event.preventDefault();
  var results = hymnSearchData && Array.isArray(hymnSearchData.results) ? hymnSearchData.results : [];
  if (hymnResultIndex >= 0 && results[hymnResultIndex]) openHymnEditor(results[hymnResultIndex].id);
  else { cancelHymnSearch(); runHymnSearch(); }
  return true;
}

function hymnEditorNameOf(hymn) {
  var author = String(hymn.author || '').trim();
  var name = String(hymn.name || '');
  if (author && author !== HYMN_UNKNOWN_AUTHOR) name += ' — ' + author;
  return name.slice(0, HYMN_NAME_MAX);
}

// Shows the editor in place of the search view on a loaded record.
function showHymnEditorOn(mode, record, lines) {
  hymnEditorMode = mode;
  selectedHymn = record;
  setHymnInlinePreviewLines(lines, false);
  $('hymnSearchView').hidden = true;
  $('hymnEditor').hidden = false;
  resetHymnTools();
}

function loadHymnEditorText(name, content) {
  $('hymnEditorName').value = name;
  var area = hymnEditorText();
  area.value = finalizeHymnEditorContent(content);
  area.setSelectionRange(0, 0);
  area.scrollTop = 0;
  setHymnEditorBaseline();
  inspectHymnEditor();
  renderHymnEditorLanguage();
  // A text set here fires no input event: controls that follow the editor's record and text
  // (the cloud upload button) are told that a record is loaded.
  window.dispatchEvent(new CustomEvent('corvale:hymn-editor-loaded'));
}

function openHymnEditor(songId) {
  cancelHymnSearch();
  var seq = hymnSearchSeq;
  var resultsState = $('hymnSearchState').textContent;
  setHymnSearchState('正在读取诗歌…');
  return api('/api/hymns/detail?id=' + encodeURIComponent(String(songId))).then(function (hymn) {
    if (seq !== hymnSearchSeq || !isHymnOverlayOpen()) return false;
    $('hymnSearchState').textContent = resultsState;
    showHymnEditorOn('database', hymn, linesPerPage);
    loadHymnEditorText(hymnEditorNameOf(hymn), String(hymn.content || ''));
    $('hymnEditorName').focus();
    return true;
  }, function (error) {
    if (seq === hymnSearchSeq) setHymnSearchState(errorText(error));
    return false;
  });
}

function playlistRecordFrom(id, exported) {
  var lines = [1, 2, 4].indexOf(Number(exported.linesPerPage)) >= 0 ? Number(exported.linesPerPage) : 4;
  return { source: 'playlist', id: String(id), name: String(exported.name || ''), content: String(exported.content || ''),
    linesPerPage: lines, sermonWrapChars: Number(exported.sermonWrapChars) || 0, locked: exported.locked === true };
}

// A playlist item's text in the editor, its saved state the baseline (also used by the find
// across songs).
function loadPlaylistRecordIntoHymnEditor(record) {
  showHymnEditorOn('playlist', record, record.linesPerPage);
  loadHymnEditorText(record.name, record.content);
}

function openPlaylistSongEditor(songId, sourcePage) {
  if (!songId || lyricsEditingLocked()) return Promise.resolve(false);
  var song = songs.find(function (entry) { return String(entry.id) === String(songId); });
  if (!song || song.type === 'divider') return Promise.resolve(false);
  if (song.locked) { toast('项目已锁定，请先解锁', true); return Promise.resolve(false); }
  if (song.type === 'image') return window.CorvaleLyricsGallery.openMediaEditor(song, null, '', 0);
  if (isHymnOverlayOpen() && !closeHymnSearchOverlay(false)) return Promise.resolve(false);
  // The row click that led here must not swap the item behind the editor when its reply lands.
  cancelPendingSongPreview();
  hymnSearchReturnFocus = document.activeElement;
  cancelHymnSearch();
  var seq = hymnSearchSeq;
  showHymnEditorOn('playlist', null, 4);
  hymnOverlay().classList.add('on');
  $('hymnEditorName').value = '';
  hymnEditorText().value = '';
  $('hymnEditorMeta').textContent = translateLyricsString('正在读取诗歌…');
  renderHymnEditorChrome();
  return api('/api/lyrics/export?songId=' + encodeURIComponent(String(songId))).then(function (exported) {
    if (seq !== hymnSearchSeq || !isHymnOverlayOpen()) return false;
    loadPlaylistRecordIntoHymnEditor(playlistRecordFrom(songId, exported));
    if (!(sourcePage && selectHymnEditorPageSource(sourcePage))) $('hymnEditorName').focus();
    return true;
  }, function (error) {
    if (seq !== hymnSearchSeq) return false;
    toast(errorText(error), true);
    closeHymnSearchOverlay(true);
    return false;
  }).then(function (opened) {
    renderHymnEditorChrome();
    return opened;
  });
}

function openNewHymnEditor() {
  if (lyricsEditingLocked()) return false;
  if (isHymnEditorOpen() && !allowHymnEditorDiscard()) return false;
  if (!isHymnOverlayOpen()) hymnSearchReturnFocus = document.activeElement;
  resetHymnEditorState();
  cancelHymnSearch();
  showHymnEditorOn('new', { source: 'new', name: '', content: '' }, linesPerPage);
  hymnOverlay().classList.add('on');
  loadHymnEditorText('', '');
  $('hymnEditorName').focus();
  return true;
}

function openNewSermonEditor() {
  if (!openNewHymnEditor()) return false;
  insertSermonTemplate();
  setHymnEditorBaseline();
  return true;
}

function renderHymnEditorLanguage() {
  var meta = $('hymnEditorMeta');
  var item = selectedHymn;
  if (!item) return;
  if (hymnEditorMode === 'new') meta.textContent = translateLyricsString('创建后加入当前歌单');
  else if (hymnEditorMode === 'playlist') meta.textContent = '《' + item.name + '》 · ' + translateLyricsString('仅更新歌单内存，不修改原始文件');
  else if (hymnEditorMode === 'database') {
    meta.textContent = [String(item.name || ''), String(item.author || '') || translateLyricsString(HYMN_UNKNOWN_AUTHOR),
      translateLyricsString(String(item.langName || '') || '其它'), 'ID ' + item.id].join(' · ');
  } else meta.textContent = String(item.name || '');
}

function hymnItemLocked() { return lyricsEditingLocked() || !!(selectedHymn && selectedHymn.locked); }

function renderHymnEditorChrome(sermon) {
  var isSermon = sermon === undefined ? isSermonText(hymnEditorText().value) : !!sermon;
  var mode = hymnEditorMode;
  var t = translateLyricsString;
  hymnOverlay().classList.toggle('editing', isHymnEditorOpen());
  var title = isSermon ? (mode === 'new' ? '新建讲章' : '编辑讲章')
    : mode === 'new' ? '新建诗歌' : mode === 'playlist' ? '编辑诗歌' : '搜索诗歌';
  $('hymnEditorTitle').textContent = t(title);
  renderHymnBackButton();
  $('hymnExportBtn').textContent = t(isSermon ? '导出讲章' : '导出诗歌');
  var locked = hymnItemLocked();
  var loaded = !!selectedHymn;
  var save = $('hymnSaveBtn');
  save.textContent = t(mode === 'playlist' ? '保存' : '加入歌单');
  save.disabled = locked || !loaded || hymnSaveBusy;
  renderHymnPreviewSwitch();
  var across = $('hymnAcrossToggle');
  $('hymnAcrossLabel').hidden = mode !== 'playlist';
  if (mode !== 'playlist') across.checked = false;
  across.disabled = locked;
  [$('hymnEditorName'), hymnEditorText(), $('sermonWrapChars')].forEach(function (field) { field.readOnly = locked; });
  $('hymnEditorNameLabel').textContent = t(isSermon ? '讲章名称' : mode === 'playlist' || mode === 'new' ? '歌曲名称' : '加入歌单时使用的名称');
  $('hymnEditorTextLabel').textContent = t(isSermon ? '讲章内容' : '诗歌内容');
}

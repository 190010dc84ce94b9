// The lyrics console's shared client state, its requests, the view it loads and the event
// stream that keeps it live. Every text from the server enters the page as text, never as HTML.
var LYRICS_FONT_MIN = 100, LYRICS_FONT_MAX = 400, LYRICS_FONT_DEFAULT = 200;
var LYRICS_FONT_STEP = 10, LYRICS_DEFAULT_FONT_STEP = 50;
var MAX_MEDIA_IMAGES = LYRICS_LIMITS.mediaImages;
var MAX_MEDIA_IMAGE_MB = LYRICS_LIMITS.mediaImageMb;
var MAX_MEDIA_SOURCE_TOTAL_MB = LYRICS_LIMITS.mediaSourceTotalMb;
var MAX_MEDIA_SOURCE_TOTAL_LABEL = MAX_MEDIA_SOURCE_TOTAL_MB >= 1024 ? (MAX_MEDIA_SOURCE_TOTAL_MB / 1024) + ' GB' : MAX_MEDIA_SOURCE_TOTAL_MB + ' MB';
var MAX_TEXT_IMPORT_BYTES = LYRICS_LIMITS.jsonBody;
var MAX_TEXT_IMPORT_MB = Math.floor(LYRICS_LIMITS.jsonBody / 1048576);
var MAX_TRANSFER_ZIP_BYTES = LYRICS_LIMITS.transferZipBody;
var MAX_DOCUMENT_IMPORT_FILES = LYRICS_LIMITS.songs;
var PLAYLIST_HISTORY_PATHS = ['/api/lyrics/divider', '/api/lyrics/rename', '/api/lyrics/remove', '/api/lyrics/lock',
  '/api/lyrics/reorder', '/api/lyrics/clear', '/api/lyrics/undo', '/api/lyrics/redo'];
var SYNC_NOTICE_GAP_MS = 3000;
var STREAM_RETRY_MS = 1500;
var ONLINE_EMPTY = { count: 0, sessions: 0, warning: false, items: [] };

var songs = [];
var current = null;
var linesPerPage = 4, cardColumns = 4;
var lyricsRev = 0;
var lyricsWriteDepth = 0;
var lastLyricsSyncNoticeAt = 0;
var onlineDevices = ONLINE_EMPTY;
var font = LYRICS_FONT_DEFAULT, defaultFont = LYRICS_FONT_DEFAULT;
var navBusy = false;
var lyricsProjecting = false, lyricsPreviewProjecting = false;
var activeProjectionMode = 'lyrics';
var preparedSongId = '';
var projectedLyrics = null, projectedLyricsScroll = 0;
var lyricsScrollMode = false, lyricsScrollSpeed = 2, lyricsScrollPlaying = false, scrollBusy = false;
var lyricsSettings = lyricsSettingDefaults();
var lastRenderedPageKey = '', lastPagesContentKey = '';
var lyricsNavigationRequest = 0;
var playlists = [], activePlaylistId = '';
var playlistUndoAction = '', playlistRedoAction = '', performanceLocked = false;
var playlistViewRevision = 0;
var hymnsAvailable = false;
var windowsFullscreenPlatform = false, pptxImportPlatform = false, keynoteImportPlatform = false;
var startupLoadNotice = null;
var lyricsImportLockDepth = 0;
var presentationImportBusy = false, mediaImageImportBusy = false;
var pdfPasswordRequest = null, mediaImageImportCancelRequested = false, presentationImportCancelRequested = false;
var lyricsStreamSnapshot = null;
var lyricsStreamLost = false;
var lyricsConsoleStarted = false;

// The display settings panel owns the defaults and so the keys the stream may carry.
function lyricsSettingDefaults() {
  return Object.assign({}, window.DEFAULT_LYRICS_SETTINGS);
}
function lyricsSettingKeys() {
  return Object.keys(window.DEFAULT_LYRICS_SETTINGS);
}

function $(id) { return document.getElementById(id); }

function toast(message, error, duration) {
  if (lyricsImportLockDepth > 0 && !duration) { setLyricsImportStatus(message); return; }
  window.showCorvaleToast($('toast'), translateLyricsString(message), !!error, duration || undefined);
}
function errorText(error) { return (error && error.message) || '请求失败'; }

function isLyricsWritePath(path, method) {
  return method === 'POST' && String(path).indexOf('/api/lyrics/') === 0;
}

function resolveApiResult(status, body, trackRevision) {
  var data = body && typeof body === 'object' ? body : {};
  // Replies of parallel writes may arrive out of order: a late one never lowers the revision.
  if (trackRevision !== false && typeof data.lyricsRev === 'number' && isFinite(data.lyricsRev) &&
      data.lyricsRev > lyricsRev) lyricsRev = data.lyricsRev;
  if (status === 409 && data.conflict) {
    return refreshView().catch(function () {}).then(function () {
      throw new Error(data.error || '其他设备刚刚修改了歌单，已同步最新内容，请重试');
    });
  }
  if (status < 200 || status > 299) {
    var failure = new Error(window.CorvaleSession.failure(status, data, '请求失败 (' + status + ')'));
    failure.status = status;
    failure.retryAfter = data.retryAfter;
    throw failure;
  }
  return data;
}

// The projections the console has taken from the event stream are counted, and every reply
// remembers the count its request was sent under. A reply or view asked for before a newer
// projection may name what was live then; it does not set what the console shows unless it
// names that projection too (as the reply of the console's own change does).
var takenProjectionCount = 0;
var replyProjectionCounts = new WeakMap();

function lyricsOutputKey(item) {
  return item ? [item.songId, item.pageIndex, item.linesPerPage, item.scrollMode].join(':') : '';
}

function replyOvertaken(reply, output) {
  return replyProjectionCounts.has(reply) && replyProjectionCounts.get(reply) !== takenProjectionCount &&
    lyricsOutputKey(output) !== lyricsOutputKey(projectedLyrics);
}

function api(path, options) {
  var settings = options || {};
  var method = (settings.method || 'GET').toUpperCase();
  var writing = isLyricsWritePath(path, method);
  if (writing) lyricsWriteDepth += 1;
  var track = String(path).split('?')[0] !== '/api/lyrics';
  var projectionCount = takenProjectionCount;
  var done = function () { if (writing) lyricsWriteDepth -= 1; };
  return fetch(window.corvalePath(path), Object.assign({ cache: 'no-store' }, settings)).then(function (response) {
    return response.json().catch(function () { return {}; }).then(function (body) {
      return resolveApiResult(response.status, body, track);
    });
  }).then(function (data) {
    done();
    replyProjectionCounts.set(data, projectionCount);
    return data;
  }, function (error) { done(); throw error; });
}

function post(path, data) {
  var revision = Number(lyricsRev);
  return api(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Corvale-Lyrics-Revision': String(isFinite(revision) ? revision : 0) },
    body: JSON.stringify(data || {})
  }).then(function (reply) {
    if (PLAYLIST_HISTORY_PATHS.indexOf(path) >= 0 && typeof window.corvaleSetUndoScope === 'function')
      window.corvaleSetUndoScope('lyrics');
    return reply;
  });
}

function postLyricsNavigation(path, body) {
  cancelPendingSongPreview();
  var request = lyricsNavigationRequest;
  var playlistId = activePlaylistId;
  var revision = lyricsRev;
  var fresh = function () {
    return request === lyricsNavigationRequest && playlistId === activePlaylistId && revision === lyricsRev;
  };
  return post(path, body).then(function (reply) {
    if (!fresh() || replyOvertaken(reply, reply.lyrics)) return null;
    preparedSongId = reply.prepared === true && reply.lyrics ? String(reply.lyrics.songId || '') : '';
    return reply;
  }, function (error) {
    if (!fresh()) return null;
    throw error;
  });
}

var viewRequestCounter = 0;
var viewLoad = null;
function refreshView() {
  viewRequestCounter += 1;
  if (viewLoad) return viewLoad;
  viewLoad = (function loop() {
    var counter = viewRequestCounter;
    var revision = lyricsRev;
    var prepared = preparedSongId;
    var preparedPage = current ? Number(current.pageIndex) || 0 : 0;
    var path = '/api/lyrics';
    if (prepared) path += '?preparedSongId=' + encodeURIComponent(prepared) + '&preparedPageIndex=' + String(preparedPage);
    return api(path).then(function (view) {
      var currentPage = current ? Number(current.pageIndex) || 0 : 0;
      var stale = counter !== viewRequestCounter || (lyricsRev !== revision && Number(view.lyricsRev || 0) < lyricsRev) ||
        prepared !== preparedSongId || (prepared && preparedPage !== currentPage) || replyOvertaken(view, view.current);
      if (stale) return loop();
      applyLyricsView(view);
      return view;
    }, function (error) {
      if (counter !== viewRequestCounter) return loop();
      throw error;
    });
  })();
  var finish = function () { viewLoad = null; };
  viewLoad.then(finish, finish);
  return viewLoad;
}

function applyLyricsView(view) {
  lyricsProjecting = view.projectionMode === 'lyrics';
  if (!lyricsProjecting) lyricsPreviewProjecting = false;
  activeProjectionMode = ['verse', 'lyrics', 'notice'].indexOf(view.mode) >= 0 ? view.mode : 'lyrics';
  lyricsFontDraft = null;
  if (view.uiLanguage !== undefined) followLyricsUiLanguage(view.uiLanguage);
  performanceLocked = view.performanceLocked === true;
  setHymnSearchAvailability(view.hymnsAvailable === true);
  playlists = Array.isArray(view.playlists) ? view.playlists : [];
  var nextPlaylistId = String(view.activePlaylistId || '');
  if (nextPlaylistId !== activePlaylistId) {
    cancelPendingSongPreview();
    if (activePlaylistId) rememberActivePlaylistView();
    selectedSongIds.clear();
    songSelectionAnchorId = '';
    activePlaylistId = nextPlaylistId;
    prunePlaylistSortModes();
  }
  songs = Array.isArray(view.songs) ? view.songs : [];
  var ids = new Set(songs.filter(function (song) { return song.type !== 'divider'; }).map(function (song) { return String(song.id); }));
  Array.from(selectedSongIds).forEach(function (id) { if (!ids.has(id)) selectedSongIds.delete(id); });
  if (songSelectionAnchorId && !ids.has(songSelectionAnchorId)) songSelectionAnchorId = '';
  playlistUndoAction = String(view.playlistUndoAction || '');
  playlistRedoAction = String(view.playlistRedoAction || '');
  var settings = view.settings && typeof view.settings === 'object' ? view.settings : {};
  defaultFont = Number(view.defaultFont) || Number(settings.lyricsFont) || LYRICS_FONT_DEFAULT;
  lyricsSettings = Object.assign(lyricsSettingDefaults(), settings, { lyricsFont: defaultFont });
  if (preparedSongId && view.preparedLyrics && String(view.preparedLyrics.songId) === preparedSongId) {
    setCurrent(view.preparedLyrics);
  } else {
    preparedSongId = '';
    applyControllerState(view.current || null, { scrollPlaying: view.scrollPlaying, lyricsScrollMode: view.current ? view.current.scrollMode : false,
      lyricsScrollSpeed: view.current ? view.current.scrollSpeed : 2 });
  }
  lyricsRev = Number(view.lyricsRev) || 0;
  playlistViewRevision = lyricsRev;
  renderAll();
  if (playlistSearchAll && songFilterQuery.trim()) schedulePlaylistSearch();
}

function setCurrent(next) {
  if (preparedSongId && next && String(next.songId) !== preparedSongId) return;
  var previousId = current ? String(current.songId) : '';
  current = next || null;
  if (current && Object.prototype.hasOwnProperty.call(current, 'scrollMode')) lyricsScrollMode = current.scrollMode === true;
  else if (!current) lyricsScrollMode = false;
  if (current && Object.prototype.hasOwnProperty.call(current, 'scrollSpeed')) lyricsScrollSpeed = clampScrollSpeed(current.scrollSpeed);
  else if (!current) lyricsScrollSpeed = 2;
  if (!current || !lyricsScrollMode || String(current.songId) !== previousId) lyricsScrollPlaying = false;
  var fontPending = pendingSongFont && current && pendingSongFont.songId === String(current.songId);
  if (!fontPending) font = current && Number(current.font) ? Number(current.font) : defaultFont;
  linesPerPage = current && [1, 2, 4].indexOf(current.linesPerPage) >= 0 ? current.linesPerPage : 4;
  cardColumns = current && ([3, 4, 5].indexOf(current.columns) >= 0 || current.columns === 'auto') ? current.columns : 4;
}

function clampScrollSpeed(value) {
  var speed = Number(value);
  if (!isFinite(speed)) return 2;
  return Math.max(1, Math.min(5, Math.round(speed)));
}

function setScrollState(source) {
  if (!source) return;
  if (typeof source.lyricsScrollMode === 'boolean') lyricsScrollMode = source.lyricsScrollMode;
  if (source.lyricsScrollSpeed !== undefined) lyricsScrollSpeed = clampScrollSpeed(source.lyricsScrollSpeed);
  if (source.scrollPlaying !== undefined) lyricsScrollPlaying = source.scrollPlaying === true;
  else if (source.scroll !== undefined) lyricsScrollPlaying = Number(source.scroll) > 0;
  if (!lyricsScrollMode) lyricsScrollPlaying = false;
}

function applyControllerState(next, source) {
  setCurrent(next);
  setScrollState(source);
}

function renderControlSettings() {
  renderSettings();
  renderLyricsSettingsPanel();
}

function renderLyricsSettingsPanel() {
  window.CorvaleLyricsSettings.apply({ settings: lyricsSettings, defaultFont: defaultFont, current: current,
    performanceLocked: performanceLocked });
}

function renderAll() {
  renderSongs();
  renderCurrent();
  renderControlSettings();
  renderPlaylistSafety();
  renderLyricsHeaderTitle();
}

function renderSongView() {
  renderSongSelection();
  renderCurrent();
  renderControlSettings();
}

function activePlaylist() {
  return playlists.find(function (entry) { return String(entry.id) === activePlaylistId; }) || null;
}
function activePlaylistReadOnly() { var list = activePlaylist(); return !!(list && list.locked); }
function lyricsEditingLocked() { return performanceLocked || activePlaylistReadOnly(); }
function currentLyricsSongReadOnly() {
  if (!current) return false;
  var song = songs.find(function (entry) { return String(entry.id) === String(current.songId); });
  return !!(song && song.locked);
}
function currentLyricsWriteLocked() { return lyricsEditingLocked() || currentLyricsSongReadOnly(); }

function togglePlaylistLock() {
  var list = activePlaylist();
  if (!list || playlistBusy || performanceLocked) return Promise.resolve();
  playlistBusy = true;
  var locking = !list.locked;
  return post('/api/lyrics/library', { action: 'lock', playlistId: String(list.id), locked: locking }).then(function () {
    playlistBusy = false;
    return refreshView().then(function () { toast(locking ? '歌单已锁定' : '歌单已解锁'); });
  }, function (error) {
    playlistBusy = false;
    toast(errorText(error), true);
    return refreshView().catch(function () {});
  });
}

// ---- import overlay ----------------------------------------------------------------------

function setLyricsImportStatus(message) {
  var text = translateLyricsString(message || '正在导入歌单，请稍候…');
  text = text.replace(/，按 Esc 停止…$/, '').replace(/; press Esc to stop…$/, '');
  $('lyricsImportStatus').textContent = text;
}
function beginLyricsImportLock(message) {
  lyricsImportLockDepth += 1;
  if (lyricsImportLockDepth === 1) {
    if (typeof hideLyricsContextMenu === 'function') hideLyricsContextMenu();
    $('toast').classList.remove('show');
    $('lyricsImportOverlay').hidden = false;
  }
  setLyricsImportStatus(message);
  syncLyricsImportCancel();
}
function finishLyricsImportLock() {
  lyricsImportLockDepth = Math.max(0, lyricsImportLockDepth - 1);
  if (lyricsImportLockDepth > 0) return;
  var overlay = $('lyricsImportOverlay');
  if (overlay.contains(document.activeElement)) document.activeElement.blur();
  overlay.hidden = true;
}
// The import unit asks whichever part is running to stop and updates the cancel button.
function cancelLyricsImport() { window.CorvaleLyricsImports.cancel(); }

// ---- projection indicators and header ----------------------------------------------------

function projectionDotTitle() {
  if (lyricsProjecting) return '诗歌正在投屏';
  if (lyricsStreamSnapshot && lyricsStreamSnapshot.black && snapshotHasProjection(lyricsStreamSnapshot)) return '诗歌投屏已取消';
  return '诗歌未投屏';
}

function renderProjectionDot() {
  var dot = $('dot');
  dot.classList.toggle('on', lyricsProjecting);
  dot.title = translateLyricsString(lyricsStreamLost ? '连接中断，正在重连' : projectionDotTitle());
}

function renderLyricsHeaderTitle() {
  var brand = $('lyricsBrand');
  var name = projectedLyrics && projectedLyrics.songName ? String(projectedLyrics.songName) : '';
  var text = name || translateLyricsString('未投屏');
  var changed = brand.textContent !== text;
  brand.textContent = text;
  brand.title = name || $('dot').title;
  brand.classList.toggle('live', lyricsProjecting);
  var held = !!(projectedLyrics && name && !(projectedLyrics.preview === true));
  if (held) {
    brand.setAttribute('role', 'button');
    brand.tabIndex = 0;
    brand.setAttribute('aria-label', translateLyricsString('定位投屏项目') + ' · ' + name);
  } else {
    brand.removeAttribute('role');
    brand.removeAttribute('tabindex');
    brand.removeAttribute('aria-label');
  }
  if (changed) fitHeaderButtons();
}

function bindHeaderTitle() {
  var brand = $('lyricsBrand');
  var locate = function () { if (brand.getAttribute('role') === 'button') locateProjectedLyricsItem(); };
  brand.addEventListener('click', locate);
  brand.addEventListener('keydown', function (event) {
    if ((event.key === 'Enter' || event.key === ' ') && !event.repeat && !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey) {
      event.preventDefault();
      event.stopPropagation();
      locate();
    }
  });
}

function updateConsoleIndicators() {
  var active = document.visibilityState === 'visible' && document.hasFocus();
  if (window.CorvaleObsScenes && typeof window.CorvaleObsScenes.setActive === 'function') window.CorvaleObsScenes.setActive(active);
  var activeDot = $('controlActiveDot');
  if (activeDot) {
    activeDot.classList.toggle('on', active);
    activeDot.title = translateLyricsString(active ? '控制台已激活' : '控制台未激活');
  }
  window.updateCorvaleOnlineIndicator($('verseMode'), onlineDevices, translateLyricsString('返回经文控制台'), lyricsUiLanguage);
}

// The header keeps one row while everything fits; then the search and the playback tools
// move to a second row, then the format tools fold behind their button.
function fitHeaderButtons() {
  var header = $('lyricsHeader');
  if (!header) return;
  header.classList.remove('search-below', 'playback-below', 'format-folded', 'actions-folded');
  var width = header.clientWidth;
  if (width < 360) header.classList.add('actions-folded');
  else if (lyricsMediaPanelOpen()) setLyricsMediaPanelOpen(false);
  var portrait = window.innerHeight > window.innerWidth && window.innerWidth <= 600;
  if (header.scrollWidth > width + 1 || portrait) header.classList.add('search-below');
  if (header.scrollWidth > width + 1) header.classList.add('playback-below');
  if (header.scrollWidth > width + 1) header.classList.add('format-folded');
  // The result list hangs from the header's bottom, which the refit may just have moved.
  if (isHymnOverlayOpen()) positionHymnSearchResults();
}

// ---- event stream ------------------------------------------------------------------------

function snapshotHasProjection(snapshot) {
  var lyrics = snapshot.lyrics;
  if (snapshot.mode !== 'lyrics' || !lyrics) return false;
  if (lyrics.contentType === 'image') return true;
  return Array.isArray(lyrics.items) && lyrics.items.length > 0;
}

function currentMatchesList() {
  if (!current) return true;
  if (Number(current.songCount) !== songs.length) return false;
  var song = songs[Number(current.songIndex)];
  return !!song && String(song.id) === String(current.songId);
}

function sameValue(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

function applyLyricsSnapshot(snapshot) {
  if (window.CorvaleObsScenes && typeof window.CorvaleObsScenes.sync === 'function') window.CorvaleObsScenes.sync(snapshot);
  lyricsStreamLost = false;
  window.corvaleConnectionStatus.recovered();
  if (typeof window.corvaleScreenState === 'function') window.corvaleScreenState(snapshot.screenShare, !!snapshot.black);
  if (window.CorvaleAudioPlayer) window.CorvaleAudioPlayer.syncProjection(snapshot);
  window.updateCorvaleSaveStatus(!!snapshot.lyricsSaveFailed, translateLyricsString);
  if (['verse', 'lyrics', 'notice'].indexOf(snapshot.mode) >= 0) activeProjectionMode = snapshot.mode;
  if (snapshot.onlineDevices) onlineDevices = snapshot.onlineDevices;
  updateConsoleIndicators();
  if (typeof window.meetingFlowStateChanged === 'function') window.meetingFlowStateChanged(snapshot);
  if (window.scriptureFavoritesSidebar) window.scriptureFavoritesSidebar.sync(snapshot);
  window.CorvaleLyricsSettings.showConsoleOptions({ lyricsNewItemsFirst: snapshot.lyricsNewItemsFirst });
  if (snapshot.lyricsUiLanguage !== undefined) followLyricsUiLanguage(snapshot.lyricsUiLanguage);
  lyricsStreamSnapshot = snapshot;

  var before = { current: current, lines: linesPerPage, mode: lyricsScrollMode, speed: lyricsScrollSpeed,
    playing: lyricsScrollPlaying, locked: performanceLocked, defaultFont: defaultFont,
    projecting: lyricsProjecting, preview: lyricsPreviewProjecting };
  var revision = Number(snapshot.lyricsRev) || 0;
  var revChanged = revision !== lyricsRev;
  var source = snapshot.lyricsChangeSource || 'client';
  var noticeDue = revChanged && lyricsWriteDepth === 0 && source !== 'flow' && source !== 'backup';
  lyricsRev = revision;
  if (Number(snapshot.lyricsFont)) defaultFont = Number(snapshot.lyricsFont);
  if (snapshot.performanceLocked !== undefined) performanceLocked = snapshot.performanceLocked === true;

  var live = snapshot.lyrics;
  if (!(live && live.preview === true) && !preparedSongId) {
    if (!live || !snapshotHasProjection(snapshot)) {
      setScrollState(snapshot);
    } else if (Number(live.songCount) === songs.length && songs[Number(live.songIndex)] &&
               String(songs[Number(live.songIndex)].id) === String(live.songId)) {
      if (lyricsOutputKey(live) !== lyricsOutputKey(projectedLyrics)) takenProjectionCount += 1;
      applyControllerState(live, snapshot);
    }
  }

  var settingsChanged = defaultFont !== before.defaultFont;
  lyricsSettingKeys().forEach(function (key) {
    if (!Object.prototype.hasOwnProperty.call(snapshot, key)) return;
    if (!sameValue(lyricsSettings[key], snapshot[key])) settingsChanged = true;
    lyricsSettings[key] = snapshot[key];
  });
  lyricsSettings.lyricsFont = defaultFont;

  var projection = snapshotHasProjection(snapshot);
  lyricsProjecting = projection && snapshot.projectionMode === 'lyrics';
  lyricsPreviewProjecting = lyricsProjecting && !!(live && live.preview === true);
  projectedLyrics = projection ? live : null;
  projectedLyricsScroll = Number(snapshot.scroll) || 0;
  renderProjectionDot();
  renderLyricsHeaderTitle();

  var reload = !(live && live.preview === true) && (!currentMatchesList() || revChanged || linesPerPage !== before.lines ||
    (!current && songs.length > 0 && snapshot.mode === 'lyrics'));
  if (reload) {
    refreshView().then(function () {
      var now = Date.now();
      if (noticeDue && now - lastLyricsSyncNoticeAt >= SYNC_NOTICE_GAP_MS) {
        lastLyricsSyncNoticeAt = now;
        toast('其他设备已更新歌单，内容已同步');
      }
    }).catch(function (error) { toast(errorText(error), true); });
    return;
  }
  var moved = lyricsOutputKey(before.current) !== lyricsOutputKey(current) || before.projecting !== lyricsProjecting ||
    before.preview !== lyricsPreviewProjecting || before.locked !== performanceLocked || before.speed !== lyricsScrollSpeed || before.playing !== lyricsScrollPlaying;
  var itemChanged = String(before.current ? before.current.songId : '') !== String(current ? current.songId : '');
  if (moved) {
    if (before.locked !== performanceLocked) renderSongs(); else if (itemChanged) renderSongSelection();
    renderCurrent();
  }
  renderSettings();
  if (settingsChanged || linesPerPage !== before.lines) renderLyricsSettingsPanel();
  if (itemChanged || before.locked !== performanceLocked) renderPlaylistSafety();
}

var lyricsEventSource = null;
function connect() {
  lyricsEventSource = new EventSource(window.corvalePath('/events?page=lyrics'));
  window.watchCorvaleEventStream(lyricsEventSource, connect);
  lyricsEventSource.addEventListener('console-lock', function (event) {
    try {
      if (typeof window.syncCorvaleConsoleLock === 'function') window.syncCorvaleConsoleLock(JSON.parse(event.data));
    } catch (error) { /* a broken lock message changes nothing */ }
  });
  lyricsEventSource.onopen = function () {
    $('dot').classList.remove('on');
    $('lyricsBrand').classList.remove('live');
  };
  lyricsEventSource.onmessage = function (event) {
    try { applyLyricsSnapshot(JSON.parse(event.data)); } catch (error) { /* an unreadable message is ignored */ }
  };
  lyricsEventSource.onerror = function () {
    window.corvaleConnectionStatus.lost();
    lyricsStreamLost = true;
    // What the screens show is no longer known to be live, but the header keeps naming it: the
    // displays keep showing it through the loss.
    lyricsProjecting = false;
    lyricsPreviewProjecting = false;
    projectedLyricsScroll = 0;
    onlineDevices = ONLINE_EMPTY;
    updateConsoleIndicators();
    renderProjectionDot();
    renderLyricsHeaderTitle();
    renderCurrent();
    lyricsEventSource.close();
    window.CorvaleSession.reopen(connect, STREAM_RETRY_MS);
  };
}

// ---- configuration, display link, drawer and help ----------------------------------------

function applyTheme() {
  return api('/api/config').then(function (config) {
    startupLoadNotice = config.startupLoadNotice || null;
    document.documentElement.setAttribute('data-theme', ['gray', 'dark', 'light'].indexOf(config.theme) >= 0 ? config.theme : 'gray');
    windowsFullscreenPlatform = config.windowsFullscreenPlatform === true;
    pptxImportPlatform = config.pptxImportPlatform === true;
    keynoteImportPlatform = config.keynoteImportPlatform === true;
    if (window.CorvaleLyricsImports) window.CorvaleLyricsImports.syncAccept();
    window.showCorvaleHelpWindowsDisplayRows(windowsFullscreenPlatform && config.windowsFullscreenSupported !== false);
    window.CorvaleLyricsSettings.showConsoleOptions(config);
    lyricsRemoteAccess.render(config.network || {}, config.security || {});
  }, function () {
    document.documentElement.setAttribute('data-theme', 'gray');
    windowsFullscreenPlatform = pptxImportPlatform = keynoteImportPlatform = false;
    if (window.CorvaleLyricsImports) window.CorvaleLyricsImports.syncAccept();
    window.showCorvaleHelpWindowsDisplayRows(false);
  });
}

var lyricsDisplayCopyUrl = '';
function updateLyricsLanUI(network) {
  window.corvaleNetworkConfig = network;
  var urls = window.corvaleDisplayUrls(network || {});
  var link = $('lyricsDisplayLink');
  link.href = urls.local;
  lyricsDisplayCopyUrl = urls.copy;
  link.classList.toggle('lan', !!network.lan);
  link.title = translateLyricsString('本地地址') + '：' + urls.local +
    (urls.lan ? '\n' + translateLyricsString('局域网地址') + '：' + urls.lan : '');
  if (window.CorvaleAudioPlayer) window.CorvaleAudioPlayer.syncAccessUrl();
}

function bindDisplayLink() {
  $('lyricsDisplayLink').addEventListener('click', function (event) {
    if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    window.open(window.corvalePath('/display'), 'CorvaleDockDisplay', 'width=1280,height=720,menubar=no,toolbar=no,location=no,status=no');
    copyLyricsText(lyricsDisplayCopyUrl).then(function (copied) {
      toast(copied ? '复制成功' : '当前浏览器不支持一键复制', !copied);
    });
  });
}

function lyricsDrawerOpen() { return $('lyricsDrawer').classList.contains('on'); }
function closeCloudHymns() {
  if (window.CorvaleCloudHymns && typeof window.CorvaleCloudHymns.close === 'function') window.CorvaleCloudHymns.close();
}
function closeAudioPlayerPanel() {
  var player = window.CorvaleAudioPlayer;
  if (player && typeof player.isOpen === 'function' && player.isOpen()) player.handleShortcut({ key: 'Escape', target: document.body });
}
function closeScreenSharePanel() {
  if (typeof window.corvaleScreenEscape === 'function') window.corvaleScreenEscape(true);
}
// The drawer opens once the access panel has loaded the settings it shows; a failed load, or a
// newer open or a close meanwhile, leaves it closed.
function openLyricsSettings() {
  closeCloudHymns();
  setLyricsFormatPanelOpen(false);
  setLyricsMediaPanelOpen(false);
  closeScreenSharePanel();
  return lyricsRemoteAccess.authorizeSettings().then(function (authorized) {
    if (!authorized) return;
    if (window.CorvaleObsScenes && typeof window.CorvaleObsScenes.load === 'function') window.CorvaleObsScenes.load();
    closeLyricsHelp();
    closeAudioPlayerPanel();
    $('lyricsDrawer').classList.add('on');
    $('lyricsDrawerMask').hidden = false;
    window.CorvaleLyricsSettings.open();
  });
}
function closeLyricsSettings() {
  lyricsRemoteAccess.close();
  var drawer = $('lyricsDrawer');
  if (drawer.contains(document.activeElement)) document.activeElement.blur();
  drawer.classList.remove('on');
  $('lyricsDrawerMask').hidden = true;
}
function toggleLyricsSettings() { if (lyricsDrawerOpen()) closeLyricsSettings(); else openLyricsSettings(); }
function lyricsHelpOpen() { return !$('lyricsHelpOverlay').hidden; }
function openLyricsHelp(open) {
  if (open === false) { closeLyricsHelp(); return; }
  closeCloudHymns();
  setLyricsFormatPanelOpen(false);
  setLyricsMediaPanelOpen(false);
  closeScreenSharePanel();
  closeLyricsSettings();
  closeAudioPlayerPanel();
  $('lyricsHelpOverlay').hidden = false;
  var hymnsTab = $('lyricsHelpOverlay').querySelector('[data-help-tab="hymns"]');
  if (hymnsTab) hymnsTab.click();
}
function closeLyricsHelp() { $('lyricsHelpOverlay').hidden = true; }
// The format panel and the media panel fold out of the header one at a time.
function setHeaderPanelOpen(panelId, buttonId, open) {
  var panel = $(panelId);
  panel.classList.toggle('open', !!open);
  $(buttonId).setAttribute('aria-expanded', open ? 'true' : 'false');
  if (!open && panel.contains(document.activeElement)) document.activeElement.blur();
}
function setLyricsFormatPanelOpen(open) {
  if (open) setLyricsMediaPanelOpen(false);
  setHeaderPanelOpen('lyricsFormatPanel', 'lyricsFormatBtn', open);
}
function setLyricsMediaPanelOpen(open) {
  if (open) setLyricsFormatPanelOpen(false);
  setHeaderPanelOpen('lyricsMediaPanel', 'lyricsMediaBtn', open);
}
function lyricsMediaPanelOpen() { return $('lyricsMediaPanel').classList.contains('open'); }
function copyLyricsText(text) {
  return typeof window.copyCorvaleText === 'function' ? window.copyCorvaleText(String(text)) : Promise.resolve(false);
}

// Hand-offs from the scripture console or a reload, kept in session storage for one use.
function takeSessionValue(key) {
  try {
    var value = sessionStorage.getItem(key);
    return { value: value, remove: function () { sessionStorage.removeItem(key); } };
  } catch (error) { return { value: null, remove: function () {} }; }
}
function restoreRequestedLyricsSettingsPage() {
  var page = takeSessionValue('corvale-settings-page');
  if (page.value !== 'lyrics') return;
  page.remove();
  openLyricsSettings();
}
function restoreRequestedAudioPanel() {
  var music = takeSessionValue('corvale-open-music-player');
  if (music.value) music.remove();
  if ((music.value === '1' || location.hash === '#music') && window.CorvaleAudioPlayer && typeof window.CorvaleAudioPlayer.open === 'function')
    window.CorvaleAudioPlayer.open();
}
// The hymn editor opens a new hymn or sermon when it is mounted.
function restoreRequestedNewLyricsItem() {
  var item = takeSessionValue('corvale-new-lyrics-item');
  if (item.value !== 'hymn' && item.value !== 'sermon') return;
  item.remove();
  if (window.CorvaleHymnEditor && typeof window.CorvaleHymnEditor.newItem === 'function') window.CorvaleHymnEditor.newItem(item.value);
}
function openRequestedPages() {
  restoreRequestedLyricsSettingsPage();
  restoreRequestedAudioPanel();
  restoreRequestedNewLyricsItem();
}

function bindShellControls() {
  bindHeaderTitle();
  bindDisplayLink();
  $('lyricsGear').addEventListener('click', toggleLyricsSettings);
  $('lyricsDrawerMask').addEventListener('click', closeLyricsSettings);
  $('lyricsDrawerClose').addEventListener('click', closeLyricsSettings);
  $('lyricsScriptureSettingsTab').addEventListener('click', function () { switchToVerseControl(true); });
  window.addEventListener('hashchange', function () { if (location.hash === '#music') restoreRequestedAudioPanel(); });
  $('lyricsHelpBtn').addEventListener('click', function () { openLyricsHelp(!lyricsHelpOpen()); });
  $('lyricsHelpOverlay').addEventListener('click', function (event) { if (event.target === $('lyricsHelpOverlay')) closeLyricsHelp(); });
  $('lyricsHelpClose').addEventListener('click', closeLyricsHelp);
  $('lyricsFormatBtn').addEventListener('click', function () { setLyricsFormatPanelOpen(!$('lyricsFormatPanel').classList.contains('open')); });
  $('lyricsMediaBtn').addEventListener('click', function () { setLyricsMediaPanelOpen(!lyricsMediaPanelOpen()); });
  $('lyricsImportCancel').addEventListener('click', cancelLyricsImport);
  $('verseMode').addEventListener('click', function () { switchToVerseControl(false); });
  ['focus', 'blur', 'pageshow'].forEach(function (name) { window.addEventListener(name, updateConsoleIndicators); });
  document.addEventListener('visibilitychange', updateConsoleIndicators);
  var resizeTimer = null;
  window.addEventListener('resize', function () {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () {
      fitAllCardText();
      fitHeaderButtons();
      ensureActiveCardVisible(activeCardLookDirection, 'auto');
    }, 80);
  });
}

function switchToVerseControl(openSettings) {
  rememberActivePlaylistView();
  return post('/api/black', { on: true }).then(function () {
    try { if (openSettings) sessionStorage.setItem('corvale-settings-page', 'scripture'); } catch (error) { /* unavailable */ }
    var obs = new URLSearchParams(location.search).get('obs');
    location.href = window.corvalePath('/control') + (obs === '0' || obs === '1' ? '?obs=' + obs : '');
  }, function (error) { toast(errorText(error), true); });
}

function mountLyricsRemoteAccess() {
  lyricsRemoteAccess = window.mountCorvaleRemoteAccessSettings({
    container: $('lyricsRemoteAccessSettings'),
    translate: translateLyricsString,
    localAdminSupported: CORVALE_LOCAL_ADMIN_SUPPORTED,
    loadConfig: function () { return api('/api/config'); },
    saveNetwork: function (network) { return post('/api/config', { network: network }); },
    updateSecurity: function (payload) { return post('/api/security/update', payload); },
    onNetwork: updateLyricsLanUI,
    notify: lyricsNotify,
    scrollContainer: function () { return $('lyricsDrawer'); }
  });
}

function mountLyricsLocalBackup() {
  if (!CORVALE_LOCAL_ADMIN_SUPPORTED || typeof window.mountCorvaleLocalBackup !== 'function') return;
  var panel = document.createElement('div');
  $('lyricsLocalAdmin').appendChild(panel);
  window.mountCorvaleLocalBackup({
    container: panel,
    translate: translateLyricsString,
    path: window.corvalePath,
    authorizeImport: function () { return lyricsRemoteAccess.authorizeAdministrator('验证管理员口令', false); }
  });
}

function startLyricsConsole() {
  lyricsSystemActions = window.bindCorvaleSystemActions({
    restartButton: $('lyricsRestartBtn'), quitButton: $('lyricsQuitBtn'), logoutButton: $('lyricsLogoutBtn'),
    translate: translateLyricsString, notify: function (message) { toast(message); },
    notifyError: function (message) { toast(message, true); }, supported: CORVALE_SYSTEM_ACTIONS_SUPPORTED,
    saveNetwork: function () { return lyricsRemoteAccess ? lyricsRemoteAccess.save() : null; }
  });
  $('lyricsUiLanguageSelect').addEventListener('change', function (event) { setLyricsUiLanguage(event.target.value); });
  new MutationObserver(function (records) {
    window.forEachCorvaleTranslationRoot(records, translateLyricsNode);
  }).observe(document.body, { childList: true, subtree: true });
  revealInstalledFontOptions($('lyricsFontSelect'));
  $('lyricsLocalAdmin').hidden = !CORVALE_LOCAL_ADMIN_SUPPORTED;
  mountLyricsRemoteAccess();
  mountLyricsLocalBackup();
  $('corvaleServerSettingsMount').hidden = false;
  // The reconnect notice stands beside the header's title, which goes on naming the projection.
  window.corvaleConnectionStatus = window.createCorvaleConnectionStatus($('lyricsConnection'), translateLyricsString,
    function () { $('lyricsConnection').textContent = ''; }, fitHeaderButtons);
  applyLyricsLanguageMode('auto');
  window.CorvaleLyricsSettings.configure({
    request: post, revision: function () { return lyricsRev; }, toast: toast, reloadView: refreshView,
    refitCards: fitAllCardText,
    showOutput: function (output, reply) {
      if (replyOvertaken(reply, output)) return;
      setCurrent(output);
      renderCurrent();
    }
  });
  bindShellControls();
  bindPlaylistControls();
  bindPageControls();
  bindLyricsKeys();
  bindLyricsContextMenu();
  if (window.CorvaleLyricsImports) window.CorvaleLyricsImports.bind();
  if (window.CorvaleLyricsGallery) window.CorvaleLyricsGallery.bind();
  updateConsoleIndicators();
  renderProjectionDot();
  renderAll();
  lyricsConsoleStarted = true;
  window.refreshCorvaleUpdateCards(function () { return lyricsUiLanguage; });
  window.bindCorvaleUpdateShare(function () { return lyricsUiLanguage; }, toast);
  var favorites = window.scriptureFavoritesSidebar ? window.scriptureFavoritesSidebar.preload() : Promise.resolve();
  return Promise.all([applyTheme().then(refreshView), favorites]).then(function () {
    fitHeaderButtons();
    connect();
    openRequestedPages();
    if (startupLoadNotice) window.showCorvaleStartupLoad($('toast'), startupLoadNotice, lyricsUiLanguage, translateLyricsString);
  }).catch(function (error) {
    toast(errorText(error), true);
  });
}

// The scripture console's frame: requests, the event stream, the state mirror, the version
// choice and the header links. Every text that comes from the server
// or another console is set as text, never parsed as markup.
var CATEGORIES = ['全书', '旧约', '新约', '摩西五经', '历史书', '诗歌智慧', '大先知书', '小先知书', '四福音', '教会历史', '保罗书信', '其他书信', '启示录'];
var FONT_MIN = Number('__SCRIPTURE_FONT_MIN__') || 50;
var FONT_MAX = Number('__SCRIPTURE_FONT_MAX__') || 200;
var books = [];
var liveState = {};
var liveIds = [];
var filter = '全书';
var sel = { book: null, chapter: null, verses: [] };
var store = { favorites: [], canUndo: false, canRedo: false, revision: 0 };
var favDirectIds = new Set(), favGroupedIds = new Set(), favGroupedRefs = new Map();
var favVisibleIndexes = [];
var selectedFavs = new Set();
var favAnchor = null;
var ONLINE_EMPTY = { count: 0, sessions: 0, warning: false, items: [] };
var onlineDevices = ONLINE_EMPTY;
var favoriteHistoryBusy = false, favoriteMutationBusy = false;
var autoFav = true, clearOnLoad = false, clearHistOnLoad = false, showFavoriteActions = false;
var VER = '', VER2 = null, BILN = false, VERSIONS = [];
var lastFocusArea = 'verse';
var lastKey = null, lastIdsArr = [], prevIds = null;
var isFirstSync = true, lastStoreRev = null, storeSyncing = false, favoriteWriteDepth = 0, lastFavoriteSyncNoticeAt = 0;
var versionSettingsConfirmed = { biln: false, ver2: null };
var versionSwitchActive = null, versionSwitchPending = null, versionSwitchScheduled = false;
var versionSettingsActive = null, versionSettingsPending = null, versionSettingsScheduled = false;
var versionRequestTask = Promise.resolve();
var startupLoadNotice = null;
var remoteAccess = null;
var favoriteQueue = Promise.resolve();
var IS_OBS_DOCK = document.documentElement.classList.contains('obs-dock');

function $(id) { return document.getElementById(id); }
function tr(text) { return translateUiString(text); }
function el(tag, className, text) {
  var node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = String(text);
  return node;
}
function colon() { return UI_LANGUAGE === 'en' ? ':' : '：'; }

function flashToast(message, error, duration) {
  window.showCorvaleToast($('toast'), translateUiString(message == null ? '' : String(message)), !!error, duration);
}

function withVer(url) {
  if (!VER || url.indexOf('/api/') !== 0) return url;
  return url + (url.indexOf('?') >= 0 ? '&' : '?') + 'v=' + encodeURIComponent(VER);
}

function api(url, options) {
  return fetch(window.corvalePath(url), Object.assign({ cache: 'no-store', credentials: 'same-origin' }, options || {}))
    .then(function (response) {
      return response.json().catch(function () { return null; }).then(function (data) {
        if (response.status < 200 || response.status > 299) {
          var error = new Error(window.CorvaleSession.failure(response.status, data, url + ' → HTTP ' + response.status));
          error.conflict = !!(data && data.conflict);
          error.retryAfter = data && data.retryAfter;
          error.status = response.status;
          throw error;
        }
        return data;
      });
    });
}

function getJson(url) { return api(withVer(url)); }

function post(url, body) {
  var payload = Object.assign({}, body || {});
  if (url !== '/api/version') payload.v = VER;
  var headers = { 'Content-Type': 'application/json' };
  var fav = url === '/api/fav';
  if (fav) { headers['X-Corvale-Store-Revision'] = String(lastStoreRev || 0); favoriteWriteDepth += 1; }
  return api(url, { method: 'POST', headers: headers, body: JSON.stringify(payload) }).then(function (reply) {
    if (fav) {
      favoriteWriteDepth -= 1;
      if (reply && reply.revision != null) lastStoreRev = reply.revision;
      if (typeof window.corvaleSetUndoScope === 'function') window.corvaleSetUndoScope('favorites');
    }
    return reply;
  }, function (error) {
    if (fav) {
      favoriteWriteDepth -= 1;
      if (error.conflict) return refreshStore().then(function () { throw error; });
    }
    throw error;
  });
}

function errorText(error) { return (error && error.message) || '请求失败'; }

// ---- theme, language, indicators -------------------------------------------------------

function applyTheme(theme) {
  var value = ['gray', 'dark', 'light'].indexOf(theme) >= 0 ? theme : 'gray';
  document.documentElement.setAttribute('data-theme', value);
  Array.prototype.forEach.call(document.querySelectorAll('#themeBtns button'), function (button) {
    button.classList.toggle('on', button.getAttribute('data-theme') === value);
  });
}

function updateConsoleIndicators() {
  var active = document.visibilityState === 'visible' && document.hasFocus();
  var dot = $('controlActiveDot');
  dot.classList.toggle('on', active);
  dot.title = tr(active ? '控制台已激活' : '控制台未激活');
  if (window.CorvaleObsScenes) window.CorvaleObsScenes.setActive(active);
  window.updateCorvaleOnlineIndicator($('lyricsLink'), onlineDevices, tr('诗歌 PPT'), UI_LANGUAGE);
}

function renderLiveRef() {
  var label = $('liveRef');
  if (label.classList.contains('connection-lost')) return;
  var verse = liveState.verse;
  var text = !verse ? tr('未投屏') : (liveState.black ? tr('（黑屏）') : '') + String(verse.ref || '');
  label.textContent = text;
  label.setAttribute('data-i18n-skip', '');
  label.classList.toggle('dim', liveState.projectionMode !== 'verse');
}

function renderDot() {
  var dot = $('dot');
  var verse = liveState.verse;
  dot.className = 'dot ' + (!verse ? 'off' : liveState.black ? 'black' : liveState.projectionMode === 'verse' ? 'on' : 'off');
}

function syncSpeedUI(speed) {
  Array.prototype.forEach.call(document.querySelectorAll('#spdSeg button'), function (button) {
    button.classList.toggle('on', Number(button.getAttribute('data-speed')) === Number(speed || 0));
  });
}

function syncStyleControls(state) {
  var font = state.font != null ? Number(state.font) : null;
  if (font != null && isFinite(font)) { $('fontSize').value = String(font); $('fontSizeNum').textContent = String(font); }
  syncSpeedUI(state.scroll == null ? 0 : state.scroll);
  var families = [['verseFontSelect', state.fontFamily], ['refFontSelect', state.refFontFamily]];
  families.forEach(function (pair) {
    var select = $(pair[0]);
    var value = pair[1] == null ? '' : String(pair[1]);
    var known = Array.prototype.some.call(select.options, function (option) { return option.value === value; });
    select.value = known ? value : '';
  });
}

// ---- favourites undo (the column itself is in control_favorites.js) ------------------------

window.corvaleUndoHandlers = window.corvaleUndoHandlers || {};
window.corvaleUndoHandlers.favorites = {
  canUndo: function () { return !favoriteHistoryBusy && !favoriteMutationBusy && !!store.canUndo; },
  canRedo: function () { return !favoriteHistoryBusy && !favoriteMutationBusy && !!store.canRedo; },
  undo: function () { return favoriteHistory('undo'); },
  redo: function () { return favoriteHistory('redo'); }
};
function favoriteHistory(action) {
  favoriteHistoryBusy = true;
  return applyFavoriteMutation({ action: action }).then(function () {
    flashToast(action === 'undo' ? '已撤消收藏操作' : '已重做收藏操作');
  }, function (error) { flashToast(errorText(error), true); }).then(function () { favoriteHistoryBusy = false; });
}

// ---- versions ----------------------------------------------------------------------------

function knownVersion(code) { return VERSIONS.some(function (v) { return v.code === code; }); }
function normalizeSecondaryVersion() {
  if (!VER2 || VER2 === VER || !knownVersion(VER2)) {
    var other = VERSIONS.filter(function (v) { return v.code !== VER; })[0];
    VER2 = other ? other.code : null;
  }
}

function fillSelect(select, list, value) {
  select.textContent = '';
  list.forEach(function (version) {
    var option = document.createElement('option');
    option.value = version.code;
    option.textContent = String(version.name || version.code);
    select.appendChild(option);
  });
  if (value != null) select.value = value;
}

function renderVersionControls() {
  fillSelect($('verSel'), VERSIONS, VER);
  var secondary = VERSIONS.filter(function (v) { return v.code !== VER || VER2 === VER; });
  fillSelect($('ver2Sel'), secondary, VER2);
  $('bilnChk').checked = BILN;
  var few = VERSIONS.length < 2;
  $('verSel').disabled = few;
  $('bilnChk').disabled = few;
  $('bilnWrap').hidden = few;
  $('ver2Sel').hidden = !(BILN && VERSIONS.length > 1);
}

function setupVersionUI() {
  var bar = $('verbar');
  bar.hidden = VERSIONS.length === 0 || (VERSIONS.length === 1 && !IS_OBS_DOCK);
  renderVersionControls();
}

function pushVersionState(body) {
  var task = versionRequestTask.catch(function () {}).then(function () { return post('/api/version', body); });
  versionRequestTask = task.catch(function () {});
  return task;
}

function liveBcv() {
  var mode = liveState.mode;
  var verse = liveState.verse;
  if ((mode !== 'verse' && mode !== 'notice') || !verse || !Array.isArray(verse.bcv)) return null;
  return verse.bcv.map(function (triple) { return triple.slice(0, 3); });
}

function switchControlVersion(code, options) {
  var opts = Object.assign({ persist: true, reproject: false }, options || {});
  if (!knownVersion(code)) return Promise.resolve(false);
  if (code === VER && !versionSwitchActive && !versionSwitchPending) return Promise.resolve(false);
  var request = { code: code, persist: opts.persist, bcv: opts.reproject ? liveBcv() : null };
  request.promise = new Promise(function (resolve, reject) { request.resolve = resolve; request.reject = reject; });
  if (versionSwitchPending) versionSwitchPending.resolve(false);
  versionSwitchPending = request;
  if (!versionSwitchScheduled) {
    versionSwitchScheduled = true;
    Promise.resolve().then(drainVersionSwitches);
  }
  return request.promise;
}

function drainVersionSwitches() {
  versionSwitchScheduled = false;
  if (versionSwitchActive || !versionSwitchPending) return;
  var job = versionSwitchPending;
  versionSwitchPending = null;
  versionSwitchActive = job;
  runVersionSwitch(job).then(job.resolve, job.reject).then(function () {
    versionSwitchActive = null;
    drainVersionSwitches();
  });
}

function runVersionSwitch(job) {
  if (job.code === VER) return Promise.resolve(false);
  var oldVer = VER, oldVer2 = VER2;
  VER = job.code;
  if (job.persist) normalizeSecondaryVersion();
  renderVersionControls();
  var stored = Promise.resolve();
  if (job.persist) {
    var body = { biln: BILN, ver2: VER2 || null, v: VER };
    if (job.bcv) body.bcv = job.bcv;
    stored = pushVersionState(body).then(function () {
      versionSettingsConfirmed = { biln: BILN, ver2: VER2 || null };
    }, function (error) {
      VER = oldVer; VER2 = oldVer2;
      renderVersionControls();
      throw error;
    });
  }
  return stored.then(function () { return reloadForVersion(); }).then(function () { return true; });
}

function reloadForVersion() {
  var bookSn = sel.book ? sel.book.sn : null;
  var chapter = sel.chapter;
  var scrollTop = $('versesScroll').scrollTop;
  return getJson('/api/books').catch(function () { return []; }).then(function (list) {
    books = Array.isArray(list) ? list : [];
    renderCats();
    renderBooks();
    var found = bookSn != null ? books.filter(function (b) { return b.sn === bookSn; })[0] : null;
    if (found) {
      selectBook(found, { silent: true, keepScroll: true });
      return selectChapter(chapter || 1, { keepScroll: true, verseScrollTop: scrollTop }).catch(function () {});
    }
    if (bookSn != null) clearSelection();
  }).then(function () {
    syncVerseNavigationAvailability();
    return refreshStore();
  });
}

function saveVersionSettings(before) {
  var change = { biln: BILN, ver2: VER2 || null, before: before };
  change.promise = new Promise(function (resolve) { change.resolve = resolve; });
  if (versionSettingsPending) versionSettingsPending.resolve(false);
  versionSettingsPending = change;
  if (!versionSettingsScheduled) {
    versionSettingsScheduled = true;
    Promise.resolve().then(drainVersionSettings);
  }
  return change.promise;
}

function drainVersionSettings() {
  versionSettingsScheduled = false;
  if (versionSettingsActive || !versionSettingsPending) return;
  var job = versionSettingsPending;
  versionSettingsPending = null;
  versionSettingsActive = job;
  pushVersionState({ biln: job.biln, ver2: job.ver2 }).then(function () {
    versionSettingsConfirmed = { biln: job.biln, ver2: job.ver2 };
    job.resolve(true);
  }, function (error) {
    if (!versionSettingsPending) {
      var back = versionSettingsConfirmed || job.before;
      BILN = !!back.biln; VER2 = back.ver2;
      renderVersionControls();
    }
    flashToast(errorText(error), true);
    job.resolve(false);
  }).then(function () {
    versionSettingsActive = null;
    drainVersionSettings();
  });
}

function projectionKey(state) {
  var verse = state && state.verse;
  if (!verse || !state.verseVer) return '';
  var key = Array.isArray(verse.bcv) ? verse.bcv : (Array.isArray(verse.ids) ? verse.ids : [verse.id]);
  return String(state.verseVer) + '|' + JSON.stringify(key);
}

function followServerVersion(previous, state) {
  versionSettingsConfirmed = { biln: !!state.biln, ver2: state.ver2 || null };
  if (!versionSettingsActive && !versionSettingsPending &&
      (BILN !== versionSettingsConfirmed.biln || (VER2 || null) !== versionSettingsConfirmed.ver2)) {
    BILN = versionSettingsConfirmed.biln;
    VER2 = versionSettingsConfirmed.ver2;
    renderVersionControls();
  }
  var primaryChanged = !!state.bibleVersion && state.bibleVersion !== (previous && previous.bibleVersion);
  var passageChanged = (state.mode === 'verse' || state.mode === 'notice') && !!state.verse && !!state.verseVer &&
    projectionKey(state) !== projectionKey(previous);
  var target = primaryChanged ? state.bibleVersion : passageChanged ? state.verseVer : null;
  if (!target || (versionSwitchPending && versionSwitchPending.persist)) return Promise.resolve(false);
  return switchControlVersion(target, { persist: false });
}

// ---- state application -------------------------------------------------------------------

function liveIdsOf(state) {
  var verse = state && state.verse;
  if (!verse) return [];
  if (Array.isArray(verse.ids) && verse.ids.length) return verse.ids.map(Number);
  return verse.id != null ? [Number(verse.id)] : [];
}

// A favourites reload started by the stream. Revisions that arrive while it runs are not
// followed one by one; the newest is caught up with once it has ended.
function followStoreRevision(rev) {
  var quiet = favoriteWriteDepth === 0;
  lastStoreRev = rev;
  storeSyncing = true;
  refreshStore().then(function () {
    storeSyncing = false;
    var now = Date.now();
    if (quiet && favoriteWriteDepth === 0 && Number(store.revision) === rev && now - lastFavoriteSyncNoticeAt >= 3000) {
      lastFavoriteSyncNoticeAt = now;
      flashToast('其他设备已更新收藏夹，内容已同步');
    }
    var newest = Number(liveState.storeRev) || 0;
    if (newest !== Number(lastStoreRev)) followStoreRevision(newest);
  });
}

function syncState(state) {
  if (typeof window.corvaleScreenState === 'function') window.corvaleScreenState(state.screenShare, !!state.black);
  var previous = liveState;
  liveState = state;
  liveIds = liveIdsOf(state);
  $('audioLink').classList.toggle('on', !!(state.audioRemote && state.audioRemote.playing));
  if (state.onlineDevices) onlineDevices = state.onlineDevices;
  updateConsoleIndicators();
  if (typeof window.meetingFlowStateChanged === 'function') window.meetingFlowStateChanged(state);
  return followServerVersion(previous, state).then(function () {
    if (liveState !== state) return;
    var rev = Number(state.storeRev) || 0;
    if (lastStoreRev == null) {
      lastStoreRev = rev;
    } else if (rev !== Number(lastStoreRev) && !storeSyncing) {
      followStoreRevision(rev);
    }
    renderLiveRef();
    renderDot();
    syncStyleControls(state);
    var key = liveIds.join(',');
    if (key !== lastKey) {
      if (lastIdsArr.length) prevIds = lastIdsArr;
      lastIdsArr = liveIds.slice();
      lastKey = key;
      if (state.verse && !isFirstSync) follow(state.verse); else markLive();
    } else {
      markLive();
    }
    isFirstSync = false;
  });
}

var eventSource = null;
function connect() {
  eventSource = new EventSource(window.corvalePath('/events?page=control'));
  window.watchCorvaleEventStream(eventSource, connect);
  eventSource.addEventListener('console-lock', function (event) {
    try {
      if (typeof window.syncCorvaleConsoleLock === 'function') window.syncCorvaleConsoleLock(JSON.parse(event.data));
    } catch (error) { console.error(error); }
  });
  eventSource.onopen = function () { renderDot(); };
  eventSource.onerror = function () {
    window.corvaleConnectionStatus.lost();
    $('dot').className = 'dot';
    onlineDevices = ONLINE_EMPTY;
    updateConsoleIndicators();
    eventSource.close();
    window.CorvaleSession.reopen(connect, 1500);
  };
  eventSource.onmessage = function (event) {
    var state;
    try { state = JSON.parse(event.data); } catch (error) { console.error(error); return; }
    if (window.CorvaleObsScenes) window.CorvaleObsScenes.sync(state);
    window.updateCorvaleSaveStatus(!!state.lyricsSaveFailed, translateUiString);
    Promise.resolve().then(function () { return syncState(state); }).catch(function (error) { console.error(error); });
    window.corvaleConnectionStatus.recovered();
  };
}

// ---- links, drawer, help -----------------------------------------------------------------

function switchToLyricsControl(openSettings, openMusic, openCloud) {
  var cleared = openMusic ? Promise.resolve() : post('/api/clear', {});
  return cleared.then(function () {
    try {
      if (openSettings) sessionStorage.setItem('corvale-settings-page', 'lyrics');
      if (openMusic) sessionStorage.setItem('corvale-open-music-player', '1');
    } catch (error) { /* storage may be unavailable */ }
    var obs = new URLSearchParams(location.search).get('obs');
    var url = window.corvalePath('/lyrics') + (IS_OBS_DOCK ? '?obs=1' : obs === '0' ? '?obs=0' : '') + (openCloud ? '#server' : '');
    location.href = url;
  }, function (error) { flashToast(errorText(error), true); });
}

function plainLeftClick(event) { return event.button === 0 && !event.ctrlKey && !event.metaKey && !event.shiftKey && !event.altKey; }

var displayCopyUrl = '';
function applyNetwork(network) {
  var urls = window.corvaleDisplayUrls(network || {});
  var link = $('dispLink');
  link.href = urls.local;
  displayCopyUrl = urls.copy;
  var title = tr('本地地址') + '：' + urls.local + (urls.lan ? '\n' + tr('局域网地址') + '：' + urls.lan : '');
  link.title = title;
  link.classList.toggle('on', !!(network && network.lan));
}

var drawerOpen = false;
function openSet(open) {
  if (open) {
    var authorized = remoteAccess ? remoteAccess.authorizeSettings() : Promise.resolve(true);
    return authorized.then(function (ok) {
      if (!ok) return;
      openHelp(false);
      drawerOpen = true;
      if (window.CorvaleObsScenes) window.CorvaleObsScenes.load();
      $('drawer').classList.add('on');
      $('mask').classList.add('on');
      window.syncCorvalePanelTrigger($('gear'), true);
    });
  }
  if (remoteAccess) remoteAccess.close();
  drawerOpen = false;
  $('drawer').classList.remove('on');
  $('mask').classList.remove('on');
  window.syncCorvalePanelTrigger($('gear'), false);
  return Promise.resolve();
}

// The lyrics console asks through the session for this console's settings to open.
function restoreRequestedSettingsPage() {
  try {
    if (sessionStorage.getItem('corvale-settings-page') !== 'scripture') return;
    sessionStorage.removeItem('corvale-settings-page');
  } catch (error) { return; }
  openSet(true);
}

// The system's autostart entry is the truth: the checkbox shows what the settings view reports.
function syncAutoStartUI(view) {
  var settings = view || {};
  var error = String(settings.autoStartError || '');
  $('autoStartField').hidden = !settings.autoStartSupported;
  $('autoStartChk').checked = !!settings.autoStart;
  $('autoStartError').textContent = error ? tr(error) : '';
  $('autoStartError').hidden = !error;
}

// The fullscreen display windows exist on Windows only; without Microsoft Edge they cannot open,
// so the switch and the monitor choice stay visible but locked. The view is kept so that a new
// page language can redraw the monitor names.
var windowsDisplayView = {};
function windowsMonitorLabel(monitor, index) {
  return tr('显示器') + ' ' + (index + 1) + (monitor.primary ? tr('（主显示器）') : '') + ' · ' + monitor.width + '×' + monitor.height;
}
function syncWindowsDisplayUI(view) {
  var settings = windowsDisplayView = view || {};
  var platform = settings.windowsFullscreenPlatform === true;
  var supported = settings.windowsFullscreenSupported !== false;
  window.showCorvaleHelpWindowsDisplayRows(platform && supported);
  $('windowsDisplaySettings').hidden = !platform;
  if (!platform) return;
  var monitors = Array.isArray(settings.windowsFullscreenMonitors) ? settings.windowsFullscreenMonitors : [];
  var select = $('windowsMonitorSelect');
  select.textContent = '';
  monitors.forEach(function (monitor, index) {
    var option = document.createElement('option');
    option.value = String(monitor.id);
    option.textContent = windowsMonitorLabel(monitor, index);
    select.appendChild(option);
  });
  var stored = String(settings.windowsFullscreenMonitor || '');
  var listed = monitors.some(function (monitor) { return String(monitor.id) === stored; });
  select.value = listed ? stored : (monitors.length ? String(monitors[0].id) : '');
  select.disabled = !supported || monitors.length < 2;
  $('windowsFullscreenChk').checked = !!settings.windowsFullscreenEnabled;
  $('windowsFullscreenChk').disabled = !supported;
  $('windowsDisplayError').hidden = supported;
}
function saveWindowsDisplaySetting(patch) {
  post('/api/config', patch).then(syncWindowsDisplayUI, function (error) {
    syncWindowsDisplayUI(windowsDisplayView);
    flashToast(errorText(error), true);
  });
}

var helpOpen = false;
function openHelp(open) {
  if (open && drawerOpen) openSet(false);
  helpOpen = !!open;
  $('helpov').classList.toggle('on', helpOpen);
  var scriptureTab = helpOpen && $('helpov').querySelector('[data-help-tab="scripture"]');
  if (scriptureTab) scriptureTab.click();
  window.syncCorvalePanelTrigger($('helpBtn'), helpOpen);
}

function bindShell() {
  $('lyricsLink').addEventListener('click', function (event) {
    if (!plainLeftClick(event)) return;
    event.preventDefault();
    switchToLyricsControl(false, false, false);
  });
  $('audioLink').addEventListener('click', function (event) {
    if (!plainLeftClick(event)) return;
    event.preventDefault();
    switchToLyricsControl(false, true, false);
  });
  $('dispLink').addEventListener('click', function (event) {
    if (!plainLeftClick(event)) return;
    event.preventDefault();
    var win = window.open($('dispLink').href, 'CorvaleDockDisplay', 'width=1280,height=720,menubar=no,toolbar=no,location=no,status=no');
    if (!win) return;
    try { win.focus(); } catch (error) { /* another origin */ }
    window.copyCorvaleText(displayCopyUrl || $('dispLink').href).catch(function () { return false; }).then(function (copied) {
      if (copied) flashToast('复制成功'); else flashToast('当前浏览器不支持一键复制', true);
    });
  });
  $('gear').addEventListener('click', function () { openSet(!drawerOpen); });
  $('closeSet').addEventListener('click', function () { openSet(false); });
  $('mask').addEventListener('click', function () { openSet(false); });
  $('helpBtn').addEventListener('click', function () { openHelp(!helpOpen); });
  $('closeHelpBtn').addEventListener('click', function () { openHelp(false); });
  $('helpov').addEventListener('mousedown', function (event) { if (event.target === $('helpov')) openHelp(false); });
  Array.prototype.forEach.call(document.querySelectorAll('#themeBtns button'), function (button) {
    button.addEventListener('click', function () {
      var theme = button.getAttribute('data-theme');
      applyTheme(theme);
      post('/api/config', { theme: theme }).catch(function () { /* the look stays */ });
    });
  });
  Array.prototype.forEach.call(document.querySelectorAll('#spdSeg button'), function (button) {
    button.addEventListener('click', function () {
      var speed = Number(button.getAttribute('data-speed'));
      var body = speed < 0 ? { scroll: 0, _reset: Date.now() } : speed === 0 ? { scrollToggle: true } : { scroll: speed };
      post('/api/style', body).catch(function (error) { flashToast(errorText(error), true); });
    });
  });
  $('fontSize').addEventListener('change', function () {
    $('fontSizeNum').textContent = $('fontSize').value;
    post('/api/style', { font: Number($('fontSize').value) }).catch(function (error) { flashToast(errorText(error), true); });
  });
  $('autoStartChk').addEventListener('change', function () {
    var wanted = $('autoStartChk').checked;
    post('/api/config', { autoStart: wanted }).then(syncAutoStartUI, function (error) {
      $('autoStartChk').checked = !wanted;
      flashToast(errorText(error), true);
    });
  });
  $('windowsFullscreenChk').addEventListener('change', function () {
    saveWindowsDisplaySetting({ windowsFullscreenEnabled: $('windowsFullscreenChk').checked });
  });
  $('windowsMonitorSelect').addEventListener('change', function () {
    saveWindowsDisplaySetting({ windowsFullscreenMonitor: $('windowsMonitorSelect').value });
  });
  $('histLimit').addEventListener('change', function () {
    post('/api/config', { histLimit: Number($('histLimit').value) }).catch(function (error) { flashToast(errorText(error), true); });
  });
  $('verSel').addEventListener('change', function () {
    var code = $('verSel').value;
    $('verSel').blur();
    switchControlVersion(code, { persist: true, reproject: true }).catch(function (error) {
      renderVersionControls();
      flashToast(errorText(error), true);
    });
  });
  $('bilnChk').addEventListener('change', function () {
    var before = { biln: BILN, ver2: VER2 };
    $('bilnChk').blur();
    BILN = $('bilnChk').checked;
    normalizeSecondaryVersion();
    renderVersionControls();
    saveVersionSettings(before);
  });
  $('ver2Sel').addEventListener('change', function () {
    var before = { biln: BILN, ver2: VER2 };
    $('ver2Sel').blur();
    VER2 = $('ver2Sel').value;
    normalizeSecondaryVersion();
    renderVersionControls();
    saveVersionSettings(before);
  });
  ['focus', 'blur', 'visibilitychange', 'pageshow'].forEach(function (name) {
    (name === 'visibilitychange' ? document : window).addEventListener(name, updateConsoleIndicators);
  });
}

window.onCorvaleLanguageApplied = function () {
  renderLiveRef();
  updateConsoleIndicators();
  if (remoteAccess) remoteAccess.refreshText();
  syncWindowsDisplayUI(windowsDisplayView);
  if (window.corvaleConnectionStatus) window.corvaleConnectionStatus.refresh();
  if (window.CorvaleObsScenes) window.CorvaleObsScenes.refresh();
};

// ---- start-up ----------------------------------------------------------------------------

function browserVersionMatch() {
  var browser = window.resolveCorvaleUiLanguage('auto');
  var match = VERSIONS.filter(function (version) {
    var lang = String(version.lang || '');
    if (!/^(zh|en)([-_]|$)/i.test(lang)) return false;
    return window.resolveCorvaleUiLanguage('auto', lang.replace('_', '-')) === browser;
  })[0];
  return match ? match.code : '';
}

window.corvaleLocalReady = (function startScriptureConsole() {
  systemActions = window.bindCorvaleSystemActions({
    restartButton: $('restartBtn'), quitButton: $('quitBtn'), logoutButton: $('logoutBtn'),
    translate: function (text) { return translateUiString(text); },
    notify: consoleNotify,
    notifyError: function (message) { consoleNotify(message, true); },
    supported: CORVALE_SYSTEM_ACTIONS_SUPPORTED,
    saveNetwork: function () { return remoteAccess ? remoteAccess.save() : Promise.resolve(null); }
  });
  if (!CORVALE_LOCAL_ADMIN_SUPPORTED) $('localAdminSettings').hidden = true;
  ['verseFontSelect', 'refFontSelect'].forEach(function (id) { revealInstalledFontOptions($(id)); });
  window.corvaleConnectionStatus = window.createCorvaleConnectionStatus($('liveRef'), translateUiString, renderLiveRef);
  remoteAccess = window.mountCorvaleRemoteAccessSettings({
    container: $('remoteAccessSettings'),
    translate: translateUiString,
    localAdminSupported: CORVALE_LOCAL_ADMIN_SUPPORTED,
    loadConfig: function () { return getJson('/api/config'); },
    saveNetwork: function (network) { return post('/api/config', { network: network }); },
    updateSecurity: function (payload) { return post('/api/security/update', payload); },
    onNetwork: applyNetwork,
    notify: consoleNotify,
    scrollContainer: function () { return $('drawer'); }
  });
  if (CORVALE_LOCAL_ADMIN_SUPPORTED && typeof window.mountCorvaleLocalBackup === 'function') {
    var backupPanel = document.createElement('div');
    $('localAdminSettings').appendChild(backupPanel);
    window.mountCorvaleLocalBackup({
      container: backupPanel,
      translate: translateUiString,
      path: window.corvalePath,
      authorizeImport: function () { return remoteAccess.authorizeAdministrator('验证管理员口令', false); }
    });
  }
  bindShell();
  $('uiLanguageSelect').addEventListener('change', function (event) { setControlUiLanguage(event.target.value); });
  new MutationObserver(function (records) {
    window.forEachCorvaleTranslationRoot(records, translateUiNode);
  }).observe(document.body, { childList: true, subtree: true });
  applyUiLanguage();
  applyNetwork(null);
  if (typeof window.refreshCorvaleUpdateCards === 'function') window.refreshCorvaleUpdateCards(function () { return UI_LANGUAGE; });
  window.bindCorvaleUpdateShare(function () { return UI_LANGUAGE; }, flashToast);
  return getJson('/api/config').then(function (config) {
    config = config || {};
    applyTheme(config.theme);
    UI_LANGUAGE_MODE = window.normalizeCorvaleUiLanguageMode(config.uiLanguage);
    $('histLimit').value = String(config.histLimit || 10);
    syncAutoStartUI(config);
    syncWindowsDisplayUI(config);
    autoFav = config.autoFav !== false;
    clearOnLoad = !!config.clearOnLoad;
    clearHistOnLoad = !!config.clearHistOnLoad;
    showFavoriteActions = !!config.showFavoriteActions;
    if (remoteAccess) remoteAccess.render(config.network || {}, config.security || {});
    startupLoadNotice = config.startupLoadNotice || null;
  }, function (error) { console.error(error); }).then(function () {
    return getJson('/api/versions').then(function (reply) {
      VERSIONS = Array.isArray(reply && reply.versions) ? reply.versions : [];
      VER = (reply && reply.default) || (VERSIONS[0] && VERSIONS[0].code) || '';
      if (reply && reply.initialize === true && VER) {
        return post('/api/version', { v: browserVersionMatch() || VER, initialize: true }).then(function (answer) {
          if (answer && answer.ver) VER = answer.ver;
        }, function (error) { console.error(error); });
      }
    }, function () { VERSIONS = []; VER = ''; });
  }).then(function () {
    return getJson('/api/state').then(function (state) {
      if (state && knownVersion(state.bibleVersion)) VER = state.bibleVersion;
      BILN = !!(state && state.biln);
      VER2 = (state && state.ver2) || null;
    }, function () {});
  }).then(function () {
    if (!knownVersion(VER2)) normalizeSecondaryVersion();
    versionSettingsConfirmed = { biln: BILN, ver2: VER2 || null };
    setupVersionUI();
    applyUiLanguage();
    return getJson('/api/books').then(function (list) {
      books = Array.isArray(list) ? list : [];
    }, function (error) {
      books = [];
      $('books').textContent = '';
      $('books').appendChild(el('div', 'empty vt', translatedDetail('加载书卷失败', error)));
      flashToast(translatedDetail('加载书卷失败', error), true);
    });
  }).then(function () {
    renderCats();
    if (books.length) renderBooks();
    clearSelection();
    // An operator who opens the console starts from a clear screen; a console that comes back by
    // itself leaves the service on the screens.
    if (!window.CorvaleSession.returned) {
      post('/api/style', { scroll: 0 }).catch(function () {});
      post('/api/clear', {}).catch(function () {});
    }
    if (clearHistOnLoad) post('/api/history/clear', {}).catch(function () {});
    return clearOnLoad ? clearFavOnLoad() : refreshStore();
  }).then(function () {
    connect();
    restoreRequestedSettingsPage();
    if (startupLoadNotice) window.showCorvaleStartupLoad($('toast'), startupLoadNotice, UI_LANGUAGE, translateUiString);
    updateConsoleIndicators();
  });
})();

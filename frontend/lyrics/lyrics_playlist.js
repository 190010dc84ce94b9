// The playlist bar and the item list of the active playlist: selection, showing an item
// without projecting it, projecting a card and finding the projected item again.
var pointerSongDrag = null, ignoreSongClickUntil = 0, playlistSongClickTimer = null;
var playlistBusy = false, performanceLockBusy = false;
var selectedSongIds = new Set();
var songSelectionAnchorId = '';
var SONG_FILTER_KEY = 'corvale-playlist-search-v1:' + location.pathname;
var songFilterQuery = String(readStoredObject(localStorage, SONG_FILTER_KEY).lastQuery || '').slice(0, 100);
var LYRICS_TYPE_WORDS = { divider: '分割线', image: '图集', sermon: '讲章' };

function songKind(song) {
  if (!song) return '';
  if (song.type === 'divider' || song.type === 'image') return song.type;
  return song.sermon ? 'sermon' : (song.jianpu ? 'score' : 'text');
}
function lyricsTypeWord(song) { return LYRICS_TYPE_WORDS[songKind(song)] || '诗歌'; }

function projectedLyricsId() {
  return projectedLyrics && projectedLyrics.preview !== true ? String(projectedLyrics.songId || '') : '';
}

function renderSongName() {
  var name = $('songName');
  if (selectedSongIds.size > 1) name.textContent = translateLyricsString('多选');
  else if (current) name.textContent = String(current.songName || '');
  else name.textContent = translateLyricsString('未选择');
}

function renderSongs() {
  var list = $('songs');
  holdSongRename();
  list.textContent = '';
  visiblePlaylistEntries().forEach(function (entry) {
    var song = entry.song, index = entry.index;
    var name = String(song.name || '');
    var row = document.createElement('div');
    row.className = 'song' + (song.type === 'divider' ? ' divider' : '');
    row.setAttribute('data-song-index', String(index));
    row.setAttribute('data-song-id', String(song.id));
    var kind = document.createElement('span');
    kind.className = 'song-kind';
    kind.textContent = { divider: '—', image: '▧', sermon: '▤', score: 'N', text: 'T' }[songKind(song)];
    row.appendChild(kind);
    var label = document.createElement('span');
    label.className = 'song-name';
    label.textContent = (song.locked ? '🔒 ' : '') + name;
    row.appendChild(label);
    var flowMark = meetingFlowSongMark(song);
    if (flowMark) row.appendChild(flowMark);
    var menuButton = document.createElement('button');
    menuButton.type = 'button';
    menuButton.className = 'song-menu-btn';
    menuButton.textContent = '⋯';
    menuButton.setAttribute('aria-label', translateLyricsString('项目操作'));
    row.appendChild(menuButton);
    list.appendChild(row);
  });
  renderPlaylistViewControls();
  renderPlaylistMenu();
  renderSongSelection();
  restoreSongRename();
}

function renderSongSelection() {
  var shownId = current ? String(current.songId) : '';
  var liveId = projectedLyricsId();
  Array.prototype.forEach.call($('songs').querySelectorAll('.song'), function (row) {
    var id = row.getAttribute('data-song-id');
    row.classList.toggle('selected', selectedSongIds.has(id));
    row.classList.toggle('shown', id === shownId);
    row.classList.toggle('live', lyricsProjecting && id === liveId);
  });
  renderSongName();
}

function renderPlaylistSafety() {
  var lock = $('performanceLockBtn');
  lock.setAttribute('aria-pressed', performanceLocked ? 'true' : 'false');
  lock.classList.toggle('on', performanceLocked);
  lock.disabled = performanceLockBusy;
  var playlistLock = $('playlistLockBtn');
  playlistLock.disabled = playlistBusy || performanceLocked || !activePlaylist();
  playlistLock.classList.toggle('on', activePlaylistReadOnly());
  renderPlaylistMenuSafety();
  $('playlistExportBtn').disabled = playlistBusy || !songs.length;
}

function setSingleSongSelection(id) {
  selectedSongIds.clear();
  if (id) selectedSongIds.add(String(id));
  songSelectionAnchorId = id ? String(id) : '';
}

function syncCurrentSongSelection() {
  if (selectedSongIds.size > 1 || !current) return false;
  var id = String(current.songId);
  if (selectedSongIds.size === 1 && selectedSongIds.has(id)) return false;
  setSingleSongSelection(id);
  return true;
}

function selectedPlaylistActionItems(includeDividers) {
  return songs.filter(function (song) {
    return selectedSongIds.has(String(song.id)) && (includeDividers || song.type !== 'divider');
  });
}

function songActionItems(item) {
  if (item && selectedSongIds.has(String(item.id))) return selectedPlaylistActionItems(true);
  return item ? [item] : [];
}

function lyricsMeetingFlowPayload(item) {
  if (!item || item.type === 'divider') return null;
  var payload = { scope: 'lyrics', playlistId: activePlaylistId, songId: String(item.id) };
  if (current && String(current.songId) === String(item.id)) payload.pageIndex = Number(current.pageIndex) || 0;
  return payload;
}

// A row's preview still on its way no longer shows when it arrives.
function cancelPendingSongPreview() { lyricsNavigationRequest += 1; }

function showNavigationReply(reply) {
  if (!reply) return null;
  setCurrent(reply.lyrics || null);
  rememberActivePlaylistView();
  return reply;
}

function selectCurrentSongIndex(index, selectItem, id, preserveProjection) {
  var body = { songIndex: index, project: false };
  if (id) body.songId = String(id);
  if (preserveProjection) body.preserveProjection = true;
  return postLyricsNavigation('/api/lyrics/select', body).then(function (reply) {
    if (!showNavigationReply(reply)) return null;
    // A reply that arrives after the operator selected more keeps that selection.
    if (selectItem && current && selectedSongIds.size <= 1) setSingleSongSelection(String(current.songId));
    renderSongView();
    renderPlaylistSafety();
    return reply;
  }).catch(function (error) { toast(errorText(error), true); return null; });
}

// A new item is prepared in the console, its row selected and scrolled to; the displays keep theirs.
function activateNewPlaylistItem(songId) {
  var id = String(songId || '');
  var index = songs.findIndex(function (song) { return String(song.id) === id && song.type !== 'divider'; });
  if (index < 0) return Promise.resolve(null);
  setSingleSongSelection(id);
  renderSongSelection();
  return selectCurrentSongIndex(index, true, id, true).then(function (reply) {
    var row = $('songs').querySelector('.song[data-song-id="' + CSS.escape(id) + '"]');
    if (reply && row) row.scrollIntoView({ block: 'nearest' });
    return reply;
  });
}

function projectLyricsCard(index, pageIndex) {
  var song = songs[index];
  if (!song || song.type === 'divider') return Promise.resolve(false);
  var body = { songIndex: index, pageIndex: pageIndex, project: true };
  if (preparedSongId) body.songId = String(song.id);
  return postLyricsNavigation('/api/lyrics/select', body).then(function (reply) {
    if (!showNavigationReply(reply)) return false;
    lyricsProjecting = true;
    lyricsPreviewProjecting = false;
    projectedLyrics = current;
    syncCurrentSongSelection();
    renderProjectionDot();
    renderLyricsHeaderTitle();
    renderSongView();
    renderPlaylistSafety();
    return true;
  }).catch(function (error) { toast(errorText(error), true); return false; });
}

function locateProjectedLyricsItem() {
  var id = projectedLyricsId();
  var index = songs.findIndex(function (song) { return String(song.id) === id; });
  if (index < 0) return false;
  preparedSongId = '';
  setSingleSongSelection(id);
  if (songFilterQuery) { songFilterQuery = ''; $('songFilter').value = ''; renderSongs(); }
  if (!current || String(current.songId) !== id) applyControllerState(projectedLyrics, lyricsStreamSnapshot);
  renderSongView();
  var row = $('songs').querySelector('.song[data-song-id="' + CSS.escape(id) + '"]');
  if (row) row.scrollIntoView({ block: 'nearest' });
  return true;
}

function togglePerformanceLock() {
  if (performanceLockBusy) return Promise.resolve();
  performanceLockBusy = true;
  renderPlaylistSafety();
  var locking = !performanceLocked;
  return post('/api/lyrics/performance-lock', { locked: locking }).then(function (reply) {
    performanceLocked = reply.performanceLocked === true;
    toast(performanceLocked ? '演出保护已开启，歌单与版式调整已锁定' : '演出保护已关闭');
  }, function (error) { toast(errorText(error), true); }).then(function () {
    performanceLockBusy = false;
    renderSongs();
    renderControlSettings();
    renderPlaylistSafety();
  });
}

function songRowOf(event) {
  var row = event.target.closest('.song');
  return row ? { row: row, index: Number(row.getAttribute('data-song-index')), song: songs[Number(row.getAttribute('data-song-index'))] } : null;
}

function bindPlaylistControls() {
  var filter = $('songFilter');
  filter.value = songFilterQuery;
  filter.addEventListener('input', function () {
    songFilterQuery = filter.value.slice(0, 100);
    var stored = readStoredObject(localStorage, SONG_FILTER_KEY);
    stored.lastQuery = songFilterQuery;
    writeStoredObject(localStorage, SONG_FILTER_KEY, stored);
    renderSongs();
    schedulePlaylistSearch();
  });
  filter.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' && filter.value) { event.preventDefault(); event.stopPropagation(); filter.value = ''; filter.dispatchEvent(new Event('input')); }
  });
  $('songs').addEventListener('click', function (event) {
    var hit = songRowOf(event);
    if (!hit || !hit.song || Date.now() < ignoreSongClickUntil || event.target.closest('.song-rename')) return;
    var menuButton = event.target.closest('.song-menu-btn');
    if (menuButton) { event.stopPropagation(); openSongItemMenu(menuButton, hit.song); return; }
    if (handleSongSelectionGesture(event, hit.song)) return;
    if (hit.song.type === 'divider') { setSingleSongSelection(''); renderSongSelection(); return; }
    setSingleSongSelection(String(hit.song.id));
    renderSongSelection();
    if (current && String(current.songId) === String(hit.song.id)) return;
    selectCurrentSongIndex(hit.index, true, String(hit.song.id), true);
  });
  $('songs').addEventListener('dblclick', function (event) {
    var hit = songRowOf(event);
    if (!hit || !hit.song || hit.song.type === 'divider' || event.target.closest('.song-menu-btn, .song-rename')) return;
    if (event.ctrlKey || event.metaKey || event.shiftKey) return;
    var page = current && String(current.songId) === String(hit.song.id) ? Number(current.pageIndex) || 0 : 0;
    projectLyricsCard(hit.index, page);
  });
  bindPlaylistMenu();
  $('playlistLockBtn').addEventListener('click', togglePlaylistLock);
  $('performanceLockBtn').addEventListener('click', togglePerformanceLock);
  $('playlistExportBtn').addEventListener('click', exportActivePlaylist);
  bindPlaylistViewControls();
  bindPlaylistSearch();
  bindSongDrag();
}

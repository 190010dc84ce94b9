// Which items of the active playlist the list shows and in what order: the name filter, the
// type filter and the sort mode. Sorting only changes the list's order, never the playlist's.
// Each playlist's view record keeps where its list stood and which item it showed.
var PLAYLIST_TYPE_FILTERS = [
  ['all', '≡', '全部类型'], ['text', 'T', '文本'], ['score', 'N', '简谱'], ['sermon', '▤', '讲章'],
  ['image', '▧', '图集'], ['divider', '—', '分割线']
];
var PLAYLIST_SORTS = [['manual', '↕', '手动排序'], ['name-asc', 'A↑', '名称升序'], ['name-desc', 'A↓', '名称降序'], ['type', '▦', '类型排序']];
var PLAYLIST_TYPE_ORDER = { text: 0, score: 1, sermon: 2, image: 3, divider: 4 };
var PLAYLIST_TYPE_FILTER_KEY = 'corvale-playlist-type-filter-v1:' + location.pathname;
var PLAYLIST_SORTS_KEY = 'corvale-playlist-sorts-v2:' + location.pathname;

function knownChoice(table, value, fallback) {
  return table.some(function (row) { return row[0] === value; }) ? value : fallback;
}

function readTypeFilter() {
  var stored = null;
  try { stored = sessionStorage.getItem(PLAYLIST_TYPE_FILTER_KEY); } catch (error) { /* storage unavailable */ }
  return knownChoice(PLAYLIST_TYPE_FILTERS, stored, 'all');
}

var playlistTypeFilter = readTypeFilter();
var playlistSortModes = readStoredObject(localStorage, PLAYLIST_SORTS_KEY);
var playlistSortMode = 'manual';

function playlistSortModeFor(id) { return knownChoice(PLAYLIST_SORTS, playlistSortModes[String(id)], 'manual'); }

function prunePlaylistSortModes() {
  var ids = new Set(playlists.map(function (entry) { return String(entry.id); }));
  Object.keys(playlistSortModes).forEach(function (id) { if (!ids.has(id)) delete playlistSortModes[id]; });
  writeStoredObject(localStorage, PLAYLIST_SORTS_KEY, playlistSortModes);
  playlistSortMode = playlistSortModeFor(activePlaylistId);
}

function setPlaylistTypeFilter(value) {
  playlistTypeFilter = knownChoice(PLAYLIST_TYPE_FILTERS, value, 'all');
  try { sessionStorage.setItem(PLAYLIST_TYPE_FILTER_KEY, playlistTypeFilter); } catch (error) { /* storage unavailable */ }
  renderSongs();
}

function setPlaylistSortMode(value) {
  playlistSortMode = knownChoice(PLAYLIST_SORTS, value, 'manual');
  if (playlistSortMode === 'manual') delete playlistSortModes[activePlaylistId];
  else playlistSortModes[activePlaylistId] = playlistSortMode;
  writeStoredObject(localStorage, PLAYLIST_SORTS_KEY, playlistSortModes);
  renderSongs();
}

// Whether the list shows the playlist's own order, which moving items needs.
function playlistShowsManualOrder() { return playlistSortMode === 'manual' && !songFilterQuery.trim(); }

function compareSongNames(a, b) { return String(a.song.name || '').localeCompare(String(b.song.name || ''), 'zh-Hans-CN'); }

// The items the list shows, each with its position in the playlist.
function visiblePlaylistEntries() {
  var needle = songFilterQuery.trim().toLowerCase();
  var entries = [];
  songs.forEach(function (song, index) {
    if (needle && String(song.name || '').toLowerCase().indexOf(needle) < 0) return;
    if (playlistTypeFilter !== 'all' && songKind(song) !== playlistTypeFilter) return;
    entries.push({ song: song, index: index });
  });
  var byPosition = function (a, b) { return a.index - b.index; };
  if (playlistSortMode === 'name-asc') entries.sort(function (a, b) { return compareSongNames(a, b) || byPosition(a, b); });
  if (playlistSortMode === 'name-desc') entries.sort(function (a, b) { return compareSongNames(b, a) || byPosition(a, b); });
  if (playlistSortMode === 'type') {
    entries.sort(function (a, b) { return PLAYLIST_TYPE_ORDER[songKind(a.song)] - PLAYLIST_TYPE_ORDER[songKind(b.song)] || byPosition(a, b); });
  }
  return entries;
}

// Rebuilt on every drawing so that a language change reaches the labels.
function fillChoiceSelect(select, table, value) {
  select.textContent = '';
  table.forEach(function (row) {
    var option = document.createElement('option');
    option.value = row[0];
    option.textContent = row[1] + ' ' + translateLyricsString(row[2]);
    select.appendChild(option);
  });
  select.value = value;
}

function renderPlaylistViewControls() {
  fillChoiceSelect($('playlistTypeFilter'), PLAYLIST_TYPE_FILTERS, playlistTypeFilter);
  fillChoiceSelect($('playlistSortMode'), PLAYLIST_SORTS, playlistSortMode);
}

function bindPlaylistViewControls() {
  $('playlistTypeFilter').addEventListener('change', function (event) { setPlaylistTypeFilter(event.target.value); });
  $('playlistSortMode').addEventListener('change', function (event) { setPlaylistSortMode(event.target.value); });
}

// ---- playlist view record ----------------------------------------------------------------

var PLAYLIST_VIEW_KEY = 'corvale-playlist-view-v1:' + location.pathname;
function readStoredObject(storage, key) {
  try {
    var value = JSON.parse(storage.getItem(key) || 'null');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch (error) { return {}; }
}
function writeStoredObject(storage, key, value) {
  try { storage.setItem(key, JSON.stringify(value)); } catch (error) { /* storage may be full or unavailable */ }
}
var playlistViewSession = readStoredObject(sessionStorage, PLAYLIST_VIEW_KEY);
function updatePlaylistViewSession(playlistId, patch) {
  if (!playlistId) return;
  var record = playlistViewSession[playlistId] && typeof playlistViewSession[playlistId] === 'object' ? playlistViewSession[playlistId] : {};
  playlistViewSession[playlistId] = Object.assign(record, patch);
  writeStoredObject(sessionStorage, PLAYLIST_VIEW_KEY, playlistViewSession);
}
function rememberActivePlaylistView() {
  var list = $('songs');
  var patch = { scrollTop: list.scrollTop, scrollLeft: list.scrollLeft };
  if (!preparedSongId && current && songs.some(function (song) { return String(song.id) === String(current.songId); })) {
    patch.songId = String(current.songId);
    if (current.contentType === 'image') {
      var grid = $('pages');
      patch.gallerySongId = String(current.songId);
      patch.galleryPageIndex = Number(current.pageIndex) || 0;
      patch.galleryScrollTop = grid.scrollTop;
      patch.galleryScrollLeft = grid.scrollLeft;
    }
  }
  updatePlaylistViewSession(activePlaylistId, patch);
}
function rememberedGalleryView() {
  var record = playlistViewSession[activePlaylistId];
  if (!record || !current || current.contentType !== 'image' || record.gallerySongId !== String(current.songId)) return null;
  var count = Math.max(1, Number(current.totalPages) || 1);
  return { pageIndex: Math.max(0, Math.min(count - 1, Number(record.galleryPageIndex) || 0)),
    scrollTop: Number(record.galleryScrollTop) || 0, scrollLeft: Number(record.galleryScrollLeft) || 0 };
}
function restorePlaylistView(playlistId) {
  var record = playlistViewSession[playlistId] || {};
  var index = songs.findIndex(function (song) { return String(song.id) === String(record.songId || ''); });
  var shown = current && String(current.songId) === String(record.songId || '');
  var selected = index >= 0 && !shown ? selectCurrentSongIndex(index, true, String(record.songId), true) : Promise.resolve();
  if (index >= 0) setSingleSongSelection(String(record.songId));
  requestAnimationFrame(function () {
    $('songs').scrollTop = Number(record.scrollTop) || 0;
    $('songs').scrollLeft = Number(record.scrollLeft) || 0;
  });
  return selected;
}

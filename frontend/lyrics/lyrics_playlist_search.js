// The name filter also searches the other playlists: their matches are listed under the active
// playlist's rows, and opening one switches to its playlist first. Recent queries are kept.
var PLAYLIST_SEARCH_DELAY_MS = 250;
var PLAYLIST_SEARCH_HISTORY_LIMIT = 10;
var playlistSearchAll = true, playlistSearchLoading = false, playlistSearchTimer = null, playlistSearchSeq = 0;
var playlistSearchResults = [];
var playlistSearchHistory = (function () {
  var stored = readStoredObject(localStorage, SONG_FILTER_KEY).history;
  return (Array.isArray(stored) ? stored : []).map(String).filter(function (text) { return text.trim(); })
    .slice(0, PLAYLIST_SEARCH_HISTORY_LIMIT);
})();

function rememberPlaylistSearch(query) {
  var text = query.trim();
  if (!text) return;
  playlistSearchHistory = [text].concat(playlistSearchHistory.filter(function (entry) { return entry !== text; }))
    .slice(0, PLAYLIST_SEARCH_HISTORY_LIMIT);
  var stored = readStoredObject(localStorage, SONG_FILTER_KEY);
  stored.history = playlistSearchHistory;
  writeStoredObject(localStorage, SONG_FILTER_KEY, stored);
  renderPlaylistSearchHistory();
}

function renderPlaylistSearchHistory() {
  var list = $('songFilterHistory');
  list.textContent = '';
  playlistSearchHistory.forEach(function (text) {
    var option = document.createElement('option');
    option.value = text;
    list.appendChild(option);
  });
}

function schedulePlaylistSearch() {
  clearTimeout(playlistSearchTimer);
  var query = songFilterQuery.trim();
  if (!playlistSearchAll || !query) {
    playlistSearchSeq += 1;
    playlistSearchResults = [];
    playlistSearchLoading = false;
    renderPlaylistSearchResults();
    return;
  }
  playlistSearchTimer = setTimeout(function () { runPlaylistSearch(query); }, PLAYLIST_SEARCH_DELAY_MS);
}

function runPlaylistSearch(query) {
  var seq = ++playlistSearchSeq;
  playlistSearchLoading = true;
  return api('/api/lyrics/playlist-search?q=' + encodeURIComponent(query)).then(function (reply) {
    if (seq !== playlistSearchSeq) return;
    playlistSearchLoading = false;
    playlistSearchResults = (Array.isArray(reply.items) ? reply.items : []).filter(function (item) {
      return String(item.playlistId) !== activePlaylistId;
    });
    rememberPlaylistSearch(query);
    renderPlaylistSearchResults();
  }, function (error) {
    if (seq !== playlistSearchSeq) return;
    playlistSearchLoading = false;
    playlistSearchResults = [];
    renderPlaylistSearchResults();
    toast(errorText(error), true);
  });
}

function renderPlaylistSearchResults() {
  var host = $('playlistSearchResults');
  host.textContent = '';
  host.hidden = !playlistSearchResults.length;
  playlistSearchResults.forEach(function (result, index) {
    var row = document.createElement('div');
    row.className = 'song search-result';
    row.setAttribute('data-result-index', String(index));
    var name = document.createElement('span');
    name.className = 'song-name';
    name.textContent = (result.locked ? '🔒 ' : '') + String(result.name || '');
    var where = document.createElement('span');
    where.className = 'song-playlist';
    where.textContent = String(result.playlistName || '');
    row.appendChild(name);
    row.appendChild(where);
    host.appendChild(row);
  });
}

function searchResultOf(target) {
  var row = target.closest('#playlistSearchResults .search-result');
  return row ? playlistSearchResults[Number(row.getAttribute('data-result-index'))] || null : null;
}

// Switches to the result's playlist and shows its item (prepared when `preview`, else projected).
function openPlaylistSearchResult(result, select, preview) {
  var id = String(result.songId);
  return switchPlaylist(String(result.playlistId)).then(function () {
    var index = songs.findIndex(function (song) { return String(song.id) === id; });
    if (String(activePlaylistId) !== String(result.playlistId)) return false;
    if (index < 0) { toast('歌曲已不存在', true); return false; }
    if (select) setSingleSongSelection(id);
    if (songFilterQuery) { songFilterQuery = ''; $('songFilter').value = ''; schedulePlaylistSearch(); }
    renderSongs();
    var done = preview ? selectCurrentSongIndex(index, select, id, true) : projectLyricsCard(index, 0);
    return Promise.resolve(done).then(function () {
      var row = $('songs').querySelector('.song[data-song-id="' + CSS.escape(id) + '"]');
      if (row) row.scrollIntoView({ block: 'nearest' });
      return true;
    });
  });
}

function bindPlaylistSearch() {
  renderPlaylistSearchHistory();
  var all = $('playlistSearchAllBtn');
  all.setAttribute('aria-pressed', 'true');
  all.addEventListener('click', function () {
    playlistSearchAll = !playlistSearchAll;
    all.setAttribute('aria-pressed', playlistSearchAll ? 'true' : 'false');
    schedulePlaylistSearch();
  });
  $('playlistSearchResults').addEventListener('click', function (event) {
    var result = searchResultOf(event.target);
    if (result) openPlaylistSearchResult(result, true, true);
  });
}

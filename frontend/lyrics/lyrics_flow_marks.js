// The lyrics console's side of the meeting-flow bar: the check marks that show in how many
// slots each playlist item is, and finding an item that the bar has just projected.
var MEETING_FLOW_MARK_MAX = 12;
var meetingFlowSongCounts = new Map();

function meetingFlowSongKey(playlistId, songId) { return JSON.stringify([String(playlistId), String(songId)]); }

// The bar calls this after every view it takes and when it is shown or hidden (then with no marks).
window.updateMeetingFlowMarks = function (marks) {
  var counts = new Map();
  (Array.isArray(marks) ? marks : []).forEach(function (mark) {
    if (!mark || mark.type !== 'lyrics' || !(Number(mark.flowCount) > 0)) return;
    counts.set(meetingFlowSongKey(mark.playlistId, mark.songId), Math.min(MEETING_FLOW_MARK_MAX, Number(mark.flowCount)));
  });
  var same = counts.size === meetingFlowSongCounts.size && Array.from(counts).every(function (pair) {
    return meetingFlowSongCounts.get(pair[0]) === pair[1];
  });
  if (same) return;
  meetingFlowSongCounts = counts;
  renderSongs();
};

// The mark of one row of the active playlist, or nothing when no slot holds the item.
function meetingFlowSongMark(song) {
  var count = meetingFlowSongCounts.get(meetingFlowSongKey(activePlaylistId, song.id));
  if (!count) return null;
  var mark = document.createElement('span');
  mark.className = 'flow-membership-check';
  mark.textContent = '✓';
  var number = document.createElement('small');
  number.textContent = String(count);
  mark.appendChild(number);
  mark.title = translateLyricsString('已加入流程：') + count;
  return mark;
}

function clearPlaylistFilters() {
  var filter = $('songFilter');
  if (filter.value) { filter.value = ''; filter.dispatchEvent(new Event('input')); }
  if (playlistTypeFilter !== 'all') setPlaylistTypeFilter('all');
}

// The activation has already moved the library to the entry's item; the console takes that view,
// opens the entry's playlist when it is another one and selects the item in the full list.
window.corvaleLocateMeetingFlowItem = function (entry) {
  if (!entry || entry.type !== 'lyrics' || playlistBusy || performanceLocked) return Promise.resolve(false);
  var playlistId = String(entry.playlistId || '');
  var songId = String(entry.songId || '');
  return refreshView().then(function () {
    var known = playlists.some(function (list) { return String(list.id) === playlistId; });
    return known && playlistId !== activePlaylistId ? switchPlaylist(playlistId) : null;
  }).then(function () {
    // An entry found by its names carries old ids: the item the activation projected is the one.
    var song = songs.find(function (item) { return String(item.id) === songId; }) ||
      songs.find(function (item) { return String(item.id) === projectedLyricsId(); });
    if (!song) return false;
    clearPlaylistFilters();
    setSingleSongSelection(String(song.id));
    renderSongs();
    var row = $('songs').querySelector('.song[data-song-id="' + CSS.escape(String(song.id)) + '"]');
    if (row) row.scrollIntoView({ block: 'nearest' });
    return true;
  });
};

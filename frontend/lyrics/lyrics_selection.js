// Selecting several items of the list (Ctrl or Cmd+click toggles, Shift+click takes the range
// from the anchor) and reordering the playlist by dragging rows.
var SONG_DRAG_THRESHOLD_PX = 6;

function visibleSongIds() {
  return visiblePlaylistEntries().map(function (entry) { return String(entry.song.id); });
}

function toggleSongSelection(id) {
  if (selectedSongIds.has(id)) selectedSongIds.delete(id);
  else selectedSongIds.add(id);
  songSelectionAnchorId = id;
  renderSongSelection();
}

// The rows between the anchor and the clicked row, in the order the list shows them.
function selectSongRange(id) {
  var ids = visibleSongIds();
  var from = ids.indexOf(songSelectionAnchorId);
  var to = ids.indexOf(id);
  if (from < 0) { setSingleSongSelection(id); renderSongSelection(); return; }
  selectedSongIds.clear();
  ids.slice(Math.min(from, to), Math.max(from, to) + 1).forEach(function (each) { selectedSongIds.add(each); });
  renderSongSelection();
}

// True when the click was a selection gesture and needs nothing more.
function handleSongSelectionGesture(event, song) {
  var id = String(song.id);
  if (event.ctrlKey || event.metaKey) { toggleSongSelection(id); return true; }
  if (event.shiftKey) { selectSongRange(id); return true; }
  return false;
}

function selectAllPlaylistItems(dividersOnly) {
  selectedSongIds.clear();
  songs.forEach(function (song) { if ((song.type === 'divider') === !!dividersOnly) selectedSongIds.add(String(song.id)); });
  renderSongSelection();
}

function locateCurrentSongInPlaylist(force) {
  if (!current) return false;
  var id = String(current.songId);
  var row = $('songs').querySelector('.song[data-song-id="' + CSS.escape(id) + '"]');
  if (!row) return false;
  if (force || selectedSongIds.size <= 1) { setSingleSongSelection(id); renderSongSelection(); }
  row.scrollIntoView({ block: 'nearest' });
  return true;
}

function songDragAllowed(song) {
  return !!song && !song.locked && !playlistBusy && !lyricsEditingLocked() && playlistShowsManualOrder();
}

// The dragged items: the selection when the row is part of it, else the row alone.
function draggedSongIds(song) {
  return songActionItems(song).filter(function (item) { return !item.locked; }).map(function (item) { return String(item.id); });
}

// The playlist order after putting `moving` before the item `beforeId` (the end when empty).
function orderWithMovedSongs(moving, beforeId) {
  var set = new Set(moving);
  var rest = songs.map(function (song) { return String(song.id); }).filter(function (id) { return !set.has(id); });
  var at = beforeId ? rest.indexOf(beforeId) : -1;
  if (at < 0) at = rest.length;
  var ordered = songs.map(function (song) { return String(song.id); }).filter(function (id) { return set.has(id); });
  return rest.slice(0, at).concat(ordered, rest.slice(at));
}

function clearSongDropMarks() {
  Array.prototype.forEach.call($('songs').querySelectorAll('.drop-before,.drop-after,.dragging'), function (row) {
    row.classList.remove('drop-before', 'drop-after', 'dragging');
  });
}

// The row the pointer is over and whether the drop goes below it.
function songDropTarget(clientY) {
  var rows = $('songs').querySelectorAll('.song');
  for (var i = 0; i < rows.length; i += 1) {
    var box = rows[i].getBoundingClientRect();
    if (clientY < box.bottom) return { row: rows[i], after: clientY > box.top + box.height / 2 };
  }
  return rows.length ? { row: rows[rows.length - 1], after: true } : null;
}

function updateSongDrag(event) {
  var drag = pointerSongDrag;
  if (!drag.active) {
    if (Math.abs(event.clientY - drag.startY) < SONG_DRAG_THRESHOLD_PX) return;
    drag.active = true;
    drag.row.classList.add('dragging');
  }
  Array.prototype.forEach.call($('songs').querySelectorAll('.drop-before,.drop-after'), function (row) {
    row.classList.remove('drop-before', 'drop-after');
  });
  drag.target = songDropTarget(event.clientY);
  if (drag.target) drag.target.row.classList.add(drag.target.after ? 'drop-after' : 'drop-before');
}

function finishSongDrag(cancelled) {
  var drag = pointerSongDrag;
  pointerSongDrag = null;
  clearSongDropMarks();
  if (!drag || !drag.active) return;
  // The click that follows the release is part of the drag.
  ignoreSongClickUntil = Date.now() + 100;
  if (cancelled || !drag.target) return;
  var ids = songs.map(function (song) { return String(song.id); });
  var targetId = drag.target.row.getAttribute('data-song-id');
  var beforeId = drag.target.after ? (ids[ids.indexOf(targetId) + 1] || '') : targetId;
  while (beforeId && drag.ids.indexOf(beforeId) >= 0) beforeId = ids[ids.indexOf(beforeId) + 1] || '';
  var order = orderWithMovedSongs(drag.ids, beforeId);
  if (order.join('\n') === ids.join('\n')) return;
  runPlaylistWrite('/api/lyrics/reorder', { songIds: order });
}

function bindSongDrag() {
  var list = $('songs');
  list.addEventListener('pointerdown', function (event) {
    if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    if (event.target.closest('input, button')) return;
    var row = event.target.closest('.song');
    var song = row ? songs[Number(row.getAttribute('data-song-index'))] : null;
    if (!songDragAllowed(song)) return;
    pointerSongDrag = { row: row, startY: event.clientY, ids: draggedSongIds(song), active: false, target: null };
  });
  window.addEventListener('pointermove', function (event) { if (pointerSongDrag) updateSongDrag(event); });
  window.addEventListener('pointerup', function () { if (pointerSongDrag) finishSongDrag(false); });
  window.addEventListener('pointercancel', function () { if (pointerSongDrag) finishSongDrag(true); });
  window.addEventListener('blur', function () { if (pointerSongDrag) finishSongDrag(true); });
}

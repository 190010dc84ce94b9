// Actions on playlist items: renaming in the list, removing with an undo toast, copying and
// moving to another playlist, locking or removing "the rest", and the pre-service check.
var REMOVAL_TOAST_MS = 6000;
var songRename = null;  // { id, draft } while an item's name is edited in the list
var removalToastTimer = null;

function lockRefusal(item) {
  if (performanceLocked) return '演出保护已开启';
  if (activePlaylistReadOnly()) return '歌单已锁定';
  if (item && item.locked) return '项目已锁定，请先解锁';
  return '';
}

function songRenameRow(id) {
  return $('songs').querySelector('.song[data-song-id="' + CSS.escape(String(id)) + '"]');
}

function beginLyricsSongRename(id) {
  var song = songs.find(function (entry) { return String(entry.id) === String(id); });
  if (!song || song.type === 'divider') return false;
  var refusal = lockRefusal(song);
  if (refusal) { toast(refusal, true); return false; }
  songRename = { id: String(id), draft: String(song.name || '') };
  return openSongRenameField();
}

// Puts the name field into the item's row; called again after the list is redrawn.
function openSongRenameField() {
  var row = songRename && songRenameRow(songRename.id);
  if (!row) { songRename = null; return false; }
  var name = row.querySelector('.song-name');
  var field = document.createElement('input');
  field.className = 'song-rename';
  field.type = 'text';
  field.maxLength = 160;
  field.value = songRename.draft;
  field.setAttribute('aria-label', translateLyricsString('重命名'));
  name.replaceWith(field);
  field.addEventListener('input', function () { if (songRename) songRename.draft = field.value; });
  field.addEventListener('keydown', function (event) {
    event.stopPropagation();
    if (event.isComposing) return;
    if (event.key === 'Enter') { event.preventDefault(); commitSongRename(); }
    if (event.key === 'Escape') { event.preventDefault(); cancelSongRename(); }
  });
  // Chromium also blurs a field that a redraw of the list takes away: that is no commit.
  field.addEventListener('blur', function () { if (songRename && !songRename.redrawing && songRename.id === row.getAttribute('data-song-id')) commitSongRename(); });
  field.focus();
  field.select();
  return true;
}

function holdSongRename() { if (songRename) songRename.redrawing = true; }

function restoreSongRename() {
  if (!songRename) return;
  songRename.redrawing = false;
  openSongRenameField();
}

function cancelSongRename() {
  songRename = null;
  renderSongs();
}

function commitSongRename() {
  if (!songRename) return Promise.resolve();
  var id = songRename.id;
  var name = songRename.draft.trim();
  songRename = null;
  var song = songs.find(function (entry) { return String(entry.id) === id; });
  if (!song || !name || name === String(song.name || '')) { renderSongs(); return Promise.resolve(); }
  return runPlaylistWrite('/api/lyrics/rename', { songId: id, name: name });
}

// F2 and the menu's rename entry.
function renameSelectedPlaylistItem() {
  var item = singleSelectedItem();
  if (!item) { toast('请先选择一个歌单项目', true); return false; }
  return beginLyricsSongRename(item.id);
}

function hideRemovalToast() {
  clearTimeout(removalToastTimer);
  $('lyricsRemovalToast').hidden = true;
}

function showRemovalToast(reply, names) {
  var removed = Number(reply.removedCount) || 0;
  var locked = Number(reply.lockedCount) || 0;
  var text = removed === 1 && names.length === 1 ? translateLyricsString('已删除') + '《' + names[0] + '》'
    : translateLyricsString('已删除 ' + removed + ' 个项目');
  if (locked) text += translateLyricsString('，' + locked + ' 个锁定项目未删除');
  $('lyricsRemovalText').textContent = text;
  var undo = $('lyricsRemovalUndo');
  undo.hidden = !removed;
  undo.onclick = function () {
    hideRemovalToast();
    runPlaylistWrite('/api/lyrics/undo', reply.undoToken ? { undoToken: reply.undoToken } : {});
  };
  $('lyricsRemovalToast').hidden = false;
  clearTimeout(removalToastTimer);
  removalToastTimer = setTimeout(hideRemovalToast, REMOVAL_TOAST_MS);
}

function removePlaylistItems(items) {
  if (!items.length || playlistBusy) return Promise.resolve(false);
  var refusal = lockRefusal(null);
  if (refusal) { toast(refusal, true); return Promise.resolve(false); }
  var names = items.map(function (item) { return String(item.name || ''); });
  var removal = null;
  return runPlaylistWrite('/api/lyrics/remove', { songIds: items.map(function (item) { return String(item.id); }) }, function (reply) {
    removal = reply;
  }).then(function () {
    if (removal) showRemovalToast(removal, names);
    return !!removal;
  });
}

function deleteSelectedPlaylistItemsShortcut() {
  var items = selectedPlaylistActionItems(true);
  if (!items.length) return false;
  removePlaylistItems(items);
  return true;
}

// Shift+click on lock or remove: every other item of the playlist.
function restOfPlaylist(items) {
  var ids = new Set(items.map(function (item) { return String(item.id); }));
  return songs.filter(function (song) { return !ids.has(String(song.id)); });
}

function setItemsLocked(items, locked) {
  if (!items.length) return Promise.resolve();
  return runPlaylistWrite('/api/lyrics/lock', { songIds: items.map(function (item) { return String(item.id); }), locked: locked });
}

// Copy or move: a same-named item in the target asks what to do with it first.
function transferPlaylistItems(items, targetId, action, conflictPolicy) {
  var body = { songIds: items.map(function (item) { return String(item.id); }), targetPlaylistId: targetId, action: action };
  if (conflictPolicy) body.conflictPolicy = conflictPolicy;
  var answer = null;
  return runPlaylistWrite('/api/lyrics/transfer', body, function (reply) { answer = reply; }).then(function () {
    if (!answer) return;
    if (answer.requiresChoice) {
      return showPlaylistTransferConflict(answer, function (policy) { return transferPlaylistItems(items, targetId, action, policy); });
    }
    var count = Number(answer.transferredCount) || 0;
    var done = (action === 'move' ? '已移动 ' : '已复制 ') + count + ' 个项目到《' + String(answer.targetName || '') + '》';
    toast(done);
  });
}

// The same-name choice of a copy, move or import; `retry` runs with the chosen policy, and
// nothing runs when the operator cancels. Resolves with what `retry` gives, else undefined.
function showPlaylistTransferConflict(result, retry) {
  var dialog = $('lyricsConflictDialog');
  var names = Array.isArray(result.duplicateNames) ? result.duplicateNames : [];
  $('lyricsConflictNames').textContent = names.map(function (name) { return '《' + name + '》'; }).join('');
  dialog.hidden = false;
  return new Promise(function (resolve) {
    var finish = function (policy) {
      dialog.hidden = true;
      Array.prototype.forEach.call(dialog.querySelectorAll('[data-conflict-policy]'), function (button) { button.onclick = null; });
      resolve(policy);
    };
    Array.prototype.forEach.call(dialog.querySelectorAll('[data-conflict-policy]'), function (button) {
      button.onclick = function () { finish(button.getAttribute('data-conflict-policy')); };
    });
  }).then(function (policy) { return policy ? retry(policy) : undefined; });
}

function transferTargets() {
  return playlists.filter(function (entry) { return String(entry.id) !== activePlaylistId; });
}

// Fills the copy or move submenu; true when there is another playlist to send to.
function renderPlaylistTransferTargets(entry, submenu, mode, disabled) {
  var targets = transferTargets();
  submenu.textContent = '';
  targets.forEach(function (target) {
    var row = document.createElement('button');
    row.type = 'button';
    row.className = 'ctx-item';
    row.setAttribute('data-playlist-id', String(target.id));
    var text = document.createElement('span');
    text.className = 'ctx-text';
    text.textContent = (target.locked ? lyricsLockIcon(true) + ' ' : '') + String(target.name || '');
    row.appendChild(text);
    setLyricsContextDisabled(row, disabled);
    row.addEventListener('click', function (event) {
      event.stopPropagation();
      var items = lyricsContextSongIds.map(function (id) { return songs.find(function (song) { return String(song.id) === id; }); })
        .filter(Boolean);
      hideLyricsContextMenu();
      transferPlaylistItems(items, String(target.id), mode);
    });
    submenu.appendChild(row);
  });
  return targets.length > 0;
}

// What may go wrong during a service, read from the view this console holds.
function preServiceFindings() {
  var findings = [];
  var items = songs.filter(function (song) { return song.type !== 'divider'; });
  if (!items.length) findings.push(translateLyricsString('歌单为空'));
  items.forEach(function (song) {
    var images = song.media && Array.isArray(song.media.images) ? song.media.images : [];
    var missing = images.filter(function (image) { return image && image.available === false; }).length;
    var finding = '图集《' + String(song.name || '') + '》缺少 ' + missing + ' 张图片';
    if (missing) findings.push(translateLyricsString(finding));
  });
  if (!performanceLocked) findings.push(translateLyricsString('演出保护未开启'));
  return findings;
}

function runPreServiceCheck() {
  var findings = preServiceFindings();
  if (!findings.length) { toast('演前检查通过'); return findings; }
  toast(findings.join('\n'), true, 5000);
  return findings;
}

// A gallery goes out as a package with its images; songs and sermons as their source text.
function exportPlaylistItem(item) {
  var id = encodeURIComponent(String(item.id));
  if (item.type === 'image') return downloadZip('/api/lyrics/gallery/export?songId=' + id, item.name, 'gallery');
  return api('/api/lyrics/export?songId=' + id).then(function (exported) {
    downloadTxt(exported.name || item.name, exported.content);
  }).catch(function (error) { toast(errorText(error), true); });
}

function exportActivePlaylist() {
  var list = activePlaylist();
  return downloadZip('/api/lyrics/playlist/export', list ? list.name : '', 'playlist');
}

// The row's "⋯" button opens the item entries of the page menu under it, for keyboard and touch.
var songItemMenuTarget = null;

function openSongItemMenu(button, song) {
  hideLyricsContextMenu();
  var id = String(song.id);
  if (!selectedSongIds.has(id)) { setSingleSongSelection(id); renderSongSelection(); }
  var items = songActionItems(song);
  var menu = $('lyrics-context-menu');
  lyricsContextSongId = id;
  lyricsContextSongIds = items.map(function (entry) { return String(entry.id); });
  appendItemEntries(menu, items);
  songItemMenuTarget = id;
  var box = button.getBoundingClientRect();
  placeLyricsContextMenu(menu, box.left, box.bottom);
  var first = menu.querySelector('.ctx-item:not([disabled])');
  if (first) first.focus();
}

function closeSongItemMenu(restoreFocus) {
  var id = songItemMenuTarget;
  songItemMenuTarget = null;
  hideLyricsContextMenu();
  var row = id && songRenameRow(id);
  var button = row && row.querySelector('.song-menu-btn');
  if (restoreFocus && button) button.focus();
}

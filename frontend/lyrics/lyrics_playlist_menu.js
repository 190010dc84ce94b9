// The playlist menu under the playlist button: switching playlists, and the actions on the
// active playlist (new, rename, duplicate, move, lock, delete). Naming and the delete
// confirmation happen in the menu's inline editor, which takes the place of the entries.
var playlistInlineAction = '', playlistInlineOriginalName = '';
// The playlist the open editor acts on: a rename or delete is for the playlist the operator saw.
var playlistInlineTargetId = '';
var PLAYLIST_INLINE_PROMPTS = { create: '新建歌单', rename: '重命名歌单', duplicate: '复制歌单', delete: '删除歌单' };

function playlistMenuOpen() { return !$('playlistMenu').hidden; }

function playlistMenuButtons() {
  var scope = playlistInlineAction ? $('playlistInline') : $('playlistMenu');
  return Array.prototype.filter.call(scope.querySelectorAll('button, input'), function (control) {
    return !control.disabled && !control.closest('[hidden]');
  });
}

function focusPlaylistMenuEntry() {
  var active = $('playlistMenuList').querySelector('[aria-checked="true"]:not(:disabled)');
  var target = active || playlistMenuButtons()[0];
  if (target) target.focus();
}

function setPlaylistMenu(open) {
  var menu = $('playlistMenu');
  if (!open) {
    resetPlaylistInline();
    var hadFocus = menu.contains(document.activeElement);
    menu.hidden = true;
    $('playlistMenuBtn').setAttribute('aria-expanded', 'false');
    if (hadFocus) $('playlistMenuBtn').focus();
    return;
  }
  hideLyricsContextMenu();
  renderPlaylistMenu();
  menu.hidden = false;
  $('playlistMenuBtn').setAttribute('aria-expanded', 'true');
  focusPlaylistMenuEntry();
}

function renderPlaylistMenu() {
  var list = activePlaylist();
  var label = $('playlistMenuName');
  label.textContent = list ? (list.locked ? '🔒 ' : '') + String(list.name || '') : '';
  $('playlistMenuBtn').title = list ? String(list.name || '') : translateLyricsString('歌单');
  // Another device may have switched playlists under an open rename or delete.
  if (playlistInlineAction && playlistInlineAction !== 'create' && playlistInlineTargetId !== activePlaylistId) closePlaylistInline(false, true);
  var rows = $('playlistMenuList');
  var focused = rows.contains(document.activeElement) ? document.activeElement.getAttribute('data-playlist-id') : null;
  rows.textContent = '';
  playlists.forEach(function (entry) {
    var row = document.createElement('button');
    row.type = 'button';
    row.className = 'playlist-menu-row';
    row.setAttribute('role', 'menuitemradio');
    row.setAttribute('data-playlist-id', String(entry.id));
    row.setAttribute('aria-checked', String(entry.id) === activePlaylistId ? 'true' : 'false');
    var name = document.createElement('span');
    name.className = 'playlist-menu-name';
    name.setAttribute('data-i18n-skip', '');
    name.textContent = (entry.locked ? '🔒 ' : '') + String(entry.name || '');
    var count = document.createElement('span');
    count.className = 'playlist-menu-count';
    count.textContent = String(Number(entry.songCount) || 0);
    row.appendChild(name);
    row.appendChild(count);
    rows.appendChild(row);
    if (focused === String(entry.id)) row.focus();
  });
  $('playlistLockEntryText').textContent = translateLyricsString(activePlaylistReadOnly() ? '解锁歌单' : '锁定歌单');
  renderPlaylistInlinePrompt();
  renderPlaylistMenuSafety();
}

// The entries follow those refusals of the server that the page can tell beforehand.
function renderPlaylistMenuSafety() {
  var blocked = playlistBusy || performanceLocked;
  var list = activePlaylist();
  var at = list ? playlists.indexOf(list) : -1;
  var readOnly = activePlaylistReadOnly();
  Array.prototype.forEach.call($('playlistMenuList').children, function (row) {
    row.disabled = blocked;
  });
  var disabled = {
    create: blocked, duplicate: blocked || !list, rename: blocked || !list || readOnly,
    up: blocked || readOnly || at <= 0, down: blocked || readOnly || at < 0 || at >= playlists.length - 1,
    lock: blocked || !list, delete: blocked || !list || readOnly || playlists.length < 2
  };
  Array.prototype.forEach.call($('playlistMenuActions').querySelectorAll('[data-playlist-action]'), function (entry) {
    entry.disabled = disabled[entry.getAttribute('data-playlist-action')];
    entry.title = performanceLocked ? translateLyricsString('演出保护已开启') : '';
  });
  $('playlistInlineConfirm').disabled = playlistBusy ||
    (playlistInlineAction !== 'delete' && !$('playlistInlineName').value.trim());
}

function renderPlaylistInlinePrompt() {
  if (!playlistInlineAction) return;
  $('playlistInlinePrompt').textContent = translateLyricsString(PLAYLIST_INLINE_PROMPTS[playlistInlineAction]);
  var deleting = playlistInlineAction === 'delete';
  $('playlistInlineTarget').textContent = deleting ? '《' + playlistInlineOriginalName + '》' : '';
  $('playlistInlineNote').textContent = deleting ? translateLyricsString('删除后无法撤销') : '';
  $('playlistInlineConfirm').textContent = translateLyricsString(deleting ? '删除' : '确定');
  $('playlistInlineConfirm').classList.toggle('danger', deleting);
}

// A copy's suggested name: the first "name (n)" that no playlist has yet.
function freePlaylistCopyName(name) {
  var taken = new Set(playlists.map(function (entry) { return String(entry.name || '').toLowerCase(); }));
  for (var n = 2; ; n += 1) {
    var candidate = name + ' (' + n + ')';
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
}

function openPlaylistInline(action) {
  var list = activePlaylist();
  var original = list ? String(list.name || '') : '';
  playlistInlineAction = action;
  playlistInlineOriginalName = original;
  playlistInlineTargetId = activePlaylistId;
  var field = $('playlistInlineName');
  field.hidden = action === 'delete';
  field.value = { create: '', rename: original, duplicate: freePlaylistCopyName(original), delete: '' }[action];
  $('playlistMenuList').hidden = true;
  $('playlistMenuActions').hidden = true;
  $('playlistInline').hidden = false;
  renderPlaylistInlinePrompt();
  renderPlaylistMenuSafety();
  if (action === 'delete') $('playlistInlineCancel').focus();
  else { field.focus(); field.select(); }
}

function resetPlaylistInline() {
  playlistInlineAction = '';
  playlistInlineOriginalName = '';
  playlistInlineTargetId = '';
  $('playlistInline').hidden = true;
  $('playlistInlineName').value = '';
  $('playlistMenuList').hidden = false;
  $('playlistMenuActions').hidden = false;
}

// `focus` gives the focus back to the menu (or its button); `restore` shows the menu's entries
// again, else the whole menu closes.
function closePlaylistInline(focus, restore) {
  var action = playlistInlineAction;
  var hadFocus = $('playlistInline').contains(document.activeElement);
  resetPlaylistInline();
  if (!action) return;
  if (!restore) { setPlaylistMenu(false); if (focus) $('playlistMenuBtn').focus(); return; }
  renderPlaylistMenuSafety();
  if (!focus && !hadFocus) return;
  var entry = $('playlistMenuActions').querySelector('[data-playlist-action="' + action + '"]');
  if (entry && !entry.disabled) entry.focus(); else focusPlaylistMenuEntry();
}

// One library request at a time; the reply is the whole console view. Every action but a move
// or a lock resets the server's selection, so the item last shown in the playlist comes back.
function runPlaylistLibraryAction(body) {
  if (playlistBusy) return Promise.resolve(null);
  playlistBusy = true;
  rememberActivePlaylistView();
  renderPlaylistSafety();
  return post('/api/lyrics/library', body).then(function (view) {
    playlistBusy = false;
    applyLyricsView(view);
    if (body.action === 'move') return view;
    return Promise.resolve(restorePlaylistView(activePlaylistId)).then(function () { return view; });
  }, function (error) {
    playlistBusy = false;
    toast(errorText(error), true);
    renderPlaylistSafety();
    return null;
  });
}

function switchPlaylist(playlistId) {
  if (playlistBusy || playlistId === activePlaylistId) return Promise.resolve(null);
  return runPlaylistLibraryAction({ action: 'switch', playlistId: playlistId });
}

function movePlaylist(direction) {
  return runPlaylistLibraryAction({ action: 'move', playlistId: activePlaylistId, direction: direction }).then(function (view) {
    if (!view || !playlistMenuOpen()) return;
    var entry = $('playlistMenuActions').querySelector('[data-playlist-action="' + (direction < 0 ? 'up' : 'down') + '"]');
    if (entry && !entry.disabled) entry.focus(); else focusPlaylistMenuEntry();
  });
}

// A refused name keeps the editor open with what was typed, to be corrected.
function submitPlaylistInline() {
  var action = playlistInlineAction;
  if (!action || playlistBusy) return Promise.resolve(null);
  var name = $('playlistInlineName').value.trim();
  if (action === 'rename' && name === playlistInlineOriginalName) { closePlaylistInline(true, false); return Promise.resolve(null); }
  var body = action === 'delete' ? { action: 'delete', playlistId: activePlaylistId } : { action: action, name: name };
  if (action !== 'delete' && !name) return Promise.resolve(null);
  return runPlaylistLibraryAction(body).then(function (view) {
    if (view) { setPlaylistMenu(false); $('playlistMenuBtn').focus(); }
    else if (playlistInlineAction && action !== 'delete') $('playlistInlineName').focus();
    return view;
  });
}

function runPlaylistMenuAction(action) {
  if (action === 'up' || action === 'down') return movePlaylist(action === 'up' ? -1 : 1);
  if (action === 'lock') return togglePlaylistLock();
  openPlaylistInline(action);
  return Promise.resolve(null);
}

// Up and Down walk the entries; every key stays in the menu so that no console shortcut fires.
function handlePlaylistMenuKey(event) {
  event.stopPropagation();
  if (event.isComposing) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    if (playlistInlineAction) closePlaylistInline(true, true);
    else setPlaylistMenu(false);
    return;
  }
  if (event.target.tagName === 'INPUT') return;
  var controls = playlistMenuButtons();
  var at = controls.indexOf(document.activeElement);
  var next = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: controls.length - 1 }[event.key];
  if (next === undefined || !controls.length) return;
  event.preventDefault();
  controls[(next + controls.length) % controls.length].focus();
}

function bindPlaylistMenu() {
  $('playlistMenuBtn').addEventListener('click', function () { setPlaylistMenu(!playlistMenuOpen()); });
  $('playlistMenuList').addEventListener('click', function (event) {
    var row = event.target.closest('[data-playlist-id]');
    if (!row || row.disabled) return;
    var id = row.getAttribute('data-playlist-id');
    setPlaylistMenu(false);
    switchPlaylist(id);
  });
  $('playlistMenuActions').addEventListener('click', function (event) {
    var entry = event.target.closest('[data-playlist-action]');
    if (entry && !entry.disabled) runPlaylistMenuAction(entry.getAttribute('data-playlist-action'));
  });
  $('playlistInline').addEventListener('submit', function (event) { event.preventDefault(); submitPlaylistInline(); });
  $('playlistInlineName').addEventListener('input', renderPlaylistMenuSafety);
  $('playlistInlineCancel').addEventListener('click', function () { closePlaylistInline(true, true); });
  $('playlistMenu').addEventListener('keydown', handlePlaylistMenuKey);
  document.addEventListener('pointerdown', function (event) {
    if (playlistMenuOpen() && !$('playlistMenuHost').contains(event.target)) setPlaylistMenu(false);
  });
  // Tabbing out of the menu closes it, so that the console's keys work again at once.
  $('playlistMenuHost').addEventListener('focusout', function (event) {
    if (playlistMenuOpen() && event.relatedTarget && !$('playlistMenuHost').contains(event.relatedTarget)) setPlaylistMenu(false);
  });
}

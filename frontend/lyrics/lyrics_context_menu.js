// The console's own right-click menu: page entries away from items, item entries on a row of
// the item list. The browser's menu never opens on this page.
var lyricsContextSongId = '';
var lyricsContextSongIds = [];
var LYRICS_UNDO_LABELS = {
  remove: ['撤销删除歌曲', '重做删除歌曲'], reorder: ['撤销调整排序', '重做调整排序'], clear: ['撤销清空歌单', '重做清空歌单'],
  divider: ['撤销分割线操作', '重做分割线操作'], lock: ['撤销锁定操作', '重做锁定操作'], 'bulk-edit': ['撤销跨歌替换', '重做跨歌替换'],
  'rename-song': ['撤销重命名项目', '重做重命名项目']
};
var LYRICS_FLOW_TARGETS_INLINE = 3;
// Places where units mounted in this console add their own entries: "page-new" (new items and
// imports), "page-tail" (after undo and redo), "item-edit" (editing one item), "card" (a text,
// score or sermon card) and "gallery-card". Each builder gets (menu, context).
var lyricsContextBuilders = { 'page-new': [], 'page-tail': [], 'item-edit': [], card: [], 'gallery-card': [] };

window.registerLyricsContextEntries = function (place, build) {
  if (lyricsContextBuilders[place] && typeof build === 'function') lyricsContextBuilders[place].push(build);
};

function runContextBuilders(place, menu, context) {
  var helpers = Object.assign({ entry: contextEntry, divider: contextDivider }, context || {});
  lyricsContextBuilders[place].forEach(function (build) { build(menu, helpers); });
  return lyricsContextBuilders[place].length > 0;
}

function lyricsContextMenu() { return $('lyrics-context-menu'); }

function hideLyricsContextMenu() {
  var menu = lyricsContextMenu();
  if (!menu || menu.hidden) return;
  if (menu.contains(document.activeElement)) document.activeElement.blur();
  if (typeof window.closeCorvaleContextSubmenus === 'function') window.closeCorvaleContextSubmenus();
  menu.hidden = true;
  menu.textContent = '';
  if (window.CorvaleLyricsImports) window.CorvaleLyricsImports.resetMediaCleanupConfirm();
  lyricsContextSongId = '';
  lyricsContextSongIds = [];
  if (songItemMenuTarget) closeSongItemMenu(false);
}

// The class dims the entry and stops its hover; the property stops its clicks. They go together.
function setLyricsContextDisabled(item, disabled) {
  item.disabled = !!disabled;
  item.classList.toggle('disabled', !!disabled);
}

// The icon of the lock state that an entry or row shows.
function lyricsLockIcon(locked) { return locked ? '🔒' : '🔓'; }

function contextEntry(host, icon, text, run, options) {
  var settings = options || {};
  var entry = document.createElement('button');
  entry.type = 'button';
  entry.className = 'ctx-item';
  setLyricsContextDisabled(entry, settings.disabled);
  if (settings.id) entry.id = settings.id;
  if (settings.tooltip) entry.title = translateLyricsString(settings.tooltip);
  var iconSpan = document.createElement('span');
  iconSpan.className = 'ctx-icon';
  iconSpan.textContent = icon;
  var textSpan = document.createElement('span');
  textSpan.className = 'ctx-text';
  textSpan.textContent = translateLyricsString(text);
  entry.appendChild(iconSpan);
  entry.appendChild(textSpan);
  if (settings.submenu) entry.classList.add('has-submenu');
  if (settings.key) {
    var key = document.createElement('span');
    key.className = 'ctx-key';
    key.textContent = settings.key;
    entry.appendChild(key);
  }
  entry.addEventListener('click', function (event) {
    event.stopPropagation();
    if (entry.disabled || settings.submenu) return;
    if (!settings.keepOpen) hideLyricsContextMenu();
    run(event);
  });
  host.appendChild(entry);
  return entry;
}

function contextDivider(host) {
  var line = document.createElement('div');
  line.className = 'lyrics-ctx-divider';
  host.appendChild(line);
}

function lyricsUndoHandler() {
  var handlers = window.corvaleUndoHandlers;
  return handlers && handlers.lyrics ? handlers.lyrics : null;
}

function appendPageEntries(menu) {
  var locked = lyricsEditingLocked();
  contextEntry(menu, '↻', '刷新控制台', function () { location.reload(); }, { key: 'F5' });
  contextEntry(menu, '⌕', '快捷搜索', toggleHymnSearchShortcut, { key: 'Tab', disabled: !hymnSearchShortcutAvailable() });
  contextEntry(menu, '◎', '定位投屏项目', locateProjectedLyricsItem, { disabled: !projectedLyricsId() || playlistBusy });
  contextEntry(menu, '✓', '演前检查', runPreServiceCheck);
  contextDivider(menu);
  var newEntries = runContextBuilders('page-new', menu, { locked: locked, busy: playlistBusy });
  if (window.CorvaleLyricsImports) {
    window.CorvaleLyricsImports.appendImportEntries(menu, contextEntry);
    newEntries = true;
  }
  if (newEntries) contextDivider(menu);
  contextEntry(menu, '⚙', '诗歌设置', openLyricsSettings, { key: 'Ctrl+,' });
  contextEntry(menu, '?', '帮助', openLyricsHelp, { key: '?' });
  contextDivider(menu);
  var handler = lyricsUndoHandler();
  var undoLabels = LYRICS_UNDO_LABELS[playlistUndoAction];
  var redoLabels = LYRICS_UNDO_LABELS[playlistRedoAction];
  contextEntry(menu, '↶', '撤销', function () { handler.undo(); }, { key: 'Ctrl+Z',
    disabled: !handler || locked || playlistBusy || !playlistUndoAction, tooltip: undoLabels ? undoLabels[0] : '没有可撤销的歌单操作' });
  contextEntry(menu, '↷', '重做', function () { handler.redo(); }, { key: 'Ctrl+Shift+Z',
    disabled: !handler || locked || playlistBusy || !playlistRedoAction, tooltip: redoLabels ? redoLabels[1] : '没有可重做的歌单操作' });
  runContextBuilders('page-tail', menu, { locked: locked, busy: playlistBusy });
  if (window.CorvaleLyricsImports) {
    contextDivider(menu);
    window.CorvaleLyricsImports.appendCleanupEntry(menu, contextEntry);
  }
}

// One playlist write at a time; `onReply` sees the server's reply before the view reloads.
function runPlaylistWrite(path, body, onReply) {
  if (playlistBusy) return Promise.resolve();
  playlistBusy = true;
  renderPlaylistSafety();
  return post(path, body).then(function (reply) {
    playlistBusy = false;
    if (onReply) onReply(reply);
    return refreshView();
  }, function (error) {
    playlistBusy = false;
    toast(errorText(error), true);
    return refreshView().catch(function () {});
  }).catch(function (error) { toast(errorText(error), true); });
}

// After the last selected item, or where the server puts new items when nothing is selected.
function insertLyricsDivider() {
  if (lyricsEditingLocked()) return Promise.resolve();
  var selected = selectedPlaylistActionItems(true);
  var body = { action: 'add' };
  if (selected.length) body.index = songs.indexOf(selected[selected.length - 1]) + 1;
  return runPlaylistWrite('/api/lyrics/divider', body);
}

// `place` is "first", "last", "up" or "down".
function reorderPlaylistSong(id, place) {
  var ids = songs.map(function (song) { return String(song.id); });
  var from = ids.indexOf(String(id));
  if (from < 0) return Promise.resolve();
  ids.splice(from, 1);
  var to = { first: 0, up: Math.max(0, from - 1), down: Math.min(ids.length, from + 1), last: ids.length }[place];
  if (to === undefined || to === from) return Promise.resolve();
  ids.splice(to, 0, String(id));
  return runPlaylistWrite('/api/lyrics/reorder', { songIds: ids });
}

function appendFlowTargets(menu, item) {
  if (typeof window.getMeetingFlowTargets !== 'function' || typeof window.toggleMeetingFlowTarget !== 'function') return;
  var payload = lyricsMeetingFlowPayload(item);
  var targets = payload ? window.getMeetingFlowTargets(payload) || [] : [];
  if (!targets.length) return;
  var host = menu;
  if (targets.length > LYRICS_FLOW_TARGETS_INLINE) {
    var group = document.createElement('div');
    group.className = 'ctx-group';
    var title = document.createElement('div');
    title.className = 'ctx-group-title';
    title.textContent = translateLyricsString('加入流程');
    group.appendChild(title);
    menu.appendChild(group);
    host = group;
  }
  var box = document.createElement('div');
  box.id = 'lyricsContextSongFlows';
  host.appendChild(box);
  targets.forEach(function (target) {
    contextEntry(box, target.included ? '✓' : '＋', String(target.label || ''), function () {
      window.toggleMeetingFlowTarget(payload, target.id);
    });
  });
  contextDivider(menu);
}

// "复制到…" or "移动到…" with a submenu of the other playlists.
function appendTransferEntry(menu, text, mode, disabled) {
  var entry = contextEntry(menu, mode === 'move' ? '⇢' : '⇉', text, null, { disabled: disabled, submenu: true });
  var submenu = document.createElement('div');
  submenu.className = 'lyrics-ctx-submenu';
  submenu.setAttribute('data-transfer-mode', mode);
  menu.appendChild(submenu);
  var available = renderPlaylistTransferTargets(entry, submenu, mode, disabled);
  setLyricsContextDisabled(entry, disabled || !available);
  if (!entry.disabled && typeof window.bindCorvaleContextSubmenu === 'function') window.bindCorvaleContextSubmenu(entry, submenu);
  else submenu.remove();
}

function appendItemEntries(menu, items) {
  var single = items.length === 1 && items[0].type !== 'divider' ? items[0] : null;
  var locked = lyricsEditingLocked();
  var busy = playlistBusy;
  if (single) appendFlowTargets(menu, single);
  if (items.length === 1) {
    var item = items[0];
    var at = songs.indexOf(item);
    var fixed = locked || busy || !!item.locked || !playlistShowsManualOrder();
    contextEntry(menu, '⤒', '移到最前', function () { reorderPlaylistSong(item.id, 'first'); }, { disabled: fixed || at <= 0 });
    contextEntry(menu, '↑', '上移', function () { reorderPlaylistSong(item.id, 'up'); }, { disabled: fixed || at <= 0 });
    contextEntry(menu, '↓', '下移', function () { reorderPlaylistSong(item.id, 'down'); }, { disabled: fixed || at >= songs.length - 1 });
    contextEntry(menu, '⤓', '移到最后', function () { reorderPlaylistSong(item.id, 'last'); }, { disabled: fixed || at >= songs.length - 1 });
    contextDivider(menu);
  }
  var transferBlocked = performanceLocked || busy;
  var allLocked = items.every(function (entry) { return !!entry.locked; });
  appendTransferEntry(menu, '复制到…', 'copy', transferBlocked);
  appendTransferEntry(menu, '移动到…', 'move', transferBlocked || activePlaylistReadOnly() || allLocked);
  contextEntry(menu, '—', '插入分割线', insertLyricsDivider, { key: 'Shift+D', disabled: locked || busy });
  if (single) {
    var itemFixed = locked || busy || !!single.locked;
    contextEntry(menu, '✎', '重命名' + lyricsTypeWord(single), function () { beginLyricsSongRename(single.id); },
      { key: 'F2', disabled: itemFixed });
    runContextBuilders('item-edit', menu, { item: single, disabled: itemFixed });
    if (single.type === 'image' && window.CorvaleLyricsGallery) {
      contextEntry(menu, '✎', '编辑' + lyricsTypeWord(single), function () { window.CorvaleLyricsGallery.openMediaEditor(single, null, '', 0); },
        { disabled: itemFixed });
    }
  }
  var lockText = items.length > 1 ? (allLocked ? '解锁选中项' : '锁定选中项') : (allLocked ? '解锁' : '锁定') + lyricsTypeWord(items[0]);
  contextEntry(menu, lyricsLockIcon(!allLocked), lockText, function (event) {
    setItemsLocked(event.shiftKey ? restOfPlaylist(items) : items, !allLocked);
  }, { disabled: locked || busy, tooltip: 'Shift+点击：操作其余项目' });
  if (single) {
    contextEntry(menu, '⇩', '导出' + lyricsTypeWord(single), function () { exportPlaylistItem(single); });
  }
  var everyLocked = songs.length > 0 && songs.every(function (entry) { return !!entry.locked; });
  contextEntry(menu, '✕', items.length > 1 ? '删除选中项' : '删除' + lyricsTypeWord(items[0]), function (event) {
    removePlaylistItems(event.shiftKey ? restOfPlaylist(items) : items);
  }, { disabled: locked || busy || everyLocked, tooltip: 'Shift+点击：操作其余项目' });
}

// The plain text of a card: its lines, the words under a score, a sermon's headings and points.
function lyricsCardPlainText(items) {
  return (Array.isArray(items) ? items : []).map(function (item) {
    if (!item) return '';
    if (item.type === 'score') {
      return (Array.isArray(item.lyrics) ? item.lyrics : []).map(String).filter(function (word) { return word && word !== '_'; }).join('');
    }
    return item.text == null ? '' : String(item.text);
  }).filter(Boolean).join('\n');
}

function lyricsCardContextOf(card) {
  var pageIndex = Number(card.getAttribute('data-page-index'));
  var page = currentPages()[pageIndex] || {};
  return {
    songId: current ? String(current.songId) : '', songIndex: current ? Number(current.songIndex) : -1, pageIndex: pageIndex,
    cardType: page.cardType || '', sourceStart: page.sourceStart, sourceEnd: page.sourceEnd,
    chorusSourceStart: page.chorusSourceStart, chorusSourceEnd: page.chorusSourceEnd, text: lyricsCardPlainText(page.items)
  };
}

function showLyricsCardContext(event, context) {
  var menu = lyricsContextMenu();
  contextEntry(menu, '▶', '投屏此页', function () { projectLyricsCard(context.songIndex, context.pageIndex); });
  contextEntry(menu, '≡', '复制本页文字', function () {
    copyLyricsText(context.text).then(function (copied) { toast(copied ? '复制成功' : '当前浏览器不支持一键复制', !copied); });
  }, { disabled: !context.text });
  runContextBuilders('card', menu, { card: context, disabled: currentLyricsWriteLocked() });
  placeLyricsContextMenu(menu, event.clientX, event.clientY);
}

function placeLyricsContextMenu(menu, x, y) {
  menu.hidden = false;
  window.placeCorvaleContextMenu(menu, x, y);
}

function showLyricsContextMenu(event) {
  var menu = lyricsContextMenu();
  hideLyricsContextMenu();
  // The hymn overlay's preview card has a menu of its own; elsewhere in it no menu opens.
  if (lyricsDrawerOpen() || lyricsHelpOpen() || event.target.closest('#hymnSearchOverlay')) return;
  if (window.CorvaleLyricsGallery) {
    window.CorvaleLyricsGallery.hideMediaContextMenu();
    if (window.CorvaleLyricsGallery.handleCardContextMenu(event)) return;
  }
  var card = event.target.closest('#pages .page-card');
  if (card && current) { showLyricsCardContext(event, lyricsCardContextOf(card)); return; }
  var galleryCard = event.target.closest('#pages .gallery-card');
  if (galleryCard && lyricsContextBuilders['gallery-card'].length) {
    runContextBuilders('gallery-card', menu, { index: Number(galleryCard.getAttribute('data-page-index')), gallery: current });
    placeLyricsContextMenu(menu, event.clientX, event.clientY);
    return;
  }
  var result = searchResultOf(event.target);
  if (result) { showSearchResultContextMenu(result, event.clientX, event.clientY); return; }
  var row = event.target.closest('#songs .song');
  var item = row ? songs[Number(row.getAttribute('data-song-index'))] : null;
  if (row && !item) return;
  if (item) {
    if (!selectedSongIds.has(String(item.id))) { setSingleSongSelection(String(item.id)); renderSongSelection(); }
    var items = songActionItems(item);
    lyricsContextSongId = String(item.id);
    lyricsContextSongIds = items.map(function (entry) { return String(entry.id); });
    appendItemEntries(menu, items);
  } else {
    appendPageEntries(menu);
  }
  placeLyricsContextMenu(menu, event.clientX, event.clientY);
}

// A match in another playlist: its playlist is opened first, then the item's own menu.
function showSearchResultContextMenu(result, x, y) {
  openPlaylistSearchResult(result, true, true).then(function (opened) {
    var row = opened && $('songs').querySelector('.song[data-song-id="' + CSS.escape(String(result.songId)) + '"]');
    if (row) showLyricsContextMenu({ target: row, clientX: x, clientY: y });
  });
}

function bindLyricsContextMenu() {
  document.addEventListener('contextmenu', function (event) {
    event.preventDefault();
    showLyricsContextMenu(event);
  });
  document.addEventListener('click', function (event) {
    var inSubmenu = typeof window.corvaleContextSubmenuContains === 'function' && window.corvaleContextSubmenuContains(event.target);
    if (!lyricsContextMenu().contains(event.target) && !inSubmenu) hideLyricsContextMenu();
  });
  window.addEventListener('blur', hideLyricsContextMenu);
  window.addEventListener('resize', hideLyricsContextMenu);
  document.addEventListener('scroll', function (event) {
    if (lyricsContextMenu().contains(event.target)) {
      if (typeof window.closeCorvaleContextSubmenus === 'function') window.closeCorvaleContextSubmenus();
      return;
    }
    hideLyricsContextMenu();
  }, true);
}

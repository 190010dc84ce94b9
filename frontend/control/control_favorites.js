// The scripture console's favourites column: the rows of the store view, their selection, the
// queued writes to "/api/fav", locks, dividers, dragging, copying and removal by selection keys.
// Rows are named in requests by their selection keys, which survive reloads and other
// consoles' edits; indexes are only used for "reorder", whose request is not repeated.

function favIds(entry) {
  if (!entry || isDivider(entry)) return [];
  if (Array.isArray(entry._fav_ids) && entry._fav_ids.length) return entry._fav_ids.map(Number);
  return entry.id != null ? [Number(entry.id)] : [];
}
function isDivider(entry) { return !!entry && (entry._is_divider === true || entry.type === 'divider'); }
function favoriteMatchesIds(entry, ids) {
  var own = favIds(entry);
  if (!own.length || own.length !== ids.length) return false;
  var set = new Set(own);
  return ids.every(function (id) { return set.has(Number(id)); });
}
function findFavorite(ids) {
  var list = store.favorites || [];
  for (var i = 0; i < list.length; i++) if (favoriteMatchesIds(list[i], ids)) return list[i];
  return null;
}
function favLocked(entry) { return !!(entry && (entry._locked || entry.locked)); }

// The same text the server makes of a row: repeated triples count once.
function favoriteSelectionKey(entry) {
  if (!entry) return '';
  if (isDivider(entry)) return entry.id ? 'divider:' + entry.id : '';
  var triples = passageKey(Array.isArray(entry._fav_bcv) ? entry._fav_bcv : []).split(';').filter(Boolean);
  return triples.length ? 'verse:' + Array.from(new Set(triples)).join(';') : '';
}

function favoriteFlowPayload(entry) {
  if (!entry || isDivider(entry) || !Array.isArray(entry._fav_bcv) || !entry._fav_bcv.length) return null;
  return { scope: 'scripture', bcv: entry._fav_bcv, title: entry.ref || '经文', version: VER };
}

function selectedFavoriteEntries() {
  var list = store.favorites || [];
  return Array.from(selectedFavs).sort(function (a, b) { return a - b; })
    .map(function (i) { return list[i]; }).filter(Boolean);
}

// The favourites the keys act on: the selected ones, else the one `selectedFavIdx` names, so a
// key right after a plain click (which projects and selects nothing) takes the clicked row.
function favoritesForAction() {
  return selectedFavs.size ? selectedFavoriteEntries() : [favoriteAt(selectedFavIdx())].filter(Boolean);
}

// The meeting-flow bar reads this for the G key.
function selectedFavoriteContentItems() {
  return favoritesForAction().filter(function (entry) { return !isDivider(entry); });
}

function favoriteActionItems(entry, inverse) {
  var list = store.favorites || [];
  var index = list.indexOf(entry);
  var chosen = index >= 0 && selectedFavs.has(index) ? selectedFavoriteEntries() : [entry];
  if (!inverse) return chosen;
  return list.filter(function (other) { return chosen.indexOf(other) < 0; });
}

function favoriteRow(entry, index) {
  var row;
  if (isDivider(entry)) {
    row = el('div', 'frow div-line');
    row.appendChild(el('span', 'div-name', entry.name || '*******'));
  } else {
    row = el('div', 'frow');
    var key = passageKey(entry._fav_bcv);
    var mark = flowMembershipCheck(meetingFlowScriptureCounts.get(key), meetingFlowScriptureDetails.get(key));
    if (mark) row.appendChild(mark);
    row.appendChild(el('div', 'fr vt', String(entry.ref || '')));
    row.appendChild(el('div', 'ft vt', entry.text || ''));
  }
  row.setAttribute('data-idx', String(index));
  row.draggable = true;
  return row;
}

function renderStage() {
  var list = store.favorites || [];
  favDirectIds = new Set(); favGroupedIds = new Set(); favGroupedRefs = new Map();
  list.forEach(function (entry) {
    var bcv = Array.isArray(entry._fav_bcv) ? entry._fav_bcv : [];
    favIds(entry).forEach(function (id) {
      if (bcv.length <= 1) { favDirectIds.add(id); return; }
      favGroupedIds.add(id);
      var refs = favGroupedRefs.get(id) || [];
      refs.push(String(entry.ref || ''));
      favGroupedRefs.set(id, refs);
    });
  });
  var needle = favFilterText().toLowerCase();
  favVisibleIndexes = [];
  var box = $('favList');
  box.textContent = '';
  list.forEach(function (entry, index) {
    if (!isDivider(entry) && !favoriteFilterMatches(entry, needle)) return;
    favVisibleIndexes.push(index);
    box.appendChild(favoriteRow(entry, index));
  });
  var shown = favVisibleIndexes.filter(function (i) { return !isDivider(list[i]); }).length;
  var total = list.filter(function (entry) { return !isDivider(entry); }).length;
  $('favTitle').textContent = tr('★ 收藏夹 (' + total + (needle ? '，显示 ' + shown : '') + ')');
  syncFavoriteSelectionRows();
  markLive();
}

function syncFavoriteSelectionRows() {
  var list = store.favorites || [];
  Array.prototype.forEach.call(document.querySelectorAll('#favList .frow'), function (row) {
    var index = Number(row.getAttribute('data-idx'));
    var locked = favLocked(list[index]);
    row.classList.toggle('sel', selectedFavs.has(index));
    row.classList.toggle('locked', locked);
    row.title = locked ? tr('已锁定') : '';
  });
  $('favSelectionBar').hidden = !showFavoriteActions || selectedFavs.size === 0;
}

// Takes a store view; the selection follows its rows by selection key, wherever they moved.
function takeStoreView(view) {
  var list = store.favorites || [];
  var keys = new Set(Array.from(selectedFavs).map(function (i) { return favoriteSelectionKey(list[i]); }).filter(Boolean));
  var anchorKey = favAnchor != null ? favoriteSelectionKey(list[favAnchor]) : '';
  store = Object.assign({ favorites: [], canUndo: false, canRedo: false, revision: 0 }, view || {});
  lastStoreRev = store.revision;
  selectedFavs = new Set();
  var anchor = null;
  (store.favorites || []).forEach(function (entry, i) {
    var key = favoriteSelectionKey(entry);
    if (key && keys.has(key)) selectedFavs.add(i);
    if (key && key === anchorKey) anchor = i;
  });
  if (anchorKey) favAnchor = anchor;
  renderStage();
}

function refreshStore() {
  return getJson('/api/store').then(function (view) {
    takeStoreView(view);
    return true;
  }, function (error) {
    flashToast(translatedDetail('读取收藏失败', error), true);
    return false;
  });
}

// Writes run one after another. Only writes that name verses by content may be sent again after
// a revision conflict; the others report it, and the operator acts on the reloaded list.
function queueFavoriteWrite(payload, resendAfterConflict) {
  favoriteMutationBusy = true;
  var task = favoriteQueue.then(function () {
    return post('/api/fav', payload).catch(function (error) {
      if (resendAfterConflict && error.conflict) return post('/api/fav', payload);
      throw error;
    });
  });
  favoriteQueue = task.catch(function () {}).then(function () { favoriteMutationBusy = false; });
  return task.then(function (reply) {
    if (reply && reply.favorites) takeStoreView(reply); else renderStage();
    return reply;
  });
}

function applyFavoriteMutation(payload) { return queueFavoriteWrite(payload, false); }

function addToFav(ids, selectAdded) {
  return queueFavoriteWrite({ action: 'add', ids: ids }, true).then(function () {
    if (!selectAdded) return;
    var list = store.favorites || [];
    for (var i = 0; i < list.length; i++) if (favoriteMatchesIds(list[i], ids)) { selectedFavs = new Set([i]); favAnchor = i; }
    renderStage();
  }, function (error) { flashToast(translatedDetail('请求失败', error), true); });
}

function removeFromFav(ids) {
  var entry = findFavorite(ids);
  if (entry && favLocked(entry)) { flashToast('该收藏已锁定，请先解锁', true); return Promise.resolve(); }
  return queueFavoriteWrite({ action: 'remove', ids: ids }, true).catch(function (error) { flashToast(errorText(error), true); });
}

function clearFavOnLoad() {
  return refreshStore().then(function () {
    return queueFavoriteWrite({ action: 'clear' }, true);
  }).then(function () {
    var kept = (store.favorites || []).filter(favLocked).length;
    flashToast(kept ? '已清空未锁定收藏，保留 ' + kept + ' 条锁定内容' : '已清空全部未锁定收藏');
  }, function (error) { flashToast(errorText(error), true); });
}

function selectionKeysOf(entries) {
  return entries.map(favoriteSelectionKey).filter(Boolean);
}

function requestFavoriteRemoval(entries, lockedMessage) {
  if (!entries || !entries.length) return false;
  if (entries.every(favLocked)) { flashToast(lockedMessage, true); return true; }
  var keys = selectionKeysOf(entries);
  selectedFavs = new Set();
  applyFavoriteMutation({ action: 'remove', selectionKeys: keys }).then(function (reply) {
    if (reply && Number(reply.lockedCount) > 0) flashToast('已删除选中项目；锁定项目已保留');
  }, function (error) { flashToast(errorText(error), true); });
  return true;
}

function setFavoriteItemsLocked(entries, locked) {
  return applyFavoriteMutation({ action: 'toggle_lock', selectionKeys: selectionKeysOf(entries), locked: !!locked })
    .catch(function (error) { flashToast(errorText(error), true); });
}

function favoriteAt(index) { return index == null ? null : (store.favorites || [])[index] || null; }

function deleteSelectedFavoritesShortcut() {
  return requestFavoriteRemoval(favoritesForAction(), '选中收藏均已锁定，请先解锁');
}

function cancelSelectedFavoritesShortcut() {
  if (!selectedFavs.size) return false;
  var entries = selectedFavoriteContentItems();
  if (!entries.length) return false;
  return requestFavoriteRemoval(entries, '选中收藏均已锁定，请先解锁');
}

function projectSelectedFavorite() {
  var ids = [];
  favoritesForAction().forEach(function (entry) { ids = ids.concat(favIds(entry)); });
  if (!ids.length) return false;
  projectFavorite(ids).catch(function (error) { flashToast(errorText(error), true); });
  return true;
}

function projectFavorite(ids) { return post('/api/show', { ids: ids, source: 'favorite' }); }

function selectedFavIdx() {
  if (selectedFavs.size) return Math.max.apply(null, Array.from(selectedFavs));
  var rows = document.querySelectorAll('#favList .frow.live');
  if (rows.length) return Number(rows[rows.length - 1].getAttribute('data-idx'));
  return favAnchor != null && favAnchor < (store.favorites || []).length ? favAnchor : null;
}

function selectAllFavoriteItems(dividersOnly) {
  selectedFavs = new Set();
  (store.favorites || []).forEach(function (entry, i) { if (isDivider(entry) === !!dividersOnly) selectedFavs.add(i); });
  lastFocusArea = 'fav';
  syncFavoriteSelectionRows();
}

function insertDivider(index) {
  var before = new Set((store.favorites || []).filter(isDivider).map(function (entry) { return entry.id; }));
  var payload = { action: 'add_divider' };
  if (index != null) payload.index = index;
  return applyFavoriteMutation(payload).then(function () {
    setTimeout(function () {
      var list = store.favorites || [];
      for (var i = 0; i < list.length; i++) {
        if (!isDivider(list[i]) || before.has(list[i].id)) continue;
        var row = document.querySelector('#favList .frow[data-idx="' + i + '"]');
        if (row) row.scrollIntoView({ block: 'nearest' });
        return;
      }
    }, 30);
  }, function (error) { flashToast(errorText(error), true); });
}

function reorderFav(from, to) {
  return applyFavoriteMutation({ action: 'reorder', from: from, to: to }).catch(function (error) { flashToast(errorText(error), true); });
}

// "John 3:16" with the short name "Jn" gives "Jn 3:16".
function shortFavoriteRef(entry) {
  var ref = String(entry.ref || ''), full = String(entry.full || ''), short = String(entry.short || '');
  return short && full && ref.indexOf(full) === 0 ? short + ref.slice(full.length) : ref;
}

function copyFavoriteItems(entries, shortOnly) {
  var verses = (entries || []).filter(function (entry) { return entry && !isDivider(entry); });
  var text = shortOnly ? verses.map(shortFavoriteRef).join('\n')
    : verses.map(function (entry) { return String(entry.ref || '') + '\n' + String(entry.text || ''); }).join('\n\n');
  return window.copyCorvaleText(text).catch(function () { return false; }).then(function (copied) {
    if (copied) flashToast('复制成功'); else flashToast('当前浏览器不支持一键复制', true);
  });
}

// A divider's name is edited in its row; Enter or leaving the field keeps it, Escape drops it.
function renameDividerInline(index) {
  var entry = favoriteAt(index);
  var row = document.querySelector('#favList .frow[data-idx="' + index + '"]');
  if (!entry || !isDivider(entry) || favLocked(entry) || !row) return;
  var input = el('input', 'div-rename');
  input.type = 'text';
  input.value = entry.name || '';
  input.setAttribute('aria-label', tr('重命名分割线'));
  row.textContent = '';
  row.draggable = false;
  row.appendChild(input);
  var done = false;
  function finish(keep) {
    if (done) return;
    done = true;
    var name = input.value.trim();
    if (keep && name !== String(entry.name || '')) {
      applyFavoriteMutation({ action: 'rename_divider', id: entry.id, name: name }).catch(function (error) { flashToast(errorText(error), true); });
    } else {
      renderStage();
    }
  }
  input.addEventListener('keydown', function (event) {
    if (event.key === 'Enter') { event.preventDefault(); event.stopPropagation(); finish(true); }
    else if (event.key === 'Escape') { event.preventDefault(); event.stopPropagation(); finish(false); }
  });
  input.addEventListener('blur', function () { finish(true); });
  input.focus();
  input.select();
}

(function bindFavoritesColumn() {
  favFilterInput.addEventListener('input', function () { renderStage(); });
  $('favAdd').addEventListener('click', function () { if (liveIds.length) addToFav(liveIds.slice(), true); });
  $('favDivider').addEventListener('click', function () { if (!favoriteMutationBusy) insertDivider(null); });
  $('favClear').addEventListener('click', function () { clearFavOnLoad(); });
  $('favSelRemove').addEventListener('click', function () { deleteSelectedFavoritesShortcut(); });
  var list = $('favList');
  list.addEventListener('click', function (event) {
    var row = event.target.closest('.frow');
    if (!row || event.target.closest('.div-rename')) return;
    var index = Number(row.getAttribute('data-idx'));
    var entry = favoriteAt(index);
    lastFocusArea = 'fav';
    if (event.ctrlKey || event.metaKey) {
      if (selectedFavs.has(index)) selectedFavs.delete(index); else selectedFavs.add(index);
      favAnchor = index;
      syncFavoriteSelectionRows();
      return;
    }
    selectedFavs = new Set();
    favAnchor = index;
    if (entry && !isDivider(entry)) projectFavorite(favIds(entry)).catch(function () {});
    syncFavoriteSelectionRows();
  });
  list.addEventListener('dblclick', function (event) {
    var row = event.target.closest('.frow.div-line');
    if (row) renameDividerInline(Number(row.getAttribute('data-idx')));
  });
  var dragFrom = null;
  function dropTarget(event) { return event.target.closest && event.target.closest('#favList .frow'); }
  list.addEventListener('dragstart', function (event) {
    var row = dropTarget(event);
    if (!row || favoriteMutationBusy) { event.preventDefault(); return; }
    dragFrom = Number(row.getAttribute('data-idx'));
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData('text/plain', String(dragFrom));
    row.classList.add('dragging');
  });
  list.addEventListener('dragover', function (event) {
    if (dragFrom == null || !dropTarget(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
  });
  list.addEventListener('drop', function (event) {
    var row = dropTarget(event);
    if (dragFrom == null || !row) return;
    event.preventDefault();
    var to = Number(row.getAttribute('data-idx'));
    var from = dragFrom;
    dragFrom = null;
    lastFocusArea = 'fav';
    if (to !== from && !favoriteMutationBusy) reorderFav(from, to);
  });
  list.addEventListener('dragend', function () {
    dragFrom = null;
    Array.prototype.forEach.call(list.querySelectorAll('.frow.dragging'), function (row) { row.classList.remove('dragging'); });
  });
})();

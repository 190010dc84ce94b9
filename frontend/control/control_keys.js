// The console's keyboard dispatcher and its own right-click menu. The first matching rule wins;
// keys typed into a field stay with the field.
var cycleRunning = false;

function anyOverlayOpen() { return jumpMode || searchOpen || helpOpen || drawerOpen; }
window.anyOverlayOpen = anyOverlayOpen;

function isTyping() { return window.isCorvaleShortcutTypingTarget(document.activeElement); }
function onButtonLike(target) { return !!(target && target.closest && target.closest('button,a[href],summary,[role="button"]')); }

function closeOverlays() {
  openJump(false);
  if (searchOpen) openSearch(false);
  openHelp(false);
  if (drawerOpen) openSet(false);
}

function stepFav(step) {
  var list = store.favorites || [];
  var filtering = favFilterText() !== '';
  var indexes = (filtering ? favVisibleIndexes : list.map(function (e, i) { return i; }))
    .filter(function (i) { return list[i] && !isDivider(list[i]); });
  if (!indexes.length) { flashToast('没有可投屏的收藏内容', true); return; }
  var position = -1;
  for (var i = 0; i < indexes.length; i++) if (favoriteMatchesIds(list[indexes[i]], liveIds)) { position = i; break; }
  var next = position < 0 ? (step > 0 ? 0 : indexes.length - 1) : position + step;
  if (next < 0) { flashToast('已是第一条'); return; }
  if (next >= indexes.length) { flashToast('已是最后一条'); return; }
  lastFocusArea = 'fav';
  favAnchor = indexes[next];
  projectFavorite(favIds(list[indexes[next]])).catch(function (error) { flashToast(errorText(error), true); });
}

function togglePrev() {
  if (!prevIds || !prevIds.length) { flashToast('还没有上一处'); return; }
  post('/api/show', { ids: prevIds.slice() }).catch(function () {});
}

function nudgeFont(step) {
  var current = Number($('fontSize').value) || 100;
  var value = Math.min(FONT_MAX, Math.max(FONT_MIN, current + step));
  $('fontSize').value = String(value);
  $('fontSizeNum').textContent = String(value);
  post('/api/style', { font: value }).catch(function () {});
}

function favoriteKey() {
  if (favoriteMutationBusy) return;
  if (lastFocusArea === 'fav' && cancelSelectedFavoritesShortcut()) return;
  if (!liveIds.length) return;
  var existing = findFavorite(liveIds);
  if (liveIds.length === 1) {
    if (existing && (existing._fav_bcv || []).length <= 1) {
      if (favLocked(existing)) flashToast('该收藏已锁定，请先解锁', true); else removeFromFav(liveIds.slice());
    } else {
      addToFav(liveIds.slice(), true);
    }
    return;
  }
  if (existing) {
    if (favLocked(existing)) flashToast('该收藏已锁定，请先解锁', true); else removeFromFav(liveIds.slice());
  } else {
    addToFav(liveIds.slice(), true);
  }
}

function pointedVerseRows() {
  var rows = Array.prototype.slice.call(document.querySelectorAll('#versesList .vrow.hl'));
  if (!rows.length) {
    var hovered = document.querySelectorAll('#versesList .vrow:hover');
    if (hovered.length) rows = [hovered[hovered.length - 1]];
  }
  return rows;
}

function projectPointedOrSelectedVerse() {
  var rows = pointedVerseRows();
  if (!rows.length) return false;
  lastFocusArea = 'verse';
  anchorIdx = Number(rows[0].getAttribute('data-idx'));
  post('/api/show', { ids: rows.map(function (row) { return Number(row.getAttribute('data-id')); }) }).catch(function () {});
  return true;
}

function jumpKeys(event) {
  var inField = document.activeElement === $('jumpInput');
  var key = event.key;
  if (inField) {
    if (key === 'Escape') { event.preventDefault(); openJump(false); }
    else if (key === 'Enter') { event.preventDefault(); commitJump(); }
    else if (key === '*') { event.preventDefault(); openJump(false); }
    return;
  }
  event.preventDefault();
  if (key === 'Escape' || key === '*') openJump(false);
  else if (key === 'Enter') commitJump();
  else if (key === 'Backspace') { jumpBuf = jumpBuf.slice(0, -1); renderJump(); }
  else if (/^[0-9]$/.test(key)) { if (jumpBuf.length < 7) { jumpBuf += key; renderJump(); } }
  else if (key === '-' || key === '.') { if (jumpBuf.length < 7) { jumpBuf += '-'; renderJump(); } }
  else if (key === '/' && !event.ctrlKey && !event.altKey && !event.metaKey) { openJump(false); openSearch(true); }
}

function escapeKey(event) {
  if (anyOverlayOpen()) { event.preventDefault(); closeOverlays(); return; }
  if (window.corvaleFeatureEscape(false)) return;
  if (!isTyping() || document.activeElement === favFilterInput) {
    event.preventDefault();
    liveState.black = true;
    renderLiveRef();
    renderDot();
    post('/api/black', { on: true }).catch(function (error) { flashToast(errorText(error), true); });
  }
}

window.addEventListener('keydown', function (event) {
  if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return;
  if (helpOpen || drawerOpen) return;
  if (event.target && event.target.closest && event.target.closest('.intercom-panel, .screen-share-panel')) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  openSearch(!searchOpen);
}, true);

document.addEventListener('keydown', function (event) {
  var key = event.key, code = event.code;
  var mods = event.ctrlKey || event.altKey || event.metaKey;
  var shiftOnly = event.shiftKey && !mods;
  var typing = isTyping();
  var quiet = !event.repeat && !event.isComposing && !typing && !anyOverlayOpen();
  if (event.ctrlKey && code === 'Comma' && !event.shiftKey && !event.altKey && !event.metaKey && !event.repeat) {
    event.preventDefault(); openSet(!drawerOpen); return;
  }
  if (shiftOnly && code === 'Semicolon' && !event.repeat && !event.isComposing && !typing) {
    event.preventDefault(); openScriptureTextSearch(); return;
  }
  if (jumpMode) { jumpKeys(event); return; }
  if (shiftOnly && code === 'Backquote' && quiet) { event.preventDefault(); switchToLyricsControl(false, false, false); return; }
  if (event.altKey && event.shiftKey && !event.ctrlKey && !event.metaKey && code === 'KeyA') {
    if (!event.repeat && !event.isComposing && !typing && !anyOverlayOpen()) {
      event.preventDefault();
      setControlUiLanguage(window.nextCorvaleUiLanguage(UI_LANGUAGE));
    }
    return;
  }
  if (shiftOnly && code === 'KeyA' && quiet) {
    event.preventDefault();
    window.cycleCorvaleBibleVersion(function (message, error) { flashToast(message, error); }, translateUiString);
    return;
  }
  if (shiftOnly && code === 'KeyS' && quiet) { event.preventDefault(); switchToLyricsControl(false, false, true); return; }
  if (shiftOnly && code === 'KeyV' && quiet) { event.preventDefault(); switchToLyricsControl(false, true, false); return; }
  if (shiftOnly && (code === 'KeyX' || code === 'KeyC') && quiet) {
    event.preventDefault();
    try { sessionStorage.setItem('corvale-new-lyrics-item', code === 'KeyX' ? 'hymn' : 'sermon'); } catch (error) { /* ignored */ }
    switchToLyricsControl(false, false, false);
    return;
  }
  if (window.isCorvaleNumpadEqual(event)) { event.preventDefault(); favFilterInput.focus(); favFilterInput.select(); return; }
  if ((event.ctrlKey || event.metaKey) && code === 'KeyF') { event.preventDefault(); openSearch(!searchOpen); return; }
  if (key === '/' && !event.altKey && !event.ctrlKey && !event.metaKey) {
    if (!typing) { event.preventDefault(); openSearch(!searchOpen); return; }
    if (searchOpen && document.activeElement === $('q') && !$('q').value) { event.preventDefault(); openSearch(false); return; }
    return;
  }
  if (key === '?' && !typing) { event.preventDefault(); openHelp(!helpOpen); return; }
  if (key === 'Escape' && !mods && !event.shiftKey && !event.repeat && !event.isComposing && !event.defaultPrevented) {
    escapeKey(event); return;
  }
  if (searchOpen) return;
  if (typing && key !== 'PageUp' && key !== 'PageDown') return;
  if ((key === 'Delete' || key === 'Backspace') && !mods && !event.shiftKey && !event.repeat && lastFocusArea === 'fav') {
    if (deleteSelectedFavoritesShortcut()) event.preventDefault();
    return;
  }
  if (key === 'Enter' && code !== 'NumpadEnter' && !mods && !event.shiftKey && !event.repeat && !onButtonLike(event.target)) {
    if (projectPointedOrSelectedVerse()) { event.preventDefault(); return; }
    if (lastFocusArea === 'fav' && projectSelectedFavorite()) event.preventDefault();
    return;
  }
  if ((event.ctrlKey || event.metaKey) && code === 'KeyA' && !event.shiftKey) {
    event.preventDefault();
    if (lastFocusArea === 'fav' || event.altKey) {
      selectAllFavoriteItems(!!event.altKey);
    } else if (sel.verses.length) {
      post('/api/show', { ids: sel.verses.map(function (v) { return v.id; }) }).catch(function () {});
    }
    return;
  }
  if (shiftOnly && code === 'KeyD' && !event.repeat && !event.isComposing) {
    event.preventDefault();
    if (!favoriteMutationBusy) {
      var at = selectedFavIdx();
      insertDivider(at == null ? null : at + 1);
    }
    return;
  }
  if (key === '*' && !event.ctrlKey && !event.metaKey) { event.preventDefault(); openJump(!jumpMode); return; }
  if (key === 'PageUp' || key === 'PageDown') { event.preventDefault(); stepFav(key === 'PageDown' ? 1 : -1); return; }
  if (key === '`' && !event.shiftKey) { event.preventDefault(); togglePrev(); return; }
  if ((key === 'ArrowLeft' || key === 'ArrowRight') && sel.book) {
    event.preventDefault();
    lastFocusArea = 'verse';
    post('/api/nav', { dir: key === 'ArrowLeft' ? 'prev' : 'next' }).catch(function () {});
    return;
  }
  if ((key === 'f' || key === 'F') && !event.repeat && !mods) { event.preventDefault(); favoriteKey(); return; }
  if (mods) return;
  if (key === '+' || key === '=') { nudgeFont(2); return; }
  if (key === '-' || key === '_') { nudgeFont(-2); return; }
  if (key === '.' || key === '。' || code === 'NumpadDecimal') { event.preventDefault(); post('/api/style', { scroll: 0, _reset: Date.now() }).catch(function () {}); return; }
  if (key === '0' || (key === ' ' && !onButtonLike(event.target))) {
    event.preventDefault();
    if (!event.repeat) post('/api/style', { scrollToggle: true }).catch(function () {});
    return;
  }
  if (/^[1-5]$/.test(key)) { post('/api/style', { scroll: Number(key) }).catch(function () {}); return; }
  if (key === 'b' || key === 'B') { event.preventDefault(); post('/api/black', {}).catch(function () {}); }
});

// ---- context menu ------------------------------------------------------------------------

function closeMenu() {
  var menu = $('ctxMenu');
  menu.classList.remove('on');
  menu.textContent = '';
  if (typeof window.closeCorvaleContextSubmenus === 'function') window.closeCorvaleContextSubmenus();
}

function copyText(text) {
  window.copyCorvaleText(String(text || '').trim()).catch(function () { return false; }).then(function (copied) {
    if (copied) flashToast('复制成功'); else flashToast('当前浏览器不支持一键复制，请手动选中', true);
  });
}

function menuRows(box, items) {
  items.forEach(function (item) {
    if (item === '-') { box.appendChild(el('div', 'msep')); return; }
    var row = el('div', 'mi' + (item.disabled ? ' disabled' : ''));
    row.setAttribute('role', 'menuitem');
    row.appendChild(el('span', 'ico', item.icon));
    // Flow labels are the operator's own names.
    row.appendChild(el('span', 'lbl', item.ownLabel ? item.label : tr(item.label)));
    if (item.key) row.appendChild(el('span', 'key', item.key));
    if (item.submenu) {
      var submenu = el('div', 'ctx-submenu');
      submenu.setAttribute('role', 'menu');
      menuRows(submenu, item.submenu);
      submenu.style.display = 'none';
      row.appendChild(submenu);
      window.bindCorvaleContextSubmenu(row, submenu);
      box.appendChild(row);
      return;
    }
    row.addEventListener('click', function (clickEvent) {
      clickEvent.stopPropagation();
      if (item.disabled) return;
      closeMenu();
      item.action(clickEvent.shiftKey);
    });
    box.appendChild(row);
  });
}

function openMenu(event, items) {
  var menu = $('ctxMenu');
  menu.textContent = '';
  menuRows(menu, items);
  menu.classList.add('on');
  window.placeCorvaleContextMenu(menu, event.clientX, event.clientY);
}

function verseMenu(row) {
  var index = Number(row.getAttribute('data-idx'));
  var verse = sel.verses[index];
  var multi = liveIds.length > 1 && liveIds.indexOf(Number(verse.id)) >= 0;
  var ids = multi ? liveIds.slice() : [Number(verse.id)];
  var existing = findFavorite(ids);
  var count = multi ? ' (' + ids.length + ')' : '';
  return [
    { icon: existing ? '☆' : '★', label: existing ? '取消收藏' : '加入收藏' + count, key: 'F', disabled: favoriteMutationBusy,
      action: function () { if (existing) removeFromFav(ids); else addToFav(ids, true); } },
    '-',
    { icon: '◐', label: '黑屏 / 开屏', key: 'B', action: function () { post('/api/black', {}).catch(function () {}); } },
    '-',
    { icon: '⧉', label: '复制正文' + count, action: function () { copyText(multi ? liveState.verse.text : verse.text); } },
    { icon: '⧉', label: '复制出处', action: function () {
      copyText(multi ? liveState.verse.ref : String(sel.book.full) + ' ' + sel.chapter + ':' + verse.verse);
    } }
  ];
}

function favoriteFlowItems(entry) {
  var payload = favoriteFlowPayload(entry);
  if (!payload || typeof window.getMeetingFlowTargets !== 'function') return [];
  var targets = window.getMeetingFlowTargets(payload) || [];
  var items = targets.map(function (target) {
    return { icon: target.included ? '✓' : '＋', label: target.label, ownLabel: true,
      action: function () { window.toggleMeetingFlowTarget(payload, target.id); } };
  });
  return items.length > 3 ? [{ icon: '＋', label: '加入流程', submenu: items }] : items;
}

function favoriteMenu(index) {
  var list = store.favorites || [];
  var entry = list[index];
  if (!entry) return pageMenu();
  if (!selectedFavs.has(index)) { selectedFavs = new Set([index]); favAnchor = index; syncFavoriteSelectionRows(); }
  lastFocusArea = 'fav';
  var busy = favoriteMutationBusy;
  var items = favoriteActionItems(entry, false);
  var several = items.length > 1;
  var allLocked = items.every(favLocked);
  // Shift held while choosing turns lock and remove to every other row.
  function chosen(clickShift) { return clickShift ? favoriteActionItems(entry, true) : favoriteActionItems(entry, false); }
  var menu = [{ icon: allLocked ? '🔓\uFE0E' : '🔒\uFE0E', disabled: busy,
    label: several ? (allLocked ? '解锁选中项' : '锁定选中项') : (allLocked ? '解除锁定' : '锁定此条'),
    action: function (shift) {
      var targets = chosen(shift);
      setFavoriteItemsLocked(targets, !targets.every(favLocked));
    } }];
  var flows = isDivider(entry) ? [] : favoriteFlowItems(entry);
  if (flows.length) menu = menu.concat(['-'], flows);
  menu.push('-');
  var last = list.length - 1;
  menu = menu.concat(window.corvaleOrderMenuItems({
    first: function () { reorderFav(index, 0); },
    last: function () { reorderFav(index, last); },
    previous: function () { reorderFav(index, index - 1); },
    next: function () { reorderFav(index, index + 1); }
  }, busy ? true : { first: index === 0, previous: index === 0, last: index === last, next: index === last })
    // Their "key" names the command; these items show no shortcut.
    .map(function (item) { return Object.assign({}, item, { key: '' }); }));
  menu.push('-');
  menu.push({ icon: '⎯', label: '插入分割线', key: 'Shift+D', disabled: busy, action: function () { insertDivider(index + 1); } });
  if (isDivider(entry)) {
    menu.push({ icon: '✎', label: favLocked(entry) ? '重命名分割线（已锁定）' : '重命名分割线', disabled: favLocked(entry),
      action: function () { renameDividerInline(index); } });
  } else {
    menu.push({ icon: '⧉', label: '复制内容', action: function () { copyFavoriteItems(favoriteActionItems(entry, false), false); } });
    menu.push({ icon: '⧉', label: '复制简称', action: function () { copyFavoriteItems(favoriteActionItems(entry, false), true); } });
  }
  menu.push('-');
  menu.push({ icon: '✕', key: 'Del / ⌫', disabled: busy || list.every(favLocked),
    label: allLocked ? '已锁定，不能移除' : several ? '删除选中项' : '取消收藏',
    action: function (shift) { requestFavoriteRemoval(chosen(shift), '该收藏已锁定，请先解锁'); } });
  return menu;
}

function pageMenu() {
  var undo = window.corvaleUndoHandlers.favorites;
  return [
    { icon: '↻', label: '刷新控制台', key: 'F5', action: function () { location.reload(); } },
    '-',
    { icon: '⌕', label: '快捷搜索', key: 'Tab /', action: function () { openSearch(true); } },
    '-',
    { icon: '⊘', label: '清空投屏', key: 'Esc', action: function () { post('/api/clear', {}).catch(function () {}); } },
    { icon: '◐', label: '切换黑屏/开屏', key: 'B', action: function () { post('/api/black', {}).catch(function () {}); } },
    '-',
    { icon: '⚙\uFE0E', label: '设置', key: 'Ctrl+,', action: function () { openSet(true); } },
    { icon: '⌨\uFE0E', label: '快捷键帮助', key: '?', action: function () { openHelp(true); } },
    '-',
    { icon: '↶', label: '撤消', key: 'Ctrl/⌘+Z', disabled: !undo.canUndo(), action: function () { undo.undo(); } },
    { icon: '↷', label: '重做', key: 'Ctrl/⌘+Shift+Z', disabled: !undo.canRedo(), action: function () { undo.redo(); } }
  ];
}

document.addEventListener('contextmenu', function (event) {
  var target = event.target;
  if (window.isCorvaleTextInput(target)) return;
  event.preventDefault();
  if (target.closest('#drawer,#helpov,#ctxMenu')) return;
  if (target.closest('#cats,#books')) { closeMenu(); return; }
  var row = target.closest('#versesList .vrow');
  if (row) { openMenu(event, verseMenu(row)); return; }
  var cell = target.closest('#chapters .ch');
  if (cell) {
    var chapter = Number(cell.getAttribute('data-ch'));
    openMenu(event, [{ icon: '▶\uFE0E', label: '投屏本章全章', action: function () {
      if (sel.book) post('/api/show', { book: sel.book.sn, chapter: chapter, verse: 1, verseTo: 999 }).catch(function () {});
    } }]);
    return;
  }
  var favRow = target.closest('#favList .frow');
  if (favRow) { openMenu(event, favoriteMenu(Number(favRow.getAttribute('data-idx')))); return; }
  openMenu(event, pageMenu());
});
document.addEventListener('click', function (event) {
  if (!event.target.closest('#ctxMenu') && !(window.corvaleContextSubmenuContains && window.corvaleContextSubmenuContains(event.target))) closeMenu();
});
document.addEventListener('keydown', function (event) {
  if (event.key !== 'Escape' || !$('ctxMenu').classList.contains('on')) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  closeMenu();
}, true);
document.addEventListener('scroll', function (event) { if (!$('ctxMenu').contains(event.target)) closeMenu(); }, true);

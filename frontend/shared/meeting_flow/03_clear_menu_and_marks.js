
  // ---- clear button ---------------------------------------------------------------------------

  var CLEAR_TITLES = {
    flow: ['清空', '再次点击清空'],
    extras: ['清空临时公告和流程待办', '再次点击清空公告和待办'],
    delete: ['删除流程', '再次点击删除流程'],
    none: ['至少要保留一个流程', '']
  };
  var clearArm = { armed: false, mode: '', timer: 0 };
  function clearMode() {
    if (data.items.length) return 'flow';
    if (noticeState.projected || noticeDraftExists() || String(data.memo || '').trim()) return 'extras';
    return data.flows.length > 1 ? 'delete' : 'none';
  }
  function disarmClear() {
    clearTimeout(clearArm.timer);
    clearArm = { armed: false, mode: '', timer: 0 };
    if (clearButton) renderClearButton();
  }
  function renderClearButton() {
    var slot = activeSlot();
    clearButton.classList.toggle('armed', clearArm.armed);
    clearButton.classList.toggle('lock-mode', altMode);
    if (altMode) {
      clearButton.innerHTML = slotLocked(slot) ? ICON_LOCK : ICON_UNLOCK;
      clearButton.title = withKey(slotLocked(slot) ? '解锁流程' : '锁定流程', 'Alt+L') + '\n' + T('保护流程删除、名称和备注');
      return;
    }
    clearButton.innerHTML = ICON_BIN;
    if (clearArm.armed) { clearButton.title = T(CLEAR_TITLES[clearArm.mode][1]); return; }
    clearButton.title = T(CLEAR_TITLES[clearMode()][0]) + '\nAlt+G\n' + withKey('锁定／解锁', 'Alt+L / ' + T('Alt+点击'));
  }
  function confirmClear(mode) {
    disarmClear();
    if (mode === 'flow') return mutate('clear').then(function (result) { if (result) notify('已清空'); });
    if (mode === 'extras') return clearExtras();
    if (mode === 'delete') return deleteSlot();
    return null;
  }
  function armOrConfirmClear() {
    if (clearArm.armed) return confirmClear(clearArm.mode);
    var mode = clearMode();
    if (mode === 'none') { notify('至少要保留一个流程', true); return null; }
    if (mode === 'delete' && refuseLocked()) return null;
    clearArm = { armed: true, mode: mode, timer: setTimeout(disarmClear, ARM_MS) };
    renderClearButton();
    return null;
  }
  clearButton.addEventListener('click', function (event) {
    if (event.altKey || altMode) { toggleLock(); return; }
    armOrConfirmClear();
  });

  // ---- context menu ---------------------------------------------------------------------------

  var menuGroups = { packages: [], backups: [] };
  var cleanupArm = { armed: false, timer: 0 };

  function menuEntry(entry) {
    var node = button('mf-menu-entry');
    node.setAttribute('role', 'menuitem');
    node.appendChild(el('span', 'mf-menu-label', entry.text != null ? entry.text : entry.icon + ' ' + T(entry.label)));
    if (entry.hint) node.appendChild(el('span', 'mf-menu-hint', entry.hint));
    if (entry.disabled) {
      node.setAttribute('aria-disabled', 'true');
      node.classList.add('disabled');
    }
    if (entry.title) node.title = T(entry.title);
    node.addEventListener('click', function (event) {
      event.stopPropagation();
      if (entry.disabled) return;
      if (!entry.keepOpen) closeMenu();
      entry.action(node);
    });
    return node;
  }

  function cardMenu(item) {
    var at = itemIndex(item.id);
    var last = data.items.length - 1;
    function reorder(target, after) {
      return function () {
        if (!data.items[target] || data.items[target].id === item.id) return;
        mutate('reorder', { id: item.id, targetId: data.items[target].id, after: after });
      };
    }
    return [
      { icon: '⇤', label: '置前', disabled: at === 0, action: reorder(0, false) },
      { icon: '⇥', label: '置后', disabled: at === last, action: reorder(last, true) },
      { icon: '←', label: '前移', disabled: at === 0, action: reorder(at - 1, false) },
      { icon: '→', label: '后移', disabled: at === last, action: reorder(at + 1, true) },
      '-',
      { icon: '×', label: '删除', hint: 'Del / ⌫', action: function () { removeItem(item.id); } }
    ];
  }

  function cleanupText(count) { return '× ' + T(cleanupArm.armed ? '再次点击清理' : '清理') + ' · ' + count; }

  function barMenu() {
    var slot = activeSlot();
    var locked = slotLocked(slot);
    var at = data.flows.findIndex(function (candidate) { return candidate.id === data.activeFlowId; });
    var missing = missingItems();
    var entries = [
      { icon: '＋', label: '新增流程', hint: 'Shift+G', disabled: data.flows.length >= MAX_MEETING_FLOWS, action: createSlot },
      { icon: '✎', label: '重命名', hint: 'F2', disabled: locked, title: locked ? '流程已锁定，请先解锁' : '',
        action: function () { openEditor('name'); } },
      { icon: '≡', label: '备注', disabled: locked, title: locked ? '流程已锁定，请先解锁' : '', action: function () { openEditor('note'); } },
      '-',
      { icon: '↑', label: '上移流程', hint: 'Alt+Shift+[', disabled: at <= 0, action: function () { moveSlot(-1); } },
      { icon: '↓', label: '下移流程', hint: 'Alt+Shift+]', disabled: at < 0 || at >= data.flows.length - 1, action: function () { moveSlot(1); } }
    ];
    menuGroups.packages.forEach(function (group) { entries.push('-'); entries = entries.concat(group(data) || []); });
    entries.push('-');
    entries.push({ text: cleanupText(missing.length), disabled: !missing.length, title: missing.length ? '' : '没有失效卡片', keepOpen: true,
      action: function (node) {
        if (!cleanupArm.armed) {
          cleanupArm = { armed: true, timer: setTimeout(function () { cleanupArm = { armed: false, timer: 0 }; node.firstChild.textContent = cleanupText(missing.length); }, ARM_MS) };
          node.firstChild.textContent = cleanupText(missing.length);
          return;
        }
        clearTimeout(cleanupArm.timer);
        cleanupArm = { armed: false, timer: 0 };
        closeMenu();
        selectedMissingId = '';
        var ids = missing.map(function (item) { return item.id; });
        mutate('remove_missing', { ids: ids }).then(function (result) {
          if (result) notify(T('已清理失效卡片') + colon() + ids.length);
        });
      } });
    entries.push({ icon: '−', label: '删除流程', disabled: data.flows.length <= 1 || locked, title: locked ? '流程已锁定，请先解锁' : '',
      action: deleteSlot });
    menuGroups.backups.forEach(function (group) { entries = entries.concat(group(data) || []); });
    return entries;
  }

  function openMenu(entries, x, y) {
    menu.textContent = '';
    entries.forEach(function (entry) { menu.appendChild(entry === '-' ? el('div', 'mf-menu-separator') : menuEntry(entry)); });
    menu.hidden = false;
    window.placeCorvaleContextMenu(menu, x, y);
  }
  function closeMenu() {
    if (menu.hidden) return;
    menu.hidden = true;
    menu.textContent = '';
    clearTimeout(cleanupArm.timer);
    cleanupArm = { armed: false, timer: 0 };
    if (menu.contains(document.activeElement)) document.activeElement.blur();
  }
  function menuOpen() { return !menu.hidden; }
  shell.addEventListener('contextmenu', function (event) {
    event.preventDefault();
    event.stopPropagation();
    if (busy) return;
    var card = event.target.closest('.mf-card');
    var item = card ? data.items[itemIndex(card.getAttribute('data-id'))] : null;
    if (item && item.missing) { selectedMissingId = item.id; refreshPlayback(); }
    openMenu(item ? cardMenu(item) : barMenu(), event.clientX, event.clientY);
  });
  document.addEventListener('pointerdown', function (event) { if (!menu.contains(event.target)) closeMenu(); }, true);
  window.addEventListener('resize', function () { closeMenu(); renderReserve(); renderEndMarks(); });

  // ---- membership marks and the console bridge -----------------------------------------------

  function scriptureTriples(bcv) {
    var seen = {};
    var triples = [];
    (Array.isArray(bcv) ? bcv : []).forEach(function (triple) {
      if (!Array.isArray(triple) || triple.length < 3) return;
      var numbers = triple.slice(0, 3).map(Number);
      if (!numbers.every(function (n) { return Number.isInteger(n); })) return;
      var key = numbers.join(',');
      if (seen[key]) return;
      seen[key] = true;
      triples.push(numbers);
    });
    return triples.sort(function (a, b) { return a[0] - b[0] || a[1] - b[1] || a[2] - b[2]; });
  }

  // The same bytes the server writes for the reference of an entry (compact JSON, non-ASCII kept).
  function referenceToken(payload) {
    if (!isRecord(payload)) return '';
    if (payload.playlistId != null && payload.songId != null)
      return JSON.stringify(['lyrics', String(payload.playlistId), String(payload.songId)]);
    var triples = scriptureTriples(payload.bcv);
    if (!triples.length) return '';
    return JSON.stringify(['scripture', payload.version ? String(payload.version) : bibleVersion(), triples]);
  }

  function orderedSlotIds(ids) {
    var order = data.flows.map(function (slot) { return slot.id; });
    var unique = [];
    (Array.isArray(ids) ? ids : []).forEach(function (id) { if (unique.indexOf(String(id)) < 0) unique.push(String(id)); });
    return unique.sort(function (a, b) {
      var x = order.indexOf(a), y = order.indexOf(b);
      return (x < 0 ? 99 : x) - (y < 0 ? 99 : y);
    });
  }

  function buildMarks() {
    var marks = [];
    Object.keys(data.memberships).forEach(function (token) {
      var key = parseJson(token);
      if (!Array.isArray(key)) return;
      var flowIds = orderedSlotIds(data.memberships[token]);
      if (key[0] === 'lyrics' && key.length === 3) {
        marks.push({ type: 'lyrics', playlistId: String(key[1]), songId: String(key[2]), flowCount: flowIds.length });
      } else if (key[0] === 'scripture' && key.length === 3 && Array.isArray(key[2])) {
        marks.push({ type: 'scripture', bcv: key[2], flowIds: flowIds, flowCount: flowIds.length });
      }
    });
    return marks;
  }

  function updateMarks() {
    if (typeof window.updateMeetingFlowMarks !== 'function') return;
    var slots = data.flows.map(function (slot) { return { id: slot.id, name: slotLabel(slot) }; });
    window.updateMeetingFlowMarks(enabled ? buildMarks() : [], slots);
  }

  function toggleNotice(result) {
    if (result) notify(result.reply.toggleState === 'removed' ? '已移出流程' : '已加入流程');
    return result ? result.view : null;
  }

  function selectionPayloads() {
    var version = bibleVersion();
    if (window.corvaleRoute('/lyrics')) {
      var playlistSource = globalValue('activePlaylist');
      var playlist = typeof playlistSource === 'function' ? playlistSource() : playlistSource;
      var selectedSource = globalValue('selectedPlaylistActionItems');
      var items = typeof selectedSource === 'function' ? selectedSource(false) : [];
      if (!playlist || !Array.isArray(items) || !items.length) return [];
      var toPayload = globalValue('lyricsMeetingFlowPayload');
      return items.map(function (item) {
        if (typeof toPayload === 'function') return toPayload(item);
        return item && item.id != null ? { scope: 'lyrics', playlistId: playlist.id, songId: item.id } : null;
      }).filter(isRecord);
    }
    var focus = globalValue('lastFocusArea');
    if (focus === 'fav') {
      var favourites = globalValue('selectedFavoriteContentItems');
      var chosen = typeof favourites === 'function' ? favourites() : [];
      return (Array.isArray(chosen) ? chosen : []).filter(function (item) {
        return item && scriptureTriples(item._fav_bcv).length;
      }).map(function (item) {
        return { scope: 'scripture', bcv: item._fav_bcv, title: item.ref || item.title || '经文', version: version };
      });
    }
    if (focus === 'verse') {
      var ids = (globalValue('liveIds') || []).filter(function (id) { return typeof id === 'number' && isFinite(id); });
      return ids.length ? [{ scope: 'scripture', ids: ids, version: version }] : [];
    }
    return [];
  }

  function toggleSelection() {
    var payloads = selectionPayloads();
    if (!payloads.length) return Promise.resolve(null);
    return ensureCurrent().then(function (ok) {
      if (!ok) return null;
      return mutate('toggle_selected', { selections: payloads, flowId: data.activeFlowId }).then(toggleNotice);
    });
  }

  window.getMeetingFlowTargets = function (payload) {
    var token = referenceToken(payload);
    var holding = token && Array.isArray(data.memberships[token]) ? data.memberships[token].map(String) : [];
    return data.flows.map(function (slot) {
      return { id: slot.id, label: slotPrefix() + slotLabel(slot), included: holding.indexOf(slot.id) >= 0, active: slot.id === data.activeFlowId };
    });
  };
  window.toggleMeetingFlowTarget = function (payload, flowId) {
    if (!isRecord(payload)) return Promise.resolve(null);
    return mutate('toggle_selected', Object.assign({}, payload, { flowId: flowId })).then(toggleNotice);
  };
  window.toggleMeetingFlowTargets = function (payloads, flowId) {
    var records = (Array.isArray(payloads) ? payloads : []).filter(isRecord);
    if (!records.length) return Promise.resolve(null);
    return mutate('toggle_selected', { selections: records, flowId: flowId }).then(toggleNotice);
  };
  window.ensureMeetingFlowReady = function () {
    if (loading) return loading;
    return viewCurrent() ? Promise.resolve(true) : load();
  };
  window.meetingFlowReferenceToken = referenceToken;


  // ---- the bar ----------------------------------------------------------------------------

  var ICON_BIN = '<svg viewBox="0 0 16 16" width="15" height="15" aria-hidden="true"><path fill="currentColor" d="M6 1h4l1 1h3v2H2V2h3zM3 5h10l-1 10H4z"/></svg>';
  var ICON_LOCK = '<svg viewBox="0 0 16 16" width="15" height="15" aria-hidden="true"><path fill="currentColor" d="M4 7V5a4 4 0 0 1 8 0v2h1v8H3V7zm2 0h4V5a2 2 0 0 0-4 0z"/></svg>';
  var ICON_UNLOCK = '<svg viewBox="0 0 16 16" width="15" height="15" aria-hidden="true"><path fill="currentColor" d="M4 7V5a4 4 0 0 1 7.7-1.5l-1.9.7A2 2 0 0 0 6 5v2h7v8H3V7z"/></svg>';

  var shell = el('section', 'meeting-flow-shell meeting-flow-own');
  shell.setAttribute('data-mf-aria', '聚会流程');
  var row = el('div', 'mf-row');
  var clearButton = button('mf-clear');
  var pickerBox = el('div', 'mf-picker');
  var pickerPrefix = el('span', 'mf-prefix');
  var picker = el('select', 'mf-select');
  var editor = el('form', 'mf-editor');
  var editorPrefix = el('span', 'mf-prefix');
  var editorInput = el('input', 'mf-editor-input');
  editorInput.type = 'text';
  editorInput.autocomplete = 'off';
  var editorOk = button('mf-editor-ok', null, '确定');
  editorOk.textContent = '✓';
  var editorCancel = button('mf-editor-cancel', null, '取消');
  editorCancel.textContent = '×';
  editor.hidden = true;
  editor.append(editorPrefix, editorInput, editorOk, editorCancel);
  pickerBox.append(pickerPrefix, picker, editor);
  var noticeButton = button('mf-notice-button');
  noticeButton.textContent = '📢\uFE0E';
  var memoButton = button('mf-memo-button');
  memoButton.textContent = '✎\uFE0E';
  var memoBadge = el('span', 'mf-badge');
  memoBadge.hidden = true;
  memoButton.appendChild(memoBadge);
  var listBox = el('div', 'mf-list-box');
  var list = el('div', 'mf-list');
  var fadeStart = el('span', 'mf-fade mf-fade-start', '‹');
  var fadeEnd = el('span', 'mf-fade mf-fade-end', '›');
  listBox.append(list, fadeStart, fadeEnd);
  var prevButton = button('mf-prev');
  prevButton.textContent = '‹';
  var nextButton = button('mf-next');
  nextButton.textContent = '›';
  var countLabel = el('span', 'mf-count', '0/0');
  var navBox = el('div', 'mf-nav');
  navBox.append(prevButton, nextButton, countLabel);
  row.append(clearButton, pickerBox, noticeButton, memoButton, listBox, navBox);
  shell.appendChild(row);
  var menu = el('div', 'mf-menu meeting-flow-own');
  menu.setAttribute('role', 'menu');
  menu.hidden = true;

  function itemIndex(id) {
    for (var i = 0; i < data.items.length; i += 1) if (data.items[i].id === id) return i;
    return -1;
  }
  function projected(item) {
    return !!item && item.id === data.activeId && (data.projectionMode === 'verse' || data.projectionMode === 'lyrics');
  }
  function missingItems() { return data.items.filter(function (item) { return item.missing; }); }

  function metaLine(item) {
    if (item.missing) return T('内容不存在');
    if (item.type === 'scripture') return T('经文') + (item.version ? ' · ' + item.version : '');
    var kind = item.gallery ? '图集' : (item.sermon ? '讲章' : '诗歌');
    var page;
    if (item.id === data.activeId && Number(data.activeTotalPages) > 0) {
      page = (Number(data.activePageIndex) || 0) + 1 + '/' + Number(data.activeTotalPages);
    } else if (Number(item.totalPages) > 0) {
      var total = Number(item.totalPages);
      page = Math.min(Math.max(Number(item.pageIndex) || 0, 0), total - 1) + 1 + '/' + total;
    } else {
      page = T('整首');
    }
    return T(kind) + ' · ' + page;
  }

  function buildPicker() {
    picker.textContent = '';
    data.flows.forEach(function (slot) {
      var option = el('option', null, (slotLocked(slot) ? '🔒 ' : '') + slotLabel(slot));
      option.value = slot.id;
      picker.appendChild(option);
    });
    picker.value = data.activeFlowId;
    pickerPrefix.textContent = slotPrefix();
    var slot = activeSlot();
    picker.title = slot && slot.note ? slotLabel(slot) + ' · ' + slot.note : slotLabel(slot);
  }

  function buildCards() {
    list.textContent = '';
    if (!data.items.length) {
      list.appendChild(el('div', 'mf-empty', T('暂无流程项目 · G 加入所选 · 右键管理')));
      return;
    }
    data.items.forEach(function (item, index) {
      var card = el('div', 'mf-card');
      card.setAttribute('data-id', String(item.id));
      var number = el('span', 'mf-num', String(index + 1).padStart(2, '0'));
      var body = el('span', 'mf-card-body');
      var title = el('span', 'mf-card-title', item.title == null ? '' : String(item.title));
      title.title = item.title == null ? '' : String(item.title);
      body.append(title, el('span', 'mf-card-meta'));
      var remove = button('mf-card-remove', null, '删除');
      remove.textContent = '×';
      remove.title = T('删除');
      card.append(number, body, remove);
      list.appendChild(card);
    });
  }

  function cardNodes() { return Array.prototype.slice.call(list.querySelectorAll('.mf-card')); }

  function refreshPlayback() {
    if (selectedMissingId && !data.items.some(function (item) { return item.id === selectedMissingId && item.missing; }))
      selectedMissingId = '';
    var focus = null;
    cardNodes().forEach(function (card) {
      var item = data.items[itemIndex(card.getAttribute('data-id'))];
      if (!item) return;
      card.classList.toggle('active', projected(item));
      card.classList.toggle('missing', !!item.missing);
      card.classList.toggle('selected', item.id === selectedMissingId);
      card.querySelector('.mf-card-meta').textContent = metaLine(item);
      if (projected(item) || item.id === selectedMissingId) focus = card;
    });
    if (focus) list.scrollLeft = focus.offsetLeft - (list.clientWidth - focus.offsetWidth) / 2;
    renderNavigation();
    renderEndMarks();
  }

  function renderEndMarks() {
    fadeStart.classList.toggle('on', list.scrollLeft > 2);
    fadeEnd.classList.toggle('on', list.scrollWidth - list.clientWidth - list.scrollLeft > 2);
  }

  function navigation() {
    var i = itemIndex(data.activeId);
    var page = Number(data.activePageIndex) || 0;
    var total = Number(data.activeTotalPages) || 0;
    var last = data.items.length - 1;
    return {
      index: i,
      canPrevious: !busy && (i > 0 || (i >= 0 && page > 0)),
      canNext: !busy && data.items.length > 0 && (i < 0 || i < last || (i >= 0 && page + 1 < total))
    };
  }

  function renderNavigation() {
    var nav = navigation();
    prevButton.disabled = !nav.canPrevious;
    nextButton.disabled = !nav.canNext;
    prevButton.title = withKey('上一步', 'Shift+←');
    nextButton.title = withKey('下一步', 'Shift+→');
    countLabel.textContent = (nav.index >= 0 ? nav.index + 1 : 0) + '/' + data.items.length;
    countLabel.classList.toggle('live', nav.index >= 0 && projected(data.items[nav.index]));
  }

  function render() {
    var key = JSON.stringify([language(), data.activeFlowId, data.items, data.flows, data.newcomers]);
    if (key !== renderKey) {
      renderKey = key;
      buildPicker();
      buildCards();
      refreshNewcomerFields(false);
    }
    refreshPlayback();
    renderClearButton();
    renderNoticeButton();
    renderMemoButton();
  }

  // ---- navigation and cards ----------------------------------------------------------------

  function ensureCurrent() { return viewCurrent() ? Promise.resolve(true) : load(); }

  function step(direction) {
    selectedMissingId = '';
    return ensureCurrent().then(function (ok) {
      if (ok && data.items.length) return mutate('step', { direction: direction });
      return null;
    });
  }
  function jump(last) {
    return ensureCurrent().then(function (ok) {
      if (!ok || !data.items.length) return null;
      return mutate('activate', { id: data.items[last ? data.items.length - 1 : 0].id });
    });
  }

  function activateCard(item) {
    selectedMissingId = '';
    return mutate('activate', { id: item.id }).then(function (result) {
      if (!result || typeof window.corvaleLocateMeetingFlowItem !== 'function') return;
      var entry = data.items[itemIndex(item.id)] || item;
      Promise.resolve().then(function () { return window.corvaleLocateMeetingFlowItem(entry); }).catch(function (error) {
        notify((error && error.message) || '请求失败', true);
      });
    });
  }

  function removeItem(id) { return mutate('remove', { id: id }); }

  list.addEventListener('click', function (event) {
    var card = event.target.closest('.mf-card');
    if (!card) return;
    var item = data.items[itemIndex(card.getAttribute('data-id'))];
    if (!item) return;
    if (event.target.closest('.mf-card-remove')) { removeItem(item.id); return; }
    if (Date.now() < ignoreClicksUntil) return;
    if (item.missing) { selectedMissingId = item.id; refreshPlayback(); return; }
    activateCard(item);
  });

  var drag = null;
  function clearDropMarks() {
    cardNodes().forEach(function (card) { card.classList.remove('drop-before', 'drop-after', 'dragging'); });
  }
  list.addEventListener('pointerdown', function (event) {
    var number = event.target.closest('.mf-num');
    if (!number || event.button !== 0 || busy) return;
    drag = { id: number.parentElement.getAttribute('data-id'), x: event.clientX, y: event.clientY, started: false, target: null, after: false };
  });
  document.addEventListener('pointermove', function (event) {
    if (!drag) return;
    if (!drag.started) {
      if (Math.hypot(event.clientX - drag.x, event.clientY - drag.y) < 6) return;
      drag.started = true;
      var source = list.querySelector('.mf-card[data-id="' + CSS.escape(drag.id) + '"]');
      if (source) source.classList.add('dragging');
    }
    event.preventDefault();
    var box = list.getBoundingClientRect();
    if (event.clientX < box.left + 24) list.scrollLeft -= 12;
    else if (event.clientX > box.right - 24) list.scrollLeft += 12;
    var under = document.elementFromPoint(event.clientX, event.clientY);
    var card = under && under.closest ? under.closest('.mf-card') : null;
    cardNodes().forEach(function (node) { node.classList.remove('drop-before', 'drop-after'); });
    drag.target = null;
    if (!card || !list.contains(card)) return;
    var rect = card.getBoundingClientRect();
    drag.target = card.getAttribute('data-id');
    drag.after = event.clientX >= rect.left + rect.width / 2;
    card.classList.add(drag.after ? 'drop-after' : 'drop-before');
  });
  document.addEventListener('pointerup', function () {
    if (!drag) return;
    var done = drag;
    drag = null;
    clearDropMarks();
    if (!done.started) return;
    ignoreClicksUntil = Date.now() + 500;
    if (done.target && done.target !== done.id) mutate('reorder', { id: done.id, targetId: done.target, after: done.after });
  });
  document.addEventListener('pointercancel', function () { drag = null; clearDropMarks(); });

  var lastWheelJumpAt = 0;
  list.addEventListener('wheel', function (event) {
    if (list.scrollWidth <= list.clientWidth) return;
    if (event.shiftKey) {
      event.preventDefault();
      var now = Date.now();
      if (now - lastWheelJumpAt < 80) return;
      lastWheelJumpAt = now;
      var direction = Math.sign(event.deltaY || event.deltaX);
      list.scrollLeft += direction * Math.max(160, list.clientWidth * 0.9);
      return;
    }
    if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
    event.preventDefault();
    var unit = event.deltaMode === 1 ? 18 : (event.deltaMode === 2 ? list.clientWidth : 1);
    list.scrollLeft += event.deltaY * unit;
  }, { passive: false });
  list.addEventListener('scroll', function () { renderEndMarks(); closeMenu(); });

  prevButton.addEventListener('click', function () { step(-1); });
  nextButton.addEventListener('click', function () { step(1); });

  // ---- slots --------------------------------------------------------------------------------

  picker.addEventListener('change', function () {
    var wanted = picker.value;
    mutate('switch', { flowId: wanted }).then(function (result) { if (!result) picker.value = data.activeFlowId; });
  });
  pickerPrefix.addEventListener('click', function () {
    if (typeof picker.showPicker === 'function') { try { picker.showPicker(); return; } catch (error) { /* no picker */ } }
    picker.focus();
  });

  function switchBy(offset) {
    if (data.flows.length < 2) return null;
    var at = data.flows.findIndex(function (slot) { return slot.id === data.activeFlowId; });
    var next = data.flows[(at + offset + data.flows.length) % data.flows.length];
    return mutate('switch', { flowId: next.id });
  }
  function switchBack() { return previousFlowId ? mutate('switch', { flowId: previousFlowId }) : null; }

  function createSlot() {
    if (busy || data.flows.length >= MAX_MEETING_FLOWS) return Promise.resolve(null);
    return mutate('create').then(function (result) {
      if (!result) return;
      notify('已新增流程');
      openEditor('name');
    });
  }

  function refuseLocked() {
    if (!slotLocked(activeSlot())) return false;
    notify('流程已锁定，请先解锁', true);
    return true;
  }

  var editorMode = '';
  function directoryMode(mode) { return mode === 'backupDirectory' || mode === 'importDirectory'; }
  function openEditor(mode) {
    if (refuseLocked() || busy) return;
    var slot = activeSlot();
    if (!slot) return;
    closeMenu();
    editorMode = mode;
    editorPrefix.textContent = mode === 'name' ? slotPrefix() : T('备注') + colon();
    editorInput.maxLength = mode === 'name' ? 40 : 120;
    editorInput.value = mode === 'name' ? slotLabel(slot) : String(slot.note || '');
    editor.hidden = false;
    picker.hidden = true;
    pickerPrefix.hidden = true;
    editorInput.focus();
    editorInput.select();
  }
  function closeEditor() {
    if (!editorMode) return;
    editorMode = '';
    editorInput.placeholder = '';
    shell.classList.remove('mf-directory-editing');
    editor.hidden = true;
    picker.hidden = false;
    pickerPrefix.hidden = false;
    if (shell.contains(document.activeElement)) document.activeElement.blur();
  }
  function submitEditor() {
    var slot = activeSlot();
    if (!editorMode || !slot || busy) return Promise.resolve(null);
    var text = editorInput.value.trim();
    var mode = editorMode;
    if (directoryMode(mode)) return submitDirectory(mode, slot, text);
    var fields = { flowId: slot.id };
    if (mode === 'name') fields.name = text === slotLetter(slot.id) ? '' : text;
    else fields.note = text;
    return mutate(mode === 'name' ? 'rename' : 'note', fields).then(function (result) {
      if (!result) { editorInput.focus(); editorInput.select(); return; }
      notify(mode === 'name' ? '流程名称已保存' : '流程备注已保存');
      closeEditor();
    });
  }
  editor.addEventListener('submit', function (event) { event.preventDefault(); submitEditor(); });
  editorCancel.addEventListener('click', closeEditor);
  editorInput.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' && !noticeState.projected) { event.preventDefault(); event.stopPropagation(); closeEditor(); }
  });
  // A click on plain page space accepts the name being typed.
  document.addEventListener('click', function (event) {
    if (editorMode !== 'name' || editor.contains(event.target)) return;
    if (event.target.closest && event.target.closest('button, input, select, textarea, a, label, [contenteditable], .mf-card, .bitem, .frow, .vrow'))
      return;
    submitEditor();
  });

  function toggleLock() {
    var slot = activeSlot();
    if (!slot) return null;
    return mutate('delete_lock', { flowId: slot.id, locked: !slot.deleteLocked });
  }
  function moveSlot(direction) {
    var at = data.flows.findIndex(function (slot) { return slot.id === data.activeFlowId; });
    if (at < 0 || at + direction < 0 || at + direction >= data.flows.length) return null;
    return mutate('move_flow', { flowId: data.activeFlowId, direction: direction }).then(function (result) {
      if (result) notify(direction < 0 ? '流程已上移' : '流程已下移');
    });
  }
  function deleteSlot() {
    if (busy || data.flows.length <= 1 || refuseLocked()) return null;
    if (data.items.length) { notify('请先手动清空当前流程', true); return null; }
    return mutate('delete_flow', { flowId: data.activeFlowId }).then(function (result) { if (result) notify('已删除流程'); });
  }

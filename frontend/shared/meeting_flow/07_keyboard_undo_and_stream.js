
  // ---- undo dispatcher ------------------------------------------------------------------------

  function ownScope() { return window.corvaleRoute('/lyrics') ? 'lyrics' : 'favorites'; }
  var undoHandlers = window.corvaleUndoHandlers = window.corvaleUndoHandlers || {};
  var undoScope = ownScope();
  function setUndoScope(scope) { if (undoHandlers[scope]) undoScope = scope; }
  window.corvaleSetUndoScope = setUndoScope;
  function flowHistory(action) {
    return mutate(action).then(function (result) {
      if (result) notify(action === 'undo' ? '已撤消流程更改' : '已重做流程更改');
    });
  }
  undoHandlers.flow = {
    canUndo: function () { return enabled && !busy && !!data.canUndo; },
    canRedo: function () { return enabled && !busy && !!data.canRedo; },
    undo: function () { return flowHistory('undo'); },
    redo: function () { return flowHistory('redo'); }
  };
  function runUndo(redo) {
    var handler = undoHandlers[undoScope];
    if (!handler || !(redo ? handler.canRedo() : handler.canUndo())) {
      notify(redo ? '没有可重做的操作' : '没有可撤消的操作');
      return;
    }
    Promise.resolve().then(function () { return redo ? handler.redo() : handler.undo(); }).catch(function (error) {
      notify((error && error.message) || '请求失败', true);
    });
  }
  document.addEventListener('pointerdown', function (event) {
    var target = event.target;
    var inFlow = shell.contains(target) || noticeDialog.backdrop.contains(target) || menu.contains(target);
    setUndoScope(inFlow ? 'flow' : ownScope());
  }, true);

  // ---- keyboard --------------------------------------------------------------------------------

  function consume(event) { event.preventDefault(); event.stopImmediatePropagation(); }
  // The consoles keep their dialogs in the page while they are closed (the lyrics console its
  // conflict dialog), so only a dialog that is shown blocks the keys.
  function pageModalOpen() {
    var dialogs = document.querySelectorAll('.drawer.on, #lyricsDrawer.on, .help-overlay.on, dialog[open], [aria-modal="true"]:not(.mf-dialog)');
    return Array.prototype.some.call(dialogs, function (dialog) { return dialog.getClientRects().length > 0; });
  }
  function blocked() {
    return !!globalValue('jumpMode') || !!globalValue('pageJumpDigits') || !!globalValue('pageJumpTargetPromise') || pageModalOpen() ||
      !!editorMode || noticeOpen() || memoOpen() || menuOpen();
  }
  function ready() { return viewCurrent() && !busy; }
  function screenSharePanelOpen() { return !!document.querySelector('.screen-share-panel:not([hidden])'); }
  var heldArrows = new Set();
  var ARROWS = { ArrowLeft: true, ArrowRight: true, ArrowUp: true, ArrowDown: true };

  function onKey(event) {
    var code = event.code;
    var key = event.key;
    var mod = event.ctrlKey || event.metaKey;
    var plain = !mod && !event.altKey && !event.shiftKey;
    var shiftOnly = event.shiftKey && !mod && !event.altKey;
    var altOnly = event.altKey && !mod && !event.shiftKey;
    var typing = isTextField(event.target);
    var ordinary = !event.repeat && !event.isComposing && !typing;

    if (key === 'Alt') {
      if (!event.repeat) { if (typing) setAltMode(false); else { setAltMode(true); event.preventDefault(); } }
      return;
    }
    if (key === 'Escape' && memoOpen()) { consume(event); closeMemoDialog(); return; }
    if (key === 'Escape' && noticeOpen()) { consume(event); closeNoticeDialog(); return; }
    if (key === 'Escape' && menuOpen()) { consume(event); closeMenu(); return; }
    if (code === 'F2' && plain && ordinary && enabled && ready() && undoScope === 'flow' && !editorMode && !noticeOpen() &&
        !memoOpen()) {
      consume(event);
      openEditor('name');
      return;
    }
    if (code === 'KeyZ' && mod && !event.altKey) {
      if (event.repeat || event.isComposing || typing) return;
      consume(event);
      runUndo(event.shiftKey);
      return;
    }
    if (key === 'Escape' && noticeState.projected && data.projectionMode !== 'screen' && !screenSharePanelOpen() && !noticeState.busy &&
        plain && !event.repeat && !event.isComposing) {
      consume(event);
      endNotice();
      return;
    }
    if (!enabled) {
      if (code === 'KeyF' && shiftOnly && ordinary) { consume(event); toggleBar(); }
      return;
    }
    if ((code === 'BracketLeft' || code === 'BracketRight') && event.altKey && event.shiftKey && !mod && !typing) {
      consume(event);
      if (!blocked() && ready() && !event.repeat) moveSlot(code === 'BracketLeft' ? -1 : 1);
      return;
    }
    if ((code === 'BracketLeft' || code === 'BracketRight' || code === 'Backslash') && altOnly && !typing) {
      consume(event);
      if (blocked() || !ready() || event.repeat || data.flows.length < 2) return;
      if (code === 'Backslash') switchBack(); else switchBy(code === 'BracketLeft' ? -1 : 1);
      return;
    }
    if (ARROWS[key] && shiftOnly && !event.isComposing && !typing) {
      consume(event);
      var held = code || key;
      if (event.repeat || heldArrows.has(held)) return;
      heldArrows.add(held);
      if (key === 'ArrowLeft') step(-1);
      else if (key === 'ArrowRight') step(1);
      else jump(key === 'ArrowDown');
      return;
    }
    if (!ordinary) return;
    if ((key === 'Delete' || key === 'Backspace') && plain && ready() && undoScope === 'flow' && !blocked()) {
      var target = selectedMissingId || (projected(data.items[itemIndex(data.activeId)]) ? data.activeId : '');
      if (!target) return;
      consume(event);
      removeItem(target);
      return;
    }
    if (code === 'KeyF' && shiftOnly) { consume(event); toggleBar(); return; }
    if (code === 'KeyG' && shiftOnly) {
      if (!ready() || blocked()) return;
      consume(event);
      createSlot();
      return;
    }
    if (code === 'KeyL' && altOnly) {
      if (!ready() || blocked()) return;
      consume(event);
      toggleLock();
      return;
    }
    if (code === 'KeyT' && shiftOnly) { consume(event); openMemoDialog('all'); return; }
    if (code === 'KeyN' && shiftOnly) { consume(event); openNoticeDialog(); return; }
    if (code === 'KeyG' && altOnly) { consume(event); setAltMode(false); armOrConfirmClear(); return; }
    if (code === 'KeyG' && plain) { consume(event); toggleSelection(); }
  }
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('keyup', function (event) {
    heldArrows.delete(event.code || event.key);
    heldArrows.delete(event.key);
    if (event.key === 'Alt') setAltMode(false);
  }, true);
  function releaseKeys() { heldArrows.clear(); setAltMode(false); }
  window.addEventListener('blur', releaseKeys);
  document.addEventListener('visibilitychange', function () {
    if (document.hidden) releaseKeys();
    else armExpiry();
  });
  document.addEventListener('focusin', function (event) { if (isTextField(event.target)) setAltMode(false); });

  function setAltMode(on) {
    if (altMode === on) return;
    altMode = on;
    document.documentElement.classList.toggle('alt-remove-mode', on);
    renderClearButton();
  }

  // ---- visibility and the event stream ------------------------------------------------------

  function renderReserve() {
    var root = document.documentElement;
    if (!enabled) {
      root.classList.remove('meeting-flow-reserved');
      root.style.removeProperty('--meeting-flow-reserve');
      root.style.removeProperty('--meeting-flow-wrap-reserve');
      return;
    }
    var height = shell.offsetHeight;
    var wrapper = document.querySelector('main') || document.body;
    var zoom = Number(getComputedStyle(wrapper).zoom) || 1;
    root.classList.add('meeting-flow-reserved');
    root.style.setProperty('--meeting-flow-reserve', height + 'px');
    root.style.setProperty('--meeting-flow-wrap-reserve', (zoom > 0.1 ? height / zoom : height) + 'px');
  }

  function showBar(show) {
    enabled = !!show;
    window.corvaleSessionFlag.write(HIDDEN_FLAG, !enabled);
    if (enabled) {
      document.body.append(shell, menu, noticeDialog.backdrop, memoDialog.backdrop);
    } else {
      closeMenu();
      closeEditor();
      closeNoticeDialog();
      closeMemoDialog();
      [shell, menu, noticeDialog.backdrop, memoDialog.backdrop].forEach(function (node) { node.remove(); });
    }
    renderReserve();
    updateMarks();
    if (enabled) {
      render();
      if (!viewCurrent()) load();
    }
  }
  function toggleBar() { showBar(!enabled); }
  window.toggleMeetingFlowBar = toggleBar;

  function favouritesSidebarOpen() {
    var sidebar = window.scriptureFavoritesSidebar;
    return !!(sidebar && typeof sidebar.isOpen === 'function' && sidebar.isOpen());
  }

  window.meetingFlowStateChanged = function (state) {
    if (!isRecord(state)) return;
    syncNotice(state.notice);
    renderClearButton();
    var activeId = state.flowActiveId == null ? '' : String(state.flowActiveId);
    var page = null, total = 0;
    if (activeId && state.mode === 'lyrics') {
      var output = isRecord(state.lyrics) ? state.lyrics : {};
      page = isNumber(output.pageIndex) ? output.pageIndex : 0;
      total = isNumber(output.totalPages) ? output.totalPages : 0;
    }
    var mode = state.projectionMode == null ? '' : String(state.projectionMode);
    if (activeId !== data.activeId || page !== data.activePageIndex || total !== data.activeTotalPages || mode !== data.projectionMode) {
      data.activeId = activeId;
      data.activePageIndex = page;
      data.activeTotalPages = total;
      data.projectionMode = mode;
      refreshPlayback();
    }
    var flowRev = Number(state.flowRev);
    var held = window.__meetingFlowRevision;
    // The counter starts again from 0 in a new server run.
    if (isNumber(flowRev) && isNumber(held) && flowRev < held) newServerRun = true;
    var flowChanged = loaded && flowRev !== Number(data.revision);
    var lyricsChanged = loaded && data.items.some(function (item) { return item.type === 'lyrics'; }) &&
      Number(state.lyricsRev) !== Number(data.lyricsRevision);
    if (flowRev === held && !lyricsChanged) return;
    window.__meetingFlowRevision = flowRev;
    dirty = true;
    if (!enabled && !favouritesSidebarOpen()) return;
    // The lyrics console's own library writes count as this page's changes too.
    function ownWrites() { return writesInFlight + (Number(globalValue('lyricsWriteDepth')) || 0); }
    var quiet = ownWrites() === 0;
    var source = state.flowChangeSource || 'client';
    load().then(function (ok) {
      var now = Date.now();
      if (!ok || !flowChanged || !quiet || ownWrites() || source === 'lyrics' || now - lastOtherDeviceNoticeAt < OTHER_DEVICE_NOTICE_MS) return;
      lastOtherDeviceNoticeAt = now;
      notify('其他设备已更新流程，内容已同步');
    });
  };
  window.__meetingFlowRevision = window.__meetingFlowRevision;

  // ---- language -------------------------------------------------------------------------------

  var labelledLanguage = language();
  function relabel() {
    if (language() === labelledLanguage) return;
    labelledLanguage = language();
    [shell, noticeDialog.backdrop, memoDialog.backdrop].forEach(relabelStatic);
    relabelNoticeDialog();
    renderPresets();
    if (memoOpen()) renderMemoTitle();
    renderAccess();
    renderNewcomerCount();
    if (newcomerEditor && typeof newcomerEditor.setLabels === 'function') newcomerEditor.setLabels(rowEditorLabels());
    closeMenu();
    render();
  }
  new MutationObserver(relabel).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

  // ---- style --------------------------------------------------------------------------------

  var style = el('style');
  style.textContent = String.raw`
.meeting-flow-shell { position: fixed; left: 0; right: 0; bottom: 0; z-index: 85; background: var(--panel, #26282c);
  border-top: 1px solid var(--line, #3c3f45); color: var(--text, #e8eaed); font: 13px/1.3 system-ui, 'Noto Sans CJK SC', sans-serif; }
.mf-row { display: grid; grid-template-columns: 28px 222px 33px 33px minmax(0, 1fr) 38px 38px; height: 44px; align-items: center; }
.meeting-flow-shell button, .mf-backdrop button, .mf-menu button { font: inherit; color: inherit; background: transparent;
  border: 1px solid transparent; border-radius: 5px; cursor: pointer; }
.meeting-flow-shell button:disabled { opacity: .4; cursor: default; }
.mf-clear { height: 32px; width: 26px; padding: 0; margin-left: 2px; display: flex; align-items: center; justify-content: center; }
.mf-clear.armed { color: var(--danger, #e5484d); border-color: var(--danger, #e5484d); }
.mf-clear.lock-mode { color: var(--chorus, #ffb357); }
.mf-picker { display: flex; align-items: center; gap: 4px; padding: 0 6px; min-width: 0; }
.mf-prefix { color: var(--dim, #9aa0a6); cursor: pointer; white-space: nowrap; }
.mf-select { flex: 1; min-width: 0; height: 30px; background: var(--bg, #202124); color: inherit; border: 1px solid var(--line, #3c3f45);
  border-radius: 5px; }
.mf-editor { display: flex; flex: 1; min-width: 0; align-items: center; gap: 3px; }
.mf-editor[hidden], .mf-picker [hidden] { display: none; }
.mf-directory-editing .mf-row { grid-template-columns: 28px minmax(222px, 560px) 33px 33px minmax(0, 1fr) 38px 38px; }
.mf-editor-input { flex: 1; min-width: 0; height: 28px; background: var(--bg, #202124); color: inherit;
  border: 1px solid var(--accent, #4da3ff); border-radius: 5px; padding: 0 6px; }
.mf-notice-button, .mf-memo-button { position: relative; height: 32px; }
.mf-notice-button.draft { color: var(--chorus, #ffb357); }
.mf-notice-button.active { background: var(--live, #2e7d32); color: #fff; }
.mf-memo-button.lit { color: var(--accent, #4da3ff); }
.mf-badge { position: absolute; top: 1px; right: 0; min-width: 14px; padding: 0 3px; border-radius: 7px; background: var(--danger, #e5484d);
  color: #fff; font-size: 10px; line-height: 14px; }
.mf-badge[hidden] { display: none; }
.mf-list-box { position: relative; min-width: 0; height: 100%; }
.mf-list { display: flex; gap: 6px; align-items: center; height: 100%; overflow-x: auto; overflow-y: hidden; scrollbar-width: none;
  padding: 0 8px; box-sizing: border-box; }
.mf-list::-webkit-scrollbar { display: none; }
.mf-empty { color: var(--dim, #9aa0a6); white-space: nowrap; }
.mf-fade { position: absolute; top: 0; bottom: 0; width: 18px; display: flex; align-items: center; justify-content: center;
  color: var(--dim, #9aa0a6); opacity: 0; pointer-events: none; transition: opacity .15s; }
.mf-fade.on { opacity: 1; }
.mf-fade-start { left: 0; background: linear-gradient(90deg, var(--panel, #26282c), transparent); }
.mf-fade-end { right: 0; background: linear-gradient(270deg, var(--panel, #26282c), transparent); }
.mf-card { position: relative; flex: none; display: flex; align-items: center; gap: 6px; height: 36px; width: min(145px, 32vw);
  box-sizing: border-box; padding: 0 6px; border: 1px solid var(--line, #3c3f45); border-radius: 6px; background: var(--bg, #202124);
  cursor: pointer; user-select: none; }
.mf-card.active { background: var(--live, #2e7d32); border-color: var(--live, #2e7d32); color: #fff; }
.mf-card.missing { border-color: var(--danger, #e5484d); color: var(--danger, #e5484d); }
.mf-card.selected { outline: 2px solid var(--danger, #e5484d); }
.mf-card.dragging { opacity: .5; }
.mf-card.drop-before { box-shadow: inset 3px 0 0 var(--accent, #4da3ff); }
.mf-card.drop-after { box-shadow: inset -3px 0 0 var(--accent, #4da3ff); }
.mf-num { font-variant-numeric: tabular-nums; color: var(--dim, #9aa0a6); cursor: grab; touch-action: none; }
.mf-card.active .mf-num { color: #fff; }
.mf-card-body { display: flex; flex-direction: column; min-width: 0; }
.mf-card-title, .mf-card-meta { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.mf-card-meta { font-size: 11px; opacity: .75; }
.mf-card-remove { display: none; position: absolute; top: -6px; right: -6px; width: 18px; height: 18px; padding: 0; line-height: 14px;
  background: var(--danger, #e5484d) !important; color: #fff !important; border-radius: 9px !important; }
.alt-remove-mode .mf-card:hover .mf-card-remove { display: block; }
.mf-nav { grid-column: 6 / span 2; position: relative; display: grid; grid-template-columns: 38px 38px; height: 100%; }
.mf-prev, .mf-next { height: 100%; font-size: 20px; }
.mf-count { position: absolute; left: 0; right: 0; bottom: 2px; text-align: center; font-size: 10px; color: var(--dim, #9aa0a6);
  pointer-events: none; font-variant-numeric: tabular-nums; }
.mf-count.live { color: var(--live, #2e7d32); font-weight: 600; }
.mf-menu { position: fixed; z-index: 120; max-width: 180px; min-width: 150px; padding: 4px; background: var(--panel2, #2e3035);
  color: var(--text, #e8eaed); border: 1px solid var(--line, #3c3f45); border-radius: 7px; box-shadow: 0 6px 24px rgba(0,0,0,.4);
  font: 13px/1.3 system-ui, 'Noto Sans CJK SC', sans-serif; }
.mf-menu[hidden] { display: none; }
.mf-menu-entry { display: flex; width: 100%; justify-content: space-between; gap: 8px; padding: 5px 8px; text-align: left; }
.mf-menu-entry:hover { background: var(--line, #3c3f45); }
.mf-menu-entry.disabled { opacity: .45; cursor: default; }
.mf-menu-hint { color: var(--dim, #9aa0a6); font-size: 11px; white-space: nowrap; }
.mf-menu-separator { height: 1px; margin: 4px 2px; background: var(--line, #3c3f45); }
.mf-backdrop { position: fixed; inset: 0; z-index: 130; display: flex; align-items: center; justify-content: center; background: rgba(0,0,0,.45);
  font: 13px/1.4 system-ui, 'Noto Sans CJK SC', sans-serif; color: var(--text, #e8eaed); }
.mf-backdrop[hidden], .mf-backdrop [hidden] { display: none !important; }
.mf-dialog { width: min(560px, calc(100vw - 24px)); max-height: calc(100vh - 24px); overflow: auto; box-sizing: border-box; padding: 12px 14px;
  background: var(--panel, #26282c); border: 1px solid var(--line, #3c3f45); border-radius: 9px; display: flex; flex-direction: column; gap: 8px; }
.mf-dialog-head { display: flex; align-items: center; justify-content: space-between; }
.mf-dialog input:not([type=checkbox]):not([type=color]), .mf-dialog textarea { box-sizing: border-box; width: 100%; padding: 5px 7px;
  background: var(--bg, #202124); color: inherit; border: 1px solid var(--line, #3c3f45); border-radius: 5px; font: inherit; }
.mf-dialog textarea { resize: vertical; }
.mf-title-line { display: flex; gap: 4px; margin-bottom: 6px; }
.mf-choice-row { display: flex; flex-wrap: wrap; align-items: center; gap: 6px; }
.mf-choice-row .mf-choice-label { color: var(--dim, #9aa0a6); min-width: 56px; }
.mf-choices { display: inline-flex; gap: 3px; }
.mf-dialog button { padding: 3px 9px; border-color: var(--line, #3c3f45) !important; }
.mf-dialog button.on, .mf-dialog button.primary { background: var(--accent, #4da3ff); color: #fff; }
.mf-dialog button.armed { border-color: var(--danger, #e5484d) !important; color: var(--danger, #e5484d); }
.mf-dialog input.mf-minutes, .mf-dialog input.mf-seconds { width: 64px !important; }
.mf-chip-row { display: flex; flex-wrap: wrap; gap: 4px; }
.mf-dialog-actions { display: flex; justify-content: flex-end; gap: 6px; }
.mf-hint { color: var(--dim, #9aa0a6); font-size: 12px; white-space: pre-line; }
.mf-hint.error { color: var(--danger, #e5484d); }
.mf-memo-tools { display: flex; gap: 4px; }
.mf-newcomer-pane { display: flex; flex-direction: column; gap: 6px; border-top: 1px solid var(--line, #3c3f45); padding-top: 8px; }
.mf-newcomer-admin { display: flex; flex-direction: column; gap: 6px; }
.mf-password-form { display: flex; flex-wrap: wrap; gap: 4px; }
.mf-password-form input[type=password] { flex: 1; width: auto !important; }
.mf-address-line { position: relative; }
.mf-address { color: var(--accent, #4da3ff); word-break: break-all; }
.mf-qr { position: absolute; bottom: 100%; left: 0; padding: 6px; background: #fff; border-radius: 6px; }
.mf-qr img { display: block; width: 148px; height: 148px; }
.mf-check { display: inline-flex; align-items: center; gap: 4px; }
`.trim() + '\n' + ROW_EDITOR_CSS;
  document.head.appendChild(style);


  // ---- memo dialog ------------------------------------------------------------------------

  var memoDialog = dialogShell('mf-memo-dialog', null);
  var memoPane = el('div', 'mf-memo-pane');
  var memoHint = label(el('div', 'mf-hint'), '当前流程专用；自动保存。Ctrl/⌘+Shift+Enter 切换当前行状态。');
  var memoArea = el('textarea', 'mf-memo-text');
  memoArea.maxLength = MEMO_MAX;
  memoArea.rows = 8;
  memoArea.setAttribute('data-mf-placeholder', '例如：\n□ 确认音响\n□ 预备奉献诗歌');
  var memoTools = el('div', 'mf-memo-tools');
  var memoPrevItem = button('mf-tool', null, '定位上一项待办');
  memoPrevItem.textContent = '↑';
  var memoNextItem = button('mf-tool', null, '定位下一项待办');
  memoNextItem.textContent = '↓';
  var memoClean = button('mf-tool', '清理完成项');
  var memoClear = button('mf-tool', '清空');
  memoTools.append(memoPrevItem, memoNextItem, memoClean, memoClear);
  memoPane.append(memoHint, memoArea, memoTools);

  var newcomerPane = el('div', 'mf-newcomer-pane');
  var newcomerHeading = label(el('strong', 'mf-pane-title'), '新人登记');
  var newcomerArea = el('textarea', 'mf-newcomer-text');
  newcomerArea.rows = 5;
  newcomerArea.setAttribute('data-mf-placeholder', '输入姓名；可一次粘贴多行');
  var newcomerLine = el('div', 'mf-choice-row');
  var autoClearBox = el('label', 'mf-check');
  var autoClearCheck = el('input');
  autoClearCheck.type = 'checkbox';
  autoClearCheck.checked = true;
  autoClearBox.append(autoClearCheck, label(el('span'), '24 小时自动清空'));
  var newcomerCount = el('span', 'mf-newcomer-count');
  var newcomerCopy = button('mf-tool', null, '复制新人姓名');
  newcomerCopy.innerHTML = '<svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true"><path fill="currentColor" d="M5 1h9v11h-2V3H5zM2 4h8v11H2z"/></svg>';
  newcomerLine.append(autoClearBox, newcomerCount, newcomerCopy);

  var adminBox = el('div', 'mf-newcomer-admin');
  var accessBox = el('label', 'mf-check');
  var accessCheck = el('input');
  accessCheck.type = 'checkbox';
  accessBox.append(accessCheck, label(el('span'), '允许新人登记'));
  var passwordLine = el('div', 'mf-choice-row');
  var passwordLabel = el('span');
  var passwordShown = el('span', 'mf-password');
  var passwordEdit = button('mf-tool', '修改登记口令');
  passwordLine.append(passwordLabel, passwordShown, passwordEdit);
  var addressLine = el('div', 'mf-address-line');
  var addressLink = el('a', 'mf-address');
  addressLink.href = '#';
  var addressOff = label(el('span', 'mf-address-off'), '新人登记已关闭');
  var qrBox = el('div', 'mf-qr');
  qrBox.hidden = true;
  var qrImage = el('img');
  qrImage.alt = '';
  qrBox.appendChild(qrImage);
  addressLine.append(addressLink, addressOff, qrBox);
  var passwordForm = el('form', 'mf-password-form');
  passwordForm.hidden = true;
  var passwordUser = el('input');
  passwordUser.type = 'text';
  passwordUser.autocomplete = 'username';
  passwordUser.value = 'corvale-newcomer';
  passwordUser.hidden = true;
  var passwordInput = el('input');
  passwordInput.type = 'password';
  passwordInput.autocomplete = 'new-password';
  passwordInput.maxLength = 128;
  passwordInput.setAttribute('data-password-inline-validation', 'true');
  passwordInput.setAttribute('data-mf-placeholder', '输入新口令');
  var passwordOk = button('mf-tool primary', '确定');
  passwordOk.type = 'submit';
  var passwordCancel = button('mf-tool', '取消');
  var passwordHint = el('div', 'mf-hint');
  passwordForm.append(passwordUser, passwordInput, passwordOk, passwordCancel, passwordHint);
  adminBox.append(accessBox, passwordLine, passwordForm, addressLine);
  newcomerPane.append(newcomerHeading, newcomerArea, newcomerLine, adminBox);

  var memoActions = el('div', 'mf-dialog-actions');
  var memoDone = button('primary', '确定');
  memoActions.appendChild(memoDone);
  memoDialog.box.append(memoPane, newcomerPane, memoActions);

  var memoMode = '';
  var pendingRoute = '';
  function memoOpen() { return !memoDialog.backdrop.hidden; }

  // Memo and newcomer saves run one after another on this queue; bar actions wait for it.
  var saveQueue = Promise.resolve();
  function enqueue(task) {
    var run = saveQueue.then(task);
    saveQueue = run.catch(function () {});
    return run;
  }
  var memoSaveNumber = 0, memoConflictNumber = 0, memoTimer = 0, lastSaveFailure = null;
  var memoEdits = {};

  function memoBody(text, flowId) { return { action: 'memo', flowId: flowId, memo: text }; }
  function memoChanged() { return memoOpen() && memoArea.value.slice(0, MEMO_MAX) !== data.memo; }

  function saveMemo() {
    clearTimeout(memoTimer);
    memoTimer = 0;
    if (!memoOpen()) return saveQueue;
    var text = memoArea.value.slice(0, MEMO_MAX);
    if (text === data.memo) return saveQueue;
    var number = ++memoSaveNumber;
    var flowId = data.activeFlowId;
    data.memo = text;
    renderMemoButton();
    renderClearButton();
    return enqueue(function () {
      if (number <= memoConflictNumber) return null;
      return request('/api/flow', { body: memoBody(text, flowId) }).then(function (reply) {
        if (isNumber(reply.revision)) data.revision = reply.revision;
        lastSaveFailure = null;
        if (number === memoSaveNumber && flowId === data.activeFlowId && typeof reply.memo === 'string') data.memo = reply.memo;
        renderMemoButton();
      }, function (error) {
        if (error.conflict) memoConflictNumber = memoSaveNumber;
        lastSaveFailure = error;
        notify(error.message, true);
      });
    });
  }
  function scheduleMemoSave() {
    clearTimeout(memoTimer);
    memoTimer = setTimeout(saveMemo, SAVE_QUIET_MS);
  }

  function memoSnapshot() {
    return { text: memoArea.value, start: memoArea.selectionStart, end: memoArea.selectionEnd, scrollTop: memoArea.scrollTop };
  }
  function restoreSnapshot(snapshot) {
    memoArea.value = snapshot.text;
    memoArea.setSelectionRange(snapshot.start, snapshot.end);
    memoArea.scrollTop = snapshot.scrollTop;
  }
  // A scripted change keeps one step of its own undo; typing drops it.
  function scriptedEdit(change) {
    var before = memoSnapshot();
    change();
    memoEdits[data.activeFlowId] = { undo: before, redo: null };
    saveMemo();
  }
  memoArea.addEventListener('input', function () {
    delete memoEdits[data.activeFlowId];
    disarmMemoButtons();
    scheduleMemoSave();
  });

  function lineBounds(text, at) {
    var start = text.lastIndexOf('\n', at - 1) + 1;
    var end = text.indexOf('\n', at);
    return { start: start, end: end < 0 ? text.length : end };
  }
  function toggleCurrentLine() {
    scriptedEdit(function () {
      var text = memoArea.value;
      var caret = memoArea.selectionStart;
      var bounds = lineBounds(text, caret);
      var line = text.slice(bounds.start, bounds.end);
      var indent = /^\s*/.exec(line)[0];
      var rest = line.slice(indent.length);
      var replaced, shift = 0;
      if (rest.charAt(0) === '□') replaced = indent + '☑' + rest.slice(1);
      else if (rest.charAt(0) === '☑') replaced = indent + '□' + rest.slice(1);
      else { replaced = indent + '□ ' + rest; shift = 2; }
      memoArea.value = text.slice(0, bounds.start) + replaced + text.slice(bounds.end);
      var position = caret >= bounds.start + indent.length ? caret + shift : caret;
      memoArea.setSelectionRange(position, position);
    });
  }
  function continueItem(event) {
    var text = memoArea.value;
    var caret = memoArea.selectionStart;
    var bounds = lineBounds(text, caret);
    var match = /^(\s*)[□☑]\s+\S/.exec(text.slice(bounds.start, caret));
    if (!match) return;
    event.preventDefault();
    scriptedEdit(function () {
      var insert = '\n' + match[1] + '□ ';
      memoArea.setRangeText(insert, memoArea.selectionStart, memoArea.selectionEnd, 'end');
    });
  }
  function openItemLines() {
    var lines = [];
    var offset = 0;
    memoArea.value.split('\n').forEach(function (line) {
      if (line.trim().charAt(0) === '□') lines.push({ start: offset, end: offset + line.length });
      offset += line.length + 1;
    });
    return lines;
  }
  function selectOpenItem(direction) {
    var items = openItemLines();
    if (!items.length) { notify('没有未完成事项'); return; }
    var current = lineBounds(memoArea.value, memoArea.selectionStart).start;
    var pick = direction > 0
      ? items.find(function (item) { return item.start > current; }) || items[0]
      : items.slice().reverse().find(function (item) { return item.start < current; }) || items[items.length - 1];
    memoArea.focus();
    memoArea.setSelectionRange(pick.start, pick.end);
  }

  var memoArm = { button: null, timer: 0 };
  function disarmMemoButtons() {
    clearTimeout(memoArm.timer);
    memoArm = { button: null, timer: 0 };
    label(memoClean, '清理完成项');
    label(memoClear, '清空');
    memoClean.classList.remove('armed');
    memoClear.classList.remove('armed');
  }
  function armMemoButton(node, armedKey) {
    if (memoArm.button === node) { disarmMemoButtons(); return true; }
    disarmMemoButtons();
    memoArm = { button: node, timer: setTimeout(disarmMemoButtons, MEMO_ARM_MS) };
    label(node, armedKey);
    node.classList.add('armed');
    return false;
  }
  function cleanedCount(count) {
    if (english()) return 'Cleared ' + count + ' completed item' + (count === 1 ? '' : 's');
    return T('已清理') + ' ' + count + ' ' + T('项已完成事项');
  }
  function cleanDoneItems() {
    var lines = memoArea.value.split('\n');
    var done = lines.filter(function (line) { return line.trim().charAt(0) === '☑'; }).length;
    if (!done) { disarmMemoButtons(); notify('没有已完成事项'); return; }
    if (!armMemoButton(memoClean, '再次点击清理')) return;
    scriptedEdit(function () {
      var caret = memoArea.selectionStart;
      var kept = [];
      var offset = 0, removedBefore = 0;
      lines.forEach(function (line) {
        var drop = line.trim().charAt(0) === '☑';
        if (drop && offset + line.length < caret) removedBefore += line.length + 1;
        if (!drop) kept.push(line);
        offset += line.length + 1;
      });
      memoArea.value = kept.join('\n');
      var position = Math.max(0, Math.min(memoArea.value.length, caret - removedBefore));
      memoArea.setSelectionRange(position, position);
    });
    notify(cleanedCount(done));
  }
  function clearMemoText() {
    if (!armMemoButton(memoClear, '再次点击清空')) return;
    scriptedEdit(function () { memoArea.value = ''; });
  }
  memoPrevItem.addEventListener('click', function () { selectOpenItem(-1); });
  memoNextItem.addEventListener('click', function () { selectOpenItem(1); });
  memoClean.addEventListener('click', cleanDoneItems);
  memoClear.addEventListener('click', clearMemoText);

  memoArea.addEventListener('keydown', function (event) {
    var mod = event.ctrlKey || event.metaKey;
    if (event.key === 'Enter' && mod && event.shiftKey) { event.preventDefault(); toggleCurrentLine(); return; }
    if (event.key === 'Enter' && mod) { event.preventDefault(); closeMemoDialog(); return; }
    if (event.key === 'Enter' && !mod && !event.shiftKey && !event.altKey && !event.isComposing) { continueItem(event); return; }
    if (event.altKey && !mod && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
      event.preventDefault();
      selectOpenItem(event.key === 'ArrowUp' ? -1 : 1);
      return;
    }
    if (event.altKey && !mod && event.code === 'KeyC') { event.preventDefault(); cleanDoneItems(); return; }
    if (mod && !event.altKey && event.code === 'KeyZ') {
      var record = memoEdits[data.activeFlowId];
      var redo = event.shiftKey;
      if (!record || !(redo ? record.redo : record.undo)) return;
      event.preventDefault();
      var current = memoSnapshot();
      if (redo) { restoreSnapshot(record.redo); memoEdits[data.activeFlowId] = { undo: current, redo: null }; }
      else { restoreSnapshot(record.undo); memoEdits[data.activeFlowId] = { undo: null, redo: current }; }
      saveMemo();
    }
  });

  function memoCounts() {
    var open = String(data.memo || '').split('\n').filter(function (line) { return line.trim().charAt(0) === '□'; }).length;
    return { open: open, names: newcomerNames(data.newcomers.text).length };
  }
  function renderMemoButton() {
    var counts = memoCounts();
    var total = counts.open + counts.names;
    memoBadge.hidden = total === 0;
    memoBadge.textContent = total > 99 ? '99+' : String(total);
    var blank = !String(data.memo || '').trim();
    memoButton.classList.toggle('lit', !blank || counts.names > 0);
    var title = withKey(blank ? '流程记事' : '流程记事（已有内容）', 'Shift+T');
    if (counts.open) title += ' · ' + counts.open + (english() ? ' ' : '') + T('项未完成');
    if (counts.names) title += ' · ' + counts.names + (english() ? ' ' : '') + T('新人');
    memoButton.title = title;
  }

  function readMemoViews() { var views = parseJson(storageGet('sessionStorage', MEMO_VIEW_KEY)); return isRecord(views) ? views : {}; }
  function rememberMemoView() {
    var views = readMemoViews();
    views[data.activeFlowId] = { start: memoArea.selectionStart, end: memoArea.selectionEnd, scrollTop: memoArea.scrollTop };
    storageSet('sessionStorage', MEMO_VIEW_KEY, JSON.stringify(views));
  }

  function renderMemoTitle() {
    memoDialog.heading.textContent = memoMode === 'newcomers' ? T('新人登记') : T('流程记事') + ' · ' + slotLabel(activeSlot());
  }
  function openMemoDialog(mode) {
    if (!enabled) return;
    closeMenu();
    closeNoticeDialog();
    closeEditor();
    disarmMemoButtons();
    closePasswordForm();
    memoMode = mode === 'newcomers' ? 'newcomers' : 'all';
    memoArea.value = data.memo;
    refreshNewcomerFields(true);
    memoPane.hidden = memoMode === 'newcomers';
    renderMemoTitle();
    memoDialog.backdrop.hidden = false;
    loadNewcomerAccess();
    if (memoMode === 'newcomers') {
      if (newcomerEditor && typeof newcomerEditor.focus === 'function') newcomerEditor.focus(); else newcomerArea.focus();
      return;
    }
    memoArea.focus();
    var view = readMemoViews()[data.activeFlowId];
    if (isRecord(view)) {
      memoArea.setSelectionRange(Number(view.start) || 0, Number(view.end) || 0);
      memoArea.scrollTop = Number(view.scrollTop) || 0;
    }
  }
  function closeMemoDialog() {
    if (!memoOpen()) return;
    rememberMemoView();
    disarmMemoButtons();
    closePasswordForm();
    saveMemo();
    saveNewcomers();
    memoDialog.backdrop.hidden = true;
    if (memoDialog.box.contains(document.activeElement)) document.activeElement.blur();
    if (enabled) memoButton.focus();
  }
  memoButton.addEventListener('click', function () { openMemoDialog('all'); });
  memoDone.addEventListener('click', closeMemoDialog);
  memoDialog.close.addEventListener('click', closeMemoDialog);
  memoDialog.backdrop.addEventListener('click', function (event) { if (event.target === memoDialog.backdrop) closeMemoDialog(); });

  // The bar's clear button in extras mode: the memo of this slot and the projected notice.
  function clearExtras() {
    if (busy) return null;
    setBusy(true);
    setNoticeBusy(true);
    clearTimeout(memoTimer);
    memoTimer = 0;
    memoSaveNumber += 1;
    var flowId = data.activeFlowId;
    return saveQueue.then(function () {
      return request('/api/flow', { body: memoBody('', flowId) });
    }).then(function (reply) {
      acceptView(reply);
      data.memo = '';
      memoArea.value = '';
      return request('/api/notice', { body: { action: 'clear' } });
    }).then(function () {
      noticeState = { projected: false, kind: 'text', title: '', text: '', endAt: 0, busy: false };
      noticeDraft = { title: '', text: '' };
      storageSet('localStorage', DRAFT_KEY, null);
      notify('已清空临时公告和流程待办');
    }, function (error) { notify(error.message, true); }).then(function () {
      setBusy(false);
      setNoticeBusy(false);
      afterView();
    });
  }

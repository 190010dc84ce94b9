
  // ---- newcomer panel ----------------------------------------------------------------------

  var newcomerDirty = false, newcomerSaveNumber = 0, newcomerTimer = 0, expiryTimer = 0, expiryCheckedFor = -1;
  var newcomerEditor = null;
  function newcomerNames(text) { return String(text || '').split('\n').map(function (line) { return line.trim(); }).filter(Boolean); }
  function newcomerText() { return Array.from(newcomerArea.value.replace(/\r/g, '')).slice(0, NEWCOMER_MAX_TEXT).join(''); }
  function renderNewcomerCount() {
    var count = newcomerNames(newcomerArea.value).length;
    newcomerCount.textContent = english() ? count + ' newcomer' + (count === 1 ? '' : 's') : count + ' ' + T('位新人');
    newcomerCopy.disabled = count === 0;
  }
  function refreshNewcomerFields(forced) {
    var held = data.newcomers;
    if (forced || (!newcomerDirty && newcomerText() !== held.text)) {
      newcomerArea.value = held.text;
      if (newcomerEditor && typeof newcomerEditor.render === 'function') newcomerEditor.render();
    }
    if (forced || !newcomerDirty) autoClearCheck.checked = held.autoClear;
    renderNewcomerCount();
    armExpiry();
  }
  // The list as the fields hold it: what a save sends.
  function newcomerFieldList() {
    var text = newcomerText();
    return { text: text.trim() ? text : '', autoClear: autoClearCheck.checked };
  }
  function newcomerBody(list) { return { action: 'newcomers', text: list.text, autoClear: list.autoClear }; }
  function saveNewcomers() {
    clearTimeout(newcomerTimer);
    newcomerTimer = 0;
    if (!newcomerDirty) return saveQueue;
    var list = newcomerFieldList();
    var number = ++newcomerSaveNumber;
    return enqueue(function () {
      return request('/api/flow', { body: newcomerBody(list) }).then(function (reply) {
        if (isNumber(reply.revision)) data.revision = reply.revision;
        if (number !== newcomerSaveNumber) return;
        if (isRecord(reply.newcomers)) data.newcomers = cleanNewcomers(reply.newcomers);
        // Names typed while this save was on its way stay on screen, unsaved, for the pending save.
        var now = newcomerFieldList();
        if (now.text === list.text && now.autoClear === list.autoClear) {
          newcomerDirty = false;
          refreshNewcomerFields(true);
        }
        renderMemoButton();
      }, function (error) { notify(error.message, true); });
    });
  }
  function newcomerChanged() {
    newcomerDirty = true;
    renderNewcomerCount();
    clearTimeout(newcomerTimer);
    newcomerTimer = setTimeout(saveNewcomers, SAVE_QUIET_MS);
  }
  newcomerArea.addEventListener('input', newcomerChanged);
  autoClearCheck.addEventListener('change', function () { newcomerDirty = true; saveNewcomers(); });

  // The server clears an old list on its own clock; the page only asks for a fresh view when it
  // thinks the time is up, so a wrong page clock never empties the list for every device.
  function armExpiry() {
    clearTimeout(expiryTimer);
    expiryTimer = 0;
    var held = data.newcomers;
    if (!held.autoClear || !held.text || !held.updatedAt || newcomerDirty) return;
    var wait = held.updatedAt + NEWCOMER_CLEAR_MS - Date.now();
    if (wait <= 0) { expiryCheck(held.updatedAt); return; }
    expiryTimer = setTimeout(function () { expiryCheck(held.updatedAt); }, Math.min(wait, MAX_TIMER_MS));
  }
  function expiryCheck(updatedAt) {
    if (expiryCheckedFor === updatedAt) return;
    expiryCheckedFor = updatedAt;
    dirty = true;
    load();
  }

  function copyNewcomerNames() {
    var names = (newcomerArea.value || data.newcomers.text).trim();
    if (!names) { notify('没有可复制的新人姓名'); return Promise.resolve(); }
    return Promise.resolve(window.copyCorvaleText(names)).catch(function () { return false; }).then(function (copied) {
      if (!copied) {
        newcomerArea.focus();
        newcomerArea.select();
        try { copied = document.execCommand('copy'); } catch (error) { copied = false; }
      }
      notify(copied ? '新人姓名已复制' : '复制失败', !copied);
    });
  }
  newcomerCopy.addEventListener('click', copyNewcomerNames);

  function mountRowEditor() {
    if (typeof window.mountNewcomerRowEditor !== 'function') return;
    newcomerEditor = window.mountNewcomerRowEditor(newcomerArea, Object.assign({
      maxLength: NEWCOMER_MAX_TEXT,
      className: 'mf-newcomer-rows',
      onChange: newcomerChanged,
      onDuplicate: function (names) { notify(T('已有同名') + colon() + names.join('、'), true); }
    }, rowEditorLabels()));
  }
  function rowEditorLabels() {
    return { placeholder: T('输入姓名；可一次粘贴多行'), addTitle: T('添加新人'), deleteTitle: T('删除新人'),
      clearAllTitle: T('Shift+点击删除全部'), rowLabel: T('新人'), emptyText: T('暂无新人') };
  }

  // ---- newcomer admin ------------------------------------------------------------------------

  var access = { enabled: true, password: '', path: '/newcomers' }, network = {}, accessBusy = false, qrAddress = '';
  function accessAddress() { return window.corvaleShareUrl(network, access.path || '/newcomers'); }
  function renderAccess() {
    accessCheck.checked = access.enabled;
    accessCheck.disabled = accessBusy;
    passwordEdit.disabled = accessBusy;
    passwordLabel.textContent = T('登记口令') + colon();
    passwordShown.textContent = access.password || '—';
    if (typeof window.updateCorvalePasswordCopy === 'function') window.updateCorvalePasswordCopy(passwordShown, access.password);
    addressLink.hidden = !access.enabled;
    addressOff.hidden = access.enabled;
    if (access.enabled) addressLink.textContent = accessAddress();
    if (!access.enabled) qrBox.hidden = true;
  }
  function takeAccess(reply) {
    if (isRecord(reply.newcomerAccess)) {
      access = { enabled: reply.newcomerAccess.enabled !== false, password: String(reply.newcomerAccess.password || ''),
        path: String(reply.newcomerAccess.path || '/newcomers') };
    }
    if (isRecord(reply.network)) network = reply.network;
    renderAccess();
  }
  function loadNewcomerAccess() {
    return request('/api/config').then(takeAccess, function (error) { notify(error.message, true); });
  }
  function saveAccess(change) {
    accessBusy = true;
    renderAccess();
    return request('/api/config', { body: { newcomerAccess: change } }).then(function (reply) {
      accessBusy = false;
      takeAccess(reply);
      return true;
    }, function (error) {
      accessBusy = false;
      renderAccess();
      notify(error.message, true);
      return false;
    });
  }
  accessCheck.addEventListener('change', function () { saveAccess({ enabled: accessCheck.checked }); });
  addressLink.addEventListener('click', function (event) {
    event.preventDefault();
    Promise.resolve(window.copyCorvaleText(accessAddress())).catch(function () { return false; }).then(function (copied) {
      notify(copied ? '新人登记地址已复制' : '复制失败', !copied);
    });
  });
  function showQr() {
    var address = accessAddress();
    if (address !== qrAddress) {
      qrAddress = address;
      qrImage.src = window.corvalePath('/api/qrcode?url=' + encodeURIComponent(address));
    }
    qrBox.hidden = false;
  }
  qrImage.addEventListener('error', function () { qrBox.hidden = true; notify('二维码生成失败', true); });
  addressLink.addEventListener('pointerenter', showQr);
  addressLink.addEventListener('focus', showQr);
  addressLink.addEventListener('pointerleave', function () { qrBox.hidden = true; });
  addressLink.addEventListener('blur', function () { qrBox.hidden = true; });

  function passwordRule() {
    return typeof window.corvalePasswordRuleText === 'function' ? window.corvalePasswordRuleText(T) : '';
  }
  function closePasswordForm() { passwordForm.hidden = true; passwordInput.value = ''; }
  passwordEdit.addEventListener('click', function () {
    passwordForm.hidden = false;
    passwordInput.value = '';
    passwordHint.textContent = passwordRule();
    passwordHint.classList.remove('error');
    passwordInput.focus();
  });
  passwordCancel.addEventListener('click', closePasswordForm);
  passwordInput.addEventListener('input', function () {
    var kept = passwordInput.value.replace(/[^!-~]/g, '');
    if (kept !== passwordInput.value) passwordInput.value = kept;
  });
  passwordInput.addEventListener('blur', function () {
    var length = passwordInput.value.length;
    if (length > 0 && length < 8) { passwordHint.textContent = T('口令至少 8 位'); passwordHint.classList.add('error'); }
  });
  passwordForm.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') { event.preventDefault(); closeMemoDialog(); }
  });
  passwordForm.addEventListener('submit', function (event) {
    event.preventDefault();
    var value = passwordInput.value.trim();
    var problem = typeof window.corvalePasswordValidationError === 'function' ? window.corvalePasswordValidationError(value) : '';
    if (problem) { passwordHint.textContent = T(problem); passwordHint.classList.add('error'); return; }
    saveAccess({ password: value, enabled: true }).then(function (saved) {
      if (!saved) return;
      closePasswordForm();
      notify('新人登记口令已保存');
    });
  });

  // ---- leaving the page ---------------------------------------------------------------------

  // Nothing can wait on the way out, and two requests sent together may arrive in either order:
  // the first one raises the revision, so with both pending neither carries it (the second would
  // meet a conflict and be lost); a lone pending save carries it.
  window.addEventListener('pagehide', function () {
    if (!memoOpen()) return;
    rememberMemoView();
    clearTimeout(memoTimer);
    clearTimeout(newcomerTimer);
    var memoPending = memoChanged();
    var both = memoPending && newcomerDirty;
    if (memoPending) {
      request('/api/flow', { body: memoBody(memoArea.value.slice(0, MEMO_MAX), data.activeFlowId), keepalive: true,
        revision: !both }).catch(function () {});
    }
    if (newcomerDirty) {
      request('/api/flow', { body: newcomerBody(newcomerFieldList()), keepalive: true, revision: !memoPending }).catch(function () {});
    }
  });

  // ---- address routes --------------------------------------------------------------------------

  function readRoute() {
    var hash = location.hash;
    if (hash === '#notes' || hash === '#notes-newcomers') {
      pendingRoute = hash === '#notes' ? 'all' : 'newcomers';
      if (!enabled) showBar(true);
      openPendingRoute();
    } else {
      pendingRoute = '';
    }
  }
  function openPendingRoute() {
    if (!pendingRoute || !viewCurrent()) return;
    var mode = pendingRoute;
    pendingRoute = '';
    openMemoDialog(mode);
  }
  window.addEventListener('hashchange', readRoute);

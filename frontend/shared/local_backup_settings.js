/* The local backup panel of both consoles' settings: export the whole instance to one file and
   restore it after a confirmation. While either runs the whole page is blocked, so nothing else
   can be started from it. */
(function () {
  'use strict';

  var STYLE_ID = 'corvaleLocalBackupStyle';
  var STYLE = [
    '.local-backup-settings .local-backup-actions{display:flex;gap:8px;flex-wrap:wrap;margin:6px 0}',
    '.local-backup-settings .local-backup-note{font-size:12px;opacity:.8;margin:4px 0}',
    '.local-backup-settings .local-backup-status[data-kind=success]{color:#2e7d32}',
    '.local-backup-settings .local-backup-status[data-kind=warning]{color:#b7791f}',
    '.local-backup-settings .local-backup-status[data-kind=error]{color:#c62828}',
    '.local-backup-settings .local-backup-confirm{display:flex;gap:8px;margin-top:6px}',
    '.local-backup-settings [hidden]{display:none}',
    '.local-backup-settings .local-backup-confirm-yes{background:#c62828;color:#fff;font-weight:bold}',
    'html.local-backup-page-busy,html.local-backup-page-busy body{overflow:hidden;cursor:wait}',
    '.local-backup-blocker{position:fixed;inset:0;z-index:2147483646;background:rgba(0,0,0,.56);cursor:wait;',
    'display:flex;align-items:center;justify-content:center}',
    '.local-backup-blocker-panel{max-width:360px;display:flex;gap:12px;align-items:center;padding:16px 20px;',
    'border-radius:10px;background:#fff;color:#222;font-size:15px}',
    '.local-backup-spinner{flex:none;width:22px;height:22px;border-radius:50%;border:3px solid #ccc;',
    'border-top-color:#555;animation:local-backup-spin .8s linear infinite}',
    '@keyframes local-backup-spin{to{transform:rotate(360deg)}}',
    '@media (prefers-reduced-motion: reduce){.local-backup-spinner{animation:none}}'
  ].join('');

  function element(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function addStyle() {
    if (document.getElementById(STYLE_ID)) return;
    var style = element('style');
    style.id = STYLE_ID;
    style.textContent = STYLE;
    document.head.appendChild(style);
  }

  window.mountCorvaleLocalBackup = function (options) {
    options = options || {};
    var container = options.container;
    if (!container) return null;
    var t = typeof options.translate === 'function' ? options.translate : function (text) { return text; };
    var path = typeof options.path === 'function' ? options.path : function (url) { return url; };
    var busy = false;
    var pending = null;
    var statusText = '';
    addStyle();

    container.classList.add('local-backup-settings');
    var title = element('h3', 'local-backup-title', t('本机备份'));
    var actions = element('div', 'local-backup-actions');
    var exportButton = element('button', 'local-backup-export', t('导出本机备份'));
    var restoreButton = element('button', 'local-backup-restore', t('恢复本机备份'));
    [exportButton, restoreButton].forEach(function (button) { button.type = 'button'; actions.appendChild(button); });
    var input = element('input', 'local-backup-file');
    input.type = 'file';
    input.accept = '.zip,application/zip';
    input.hidden = true;
    var note = element('div', 'local-backup-note');
    note.appendChild(element('div', '', t('包含设置、全部诗歌歌单及外观图片。')));
    note.appendChild(element('div', '', t('备份不含任何密码，恢复后保留本机当前的密码。')));
    var status = element('div', 'local-backup-status');
    status.hidden = true;
    status.setAttribute('role', 'status');
    status.setAttribute('aria-live', 'polite');
    var confirmBox = element('div', 'local-backup-confirm');
    confirmBox.hidden = true;
    var confirmButton = element('button', 'local-backup-confirm-yes', t('确认'));
    var cancelButton = element('button', 'local-backup-confirm-no', t('取消'));
    [confirmButton, cancelButton].forEach(function (button) { button.type = 'button'; confirmBox.appendChild(button); });
    [title, actions, input, note, status, confirmBox].forEach(function (node) { container.appendChild(node); });

    var blocker = element('div', 'local-backup-blocker');
    var blockerPanel = element('div', 'local-backup-blocker-panel');
    var blockerText = element('div', 'local-backup-blocker-text');
    blockerPanel.appendChild(element('div', 'local-backup-spinner'));
    blockerPanel.appendChild(blockerText);
    blocker.appendChild(blockerPanel);

    function swallowKey(event) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }

    function setPageBusy(on) {
      document.documentElement.classList.toggle('local-backup-page-busy', on);
      if (on) {
        document.body.setAttribute('aria-busy', 'true');
        blockerText.textContent = statusText || t('本机备份或恢复正在进行，请稍候');
        if (!blocker.parentNode) document.body.appendChild(blocker);
        window.addEventListener('keydown', swallowKey, true);
        window.addEventListener('keypress', swallowKey, true);
        window.addEventListener('keyup', swallowKey, true);
      } else {
        if (blocker.parentNode) blocker.parentNode.removeChild(blocker);
        window.removeEventListener('keydown', swallowKey, true);
        window.removeEventListener('keypress', swallowKey, true);
        window.removeEventListener('keyup', swallowKey, true);
        document.body.removeAttribute('aria-busy');
      }
    }

    function setBusy(on) {
      busy = !!on;
      [exportButton, restoreButton, confirmButton, cancelButton].forEach(function (button) { button.disabled = busy; });
      setPageBusy(busy);
    }

    function setStatus(text, kind) {
      statusText = text || '';
      status.textContent = statusText;
      status.hidden = !statusText;
      status.setAttribute('data-kind', kind || 'info');
      if (busy && statusText) blockerText.textContent = statusText;
    }

    function dropPending() {
      pending = null;
      confirmBox.hidden = true;
    }

    function failureText(error, fallback) {
      return t((error && error.message) || fallback);
    }

    exportButton.addEventListener('click', function () {
      if (busy) return;
      dropPending();
      setBusy(true);
      setStatus(t('正在生成本机备份…'), 'info');
      Promise.resolve().then(function () {
        return window.corvaleDownloadFile({
          url: path('/api/local-backup/export'), fallback: 'CorvaleDock-backup.zip', error: t('生成本机备份失败')
        });
      }).then(function () {
        setStatus(t('本机备份已导出'), 'success');
      }, function (error) {
        setStatus(failureText(error, '生成本机备份失败'), 'error');
      }).then(function () { setBusy(false); });
    });

    restoreButton.addEventListener('click', function () {
      if (busy) return;
      dropPending();
      setStatus('');
      input.click();
    });

    input.addEventListener('change', function () {
      var file = input.files && input.files[0];
      input.value = '';
      if (!file) return;
      pending = file;
      setStatus(t('恢复将覆盖本机数据，是否继续？'), 'warning');
      confirmBox.hidden = false;
      confirmButton.focus();
    });

    cancelButton.addEventListener('click', function () {
      dropPending();
      setStatus('');
      restoreButton.focus();
    });

    confirmButton.addEventListener('click', function () {
      if (!pending || busy) return;
      var authorize = typeof options.authorizeImport === 'function' ? options.authorizeImport : function () { return true; };
      Promise.resolve().then(authorize).then(function (allowed) {
        if (allowed === false || !pending || busy) return;
        var file = pending;
        dropPending();
        setBusy(true);
        return window.corvaleUploadFile({
          url: path('/api/local-backup/import'),
          file: file,
          headers: { 'Content-Type': 'application/zip' },
          onProgress: function (percent) { setStatus(t('上传中') + ' ' + percent + '%', 'info'); },
          onProcessing: function () { setStatus(t('正在校验并导入…'), 'info'); }
        }).then(function (reply) {
          if (!reply.ok) throw new Error(window.CorvaleSession.failure(reply.status, reply.data));
          setStatus(t('本机备份已恢复'), 'success');
          setTimeout(function () { location.reload(); }, 900);
        }).catch(function (error) {
          setStatus(failureText(error, '恢复本机备份失败'), 'error');
          setBusy(false);
        });
      }, function (error) {
        setStatus(failureText(error, '需要管理员口令'), 'error');
      });
    });

    return { setBusy: setBusy, setStatus: setStatus };
  };
})();

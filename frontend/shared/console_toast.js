(function () {
  'use strict';
  var SUCCESS_MS = 3000;
  var ERROR_MS = 6000;
  var LEAVE_MS = 3000;
  var states = new WeakMap();
  var identity = function (text) { return text; };

  function hideCorvaleToast(element) {
    if (!element) return;
    var state = states.get(element);
    if (state && state.timer) clearTimeout(state.timer);
    if (state) state.timer = 0;
    element.className = '';
    var button = element.querySelector('.corvale-toast-action');
    if (button) button.remove();
  }

  function schedule(element, delay) {
    var state = states.get(element);
    if (state.timer) clearTimeout(state.timer);
    state.timer = setTimeout(function () { hideCorvaleToast(element); }, delay);
  }

  function showCorvaleToast(element, message, error, duration, action) {
    if (!element) return;
    var state = states.get(element);
    if (!state) {
      state = { timer: 0, hovered: false, autoDismiss: true };
      states.set(element, state);
      element.setAttribute('role', 'status');
      element.setAttribute('aria-live', 'polite');
      element.addEventListener('pointerenter', function () {
        state.hovered = true;
        if (state.timer) clearTimeout(state.timer);
        state.timer = 0;
      });
      element.addEventListener('pointerleave', function () {
        state.hovered = false;
        if (state.autoDismiss && element.classList.contains('show')) schedule(element, LEAVE_MS);
      });
      element.addEventListener('click', function () { hideCorvaleToast(element); });
    }
    state.autoDismiss = duration !== 0;
    var old = element.querySelector('.corvale-toast-action');
    if (old) old.remove();
    element.textContent = message == null ? '' : String(message);
    if (action && typeof action.run === 'function') {
      var button = document.createElement('button');
      button.type = 'button';
      button.className = 'corvale-toast-action';
      button.textContent = action.label == null ? '' : String(action.label);
      button.addEventListener('click', function (event) {
        event.stopPropagation();
        hideCorvaleToast(element);
        action.run();
      });
      element.appendChild(button);
    }
    element.className = error ? 'show error' : 'show';
    if (state.timer) clearTimeout(state.timer);
    state.timer = 0;
    if (state.autoDismiss && !state.hovered) {
      var delay = action ? (duration || ERROR_MS) : (error ? ERROR_MS : SUCCESS_MS);
      schedule(element, delay);
    }
  }

  var saveWarning = null;
  var saveTranslate = identity;
  function updateCorvaleSaveStatus(failed, translate) {
    var t = typeof translate === 'function' ? translate : identity;
    if (!failed && !saveWarning) return;
    if (!saveWarning) {
      saveWarning = document.createElement('div');
      saveWarning.id = 'corvaleSaveWarning';
      saveWarning.setAttribute('role', 'alert');
      var text = document.createElement('span');
      text.className = 'corvale-save-warning-text';
      var button = document.createElement('button');
      button.type = 'button';
      button.addEventListener('click', function () {
        button.disabled = true;
        var path = typeof window.corvalePath === 'function' ? window.corvalePath('/api/lyrics/save-retry') : '/api/lyrics/save-retry';
        fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
          .then(function (response) { return window.CorvaleSession.read(response, '请求失败'); })
          .catch(function (error) {
            text.textContent = saveTranslate((error && error.message) || '请求失败');
          })
          .then(function () { button.disabled = false; });
      });
      saveWarning.appendChild(text);
      saveWarning.appendChild(button);
      document.body.appendChild(saveWarning);
    }
    saveTranslate = t;
    saveWarning.style.display = failed ? 'flex' : 'none';
    saveWarning.firstChild.textContent = t('歌单尚未保存到磁盘，请检查空间和写入权限后重试');
    saveWarning.lastChild.textContent = t('重试保存');
  }

  function isCorvaleNumpadEqual(event) {
    return !!event && (event.code === 'NumpadEqual' || (event.key === '=' && event.location === 3));
  }

  function count(value) {
    var number = Number(value);
    return isFinite(number) && number > 0 ? Math.floor(number) : 0;
  }

  function updateCorvaleOnlineIndicator(element, online, heading, language) {
    if (!element) return;
    online = online || {};
    var devices = count(online.count);
    var sessions = count(online.sessions);
    var lines = [];
    if (heading) lines.push(heading);
    if (language === 'en') {
      lines.push('Online devices: ' + devices, 'Console pages: ' + sessions);
    } else if (language === 'zh-Hant') {
      lines.push('線上裝置：' + devices, '控制台頁面：' + sessions);
    } else {
      lines.push('在线设备：' + devices, '控制台页面：' + sessions);
    }
    (Array.isArray(online.items) ? online.items : []).forEach(function (item) {
      if (!item || !item.ip) return;
      var system = !item.system || item.system === 'Other' ? (language === 'en' ? 'Other' : '其他') : String(item.system);
      lines.push(system + ' · ' + item.ip);
    });
    var text = lines.join('\n');
    element.title = text;
    element.setAttribute('aria-label', text);
    element.classList.toggle('multi-device', devices >= 2);
  }

  function plural(number, word) { return number + ' ' + word + (number === 1 ? '' : 's'); }

  function startupLine(item, language, t) {
    var detail = t(item.message == null ? '' : String(item.message));
    var playlists = count(item.playlists), songs = count(item.songs), total = count(item.count);
    switch (item.type) {
      case 'lyricsLoaded':
        if (language === 'en') return 'Library loaded: ' + plural(playlists, 'playlist') + ', ' + plural(songs, 'song');
        if (language === 'zh-Hant') return '已自動載入歌單庫: ' + playlists + ' 個歌單，' + songs + ' 首';
        return '已自动加载歌单库: ' + playlists + ' 个歌单，' + songs + ' 首';
      case 'flowsLoaded':
        if (language === 'en') return 'Assigned rundown backups loaded: ' + total;
        if (language === 'zh-Hant') return '已載入指定流程備份：' + total + ' 個';
        return '已载入指定流程备份：' + total + ' 个';
      case 'lyricsError':
        if (language === 'en') return '[Warning] Library auto-load failed; original kept and auto-save paused: ' + detail;
        if (language === 'zh-Hant') return '[警告] 自動載入歌單庫失敗，已保留原檔案並暫停自動儲存: ' + detail;
        return '[警告] 自动加载歌单库失败，已保留原文件并暂停自动保存: ' + detail;
      case 'flowError':
        if (language === 'en') return '[Warning] Assigned rundown backup failed: ' + detail;
        if (language === 'zh-Hant') return '[警告] 指定流程備份載入失敗：' + detail;
        return '[警告] 指定流程备份载入失败：' + detail;
      default:
        return '';
    }
  }

  // Shown once per tab and server start: the summary id is remembered in the tab's storage.
  function showCorvaleStartupLoad(element, summary, language, translate) {
    if (!element || !summary || !summary.id || !Array.isArray(summary.items) || !summary.items.length) return;
    var key = 'corvale-startup-load-notice';
    try {
      if (window.sessionStorage.getItem(key) === String(summary.id)) return;
      window.sessionStorage.setItem(key, String(summary.id));
    } catch (error) { /* storage refused: show it anyway */ }
    var t = typeof translate === 'function' ? translate : identity;
    var lines = summary.items.map(function (item) { return item ? startupLine(item, language || 'zh-Hans', t) : ''; })
      .filter(Boolean);
    if (!lines.length) return;
    var failed = summary.items.some(function (item) { return item && /Error$/.test(String(item.type || '')); });
    showCorvaleToast(element, lines.join('\n'), failed);
  }

  window.showCorvaleToast = showCorvaleToast;
  window.hideCorvaleToast = hideCorvaleToast;
  window.updateCorvaleSaveStatus = updateCorvaleSaveStatus;
  window.isCorvaleNumpadEqual = isCorvaleNumpadEqual;
  window.updateCorvaleOnlineIndicator = updateCorvaleOnlineIndicator;
  window.showCorvaleStartupLoad = showCorvaleStartupLoad;
})();

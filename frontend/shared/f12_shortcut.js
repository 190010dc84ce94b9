(function () {
  'use strict';
  // F12 switches the default fullscreen display window, Shift+F12 opens or moves on the second
  // one, Ctrl+F12 opens the display page. Without display windows of their own (any system but
  // Windows) F12 and Shift+F12 are still swallowed, so the developer tools never cover a console.
  var windowsFullscreenPlatform = __WINDOWS_FULLSCREEN_PLATFORM__;
  var busy = false;
  // Texts per page language: Simplified Chinese, Traditional Chinese, English.
  var ERRORS = {
    windows_only: ['仅 Windows 支持独立全屏', '僅 Windows 支援獨立全螢幕', 'Native fullscreen is Windows-only'],
    edge_missing: ['未找到 Microsoft Edge', '找不到 Microsoft Edge', 'Microsoft Edge not found'],
    monitor_missing: ['未检测到显示器', '未偵測到顯示器', 'No display found'],
    alternate_monitor_missing: ['未检测到其他显示器', '未偵測到其他顯示器', 'No second display found'],
    move_failed: ['无法移动第二全屏', '無法移動第二全螢幕', 'Could not move fullscreen'],
    focus_failed: ['无法将全屏窗口置前', '無法將全螢幕視窗置前', 'Could not focus fullscreen'],
    launch_failed: ['无法打开 Microsoft Edge', '無法開啟 Microsoft Edge', 'Could not open Microsoft Edge'],
    launch_timeout: ['全屏启动超时，请重试', '全螢幕開啟逾時，請重試', 'Fullscreen launch timed out'],
    window_missing: ['全屏窗口未显示', '全螢幕視窗未顯示', 'Fullscreen window did not appear']
  };

  function pick(texts) {
    var lang = document.documentElement.lang;
    return texts[lang === 'en' ? 2 : (lang === 'zh-Hant' ? 1 : 0)];
  }

  function notify(text, error) {
    if (typeof window.corvaleShortcutNotify === 'function') window.corvaleShortcutNotify(text, error);
    else if (error) console.error(text);
  }

  function successTexts(data) {
    if (data.closed) return ['默认全屏已关闭', '預設全螢幕已關閉', 'Default fullscreen closed'];
    if (!data.alternate) {
      if (data.alreadyOpen) return null;
      return ['默认全屏已打开', '預設全螢幕已開啟', 'Default fullscreen opened'];
    }
    var n = data.monitorNumber == null ? '' : String(data.monitorNumber);
    if (data.started || data.opening) {
      return ['已在显示器 ' + n + ' 打开第二全屏', '已在顯示器 ' + n + ' 開啟第二全螢幕', 'Second fullscreen opened on display ' + n];
    }
    if (data.moved) return ['第二全屏已移至显示器 ' + n, '第二全螢幕已移至顯示器 ' + n, 'Second fullscreen moved to display ' + n];
    return ['第二全屏已置前', '第二全螢幕已置前', 'Second fullscreen brought to front'];
  }

  function answer(response, data) {
    if (!data || typeof data !== 'object') data = {};
    if (response.status < 200 || response.status > 299) {
      var known = data.errorCode ? ERRORS[data.errorCode] : null;
      notify(known ? pick(known) : window.CorvaleSession.failure(response.status, data), true);
      return;
    }
    var texts = successTexts(data);
    if (texts) notify(pick(texts), false);
  }

  function send(route, alternate) {
    busy = true;
    fetch(window.corvalePath(route), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ alternate: alternate })
    })
      .then(function (response) {
        return response.json().catch(function () { return {}; }).then(function (data) { answer(response, data); });
      })
      .catch(function (error) { notify((error && error.message) || String(error), true); })
      .then(function () { busy = false; });
  }

  function openDisplayPage() {
    var link = document.getElementById('dispLink') || document.getElementById('lyricsDisplayLink');
    if (link) {
      link.click();
      return;
    }
    if (typeof window.corvaleRoute === 'function' && window.corvaleRoute('/display')) window.focus();
  }

  function swallow(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  document.addEventListener('keydown', function (event) {
    if (event.key !== 'F12' && event.code !== 'F12' && event.keyCode !== 123) return;
    var ctrl = event.ctrlKey, meta = event.metaKey, alt = event.altKey;
    var idle = event.repeat || event.isComposing;
    if (ctrl && !meta && !alt && !event.shiftKey) {
      swallow(event);
      if (!idle) openDisplayPage();
      return;
    }
    if (!windowsFullscreenPlatform && (ctrl || meta || alt)) return;
    swallow(event);
    if (idle || ctrl || meta || alt || !windowsFullscreenPlatform || busy) return;
    if (event.shiftKey) send('/api/windows-display/open', true);
    else send('/api/windows-display/toggle', false);
  }, true);
})();

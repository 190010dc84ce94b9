(function () {
  'use strict';
  var nativeFullscreen = __WINDOWS_FULLSCREEN_PLATFORM__;
  var busy = false;
  var ERRORS = {
    windows_only: ['仅 Windows 支持独立全屏', 'Standalone fullscreen is available on Windows only', '僅 Windows 支援獨立全螢幕'],
    edge_missing: ['未找到 Microsoft Edge', 'Microsoft Edge was not found', '未找到 Microsoft Edge'],
    monitor_missing: ['未检测到显示器', 'No display was detected', '未偵測到顯示器'],
    alternate_monitor_missing: ['未检测到其他显示器', 'No other display was detected', '未偵測到其他顯示器'],
    move_failed: ['无法移动第二全屏', 'The second fullscreen could not be moved', '無法移動第二全螢幕'],
    focus_failed: ['无法将全屏窗口置前', 'The fullscreen window could not be brought to the front', '無法將全螢幕視窗置前'],
    launch_failed: ['无法打开 Microsoft Edge', 'Microsoft Edge could not be opened', '無法開啟 Microsoft Edge'],
    launch_timeout: ['全屏启动超时，请重试', 'Fullscreen start timed out; please try again', '全螢幕啟動逾時，請重試'],
    window_missing: ['全屏窗口未显示', 'The fullscreen window did not appear', '全螢幕視窗未顯示']
  };

  function language() {
    var lang = document.documentElement.lang;
    return lang === 'en' ? 1 : (lang === 'zh-Hant' ? 2 : 0);
  }
  function say(texts, error) {
    if (typeof window.corvaleShortcutNotify === 'function') window.corvaleShortcutNotify(texts[language()], !!error);
  }
  function monitorText(kind, number) {
    var n = String(number == null ? '' : number);
    if (kind === 'opened') return ['已在显示器 ' + n + ' 打开第二全屏', 'Opened the second fullscreen on display ' + n, '已在顯示器 ' + n + ' 開啟第二全螢幕'];
    return ['第二全屏已移至显示器 ' + n, 'Moved the second fullscreen to display ' + n, '第二全螢幕已移至顯示器 ' + n];
  }
  function announce(alternate, data) {
    if (data.closed) return say(['默认全屏已关闭', 'Default fullscreen closed', '預設全螢幕已關閉']);
    if (!alternate) {
      if (!data.alreadyOpen) say(['默认全屏已打开', 'Default fullscreen opened', '預設全螢幕已開啟']);
      return;
    }
    if (data.started || data.opening) return say(monitorText('opened', data.monitorNumber));
    if (data.moved) return say(monitorText('moved', data.monitorNumber));
    say(['第二全屏已置前', 'Brought the second fullscreen to the front', '第二全螢幕已置前']);
  }
  function post(route, alternate) {
    if (busy) return;
    busy = true;
    var path = typeof window.corvalePath === 'function' ? window.corvalePath(route) : route;
    fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ alternate: alternate }) })
      .then(function (response) {
        return response.json().catch(function () { return {}; }).then(function (data) {
          if (!response.ok || data.ok === false) {
            var known = ERRORS[data.code] || ERRORS[data.error];
            var message = known ? known : [data.error || 'HTTP ' + response.status, data.error || 'HTTP ' + response.status,
              data.error || 'HTTP ' + response.status];
            say(message, true);
            return;
          }
          announce(alternate, data);
        });
      })
      .catch(function (error) { var text = (error && error.message) || '请求失败'; say([text, text, text], true); })
      .then(function () { busy = false; });
  }
  document.addEventListener('keydown', function (event) {
    if (event.key !== 'F12' && event.code !== 'F12') return;
    if (event.repeat || event.isComposing) return;
    var onlyCtrl = event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey;
    if (onlyCtrl) {
      event.preventDefault();
      var link = document.getElementById('dispLink') || document.getElementById('lyricsDisplayLink');
      if (link) link.click();
      else window.focus();
      return;
    }
    var modified = event.ctrlKey || event.metaKey || event.altKey;
    if (!nativeFullscreen) {
      if (modified) return;
      event.preventDefault();
      return;
    }
    event.preventDefault();
    if (modified) return;
    if (event.shiftKey) post('/api/windows-display/open', true);
    else post('/api/windows-display/toggle', false);
  });
})();

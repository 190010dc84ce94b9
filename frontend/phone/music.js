(function () {
  'use strict';
  var musicTranslations = __MUSIC_I18N__;
  var NETWORK_ERROR = '无法连接音乐服务，请稍后重试。';
  var ERROR_TEXTS = {
    login: '请先登录',
    disabled: '音乐遥控已关闭',
    rate: '失败次数过多，已锁定 1 小时',
    passwordInvalid: '口令错误',
    invalid: '音频遥控命令无效'
  };
  var THEMES = ['gray', 'dark', 'light'];
  var REQUEST_TIMEOUT_MS = 10000;
  var POLL_MS = 1000;

  window.lyricsUiLanguage = window.resolveCorvaleUiLanguage('auto', (navigator.languages && navigator.languages[0]) || navigator.language || '');
  window.$ = function (selector) { return document.querySelector(selector); };
  window.withPath = window.corvalePath;
  window.translateLyricsString = function (text) {
    var table = musicTranslations[window.lyricsUiLanguage];
    return table && Object.prototype.hasOwnProperty.call(table, text) ? table[text] : text;
  };
  var t = window.translateLyricsString;

  var toastTimer = null;
  window.toast = function (message) {
    var box = document.getElementById('musicToast');
    box.textContent = t(String(message == null ? '' : message));
    box.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { box.hidden = true; }, 3000);
  };

  var active = false;
  var epoch = 0;
  var timer = null;
  var pending = null;
  var lastError = '';
  var loginBusy = false;
  var cooldown = null;

  function player() { return window.CorvaleAudioPlayer; }
  function overlay() { return document.getElementById('audioPanelOverlay'); }
  function loginForm() { return document.getElementById('musicLogin'); }
  function loginError() { return document.getElementById('musicLoginError'); }

  function errorText(code) {
    if (!code) return t(NETWORK_ERROR);
    return t(Object.prototype.hasOwnProperty.call(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : String(code));
  }

  function abortError() {
    var error = new Error('aborted');
    error.aborted = true;
    return error;
  }

  function renderLogin() {
    if (cooldown) cooldown.render([document.getElementById('musicPassword'), document.getElementById('musicLoginButton')], loginError(), loginBusy);
  }

  function stopPolling() {
    if (timer !== null) { clearTimeout(timer); timer = null; }
    if (pending) { pending.abort(); pending = null; }
  }

  function resetToLogin(message) {
    active = false;
    epoch += 1;
    lastError = '';
    stopPolling();
    loginForm().hidden = false;
    overlay().classList.remove('on');
    loginError().textContent = message || '';
    renderLogin();
    if (player()) player().syncRemote({});
  }

  function request(route, body, signal) {
    var started = epoch;
    var controller = new AbortController();
    function relay() { controller.abort(); }
    if (signal) {
      if (signal.aborted) controller.abort();
      else signal.addEventListener('abort', relay);
    }
    var timeout = setTimeout(function () { controller.abort(); }, REQUEST_TIMEOUT_MS);
    var options = { method: body === undefined ? 'GET' : 'POST', cache: 'no-store', signal: controller.signal };
    if (body !== undefined) {
      options.headers = { 'Content-Type': 'application/json' };
      options.body = JSON.stringify(body);
    }
    var status = 0;
    function cleanup() {
      clearTimeout(timeout);
      if (signal) signal.removeEventListener('abort', relay);
    }
    return fetch(window.withPath('/music/api/' + route), options).then(function (response) {
      status = response.status;
      return response.json();
    }).then(function (answer) {
      cleanup();
      if (epoch !== started || (signal && signal.aborted)) throw abortError();
      if (route === 'login' && cooldown) cooldown.receive(answer && answer.ok ? { retryAfter: 0 } : answer);
      if (!answer || answer.ok !== true) {
        var message = window.isCorvaleOriginRefusal(status, answer)
          ? window.corvaleOriginRefusalText() : errorText(answer && answer.error);
        if (status === 401 || (answer && answer.error === 'disabled')) resetToLogin(message);
        throw new Error(message);
      }
      return answer;
    }, function () {
      cleanup();
      if (epoch !== started || (signal && signal.aborted)) throw abortError();
      throw new Error(t(NETWORK_ERROR));
    });
  }

  function applyTheme(theme) {
    document.documentElement.setAttribute('data-theme', THEMES.indexOf(theme) >= 0 ? theme : 'gray');
    var meta = document.querySelector('meta[name="theme-color"]');
    if (meta) meta.setAttribute('content', getComputedStyle(document.body).backgroundColor);
  }

  function schedule(started) {
    if (active && epoch === started) timer = setTimeout(poll, POLL_MS);
  }

  function poll() {
    timer = null;
    if (!active || document.hidden) return;
    var started = epoch;
    var handle = new AbortController();
    pending = handle;
    request('state', undefined, handle.signal).then(function (answer) {
      if (epoch !== started) return;
      if (!answer.audioRemote || typeof answer.audioRemote !== 'object') throw new Error(t(NETWORK_ERROR));
      lastError = '';
      applyTheme(answer.audioRemote.theme);
      loginForm().hidden = true;
      overlay().classList.add('on');
      if (player()) player().syncRemote(answer.audioRemote);
    }).catch(function (error) {
      if (error && error.aborted) return;
      if (!active || epoch !== started) return;
      if (player()) player().syncRemote({});
      if (error.message !== lastError) window.toast(error.message);
      lastError = error.message;
    }).then(function () {
      if (pending === handle) pending = null;
      schedule(started);
    });
  }

  function login(event) {
    event.preventDefault();
    if (loginBusy || (cooldown && cooldown.blocked)) return;
    loginBusy = true;
    renderLogin();
    active = false;
    epoch += 1;
    stopPolling();
    loginError().textContent = '';
    var input = document.getElementById('musicPassword');
    request('login', { password: input.value }).then(function () {
      input.value = '';
      active = true;
      poll();
    }).catch(function (error) {
      if (!error.aborted) loginError().textContent = error.message;
    }).then(function () {
      loginBusy = false;
      renderLogin();
    });
  }

  function close() {
    resetToLogin();
    loginBusy = true;
    renderLogin();
    return request('logout', {}).catch(function (error) {
      if (!error.aborted) window.toast(error.message);
    }).then(function () {
      loginBusy = false;
      renderLogin();
    });
  }

  function command(payload) {
    return request('command', payload).then(function () {});
  }

  function translateDocument() {
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
      acceptNode: function (node) {
        var parent = node.parentNode && node.parentNode.nodeName;
        return parent === 'SCRIPT' || parent === 'STYLE' ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
      }
    });
    var node;
    while ((node = walker.nextNode())) {
      var trimmed = node.nodeValue.trim();
      if (!trimmed) continue;
      var translated = t(trimmed);
      if (translated !== trimmed) node.nodeValue = node.nodeValue.replace(trimmed, translated);
    }
    document.querySelectorAll('[title],[aria-label],[placeholder]').forEach(function (element) {
      ['title', 'aria-label', 'placeholder'].forEach(function (name) {
        if (element.hasAttribute(name)) element.setAttribute(name, t(element.getAttribute(name)));
      });
    });
  }

  function start() {
    document.documentElement.lang = window.lyricsUiLanguage;
    document.title = t('音乐遥控');
    translateDocument();
    document.getElementById('audioPanelTitle').textContent = t('音乐遥控');
    if (player()) player().applyLanguage();
    var closeButton = document.getElementById('audioPanelClose');
    closeButton.title = t('退出遥控');
    closeButton.setAttribute('aria-label', t('退出遥控'));
    cooldown = window.createCorvaleLoginCooldown(window.withPath('/music/api/login'), renderLogin);
    loginForm().addEventListener('submit', login);
    document.addEventListener('keydown', function (event) {
      if (active && overlay().classList.contains('on') && player()) player().handleShortcut(event);
    });
    document.addEventListener('visibilitychange', function () {
      stopPolling();
      if (!document.hidden && active) {
        epoch += 1;
        poll();
      }
    });
    window.addEventListener('pagehide', function () {
      epoch += 1;
      stopPolling();
    });
    window.addEventListener('pageshow', function (event) {
      if (event.persisted && active) poll();
    });
    renderLogin();
    active = true;
    poll();
  }

  window.CorvaleMusicRemote = { start: start, command: command, close: close };
})();

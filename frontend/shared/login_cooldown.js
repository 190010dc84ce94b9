(function () {
  'use strict';
  if (typeof window.createCorvaleLoginCooldown === 'function') return;
  var PREFIX = 'corvale-login-cooldown:';

  function readDeadline(key) {
    try {
      var value = Number(window.localStorage.getItem(key));
      return isFinite(value) && value > 0 ? value : 0;
    } catch (error) {
      return 0;
    }
  }

  function storeDeadline(key, deadline) {
    try {
      if (deadline > 0) window.localStorage.setItem(key, String(deadline));
      else window.localStorage.removeItem(key);
    } catch (error) {
      // Without storage the deadline lives in this page only.
    }
  }

  function pageLanguage() {
    var lang = String(document.documentElement.getAttribute('lang') || '');
    return lang === 'en' || lang === 'zh-Hant' ? lang : 'zh-Hans';
  }

  function countdownText(seconds) {
    var minutes = Math.floor(seconds / 60);
    var rest = seconds % 60;
    var time = minutes + ':' + (rest < 10 ? '0' : '') + rest;
    var lang = pageLanguage();
    if (lang === 'en') return 'Too many attempts. Retry in ' + time + '.';
    if (lang === 'zh-Hant') return '嘗試過多，請於 ' + time + ' 後重試。';
    return '尝试过多，请于 ' + time + ' 后重试。';
  }

  var ORIGIN_REFUSED_TEXTS = {
    'zh-Hans': '打开本页的地址与服务器收到的地址不一致。经反向代理访问时，代理须转发 Host 请求头。',
    'zh-Hant': '開啟本頁的位址與伺服器收到的位址不一致。經反向代理存取時，代理須轉發 Host 請求標頭。',
    'en': 'The address this page was opened at is not the one the server received. ' +
      'Behind a reverse proxy, the proxy must forward the Host header.'
  };

  // A post refused for its origin is no wrong password: the page was opened at an address that is
  // not the one the server was given, which behind a reverse proxy means the proxy does not pass
  // on the Host the browser sent. Every page with a login tells it apart with these two.
  window.isCorvaleOriginRefusal = function (status, reply) {
    return status === 403 && !!reply && reply.error === 'forbidden: bad origin';
  };
  window.corvaleOriginRefusalText = function () { return ORIGIN_REFUSED_TEXTS[pageLanguage()]; };

  // Only the waiting deadline is kept here; the server alone decides whether a login passes.
  window.createCorvaleLoginCooldown = function (scope, onChange) {
    var key = PREFIX + String(scope == null ? '' : scope);
    var deadline = readDeadline(key);
    var timer = null;
    var disposed = false;

    function remaining() {
      return Math.max(0, Math.ceil((deadline - Date.now()) / 1000));
    }

    function refresh() {
      if (timer !== null) { clearTimeout(timer); timer = null; }
      if (disposed || document.hidden) return;
      if (typeof onChange === 'function') onChange();
      if (remaining() > 0) timer = setTimeout(refresh, 1000);
    }

    function onStorage(event) {
      if (event.key !== null && event.key !== key) return;
      deadline = readDeadline(key);
      refresh();
    }

    window.addEventListener('storage', onStorage);
    window.addEventListener('pageshow', refresh);
    document.addEventListener('visibilitychange', refresh);

    var cooldown = {
      get blocked() { return remaining() > 0; },
      get message() { var left = remaining(); return left > 0 ? countdownText(left) : ''; },
      render: function (controls, error, busy) {
        var blocked = cooldown.blocked;
        (controls || []).forEach(function (control) { if (control) control.disabled = !!busy || blocked; });
        if (!error) return;
        if (blocked) {
          var text = cooldown.message;
          error.textContent = text;
          error.dataset.loginCooldown = text;
        } else if (error.dataset.loginCooldown !== undefined) {
          if (error.textContent === error.dataset.loginCooldown) error.textContent = '';
          delete error.dataset.loginCooldown;
        }
      },
      receive: function (result) {
        var seconds = result && result.retryAfter !== undefined && result.retryAfter !== null ? Number(result.retryAfter) : NaN;
        if (!isFinite(seconds) || seconds < 0) return;
        deadline = seconds === 0 ? 0 : Date.now() + seconds * 1000;
        storeDeadline(key, deadline);
        refresh();
      },
      dispose: function () {
        disposed = true;
        if (timer !== null) { clearTimeout(timer); timer = null; }
        window.removeEventListener('storage', onStorage);
        window.removeEventListener('pageshow', refresh);
        document.removeEventListener('visibilitychange', refresh);
      },
    };
    setTimeout(refresh, 0);
    return cooldown;
  };
})();

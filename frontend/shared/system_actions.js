(function () {
  'use strict';
  var CONFIRM_MS = 3000;
  var LOGOUT_CONFIRM_MS = 5000;

  function path(route) { return typeof window.corvalePath === 'function' ? window.corvalePath(route) : route; }

  function defaultRequest(route) {
    return fetch(path(route), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
      .then(function (response) { return window.CorvaleSession.read(response); });
  }

  // The status screen is built from elements so that no outside text is read as markup.
  function statusScreen(lines, danger) {
    document.body.textContent = '';
    var box = document.createElement('div');
    box.className = 'corvale-system-status';
    box.style.cssText = 'position:fixed;inset:0;display:flex;flex-direction:column;align-items:center;' +
      'justify-content:center;gap:10px;font-size:18px;text-align:center;' + (danger ? 'color:var(--danger,#e5484d);' : '');
    lines.forEach(function (line, index) {
      var row = document.createElement(index === 0 ? 'strong' : 'div');
      row.textContent = line;
      box.appendChild(row);
    });
    document.body.appendChild(box);
  }

  function waitForServer(target) {
    var health = new URL(path('/health'), target);
    var sameOrigin = health.origin === window.location.origin;
    setTimeout(function poll() {
      // Another port is another origin, whose reply the page may not read: reaching it is the sign.
      fetch(health.href, sameOrigin ? { cache: 'no-store' } : { cache: 'no-store', mode: 'no-cors' }).then(function (response) {
        if (sameOrigin && !response.ok) throw new Error('HTTP ' + response.status);
        window.location.href = target;
      }).catch(function () { setTimeout(poll, 500); });
    }, 800);
  }

  window.bindCorvaleSystemActions = function (options) {
    options = options || {};
    var t = typeof options.translate === 'function' ? options.translate : function (text) { return text; };
    var request = typeof options.request === 'function' ? options.request : defaultRequest;
    var notify = typeof options.notify === 'function' ? options.notify : function () {};
    var notifyError = typeof options.notifyError === 'function' ? options.notifyError : function (message) { notify(message, true); };

    function twoStep(button, run) {
      if (!button) return;
      button.hidden = !options.supported;
      var timer = 0;
      var label = '';
      function reset() {
        if (timer) clearTimeout(timer);
        timer = 0;
        if (label) button.textContent = label;
        label = '';
        button.classList.remove('confirming');
      }
      button.addEventListener('click', function () {
        if (!options.supported || button.disabled) return;
        if (!timer) {
          label = button.textContent;
          button.textContent = t('确认');
          button.classList.add('confirming');
          timer = setTimeout(reset, CONFIRM_MS);
          return;
        }
        reset();
        button.disabled = true;
        run().catch(function (error) {
          button.disabled = false;
          notifyError(t((error && error.message) || '请求失败'));
        });
      });
    }

    // The network settings as typed are saved first, as they take effect only at the start; the
    // page then comes back on the port the server will listen on.
    twoStep(options.restartButton, function () {
      return Promise.resolve(typeof options.saveNetwork === 'function' ? options.saveNetwork() : null)
        .then(function (network) {
          var target = network ? window.corvaleAddressOnPort(network.port) : window.location.href;
          return request('/api/restart').then(function () {
            statusScreen([t('正在重启 澄岚投屏'), t('后台程序正在重新启动'), t('服务恢复后将自动刷新')], false);
            waitForServer(target);
          });
        });
    });

    twoStep(options.quitButton, function () {
      return request('/api/quit').then(function () { statusScreen([t('澄岚投屏 已安全关闭')], true); });
    });

    var logout = options.logoutButton;
    var armed = 0;
    function idleLogoutLabel() {
      if (logout) logout.textContent = t('登出') + ' · Ctrl+Alt+Q';
    }
    function disarm() {
      if (armed) clearTimeout(armed);
      armed = 0;
      if (logout) logout.classList.remove('confirming');
      idleLogoutLabel();
    }
    function pressLogout(fromKey) {
      if (!armed) {
        if (logout) {
          logout.textContent = t('确认');
          logout.classList.add('confirming');
        }
        notify(t(fromKey ? '再次按 Ctrl+Alt+Q 确认登出' : '再次点击确认登出'), false);
        armed = setTimeout(disarm, LOGOUT_CONFIRM_MS);
        return;
      }
      disarm();
      request('/api/logout').then(function () {
        window.location.href = window.location.pathname;
      }).catch(function (error) { notifyError(t((error && error.message) || '请求失败')); });
    }
    if (logout) {
      idleLogoutLabel();
      logout.addEventListener('click', function () { pressLogout(false); });
    }
    document.addEventListener('keydown', function (event) {
      if (event.ctrlKey && event.altKey && !event.metaKey && !event.shiftKey && event.code === 'KeyQ' && !event.repeat) {
        event.preventDefault();
        pressLogout(true);
      }
    });
    return { refreshText: function () { if (!armed) idleLogoutLabel(); } };
  };
})();

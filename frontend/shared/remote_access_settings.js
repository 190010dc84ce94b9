(function () {
  'use strict';
  if (typeof window.mountCorvaleRemoteAccessSettings === 'function') return;
  var CHANNEL = 'corvale-remote-access-settings';
  var PASSWORD_RULE = /^[!-~]{8,128}$/;

  function passwordError(value) {
    if (typeof window.corvalePasswordValidationError === 'function') return window.corvalePasswordValidationError(value);
    if (!value) return '密码不能为空';
    return PASSWORD_RULE.test(value) ? '' : '口令必须为 8–128 位英文字母、数字或英文符号';
  }

  function node(tag, attrs, text) {
    var element = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (name) { element.setAttribute(name, attrs[name]); });
    if (text != null) element.textContent = text;
    return element;
  }

  function toggle(key, label) {
    var wrap = node('label', { 'class': 'remote-access-toggle' });
    wrap.appendChild(node('input', { type: 'checkbox', 'data-remote': key }));
    wrap.appendChild(node('span', {}, label));
    return wrap;
  }

  window.mountCorvaleRemoteAccessSettings = function (options) {
    var opts = options || {};
    var container = opts.container;
    if (!container) return null;
    var t = typeof opts.translate === 'function' ? opts.translate : function (text) { return text; };
    var notify = typeof opts.notify === 'function' ? opts.notify : function () {};
    var defaultPort = Number(window.CORVALE_DEFAULT_PORT) || 12000;
    var currentNetwork = {}, currentSecurity = {}, activeDialog = null, settingsAuthorization = 0;
    var channel = null;
    try { channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(CHANNEL) : null; } catch (error) { channel = null; }

    var root = node('div', { 'class': 'remote-access-settings' });
    var classic = node('div', { 'data-remote': 'classic' });
    classic.appendChild(node('strong', { 'class': 'remote-access-title' }, '📡 远程访问'));
    classic.appendChild(toggle('lan', '允许局域网设备遥控访问'));
    var portField = node('label', { 'class': 'remote-access-port' });
    var portLabel = node('span', { 'data-remote': 'port-label', 'data-i18n-skip': '' });
    portField.appendChild(portLabel);
    portField.appendChild(node('input', { type: 'number', min: '1', max: '65535', inputmode: 'numeric', autocomplete: 'off', 'data-remote': 'port' }));
    classic.appendChild(portField);
    var actions = node('div', { 'class': 'remote-access-password-actions' });
    actions.appendChild(node('button', { type: 'button', 'class': 'remote-access-button', 'data-security-action': 'accessPassword' }, '修改访问口令'));
    actions.appendChild(node('button', { type: 'button', 'class': 'remote-access-button', 'data-security-action': 'displayPassword' }, '修改展示屏口令'));
    classic.appendChild(actions);
    var status = node('div', { 'class': 'remote-access-password-status', 'data-i18n-skip': '' });
    classic.appendChild(status);
    var tip = node('div', { 'data-remote': 'tip', 'class': 'remote-access-tip' }, '⚠️ 网络设置已更改，重启“澄岚投屏”后生效。');
    tip.hidden = true;
    classic.appendChild(tip);
    root.appendChild(classic);
    root.appendChild(toggle('display-lan-passwordless', '展示屏在局域网内免密码查看'));
    root.appendChild(toggle('console-lock', '登录时自动独占控制台'));
    container.appendChild(root);

    function find(key) { return root.querySelector('[data-remote="' + key + '"]'); }
    var lanBox = find('lan'), portInput = find('port'), passwordlessBox = find('display-lan-passwordless'), lockBox = find('console-lock');

    function refreshText() {
      var line = t(currentNetwork.accessPasswordConfigured ? '访问口令已设置' : '访问口令未设置') + ' · ' +
        t(currentNetwork.displayPasswordConfigured ? '展示屏口令已设置' : '展示屏口令未设置');
      if (status.textContent !== line) status.textContent = line;
      var label = t('端口（默认 {port}）').replace('{port}', String(defaultPort));
      if (portLabel.textContent !== label) portLabel.textContent = label;
    }

    function render(network, security) {
      currentNetwork = network && typeof network === 'object' ? network : {};
      if (security !== undefined) currentSecurity = security && typeof security === 'object' ? security : {};
      root.hidden = !opts.localAdminSupported;
      lanBox.checked = currentNetwork.lan === true;
      portInput.value = String(currentNetwork.port || defaultPort);
      passwordlessBox.checked = currentNetwork.displayLanPasswordless !== false;
      lockBox.checked = !!(currentSecurity && currentSecurity.consoleLockEnabled);
      refreshText();
      if (typeof opts.onNetwork === 'function') opts.onNetwork(currentNetwork);
    }

    function share() { if (channel) channel.postMessage({ network: currentNetwork, security: currentSecurity }); }
    if (channel) channel.onmessage = function (event) {
      var data = event.data || {};
      render(data.network || data, data.security || currentSecurity);
    };

    function scrollBottom() {
      var box = typeof opts.scrollContainer === 'function' ? opts.scrollContainer() : null;
      if (box) requestAnimationFrame(function () { box.scrollTop = box.scrollHeight; });
    }

    function saveKeys(keys, showTip) {
      return Promise.resolve(opts.saveNetwork(keys)).then(function (reply) {
        var saved = reply && reply.network ? reply.network : Object.assign({}, currentNetwork, keys, { ip: location.hostname });
        if (showTip) { tip.hidden = false; if (saved.lan) scrollBottom(); }
        render(saved, currentSecurity);
        share();
        return saved;
      });
    }

    function save() {
      var port = parseInt(portInput.value, 10);
      return saveKeys({ lan: lanBox.checked, port: isFinite(port) ? port : defaultPort }, true);
    }

    lanBox.addEventListener('change', function () {
      scrollBottom();
      save().catch(function (error) { notify(t(error.message), true); });
    });
    portInput.addEventListener('change', function () { save().catch(function (error) { notify(t(error.message), true); }); });
    passwordlessBox.addEventListener('change', function () {
      saveKeys({ displayLanPasswordless: passwordlessBox.checked }, false).catch(function (error) {
        passwordlessBox.checked = currentNetwork.displayLanPasswordless !== false;
        notify(t(error.message), true);
      });
    });
    lockBox.addEventListener('change', function () {
      var wanted = lockBox.checked;
      lockBox.checked = !wanted;
      lockBox.disabled = true;
      Promise.resolve(opts.updateSecurity({ action: 'consoleLockEnabled', enabled: wanted })).then(function (reply) {
        render((reply && reply.network) || currentNetwork, (reply && reply.security) || currentSecurity);
        notify(t(wanted ? '已开启自动独占' : '已关闭自动独占'), false);
        share();
      }, function (error) { notify(t(error.message), true); }).then(function () { lockBox.disabled = false; });
    });

    function openDialog(config) {
      if (activeDialog) return;
      var overlay = node('div', { 'class': 'security-password-overlay', role: 'dialog', 'aria-modal': 'true' });
      // The dialog tells the password rule itself, in its error box, instead of the browser's popup.
      var form = node('form', { 'class': 'security-password-dialog', autocomplete: 'on', novalidate: '' });
      if (config.username) {
        form.appendChild(node('input', { 'class': 'security-password-username', type: 'text', name: 'username', autocomplete: 'username',
          value: config.username, tabindex: '-1', 'aria-hidden': 'true', hidden: '' }));
      }
      form.appendChild(node('strong', {}, t(config.title)));
      var hintText = typeof window.corvalePasswordRuleText === 'function' ? window.corvalePasswordRuleText(t) : '';
      if (hintText) form.appendChild(node('div', { 'class': 'security-password-hint' }, hintText));
      var inputs = config.fields.map(function (field) {
        var label = node('label', {});
        label.appendChild(node('span', {}, t(field.label)));
        var input = node('input', { type: 'password', name: field.name, minlength: '8', maxlength: '128', required: '', lang: 'en',
          autocapitalize: 'off', spellcheck: 'false', inputmode: 'url', autocomplete: 'new-password', 'data-password-credential': 'true',
          'data-password-inline-validation': 'true' });
        label.appendChild(input);
        form.appendChild(label);
        input.addEventListener('input', function () {
          var clean = input.value.replace(/[^!-~]/g, '');
          if (clean !== input.value) input.value = clean;
          errorBox.textContent = '';
          errorBox.hidden = true;
        });
        return input;
      });
      var errorBox = node('div', { 'class': 'security-password-error', role: 'alert', 'aria-live': 'polite' });
      errorBox.hidden = true;
      form.appendChild(errorBox);
      var buttons = node('div', { 'class': 'remote-access-password-actions' });
      var ok = node('button', { type: 'submit', 'class': 'remote-access-button' }, t('确定'));
      var cancel = node('button', { type: 'button', 'class': 'remote-access-button cancel' }, t('取消'));
      buttons.appendChild(ok);
      buttons.appendChild(cancel);
      form.appendChild(buttons);
      overlay.appendChild(form);
      document.body.appendChild(overlay);
      var submitting = false;
      function close() {
        if (overlay.parentNode) overlay.parentNode.removeChild(overlay);
        activeDialog = null;
      }
      function fail(message) {
        errorBox.textContent = t(message);
        errorBox.hidden = false;
      }
      cancel.addEventListener('click', function () { if (!submitting) close(); });
      form.addEventListener('keydown', function (event) { if (event.key === 'Escape' && !submitting) { event.stopPropagation(); close(); } });
      overlay.addEventListener('mousedown', function (event) { if (event.target === overlay && !submitting) close(); });
      form.addEventListener('submit', function (event) {
        event.preventDefault();
        if (submitting) return;
        errorBox.textContent = '';
        errorBox.hidden = true;
        var values = inputs.map(function (input) { return input.value.trim(); });
        var ruleError = passwordError(values[0]);
        if (ruleError) { fail(ruleError); return; }
        if (values[0] !== values[1]) { fail('两次输入的口令不一致'); return; }
        submitting = true;
        inputs.concat([ok, cancel]).forEach(function (control) { control.disabled = true; });
        Promise.resolve(config.submit(values[0])).then(function () {
          submitting = false;
          close();
        }, function (error) {
          submitting = false;
          inputs.concat([ok, cancel]).forEach(function (control) { control.disabled = false; });
          fail(error && error.message ? error.message : '请求失败');
          inputs[0].focus();
          inputs[0].select();
        });
      });
      activeDialog = { close: close };
      requestAnimationFrame(function () { inputs[0].focus(); });
    }

    Array.prototype.forEach.call(root.querySelectorAll('[data-security-action]'), function (button) {
      button.addEventListener('click', function () {
        var access = button.getAttribute('data-security-action') === 'accessPassword';
        openDialog({
          title: access ? '修改访问口令' : '修改展示屏口令',
          username: access ? 'corvale-access' : 'corvale-display',
          fields: [{ name: 'newPassword', label: access ? '新访问口令' : '新展示屏口令' },
            { name: 'confirmation', label: access ? '再次输入新访问口令' : '再次输入新展示屏口令' }],
          submit: function (password) {
            return Promise.resolve(opts.updateSecurity({ action: access ? 'accessPassword' : 'displayPassword', newPassword: password }))
              .then(function (reply) {
                render((reply && reply.network) || currentNetwork, (reply && reply.security) || currentSecurity);
                notify(t(access ? '访问口令已更新，请重新登录' : '展示屏口令已更新'), false);
                share();
                if (reply && reply.reauthenticate === true) setTimeout(function () { location.reload(); }, 700);
              });
          }
        });
      });
    });

    function authorizeSettings() {
      var ticket = ++settingsAuthorization;
      return Promise.resolve(opts.loadConfig()).then(function (config) {
        if (ticket !== settingsAuthorization) return false;
        render((config && config.network) || {}, (config && config.security) || {});
        return true;
      }, function (error) {
        if (ticket === settingsAuthorization) notify(t(error && error.message ? error.message : '请求失败'), true);
        return false;
      });
    }

    return {
      render: render,
      save: save,
      close: function () {
        settingsAuthorization += 1;
        if (activeDialog) activeDialog.close();
      },
      authorizeSettings: authorizeSettings,
      authorizeAdministrator: function (title, refresh) {
        if (refresh === false) return Promise.resolve(true);
        return Promise.resolve(opts.loadConfig()).then(function (config) {
          render((config && config.network) || {}, (config && config.security) || {});
          return true;
        });
      },
      refreshText: refreshText
    };
  };
})();

(function () {
  'use strict';
  var MODES = ['auto', 'zh-Hans', 'zh-Hant', 'en'];
  var CYCLE = ['zh-Hans', 'zh-Hant', 'en'];

  function normalizeCorvaleUiLanguageMode(mode) {
    return MODES.indexOf(mode) >= 0 ? mode : 'auto';
  }

  function browserLanguage() {
    var nav = window.navigator || {};
    if (nav.languages && nav.languages.length) return String(nav.languages[0] || '');
    return String(nav.language || '');
  }

  // The script subtag is looked at before the region: zh-Hans-TW is Simplified.
  function resolveCorvaleUiLanguage(mode, tag) {
    mode = normalizeCorvaleUiLanguageMode(mode);
    if (mode !== 'auto') return mode;
    var text = arguments.length > 1 && tag !== undefined ? tag : browserLanguage();
    var parts = String(text == null ? '' : text).toLowerCase().replace(/_/g, '-').split('-');
    if (parts[0] !== 'zh') return 'en';
    if (parts.indexOf('hant') >= 0) return 'zh-Hant';
    if (parts.indexOf('hans') >= 0) return 'zh-Hans';
    if (parts.indexOf('tw') >= 0 || parts.indexOf('hk') >= 0 || parts.indexOf('mo') >= 0) return 'zh-Hant';
    return 'zh-Hans';
  }

  function nextCorvaleUiLanguage(language) {
    var index = CYCLE.indexOf(language);
    return index < 0 ? 'zh-Hans' : CYCLE[(index + 1) % CYCLE.length];
  }

  function isCorvaleUiLanguageShortcut(event) {
    return !!event && event.code === 'KeyA' && event.altKey && event.shiftKey && !event.ctrlKey && !event.metaKey &&
      !event.repeat && !event.isComposing;
  }

  // Translates each outermost added subtree of a mutation batch once.
  function forEachCorvaleTranslationRoot(records, translate) {
    var roots = [];
    (records || []).forEach(function (record) {
      (record.addedNodes || []).forEach(function (node) {
        var element = node.nodeType === 1 ? node : (node.nodeType === 3 ? node.parentElement : null);
        if (!element || !element.isConnected || roots.indexOf(element) >= 0) return;
        roots.push(element);
      });
    });
    roots.filter(function (root) {
      return !roots.some(function (other) { return other !== root && other.contains(root); });
    }).forEach(function (root) { translate(root); });
  }

  // The consoles and the display read a reply through their session watcher, which also shows the
  // login page when the session has ended; the intercom, screen-share and music pages carry none
  // and read it here.
  function readReply(response) {
    if (window.CorvaleSession) return window.CorvaleSession.read(response);
    return response.json().catch(function () { return {}; }).then(function (reply) {
      if (response.ok && reply && reply.ok !== false) return reply;
      throw new Error((reply && typeof reply.error === 'string' && reply.error) || 'HTTP ' + response.status);
    });
  }

  var cycling = false;
  function cycleCorvaleBibleVersion(notify, translate) {
    if (cycling) return Promise.resolve();
    cycling = true;
    var t = typeof translate === 'function' ? translate : function (text) { return text; };
    var path = typeof window.corvalePath === 'function' ? window.corvalePath('/api/version') : '/api/version';
    return fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cycle: true })
    }).then(readReply).then(function (data) {
      if (data.ver) notify(t('圣经译本') + ' · ' + (data.name || data.ver), false);
    }).catch(function (error) {
      notify(t((error && error.message) || '请求失败'), true);
    }).then(function () { cycling = false; });
  }

  window.normalizeCorvaleUiLanguageMode = normalizeCorvaleUiLanguageMode;
  window.resolveCorvaleUiLanguage = resolveCorvaleUiLanguage;
  window.nextCorvaleUiLanguage = nextCorvaleUiLanguage;
  window.isCorvaleUiLanguageShortcut = isCorvaleUiLanguageShortcut;
  window.forEachCorvaleTranslationRoot = forEachCorvaleTranslationRoot;
  window.cycleCorvaleBibleVersion = cycleCorvaleBibleVersion;
})();

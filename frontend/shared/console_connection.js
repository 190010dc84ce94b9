(function () {
  'use strict';
  // A short drop that recovers within the delay never shows: only a lasting loss is news.
  var DELAY_MS = 5000;
  // `element` shows the notice in place of its own text, which `restore` draws again; `changed`,
  // when given, hears that the notice came or went (a header that holds it fits itself anew).
  window.createCorvaleConnectionStatus = function (element, translate, restore, changed) {
    var t = typeof translate === 'function' ? translate : function (text) { return text; };
    var timer = null;
    var marked = false;
    if (element) element.setAttribute('role', 'status');
    function refresh() {
      if (!element) return;
      if (!marked) { if (typeof restore === 'function') restore(); return; }
      element.textContent = t('断线重连中');
      element.title = t('连接中断，正在重连');
    }
    function lost() {
      if (timer || marked) return;
      timer = setTimeout(function () {
        timer = null;
        marked = true;
        if (element) { element.classList.add('connection-lost'); element.setAttribute('data-i18n-skip', ''); }
        refresh();
        if (typeof changed === 'function') changed();
      }, DELAY_MS);
    }
    function recovered() {
      if (timer) { clearTimeout(timer); timer = null; }
      if (!marked) return;
      marked = false;
      if (element) {
        element.classList.remove('connection-lost');
        element.removeAttribute('data-i18n-skip');
        element.removeAttribute('title');
      }
      if (typeof restore === 'function') restore();
      if (typeof changed === 'function') changed();
    }
    window.addEventListener('pagehide', recovered);
    return { lost: lost, recovered: recovered, refresh: refresh };
  };
})();

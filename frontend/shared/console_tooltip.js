(function () {
  'use strict';
  // One tooltip element replaces the browser's own tooltips: it waits 800 ms, follows title
  // changes of its target while it is up, and never scans the page.
  var DELAY_MS = 800;
  var ALWAYS = ['dot', 'control-active-dot', 'online-device-indicator', 'flow-membership-check', 'song-search-lock'];
  var target = null, text = '', mode = '', timer = null, tip = null, observer = null, lastInput = 'pointer';

  function layer() {
    if (tip) return tip;
    tip = document.createElement('div');
    tip.id = 'corvaleTooltip';
    tip.className = 'corvale-tooltip';
    tip.setAttribute('role', 'tooltip');
    tip.setAttribute('data-i18n-skip', '');
    tip.hidden = true;
    document.body.appendChild(tip);
    return tip;
  }

  function visibleText(element) { return String(element.textContent || '').replace(/\s+/g, ' ').trim(); }

  function mayShow(element, title) {
    if (!element || !title) return false;
    if (element.isContentEditable || element.closest('input,textarea,select')) return false;
    var kind = element.getAttribute('data-tooltip');
    if (kind === 'overflow') return element.scrollWidth - element.clientWidth > 1;
    if (kind === 'status') return true;
    if (ALWAYS.some(function (name) { return element.classList.contains(name); })) return true;
    if (element.matches('button,a,[role="button"]')) return visibleText(element) !== title;
    return false;
  }

  function place() {
    var box = target.getBoundingClientRect();
    var node = layer();
    var width = node.offsetWidth, height = node.offsetHeight;
    var left = Math.max(8, Math.min(box.left + box.width / 2 - width / 2, window.innerWidth - width - 8));
    var top = box.bottom + 6;
    if (top + height + 14 > window.innerHeight) top = box.top - 6 - height;
    top = Math.max(8, Math.min(top, window.innerHeight - height - 8));
    node.style.left = left + 'px';
    node.style.top = top + 'px';
  }

  function show() {
    timer = null;
    if (!target || !document.contains(target) || document.visibilityState !== 'visible') return end();
    if (mode === 'pointer' && !target.matches(':hover')) return end();
    if (mode === 'focus' && document.activeElement !== target) return end();
    var box = target.getBoundingClientRect();
    if (!box.width || !box.height || getComputedStyle(target).visibility === 'hidden') return end();
    if (!mayShow(target, text)) { layer().hidden = true; return; }
    var node = layer();
    node.textContent = text;
    node.hidden = false;
    place();
    var described = (target.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
    if (described.indexOf(node.id) < 0) { described.push(node.id); target.setAttribute('aria-describedby', described.join(' ')); }
  }

  function end() {
    if (timer) { clearTimeout(timer); timer = null; }
    if (observer) { observer.disconnect(); observer = null; }
    if (tip) tip.hidden = true;
    if (target) {
      if (target.getAttribute('title') === '') target.setAttribute('title', text);
      var rest = (target.getAttribute('aria-describedby') || '').split(/\s+/).filter(function (id) { return id && id !== 'corvaleTooltip'; });
      if (rest.length) target.setAttribute('aria-describedby', rest.join(' ')); else target.removeAttribute('aria-describedby');
    }
    target = null; text = ''; mode = '';
  }

  function begin(element, how) {
    if (element === target) return;
    end();
    var title = element.getAttribute('title');
    if (!title) return;
    target = element; text = title; mode = how;
    element.setAttribute('title', '');
    timer = setTimeout(show, DELAY_MS);
    observer = new MutationObserver(function (records) {
      records.forEach(function (record) {
        if (!target) return;
        if (record.type === 'childList') {
          if (!document.contains(target)) end();
          return;
        }
        var value = target.getAttribute('title');
        if (value === '') return;
        if (!value) { end(); return; }
        text = value;
        target.setAttribute('title', '');
        if (!mayShow(target, text)) { layer().hidden = true; return; }
        if (tip && !tip.hidden) { tip.textContent = text; place(); } else if (!timer) timer = setTimeout(show, DELAY_MS);
      });
    });
    observer.observe(element, { attributes: true, attributeFilter: ['title'] });
    observer.observe(document.body, { childList: true, subtree: true });
  }

  document.addEventListener('pointerover', function (event) {
    if (event.pointerType === 'touch' || event.buttons) return;
    var element = event.target.closest ? event.target.closest('[title]') : null;
    if (element && element.getAttribute('title')) begin(element, 'pointer');
  }, true);
  document.addEventListener('pointerout', function (event) {
    if (target && mode === 'pointer' && !target.contains(event.relatedTarget)) end();
  }, true);
  document.addEventListener('focusin', function (event) {
    if (lastInput !== 'keyboard') return;
    var element = event.target;
    if (element && element.getAttribute && element.getAttribute('title') && element.matches(':focus-visible')) begin(element, 'focus');
  }, true);
  document.addEventListener('focusout', function () { if (mode === 'focus') end(); }, true);
  document.addEventListener('pointerdown', function (event) {
    lastInput = 'pointer';
    if (event.pointerType === 'touch') { end(); return; }
    if (target && mode === 'pointer' && !mayShow(target, text) && target.matches(':hover')) { if (tip) tip.hidden = true; return; }
    end();
  }, true);
  document.addEventListener('keydown', function () {
    lastInput = 'keyboard';
    if (target && mode === 'pointer' && !mayShow(target, text) && target.matches(':hover')) { if (tip) tip.hidden = true; return; }
    end();
  }, true);
  ['scroll', 'resize', 'blur', 'pagehide'].forEach(function (name) { window.addEventListener(name, end, true); });
  document.addEventListener('visibilitychange', end);
  window.corvaleHideTooltip = end;
  window.corvaleTooltipText = function (element) {
    if (!element) return '';
    if (element === target) return text;
    return element.getAttribute('title') || '';
  };
})();

(function () {
  'use strict';
  window.syncCorvalePanelTrigger = function (button, open) {
    if (!button) return;
    button.classList.toggle('on', !!open);
    button.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (!open && document.activeElement === button) button.blur();
  };

  // Middle clicks never open or press anything in the consoles; wheel scrolling stays.
  ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'auxclick'].forEach(function (type) {
    window.addEventListener(type, function (event) {
      if (event.button === 1) {
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    }, true);
  });

  // The consoles' Escape: the screen-share panel closes first, then the intercom; only then, and
  // unless `panelsOnly`, may it stop a screen projection. True when one of them took the key.
  window.corvaleFeatureEscape = function (panelsOnly) {
    if (typeof window.corvaleScreenEscape === 'function' && window.corvaleScreenEscape(true)) return true;
    if (typeof window.corvaleIntercomEscape === 'function' && window.corvaleIntercomEscape()) return true;
    return !panelsOnly && typeof window.corvaleScreenEscape === 'function' && window.corvaleScreenEscape() === true;
  };

  var root = document.documentElement;
  document.addEventListener('pointerdown', function () { root.removeAttribute('data-settings-keyboard'); }, true);
  document.addEventListener('keydown', function (event) {
    var target = event.target;
    var inDrawerSelect = target && target.tagName === 'SELECT' && target.closest && target.closest('#drawer, #lyricsDrawer');
    if (event.key === 'Tab' || inDrawerSelect) root.setAttribute('data-settings-keyboard', '');
  }, true);

  function buttonLike(element) {
    if (!element || !element.closest) return null;
    return element.closest('button, [role="button"], a.btn, input[type="button"], input[type="submit"], input[type="reset"]');
  }
  document.addEventListener('pointerup', function (event) {
    var control = buttonLike(event.target);
    if (!control || control.hasAttribute('data-keep-pointer-focus')) return;
    requestAnimationFrame(function () { if (document.activeElement === control) control.blur(); });
  }, true);

  function typing(element) {
    return !!element && (element.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(element.tagName));
  }
  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape') return;
    var active = document.activeElement;
    if (!active || active === document.body || typing(active)) return;
    if (active.matches && active.matches('button, a[href], [role="button"], [tabindex]')) active.blur();
  });
})();

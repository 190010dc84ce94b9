(function () {
  'use strict';
  var TEXT_TYPES = ['text', 'search', 'password', 'email', 'tel', 'url', 'number'];
  function element(target) { return target && target.nodeType === 3 ? target.parentElement : target; }
  function editable(node) {
    var host = node && node.closest ? node.closest('[contenteditable]') : null;
    return !!host && host.getAttribute('contenteditable') !== 'false';
  }
  window.isCorvaleTextInput = function (target) {
    var node = element(target);
    if (!node || !node.closest) return false;
    if (node.closest('textarea') || editable(node)) return true;
    var input = node.closest('input');
    if (!input) return false;
    var type = (input.getAttribute('type') || '').toLowerCase();
    return !type || TEXT_TYPES.indexOf(type) >= 0;
  };
  window.isCorvaleShortcutTypingTarget = function (target) {
    var node = element(target);
    return !!node && !!node.closest && (!!node.closest('input, textarea, select') || editable(node));
  };
  // Shift combinations typed into a field belong to the field, not to console shortcuts.
  window.addEventListener('keydown', function (event) {
    if (!event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return;
    if (!window.isCorvaleShortcutTypingTarget(event.target)) return;
    var target = element(event.target);
    if (event.key === 'Tab' && target && target.id === 'serverBrowserInput' && window.CorvaleCloudHymns &&
        (typeof window.CorvaleCloudHymns.isOpen !== 'function' || window.CorvaleCloudHymns.isOpen())) return;
    event.stopImmediatePropagation();
  }, true);
  window.addEventListener('contextmenu', function (event) {
    if (window.isCorvaleTextInput(event.target)) event.stopImmediatePropagation();
  }, true);
})();

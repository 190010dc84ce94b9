(function () {
  'use strict';
  var KEY = 'corvale-workspace-wide';
  window.corvaleSessionFlag = window.corvaleSessionFlag || {
    read: function (key) {
      try { return window.sessionStorage.getItem(key) === '1'; } catch (error) { return false; }
    },
    write: function (key, active) {
      try {
        if (active) window.sessionStorage.setItem(key, '1');
        else window.sessionStorage.removeItem(key);
      } catch (error) { /* storage refused: the flag lives for this page only */ }
    }
  };
  window.setCorvaleWorkspaceWide = function (wide) {
    document.documentElement.classList.toggle('workspace-wide', !!wide);
    window.corvaleSessionFlag.write(KEY, !!wide);
  };
  document.documentElement.classList.toggle('workspace-wide', window.corvaleSessionFlag.read(KEY));
  // Whether a key press goes to a text field; the meeting-flow shortcuts ask the same.
  function typing(target) {
    var node = target && target.nodeType === 3 ? target.parentElement : target;
    if (!node || !node.closest) return false;
    if (node.closest('input, textarea, select')) return true;
    var host = node.closest('[contenteditable]');
    return !!host && host.getAttribute('contenteditable') !== 'false';
  }
  window.corvaleTypingTarget = typing;
  document.addEventListener('keydown', function (event) {
    if (event.code !== 'KeyZ' || !event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.repeat || event.isComposing || typing(event.target)) return;
    event.preventDefault();
    event.stopPropagation();
    window.setCorvaleWorkspaceWide(!document.documentElement.classList.contains('workspace-wide'));
  });
})();

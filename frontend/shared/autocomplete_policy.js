(function () {
  'use strict';
  function applyAutocompletePolicy(root) {
    if (!root || root.nodeType !== 1) return;
    var inputs = root.tagName === 'INPUT' ? [root] : Array.prototype.slice.call(root.querySelectorAll('input'));
    inputs.forEach(function (input) {
      if (String(input.type || '').toLowerCase() === 'password') return;
      if (input.getAttribute('data-password-credential') === 'true') return;
      input.setAttribute('autocomplete', 'off');
      input.setAttribute('data-1p-ignore', 'true');
      input.setAttribute('data-lpignore', 'true');
      input.setAttribute('data-bwignore', 'true');
    });
  }
  applyAutocompletePolicy(document.documentElement);
  new MutationObserver(function (records) {
    records.forEach(function (record) { record.addedNodes.forEach(applyAutocompletePolicy); });
  }).observe(document.documentElement, { childList: true, subtree: true });
})();

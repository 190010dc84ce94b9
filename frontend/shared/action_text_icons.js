(function () {
  'use strict';
  var KINDS = {
    '取消': 'cancel', 'Cancel': 'cancel',
    '确定': 'confirm', '確定': 'confirm', '确认': 'confirm', '確認': 'confirm', 'Confirm': 'confirm', 'OK': 'confirm',
    '保存': 'save', '儲存': 'save', 'Save': 'save'
  };
  function mark(button) {
    var kind = KINDS[String(button.textContent || '').trim()];
    if (kind) { if (button.getAttribute('data-text-icon') !== kind) button.setAttribute('data-text-icon', kind); }
    else if (button.hasAttribute('data-text-icon')) button.removeAttribute('data-text-icon');
  }
  function scan(node) {
    var element = node && node.nodeType === 3 ? node.parentElement : node;
    if (!element || element.nodeType !== 1) return;
    var own = element.closest('button');
    if (own) mark(own);
    Array.prototype.forEach.call(element.querySelectorAll('button'), mark);
  }
  scan(document.documentElement);
  new MutationObserver(function (records) {
    records.forEach(function (record) {
      if (record.type === 'characterData') scan(record.target);
      else {
        scan(record.target.nodeType === 1 && record.target.closest('button') ? record.target : null);
        record.addedNodes.forEach(scan);
      }
    });
  }).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
})();

(function () {
  'use strict';
  var PASSWORD_RE = __PASSWORD_RE__;
  var FORMAT_ERROR = __PASSWORD_FORMAT_ERROR__;
  window.corvalePasswordRuleHint = '8–128 位；限英文字母、数字和英文符号，不含空格；不能与其他口令相同';
  window.corvalePasswordRuleText = function (translate) {
    var t = typeof translate === 'function' ? translate : function (text) { return text; };
    return String(t(window.corvalePasswordRuleHint)).replace(/[；;]\s*/, '\n');
  };
  window.corvalePasswordValidationError = function (value) {
    var text = value == null ? '' : String(value);
    if (!text) return '密码不能为空';
    return PASSWORD_RE.test(text) ? '' : FORMAT_ERROR;
  };
  // A too-short password shows the browser's own message as soon as the field is left.
  document.addEventListener('blur', function (event) {
    var input = event.target;
    if (!input || input.tagName !== 'INPUT' || String(input.type).toLowerCase() !== 'password') return;
    if (input.getAttribute('data-password-inline-validation') === 'true') return;
    var min = Number(input.getAttribute('minlength')) || 0;
    if (input.value && min > 0 && input.value.length < min && typeof input.reportValidity === 'function') input.reportValidity();
  }, true);
})();

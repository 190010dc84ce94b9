(function () {
  'use strict';
  function fallbackCopy(value) {
    var area = document.createElement('textarea');
    area.value = value;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    area.style.top = '-9999px';
    document.body.appendChild(area);
    area.select();
    var copied = false;
    try { copied = document.execCommand('copy'); } catch (error) { copied = false; }
    area.remove();
    return copied;
  }

  window.copyCorvaleText = function (text) {
    var value = text == null ? '' : String(text);
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      return navigator.clipboard.writeText(value).then(function () { return true; }, function () { return fallbackCopy(value); });
    }
    return Promise.resolve(fallbackCopy(value));
  };

  // The shown text is what gets copied; no copy of the password is kept here.
  window.updateCorvalePasswordCopy = function (element, password) {
    if (!element) return;
    var translate = window.translateUiString || window.translateLyricsString || function (text) { return text; };
    var label = translate('点击复制口令');
    element.title = label;
    element.setAttribute('aria-label', label);
    element.setAttribute('aria-disabled', password ? 'false' : 'true');
    element.tabIndex = password ? 0 : -1;
    if (element.getAttribute('data-password-copy-bound') === 'true') return;
    element.setAttribute('data-password-copy-bound', 'true');
    element.classList.add('corvale-password-copy');
    element.setAttribute('role', 'button');
    element.addEventListener('click', function () {
      if (element.getAttribute('aria-disabled') === 'true' || !element.offsetParent) return;
      var t = window.translateUiString || window.translateLyricsString || function (text) { return text; };
      window.copyCorvaleText(element.textContent).catch(function () { return false; }).then(function (copied) {
        if (typeof window.showCorvaleToast === 'function')
          window.showCorvaleToast(document.getElementById('toast'), copied ? t('口令已复制') : t('复制失败'), !copied);
      });
    });
    element.addEventListener('keydown', function (event) {
      if ((event.key === 'Enter' || event.key === ' ') && !event.repeat) {
        event.preventDefault();
        event.stopPropagation();
        element.click();
      }
    });
  };
})();

// The help both consoles share: two tabs, each showing its console's page of keys above the
// page that holds the meeting-flow keys and the keys common to both consoles.
(function () {
  'use strict';
  var OVERLAYS = '#helpov, #lyricsHelpOverlay';

  function selectHelpTab(overlay, tab) {
    overlay.setAttribute('data-active-help-tab', tab);
    Array.prototype.forEach.call(overlay.querySelectorAll('[data-help-tab]'), function (button) {
      var on = button.getAttribute('data-help-tab') === tab;
      button.classList.toggle('on', on);
      button.setAttribute('aria-selected', on ? 'true' : 'false');
    });
    Array.prototype.forEach.call(overlay.querySelectorAll('[data-help-page]'), function (page) {
      var name = page.getAttribute('data-help-page');
      page.hidden = name !== tab && name !== 'shared';
    });
  }

  document.addEventListener('click', function (event) {
    var button = event.target.closest && event.target.closest('[data-help-tab]');
    var overlay = button && button.closest(OVERLAYS);
    if (overlay) selectHelpTab(overlay, button.getAttribute('data-help-tab'));
  });
  Array.prototype.forEach.call(document.querySelectorAll(OVERLAYS), function (overlay) {
    selectHelpTab(overlay, overlay.id === 'lyricsHelpOverlay' ? 'hymns' : 'scripture');
  });
})();

(function () {
  'use strict';
  function click(id) {
    var element = document.getElementById(id);
    if (element) element.click();
    return !!element;
  }
  function clickFirst(ids) {
    for (var i = 0; i < ids.length; i += 1) if (click(ids[i])) return;
  }
  document.addEventListener('click', function (event) {
    var page = document.getElementById('drawer') ? 'scripture' : 'hymns';
    var toSettings = event.target.closest && event.target.closest('[data-help-settings]');
    if (toSettings) {
      var overlay = toSettings.closest('#helpov, #lyricsHelpOverlay');
      var target = (overlay && overlay.getAttribute('data-active-help-tab')) || page;
      clickFirst(['closeHelpBtn', 'lyricsHelpClose']);
      if (target === page) clickFirst(['gear', 'lyricsGear']);
      else {
        clickFirst(['gear', 'lyricsGear']);
        click(page === 'hymns' ? 'settingsTabLyrics' : 'lyricsSettingsTabScripture');
      }
      return;
    }
    var toHelp = event.target.closest && event.target.closest('[data-settings-help]');
    if (toHelp) {
      var tab = toHelp.getAttribute('data-settings-help') || page;
      clickFirst(['closeSet', 'lyricsSettingsClose']);
      clickFirst(['helpBtn', 'lyricsHelpBtn']);
      var tabButton = document.querySelector('[data-help-tab="' + tab.replace(/["\\]/g, '') + '"]');
      if (tabButton) tabButton.click();
    }
  });
})();

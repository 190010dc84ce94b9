// The help both consoles share: two tabs, each showing its console's page of keys above the
// page that holds the meeting-flow keys and the keys common to both consoles, and a search
// that filters the rows of every page at once.
(function () {
  'use strict';
  var OVERLAYS = '#helpov, #lyricsHelpOverlay';
  var MISS = 'help-search-miss';
  // The tab each overlay shows when no search runs.
  var chosenTabs = new WeakMap();

  function each(root, selector, action) { Array.prototype.forEach.call(root.querySelectorAll(selector), action); }
  function searchField(overlay) { return overlay.querySelector('[data-help-search]'); }
  function normalized(text) { return String(text || '').normalize('NFKC').toLowerCase(); }
  function queryWords(text) {
    var query = normalized(text).trim();
    return query ? query.split(/\s+/) : [];
  }
  function overlayShown(overlay) { return overlay.getClientRects().length > 0; }

  // The shared page stands under the tab whose label names the common keys, the first one.
  function tabLabel(overlay, page) {
    var name = page.getAttribute('data-help-page');
    var tab = overlay.querySelector('[data-help-tab="' + name + '"]') || overlay.querySelector('[data-help-tab]');
    return tab ? tab.textContent : '';
  }

  function rowText(overlay, row) {
    var group = row.closest('.help-group');
    var heading = group && group.querySelector('h3');
    var parts = [tabLabel(overlay, row.closest('[data-help-page]')), heading ? heading.textContent : '', row.textContent];
    [row].concat(Array.prototype.slice.call(row.querySelectorAll('[title]'))).forEach(function (element) {
      parts.push(window.corvaleTooltipText(element));
    });
    return normalized(parts.join(' '));
  }

  // Rows that this computer does not offer carry `hidden`; a search never brings them up.
  function unavailable(row) { return row.hidden || !!row.closest('.help-group[hidden]'); }

  function render(overlay) {
    var field = searchField(overlay);
    var words = queryWords(field.value);
    var searching = words.length > 0;
    var tab = searching ? '' : chosenTabs.get(overlay);
    overlay.querySelector('[data-help-search-clear]').hidden = !field.value;
    if (tab) overlay.setAttribute('data-active-help-tab', tab); else overlay.removeAttribute('data-active-help-tab');
    each(overlay, '[data-help-tab]', function (button) {
      var on = button.getAttribute('data-help-tab') === tab;
      button.classList.toggle('on', on);
      button.setAttribute('aria-selected', on ? 'true' : 'false');
    });
    var found = false;
    each(overlay, '[data-help-page]', function (page) {
      var pageHit = false;
      each(page, '.help-group', function (group) {
        var groupHit = false;
        each(group, 'tr', function (row) {
          var text = searching && !unavailable(row) ? rowText(overlay, row) : null;
          var hit = !searching || (text !== null && words.every(function (word) { return text.indexOf(word) >= 0; }));
          row.classList.toggle(MISS, !hit);
          groupHit = groupHit || hit;
        });
        group.classList.toggle(MISS, !groupHit);
        pageHit = pageHit || groupHit;
      });
      each(page, '.help-note', function (note) { note.classList.toggle(MISS, searching); });
      var name = page.getAttribute('data-help-page');
      page.hidden = searching ? !pageHit : name !== tab && name !== 'shared';
      found = found || pageHit;
    });
    overlay.querySelector('[data-help-empty]').hidden = !searching || found;
    if (searching) overlay.scrollTop = 0;
  }

  // Choosing a tab ends a search.
  function selectHelpTab(overlay, tab) {
    chosenTabs.set(overlay, tab);
    searchField(overlay).value = '';
    render(overlay);
  }

  function clearSearch(overlay) {
    var field = searchField(overlay);
    field.value = '';
    render(overlay);
    field.focus();
  }

  document.addEventListener('click', function (event) {
    var target = event.target.closest ? event.target : null;
    var overlay = target && target.closest(OVERLAYS);
    if (!overlay) return;
    var tab = target.closest('[data-help-tab]');
    if (tab) selectHelpTab(overlay, tab.getAttribute('data-help-tab'));
    else if (target.closest('[data-help-search-clear]')) clearSearch(overlay);
  });
  document.addEventListener('input', function (event) {
    var overlay = event.target.matches && event.target.matches('[data-help-search]') && event.target.closest(OVERLAYS);
    if (overlay) render(overlay);
  });
  // Escape with a search running clears it and leaves the help open; a held, modified or
  // composing Escape does nothing at all; a plain one goes on to the console, which closes the help.
  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Escape') return;
    var overlay = Array.prototype.filter.call(document.querySelectorAll(OVERLAYS), overlayShown)[0];
    if (!overlay) return;
    var idle = event.ctrlKey || event.altKey || event.metaKey || event.shiftKey || event.repeat || event.isComposing;
    if (!idle && !searchField(overlay).value) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (!idle) clearSearch(overlay);
  }, true);
  // The rows are matched as they read in the page language, so a new language filters again
  // (the consoles set the language attribute and translate in one go, before this runs).
  new MutationObserver(function () {
    each(document, OVERLAYS, function (overlay) { if (searchField(overlay).value) render(overlay); });
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

  // The fullscreen display windows' keys are listed only where those windows can open.
  window.showCorvaleHelpWindowsDisplayRows = function (shown) {
    each(document, OVERLAYS, function (overlay) {
      each(overlay, '[data-help-windows-display]', function (row) { row.hidden = !shown; });
      render(overlay);
    });
  };

  each(document, OVERLAYS, function (overlay) {
    selectHelpTab(overlay, overlay.id === 'lyricsHelpOverlay' ? 'hymns' : 'scripture');
  });
})();

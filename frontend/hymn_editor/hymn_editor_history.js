// Recent find and replace texts of the hymn editor, kept in the browser, with their menus.
var HYM_TEXT_HISTORY_LIMIT = 10;
var HYMN_TEXT_HISTORY_KEY = 'corvale-hymn-text-history';
var HYMN_FIND_MAX_LENGTH = 200, HYMN_REPLACE_MAX_LENGTH = 500;
var hymnTextHistory = { find: [], replace: [] };

function addRecentHistory(values, value, limit, maxLength, foldCase, trimValue) {
  var text = String(value == null ? '' : value).slice(0, maxLength);
  if (!text.trim()) return values;
  var entry = trimValue ? text.trim() : text;
  var key = foldCase ? entry.toLowerCase() : entry;
  var rest = values.filter(function (item) { return (foldCase ? String(item).toLowerCase() : item) !== key; });
  return [entry].concat(rest).slice(0, limit);
}

// Fills a menu with one entry per text; with `clear`, a last entry empties the history.
function fillHistoryMenu(menu, values, select, clear) {
  menu.textContent = '';
  var role = menu.getAttribute('role') === 'listbox' ? 'option' : 'menuitem';
  values.forEach(function (value) {
    var button = document.createElement('button');
    button.type = 'button';
    button.setAttribute('role', role);
    button.textContent = value;
    button.title = value;
    button.addEventListener('click', function () { select(value); });
    menu.appendChild(button);
  });
  if (clear && values.length) {
    var wipe = document.createElement('button');
    wipe.type = 'button';
    wipe.setAttribute('role', role);
    wipe.textContent = translateLyricsString('清空历史');
    wipe.addEventListener('click', clear);
    menu.appendChild(wipe);
  }
}

// Arrow keys move through a menu's entries with wrap-around; Escape closes it.
function navigateHistoryMenu(event, close) {
  var menu = event.currentTarget;
  var items = Array.prototype.slice.call(menu.querySelectorAll('button'));
  if (!items.length) return false;
  var at = items.indexOf(document.activeElement);
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    var step = event.key === 'ArrowDown' ? 1 : -1;
    items[(at + step + items.length) % items.length].focus();
    return true;
  }
  if (event.key === 'Escape') { event.preventDefault(); close(); return true; }
  return false;
}

function hymnHistoryField(kind) { return $(kind === 'find' ? 'hymnFindInput' : 'hymnReplaceInput'); }
function hymnHistoryMenu(kind) { return $(kind === 'find' ? 'hymnFindHistoryMenu' : 'hymnReplaceHistoryMenu'); }

function renderHymnTextHistory() {
  ['find', 'replace'].forEach(function (kind) {
    fillHistoryMenu(hymnHistoryMenu(kind), hymnTextHistory[kind], function (value) {
      var field = hymnHistoryField(kind);
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      closeHymnTextHistoryMenus();
      field.focus();
    });
    $(kind === 'find' ? 'hymnFindHistoryBtn' : 'hymnReplaceHistoryBtn').disabled = !hymnTextHistory[kind].length;
  });
  $('hymnHistoryClearBtn').disabled = !hymnTextHistory.find.length && !hymnTextHistory.replace.length;
}

function closeHymnTextHistoryMenus(kind) {
  ['find', 'replace'].forEach(function (each) { if (!kind || kind === each) hymnHistoryMenu(each).hidden = true; });
}

function toggleHymnTextHistoryMenu(kind, force) {
  var menu = hymnHistoryMenu(kind);
  var open = force === undefined ? menu.hidden : !!force;
  closeHymnTextHistoryMenus();
  if (!open || !hymnTextHistory[kind].length) return false;
  menu.hidden = false;
  var first = menu.querySelector('button');
  if (first) first.focus();
  return true;
}

function loadHymnTextHistory() {
  var stored = null;
  try { stored = JSON.parse(localStorage.getItem(HYMN_TEXT_HISTORY_KEY) || 'null'); } catch (error) { stored = null; }
  function clean(list) {
    return Array.isArray(list) ? list.filter(function (v) { return typeof v === 'string' && v.trim(); }).slice(0, HYM_TEXT_HISTORY_LIMIT) : [];
  }
  hymnTextHistory = { find: clean(stored && stored.find), replace: clean(stored && stored.replace) };
  renderHymnTextHistory();
}

function storeHymnTextHistory() {
  try { localStorage.setItem(HYMN_TEXT_HISTORY_KEY, JSON.stringify(hymnTextHistory)); } catch (error) { /* kept in the page only */ }
  renderHymnTextHistory();
}

function rememberHymnTextHistory(kind, value) {
  var limit = kind === 'find' ? HYMN_FIND_MAX_LENGTH : HYMN_REPLACE_MAX_LENGTH;
  hymnTextHistory[kind] = addRecentHistory(hymnTextHistory[kind], value, HYM_TEXT_HISTORY_LIMIT, limit, false, false);
  storeHymnTextHistory();
}

function rememberCurrentHymnTextHistory(includeReplacement) {
  rememberHymnTextHistory('find', $('hymnFindInput').value);
  if (includeReplacement) rememberHymnTextHistory('replace', $('hymnReplaceInput').value);
}

function clearHymnTextHistory() {
  hymnTextHistory = { find: [], replace: [] };
  try { localStorage.removeItem(HYMN_TEXT_HISTORY_KEY); } catch (error) { /* nothing stored */ }
  closeHymnTextHistoryMenus();
  renderHymnTextHistory();
}

function installHymnTextHistory() {
  ['find', 'replace'].forEach(function (kind) {
    var field = hymnHistoryField(kind);
    var menu = hymnHistoryMenu(kind);
    field.addEventListener('keydown', function (event) {
      if (event.key === 'ArrowDown' && !event.altKey && !event.ctrlKey && !event.metaKey && toggleHymnTextHistoryMenu(kind, true))
        event.preventDefault();
    });
    menu.addEventListener('keydown', function (event) {
      navigateHistoryMenu(event, function () { closeHymnTextHistoryMenus(kind); field.focus(); });
    });
    $(kind === 'find' ? 'hymnFindHistoryBtn' : 'hymnReplaceHistoryBtn').addEventListener('click', function () {
      toggleHymnTextHistoryMenu(kind);
    });
  });
  $('hymnHistoryClearBtn').addEventListener('click', clearHymnTextHistory);
  document.addEventListener('click', function (event) {
    if (!event.target.closest || !event.target.closest('.hymn-history-field')) closeHymnTextHistoryMenus();
  });
  loadHymnTextHistory();
}

// The cloud panel itself: search and random songs, the sections, a cloud song opened in the
// console's hymn editor, and the panel state kept for the browser tab.
addTexts({
  title: ['云诗歌', '雲詩歌', 'Cloud Hymns'],
  close: ['关闭', '關閉', 'Close'],
  search: ['搜索', '搜尋', 'Search'],
  mine: ['我的提交', '我的提交', 'My Uploads'],
  review: ['待审核', '待審核', 'Review'],
  publishedTab: ['已发布', '已發布', 'Published'],
  historyTab: ['审核历史', '審核歷史', 'Review history'],
  refresh: ['刷新', '重新整理', 'Refresh'],
  searchHint: ['输入关键词搜索云端内容', '輸入關鍵字搜尋雲端內容', 'Search cloud content'],
  searching: ['正在搜索…', '正在搜尋…', 'Searching…'],
  noResult: ['没有找到匹配内容', '找不到相符內容', 'No match'],
  found: ['找到 {n} 项', '找到 {n} 項', '{n} item(s)'],
  random: ['随机显示 {n} 项云端内容', '隨機顯示 {n} 項雲端內容', 'Showing {n} random item(s)'],
  noPreview: ['无内容预览', '無內容預覽', 'No preview'],
  addedLocal: ['✓ 已加入', '✓ 已加入', '✓ Added'],
  filter: ['筛选', '篩選', 'Filter'],
  filterAll: ['全部', '全部', 'All'],
  filterRemoved: ['下架', '下架', 'Removed'],
  filterLabel: ['筛选：{name}', '篩選：{name}', 'Filter: {name}'],
  approve: ['通过', '通過', 'Approve'],
  reject: ['拒绝', '拒絕', 'Reject'],
  removeSong: ['下架', '下架', 'Remove']
});

var SECTIONS = ['search', 'mine', 'review', 'published', 'history'];
var SECTION_TEXT_KEYS = { search: 'search', mine: 'mine', review: 'review', published: 'publishedTab', history: 'historyTab' };
var SECTION_ROUTES = { mine: '/api/corvale-server/submissions', review: '/api/corvale-server/reviews',
  published: '/api/corvale-server/published', history: '/api/corvale-server/history' };
var FILTER_CHOICES = { published: ['all', 'removed'], history: ['all', 'approve', 'return', 'reject', 'remove'] };
var FILTER_TEXT_KEYS = { all: 'filterAll', removed: 'filterRemoved', approve: 'approve', 'return': 'returned',
  reject: 'reject', remove: 'removeSong' };
var PANEL_STATE_KEY = 'corvaleServerPanelStateV1';
var SEARCH_DELAY_MS = 180, STATE_WRITE_MS = 100, QUERY_MAX = 80, NAME_MAX = 160;

var panel = { section: 'search', filters: {}, query: '', scroll: {}, cache: {}, seq: 0, index: -1, pendingSection: '',
  searchTimer: 0, stateTimer: 0 };
var ui = {};

function validSection(section) { return SECTIONS.indexOf(section) >= 0 ? section : 'search'; }
function currentFilter(section) {
  var choices = FILTER_CHOICES[section];
  return choices && choices.indexOf(panel.filters[section]) >= 0 ? panel.filters[section] : 'all';
}
function isPanelOpen() { return ui.overlay.classList.contains('on'); }
function statusLink() { return document.getElementById('corvaleServerStatusLink'); }
function hymnOverlayOpen() { return document.getElementById('hymnSearchOverlay').classList.contains('on'); }
function isPlainObject(value) { return !!value && typeof value === 'object' && !Array.isArray(value); }

function readSavedPanelState() {
  var saved = null;
  try { saved = JSON.parse(sessionStorage.getItem(PANEL_STATE_KEY) || 'null'); } catch (error) { saved = null; }
  if (!isPlainObject(saved) || saved.source === 'local') return;
  panel.section = validSection(saved.section);
  var filters = isPlainObject(saved.filters) ? saved.filters : {};
  Object.keys(FILTER_CHOICES).forEach(function (section) {
    panel.filters[section] = FILTER_CHOICES[section].indexOf(filters[section]) >= 0 ? filters[section] : 'all';
  });
  panel.query = typeof saved.query === 'string' ? saved.query.slice(0, QUERY_MAX) : '';
  if (isPlainObject(saved.scroll)) {
    SECTIONS.forEach(function (section) {
      var offset = Number(saved.scroll[section]);
      if (isFinite(offset) && offset >= 0) panel.scroll[section] = offset;
    });
  }
}
function writePanelState() {
  clearTimeout(panel.stateTimer);
  panel.stateTimer = 0;
  if (isPanelOpen()) panel.scroll[panel.section] = ui.results.scrollTop;
  var state = { section: panel.section, filters: panel.filters, query: ui.input.value, scroll: panel.scroll };
  try { sessionStorage.setItem(PANEL_STATE_KEY, JSON.stringify(state)); } catch (error) { /* storage may be unavailable */ }
}
function schedulePanelStateWrite() {
  clearTimeout(panel.stateTimer);
  panel.stateTimer = setTimeout(writePanelState, STATE_WRITE_MS);
}
function restoreScroll() {
  var section = panel.section;
  nextFrame(function () { if (panel.section === section) ui.results.scrollTop = panel.scroll[section] || 0; });
}

function button(id, className) {
  var node = element('button', className);
  node.type = 'button';
  if (id) node.id = id;
  return node;
}
function buildPanel() {
  ui.overlay = element('div', 'server-browser-overlay');
  ui.overlay.id = 'serverBrowserOverlay';
  ui.overlay.setAttribute('data-i18n-skip', '');
  var dialog = element('section', 'hymn-search');
  dialog.id = 'serverBrowserPanel';
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-labelledby', 'serverBrowserTitle');
  var head = element('div', 'server-browser-head');
  ui.title = element('span');
  ui.title.id = 'serverBrowserTitle';
  ui.close = button('serverBrowserClose', 'panel-close');
  ui.close.textContent = '✕';
  head.appendChild(ui.title);
  head.appendChild(ui.close);
  var body = element('div', 'hymn-search-body');
  var view = element('div', 'server-browser-view');
  var nav = element('div', 'server-nav');
  ui.tabs = {};
  SECTIONS.forEach(function (section) {
    ui.tabs[section] = button('server' + section.charAt(0).toUpperCase() + section.slice(1) + 'Tab');
    ui.tabs[section].dataset.section = section;
  });
  var sectionNav = element('div', 'server-section-nav');
  sectionNav.id = 'serverSectionNav';
  ['mine', 'review', 'published', 'history'].forEach(function (section) {
    ui.tabs[section].hidden = true;
    sectionNav.appendChild(ui.tabs[section]);
  });
  ui.filter = button('serverFilterBtn');
  ui.filter.hidden = true;
  ui.refresh = button('serverRefreshBtn');
  ui.refresh.textContent = '↻';
  sectionNav.appendChild(ui.filter);
  sectionNav.appendChild(ui.refresh);
  nav.appendChild(ui.tabs.search);
  nav.appendChild(sectionNav);
  ui.queryRow = element('div', 'server-query-row');
  ui.input = element('input');
  ui.input.id = 'serverBrowserInput';
  ui.input.type = 'search';
  ui.input.maxLength = QUERY_MAX;
  ui.input.autocomplete = 'off';
  ui.queryRow.appendChild(ui.input);
  ui.state = element('div', 'hymn-search-state');
  ui.state.id = 'serverBrowserState';
  ui.state.setAttribute('role', 'status');
  ui.results = element('div', 'hymn-results server-grid');
  ui.results.id = 'serverBrowserResults';
  view.appendChild(nav);
  view.appendChild(ui.queryRow);
  view.appendChild(ui.state);
  view.appendChild(ui.results);
  body.appendChild(view);
  dialog.appendChild(head);
  dialog.appendChild(body);
  ui.overlay.appendChild(dialog);
  document.body.appendChild(ui.overlay);
}

function localizePanel() {
  ui.title.textContent = tr('title');
  ui.close.setAttribute('aria-label', tr('close'));
  ui.close.title = tr('close');
  ui.input.setAttribute('aria-label', tr('searchHint'));
  ui.input.placeholder = tr('searchHint');
  SECTIONS.forEach(function (section) { ui.tabs[section].textContent = tr(SECTION_TEXT_KEYS[section]); });
  ui.refresh.title = tr('refresh');
  ui.refresh.setAttribute('aria-label', tr('refresh'));
}

function renderSectionTabs() {
  ui.tabs.mine.hidden = false;
  ['review', 'published', 'history'].forEach(function (section) { ui.tabs[section].hidden = clientStatus.canReview !== true; });
}

function renderFilterButton() {
  var choices = FILTER_CHOICES[panel.section];
  ui.filter.hidden = !choices;
  if (!choices) return;
  var choice = currentFilter(panel.section);
  var name = tr(FILTER_TEXT_KEYS[choice]);
  ui.filter.dataset.status = choice;
  ui.filter.textContent = choice === 'all' ? tr('filter') : name;
  ui.filter.title = tr('filterLabel', { name: name });
  ui.filter.setAttribute('aria-label', ui.filter.title);
  ui.filter.setAttribute('aria-pressed', choice !== 'all' ? 'true' : 'false');
  ui.filter.classList.toggle('on', choice !== 'all');
}
function updateSectionNav() {
  SECTIONS.forEach(function (section) { ui.tabs[section].classList.toggle('on', section === panel.section); });
  ui.queryRow.hidden = panel.section !== 'search';
  ui.input.placeholder = tr('searchHint');
  renderFilterButton();
}

function setState(text) { ui.state.textContent = text; }
function clearResults() {
  panel.index = -1;
  ui.results.textContent = '';
}

function openServerPanel(section) {
  panel.pendingSection = validSection(section);
  if (performanceLocked) return;
  if (hymnOverlayOpen()) {
    openHymnSearch(false);
    if (hymnOverlayOpen()) return;
  }
  if (typeof closeLyricsHelp === 'function') closeLyricsHelp();
  if (typeof closeLyricsSettings === 'function') closeLyricsSettings();
  setLyricsFormatPanelOpen(false);
  if (typeof closeAudioPlayerPanel === 'function') closeAudioPlayerPanel();
  if (hasFunction('corvaleScreenEscape')) window.corvaleScreenEscape(true);
  var target = panel.pendingSection;
  panel.pendingSection = '';
  ui.overlay.classList.add('on');
  var link = statusLink();
  if (link) link.setAttribute('aria-expanded', 'true');
  setSection(target);
  nextFrame(function () {
    if (!isPanelOpen()) return;
    (panel.section === 'search' ? ui.input : ui.tabs[panel.section]).focus({ preventScroll: true });
  });
}

function closeServerPanel() {
  if (!isPanelOpen()) return;
  writePanelState();
  clearTimeout(panel.searchTimer);
  panel.seq += 1;
  ui.overlay.classList.remove('on');
  var link = statusLink();
  if (link) {
    link.setAttribute('aria-expanded', 'false');
    link.blur();
  }
  if (ui.overlay.contains(document.activeElement)) document.activeElement.blur();
}

function setSection(section, load) {
  clearTimeout(panel.searchTimer);
  panel.seq += 1;
  panel.index = -1;
  if (isPanelOpen()) panel.scroll[panel.section] = ui.results.scrollTop;
  panel.section = validSection(section);
  updateSectionNav();
  schedulePanelStateWrite();
  if (load !== false) loadSection(false);
}

function loadSection(force) {
  if (!isPanelOpen()) return Promise.resolve();
  if (clientStatus.configured !== true) {
    clearResults();
    setState(tr('unconfigured'));
    return Promise.resolve();
  }
  var section = panel.section;
  if (section === 'search') return serverSearch();
  if (panel.cache[section] && !force) {
    renderSection(panel.cache[section]);
    if (section === 'mine') invalidateDots();
    return Promise.resolve();
  }
  var seq = ++panel.seq;
  clearResults();
  setState(tr('loading'));
  return api(SECTION_ROUTES[section]).then(function (reply) {
    if (seq !== panel.seq) return;
    panel.cache[section] = reply;
    renderSection(reply);
    if (section === 'mine') invalidateDots();
  }, function (error) {
    if (seq === panel.seq) setState(errorText(error));
  });
}

function serverSearch() {
  if (panel.section !== 'search' || !isPanelOpen()) return Promise.resolve();
  clearTimeout(panel.searchTimer);
  var query = ui.input.value.trim();
  var seq = ++panel.seq;
  clearResults();
  if (clientStatus.configured !== true) {
    setState(tr('unconfigured'));
    return Promise.resolve();
  }
  setState(tr('searching'));
  var path = '/api/corvale-server/search?q=' + encodeURIComponent(query) + '&limit=' + (query ? 50 : 10);
  return api(path).then(function (reply) {
    if (seq === panel.seq) renderResults(Array.isArray(reply.results) ? reply.results : [], !query);
  }, function (error) {
    if (seq === panel.seq) setState(errorText(error));
  });
}

function playlistHoldsCloudSong(id) {
  return (Array.isArray(songs) ? songs : []).some(function (song) {
    return song && song.serverSongId != null && String(song.serverSongId) === String(id);
  });
}
function resultRow(result, index) {
  var row = button('', 'hymn-result');
  row.setAttribute('role', 'option');
  var head = element('div', 'server-result-head');
  head.appendChild(element('span', 'hymn-result-title', String(result.name || '') || tr('unnamed')));
  var status = element('span', 'server-result-status');
  var added = element('span', 'server-added', tr('addedLocal'));
  added.hidden = !playlistHoldsCloudSong(result.id);
  status.appendChild(added);
  var version = result.version == null ? '' : String(result.version);
  status.appendChild(element('span', 'hymn-result-id', version ? 'v' + version : 'ID ' + String(result.id == null ? '' : result.id)));
  head.appendChild(status);
  row.appendChild(head);
  var meta = [String(result.author || ''), contentTypeLabel(result.contentType), String(result.church || '')]
    .filter(Boolean).join(' · ');
  row.appendChild(element('span', 'hymn-result-meta', meta));
  row.appendChild(element('span', 'hymn-result-preview', String(result.preview || '') || tr('noPreview')));
  row.addEventListener('click', function () {
    setHymnResultIndex(index, false, ui.results);
    panel.index = index;
    openServerSong(result.id);
  });
  return row;
}
function renderResults(results, random) {
  clearResults();
  setState(!results.length ? tr('noResult') : tr(random ? 'random' : 'found', { n: results.length }));
  results.forEach(function (result, index) { ui.results.appendChild(resultRow(result || {}, index)); });
  restoreScroll();
}

function openServerSong(id) {
  if (id == null || String(id) === '') return Promise.resolve();
  var seq = ++panel.seq;
  setState(tr('loading'));
  return api('/api/corvale-server/detail?id=' + encodeURIComponent(String(id))).then(function (reply) {
    if (seq !== panel.seq || !isPanelOpen()) return;
    closeServerPanel();
    hymnSearchReturnFocus = statusLink();
    document.getElementById('hymnSearchOverlay').classList.add('on');
    var content = typeof reply.content === 'string' ? reply.content
      : Array.isArray(reply.lines) ? reply.lines.map(String).join('\n') : '';
    hymnEditorMode = 'server';
    selectedHymn = { source: 'server', id: String(id), name: String(reply.name || '') || tr('unnamed'), content: content };
    document.getElementById('hymnSearchView').hidden = true;
    document.getElementById('hymnEditor').hidden = false;
    resetHymnTools();
    var name = document.getElementById('hymnEditorName');
    name.value = Array.from(selectedHymn.name).slice(0, NAME_MAX).join('');
    document.getElementById('hymnEditorText').value = formatHymnEditorSpacing(content);
    setHymnEditorBaseline();
    renderHymnEditorChrome();
    renderHymnEditorLanguage();
    inspectHymnEditor();
    updateEditorUpload();
    nextFrame(function () { name.focus(); });
  }, function (error) {
    if (seq === panel.seq) setState(errorText(error));
  });
}

// The editor's back button returns a cloud song to the panel; other modes keep the console's way.
function watchEditorBack() {
  var back = document.getElementById('hymnBackBtn');
  document.getElementById('hymnEditor').addEventListener('click', function (event) {
    if (event.target !== back || hymnEditorMode !== 'server') return;
    event.stopPropagation();
    openHymnSearch(false);
    if (!hymnOverlayOpen()) openServerPanel(panel.section);
  }, true);
}

function moveResultSelection(step) {
  var rows = ui.results.querySelectorAll('.hymn-result');
  if (!rows.length) return;
  var next = panel.index < 0 ? (step > 0 ? 0 : rows.length - 1) : panel.index + step;
  panel.index = setHymnResultIndex(next, true, ui.results);
}
function onSearchKey(event) {
  if (event.isComposing) return;
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    moveResultSelection(event.key === 'ArrowDown' ? 1 : -1);
  } else if (event.key === 'Enter') {
    event.preventDefault();
    var rows = ui.results.querySelectorAll('.hymn-result');
    var row = rows[panel.index] || rows[0];
    if (row) row.click();
    else serverSearch();
  } else if (event.key === 'Escape' && ui.input.value) {
    event.preventDefault();
    event.stopPropagation();
    ui.input.value = '';
    ui.input.dispatchEvent(new Event('input', { bubbles: true }));
  }
}
function onSearchInput() {
  clearTimeout(panel.searchTimer);
  panel.seq += 1;
  panel.index = -1;
  schedulePanelStateWrite();
  clearResults();
  setState('');
  panel.searchTimer = setTimeout(serverSearch, SEARCH_DELAY_MS);
}

function laidOut(node) { return !node.hidden && !node.disabled && node.getClientRects().length > 0; }
function handleServerShortcut(event) {
  if (event.key !== 'Tab' || event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented || event.isComposing) return;
  var target = event.target;
  if (target && target.closest && target.closest('form')) return;
  if (target !== ui.input && isLyricsTypingTarget(target)) return;
  var candidates = SECTIONS.filter(function (section) { return laidOut(ui.tabs[section]); });
  if (candidates.length < 2) return;
  event.preventDefault();
  if (event.repeat) return;
  var at = candidates.indexOf(panel.section);
  var next = candidates[(at + (event.shiftKey ? -1 : 1) + candidates.length) % candidates.length];
  setSection(next);
  ui.tabs[next].focus({ preventScroll: true });
}

function cycleFilter() {
  var choices = FILTER_CHOICES[panel.section];
  if (!choices) return;
  var at = choices.indexOf(currentFilter(panel.section));
  panel.filters[panel.section] = choices[(at + 1) % choices.length];
  renderFilterButton();
  schedulePanelStateWrite();
  if (panel.cache[panel.section]) renderSection(panel.cache[panel.section]);
  else loadSection(false);
}

function connectPanel() {
  SECTIONS.forEach(function (section) {
    ui.tabs[section].addEventListener('click', function () { setSection(section); });
  });
  ui.close.addEventListener('click', closeServerPanel);
  ui.refresh.addEventListener('click', function () { loadSection(true); });
  ui.filter.addEventListener('click', cycleFilter);
  ui.input.addEventListener('keydown', onSearchKey);
  ui.input.addEventListener('input', onSearchInput);
  ui.results.addEventListener('scroll', schedulePanelStateWrite, { passive: true });
  window.addEventListener('corvale:open-server', function (event) {
    openServerPanel(event && event.detail ? event.detail.section : 'search');
  });
  var lock = document.getElementById('performanceLockBtn');
  if (lock) {
    new MutationObserver(function () { if (panel.pendingSection) openServerPanel(panel.pendingSection); })
      .observe(lock, { attributes: true, attributeFilter: ['aria-pressed'] });
  }
  watchEditorBack();
  window.CorvaleCloudHymns = {
    isOpen: isPanelOpen,
    close: closeServerPanel,
    handleShortcut: handleServerShortcut
  };
}

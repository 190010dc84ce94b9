// The quick search overlay: references, book names, ":" text searches and the recent
// projections. Every opening, closing and keystroke takes a new request number, so only the
// newest request's answer is ever shown.
var parsedRef = null;
var stimer = null;
var searchFocusIdx = -1;
var searchRequestId = 0;
var searchPending = false;
var searchOpen = false;
var REF_LIKE = /[A-Za-z\u4e00-\u9fa5].*\d|^\d{1,2}[\s.]\d/;

function placeSearchOverlay() {
  var row = $('controlSearchRow').getBoundingClientRect();
  $('searchov').style.top = Math.ceil(row.bottom + 2) + 'px';
}

function paneRows() { return Array.prototype.slice.call($('searchPane').querySelectorAll('.sr')); }

function setPane(nodes) {
  var pane = $('searchPane');
  pane.textContent = '';
  nodes.forEach(function (node) { pane.appendChild(node); });
  searchFocusIdx = -1;
}

function openSearch(open, preserve) {
  if (stimer) { clearTimeout(stimer); stimer = null; }
  searchRequestId += 1;
  searchPending = false;
  searchOpen = !!open;
  $('searchov').classList.toggle('on', searchOpen);
  $('qClose').hidden = !searchOpen;
  placeSearchOverlay();
  var field = $('q');
  if (searchOpen) {
    if (!preserve) field.value = '';
    $('refhint').hidden = true;
    parsedRef = null;
    searchFocusIdx = -1;
    if (field.value.trim()) onSearchInput(); else renderHistory();
    setTimeout(function () { if (searchOpen && document.activeElement !== field) field.focus(); }, 30);
  } else if (document.activeElement === field) {
    field.blur();
  }
}

function openScriptureTextSearch() {
  openJump(false);
  openHelp(false);
  if (drawerOpen) openSet(false);
  openSearch(true);
  var field = $('q');
  field.value = UI_LANGUAGE === 'en' ? ':' : '：';
  searchPending = false;
  setPane([el('div', 'sh', tr('经文内容'))]);
  setTimeout(function () {
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  }, 30);
}

function heading(text) { return el('div', 'sh', tr(text)); }

function historyRow(entry) {
  var row = el('div', 'sr');
  row.appendChild(el('span', 'sref', entry.ref || ''));
  row.appendChild(el('span', 'st', entry.text || ''));
  var ids = Array.isArray(entry.ids) ? entry.ids : (entry.id != null ? [entry.id] : []);
  row.setAttribute('data-id', String(ids[0] == null ? '' : ids[0]));
  row.addEventListener('click', function () {
    lastFocusArea = 'search';
    post('/api/show', { ids: ids }).then(function () { openSearch(false); }, function (error) { flashToast(errorText(error), true); });
  });
  return row;
}

function renderHistory() {
  var id = searchRequestId;
  getJson('/api/history').catch(function () { return []; }).then(function (list) {
    if (id !== searchRequestId || $('q').value.trim()) return;
    var entries = Array.isArray(list) ? list : [];
    if (!entries.length) { setPane([el('div', 'empty', tr('暂无最近投屏'))]); return; }
    setPane([heading('最近投屏')].concat(entries.map(historyRow)));
  });
}

function projectSearchedVerses(ids) {
  return post('/api/show', { ids: ids }).then(function (reply) {
    if (autoFav) addToFav(ids, false);
    return reply;
  });
}

function verseRow(hit) {
  var row = el('div', 'sr');
  row.appendChild(el('span', 'sref', String(hit.ref || '') + (hit.version_name ? ' · ' + hit.version_name : '')));
  row.appendChild(el('span', 'st', hit.text || ''));
  row.setAttribute('data-id', String(hit.id));
  row.addEventListener('click', function () {
    var step = hit.version && hit.version !== VER ? switchControlVersion(hit.version, { persist: true }) : Promise.resolve(true);
    step.then(function () {
      lastFocusArea = 'search';
      return projectSearchedVerses([hit.id]);
    }).then(function () { openSearch(false); }, function (error) { flashToast(errorText(error), true); });
  });
  return row;
}

function bookRow(hit) {
  var row = el('div', 'sr');
  row.appendChild(el('span', 'sref', '📖 ' + String(hit.full || '')));
  if (hit.version_name) row.appendChild(el('small', 'st', ' · ' + hit.version_name));
  row.setAttribute('data-id', String(hit.sn));
  row.addEventListener('click', function () {
    openSearch(false);
    var step = hit.version && hit.version !== VER ? switchControlVersion(hit.version, { persist: true }) : Promise.resolve(true);
    step.then(function () {
      var book = books.filter(function (b) { return b.sn === Number(hit.sn); })[0];
      if (!book) throw new Error('请求失败');
      filter = '全书';
      renderCats();
      renderBooks();
      return selectBook(book, {});
    }).catch(function (error) { flashToast(errorText(error), true); });
  });
  return row;
}

function isColonQuery(text) { return text.charAt(0) === ':' || text.charAt(0) === '：'; }

function checkRef(text, id) {
  var hint = $('refhint');
  hint.hidden = true;
  if (isColonQuery(text) || !REF_LIKE.test(text)) return;
  getJson('/api/ref?q=' + encodeURIComponent(text)).catch(function () { return null; }).then(function (answer) {
    if (id !== searchRequestId || $('q').value.trim() !== text || !answer) return;
    hint.textContent = '';
    if (answer.error) {
      hint.appendChild(el('b', 'st', answer.error));
      hint.onclick = null;
      hint.hidden = false;
      return;
    }
    if (answer.book_sn != null && Array.isArray(answer.ids) && answer.ids.length) {
      parsedRef = answer;
      hint.appendChild(el('span', '', tr('跳转')));
      hint.appendChild(el('b', 'st', answer.ref || ''));
      hint.appendChild(el('kbd', '', 'Enter'));
      hint.onclick = function () { execRef(); };
      hint.hidden = false;
    }
  });
}

function runSearch(text, id) {
  getJson('/api/search?q=' + encodeURIComponent(text)).then(function (result) {
    if (id !== searchRequestId || $('q').value.trim() !== text) return;
    searchPending = false;
    var verses = (result && result.verses) || [];
    var found = (result && result.books) || [];
    var nodes = [];
    if (verses.length) nodes = nodes.concat([heading('经文内容')], verses.map(verseRow));
    if (found.length) nodes = nodes.concat([heading('跳到书卷')], found.map(bookRow));
    if (!nodes.length) {
      nodes = [el('div', 'empty', tr(isColonQuery(text) ? '没有匹配的经文内容。' : '没有匹配的书卷；经文内容可用 : 或 ：开头搜索。'))];
    }
    setPane(nodes);
  }, function (error) {
    if (id !== searchRequestId) return;
    searchPending = false;
    setPane([el('div', 'empty st', translatedDetail('搜索失败', error))]);
  });
}

function onSearchInput() {
  searchFocusIdx = -1;
  if (stimer) { clearTimeout(stimer); stimer = null; }
  var text = $('q').value.trim();
  var id = ++searchRequestId;
  parsedRef = null;
  checkRef(text, id);
  if (!text) { searchPending = false; renderHistory(); return; }
  searchPending = true;
  setPane([el('div', 'empty', tr('正在搜索…'))]);
  stimer = setTimeout(function () { stimer = null; runSearch(text, id); }, 200);
}

function execRef() {
  var ref = parsedRef;
  if (!ref) return;
  lastFocusArea = 'search';
  projectSearchedVerses(ref.ids).then(function () { openSearch(false); }, function (error) {
    flashToast(errorText(error), true);
    openSearch(false);
  });
}

function doEnter() {
  if (parsedRef) { execRef(); return; }
  var first = paneRows().filter(function (row) { return row.getAttribute('data-id'); })[0];
  if (first) first.click();
}

function focusSearchRow(step) {
  var rows = paneRows();
  if (!rows.length) return;
  searchFocusIdx = searchFocusIdx < 0 ? (step > 0 ? 0 : rows.length - 1) : (searchFocusIdx + step + rows.length) % rows.length;
  rows.forEach(function (row, index) { row.classList.toggle('focus', index === searchFocusIdx); });
  rows[searchFocusIdx].scrollIntoView({ block: 'nearest' });
}

(function bindSearch() {
  var field = $('q');
  field.addEventListener('input', onSearchInput);
  field.addEventListener('focus', function () { if (!searchOpen) openSearch(true, true); });
  field.addEventListener('keydown', function (event) {
    if (event.isComposing) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      if (searchPending && !parsedRef) return;
      var rows = paneRows();
      if (searchFocusIdx >= 0 && rows[searchFocusIdx]) rows[searchFocusIdx].click(); else doEnter();
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      focusSearchRow(1);
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      focusSearchRow(-1);
    }
  });
  $('qClose').addEventListener('click', function () { openSearch(false); });
  document.addEventListener('mousedown', function (event) {
    if (!searchOpen) return;
    if (event.target.closest('#controlSearchRow') || event.target.closest('#searchBox')) return;
    openSearch(false);
  });
  window.addEventListener('resize', placeSearchOverlay);
})();

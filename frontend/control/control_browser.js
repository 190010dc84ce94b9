// The browsing columns (categories, books, chapters, verses) and every gesture that puts verses
// on air. The page projects nothing itself: it posts and waits for the state to come back.
var anchorIdx = null;
var isDragging = false, dragStartIdx = null, currentDragIdx = null, dragScrollTimer = null, dragPointerY = null;
var chapterRequestId = 0;
var following = false;
var jumpMode = false, jumpBuf = '';
var meetingFlowVerseCounts = new Map(), meetingFlowVerseDetails = new Map();
var meetingFlowScriptureCounts = new Map(), meetingFlowScriptureDetails = new Map();
var lastTouchAt = 0;
var COARSE = window.matchMedia && window.matchMedia('(pointer: coarse)').matches;

// The OBS dock mirrors the browser when the console runs as a dock; elsewhere it is absent.
function tellObsDock(name) {
  var dock = window.corvaleObsDock;
  if (dock) dock[name].apply(dock, Array.prototype.slice.call(arguments, 1));
}

function categoryLanguage() {
  var primary = VERSIONS.filter(function (v) { return v.code === VER; })[0] || VERSIONS[0];
  var lang = primary && primary.lang ? String(primary.lang) : '';
  return lang ? window.resolveCorvaleUiLanguage('auto', lang.replace('_', '-')) : 'zh-Hans';
}

function bookInFilter(book, label) {
  if (label === '全书') return true;
  if (label === '旧约' || label === '新约') return book.testament === label;
  return book.category === label;
}

function renderCats() {
  var box = $('cats');
  var top = box.scrollTop;
  box.textContent = '';
  var lang = categoryLanguage();
  CATEGORIES.forEach(function (label) {
    var item = el('div', 'cat', translateUiString(label, lang));
    item.setAttribute('data-i18n-skip', '');
    if (label === '旧约' || label === '摩西五经' || label === '四福音') item.classList.add('sep');
    if (label === filter) item.classList.add('on');
    item.addEventListener('click', function () { filter = label; renderCats(); renderBooks(); });
    box.appendChild(item);
  });
  box.scrollTop = top;
}

function renderBooks() {
  var box = $('books');
  var top = box.scrollTop;
  box.textContent = '';
  var previous = null;
  books.filter(function (book) { return bookInFilter(book, filter); }).forEach(function (book) {
    var number = String(book.sn).padStart(2, '0');
    var row = el('div', 'bitem', number + ' · ' + String(book.full == null ? '' : book.full));
    row.setAttribute('data-sn', String(book.sn));
    if (previous && previous.testament !== book.testament) row.classList.add('sep');
    if (sel.book && sel.book.sn === book.sn) row.classList.add('on');
    row.addEventListener('click', function () { selectBook(book, { keepScroll: true }); });
    box.appendChild(row);
    previous = book;
  });
  box.scrollTop = top;
  tellObsDock('renderBooks', books, sel.book);
}

function clearSelection() {
  sel = { book: null, chapter: null, verses: [] };
  tellObsDock('renderVerses', []);
  $('chapters').textContent = '';
  showVerseMessage('选择书卷与章');
  $('verseHead').textContent = tr('节');
  syncVerseNavigationAvailability();
  renderBooks();
}

function showVerseMessage(text) {
  var list = $('versesList');
  list.textContent = '';
  list.appendChild(el('div', 'empty', tr(text)));
  window.setConsoleEmptyBrand('scriptureEmptyBrand', true);
}

function syncVerseNavigationAvailability() {
  var enabled = !!sel.book;
  ['jumpBtn', 'prevBtn', 'nextBtn'].forEach(function (id) { $(id).disabled = !enabled; });
  if (!enabled && jumpMode) openJump(false);
}

function selectBook(book, options) {
  var opts = options || {};
  var scrollTop = $('versesScroll').scrollTop;
  sel = { book: book, chapter: null, verses: [] };
  syncVerseNavigationAvailability();
  tellObsDock('selectBook', book, null);
  Array.prototype.forEach.call(document.querySelectorAll('#books .bitem'), function (row) {
    row.classList.toggle('on', Number(row.getAttribute('data-sn')) === book.sn);
  });
  var cells = $('chapters');
  var cellsTop = cells.scrollTop;
  cells.textContent = '';
  var count = Number(book.chapters) || 0;
  for (var c = 1; c <= count; c++) {
    var cell = el('div', 'ch', c);
    cell.setAttribute('data-ch', String(c));
    cells.appendChild(cell);
  }
  if (opts.keepScroll) cells.scrollTop = cellsTop;
  showVerseMessage('选择章');
  $('verseHead').textContent = tr('节');
  if (opts.silent) return Promise.resolve();
  if (!opts.keepScroll) {
    var row = document.querySelector('#books .bitem.on');
    if (row) scrollIntoCol($('books'), row);
  }
  if (count < 1) return Promise.resolve();
  return selectChapter(opts.chapter || 1, { keepScroll: opts.keepScroll, verseScrollTop: scrollTop });
}

function selectChapter(chapter, options) {
  var opts = options || {};
  if (!sel.book) return Promise.resolve();
  var requestId = ++chapterRequestId;
  var version = VER;
  var book = sel.book;
  sel.chapter = chapter;
  tellObsDock('selectBook', book, chapter);
  tellObsDock('renderVerses', []);
  Array.prototype.forEach.call(document.querySelectorAll('#chapters .ch'), function (cell) {
    cell.classList.toggle('on', Number(cell.getAttribute('data-ch')) === chapter);
  });
  return getJson('/api/verses?book=' + encodeURIComponent(book.sn) + '&chapter=' + encodeURIComponent(chapter)).then(function (list) {
    if (requestId !== chapterRequestId || version !== VER || sel.book !== book || sel.chapter !== chapter) return;
    sel.verses = Array.isArray(list) ? list : [];
    tellObsDock('renderVerses', sel.verses);
    window.setConsoleEmptyBrand('scriptureEmptyBrand', sel.verses.length === 0);
    renderVerses();
    if (opts.keepScroll && opts.verseScrollTop != null) $('versesScroll').scrollTop = opts.verseScrollTop;
    $('verseHead').textContent = tr('节 (' + sel.verses.length + ')');
    anchorIdx = null;
    markLive();
    if (!opts.silent && !opts.keepScroll) {
      var cell = document.querySelector('#chapters .ch.on');
      if (cell) scrollIntoCol($('chapters'), cell);
    }
  }, function (error) {
    if (requestId !== chapterRequestId || sel.book !== book || sel.chapter !== chapter) return;
    sel.verses = [];
    tellObsDock('renderVerses', []);
    var list = $('versesList');
    list.textContent = '';
    list.appendChild(el('div', 'empty vt', translatedDetail('读取经文失败', error)));
    window.setConsoleEmptyBrand('scriptureEmptyBrand', true);
  });
}

function passageKey(triples) {
  return (triples || []).filter(function (t) { return Array.isArray(t) && t.slice(0, 3).every(function (n) { return isFinite(Number(n)); }); })
    .map(function (t) { return t.slice(0, 3).map(Number); })
    .sort(function (a, b) { return a[0] - b[0] || a[1] - b[1] || a[2] - b[2]; })
    .map(function (t) { return t.join(','); }).join(';');
}

function flowMembershipCheck(count, detailsJson) {
  if (!count) return null;
  var details = [];
  try { details = JSON.parse(detailsJson || '[]'); } catch (error) { details = []; }
  var mark = el('span', 'flow-membership-check', '✓⊞' + Math.min(count, 12));
  if (details.some(function (d) { return d.direct; })) mark.classList.add('direct');
  if (details.some(function (d) { return d.grouped; })) mark.classList.add('grouped');
  var lines = details.map(function (d) {
    var kinds = [];
    if (d.direct) kinds.push(tr('单节'));
    if (d.grouped) kinds.push(tr('多节'));
    return String(d.name) + (kinds.length ? ' · ' + kinds.join(' + ') : '');
  });
  mark.title = lines.length ? tr('已加入流程') + colon() + '\n' + lines.join('\n') : String(Math.min(count, 12));
  return mark;
}

function renderStar(star, id) {
  var direct = favDirectIds.has(id), grouped = favGroupedIds.has(id);
  star.textContent = direct || grouped ? '★' : '☆';
  star.classList.toggle('direct', direct);
  star.classList.toggle('grouped', grouped);
  var lines = [];
  if (direct) lines.push(tr('单节收藏'));
  if (grouped) lines.push(tr('多节收藏') + colon() + '\n' + (favGroupedRefs.get(id) || []).join('\n'));
  star.title = lines.length ? lines.join('\n') : tr('收藏/取消收藏');
}

function renderVerses() {
  var list = $('versesList');
  list.textContent = '';
  sel.verses.forEach(function (verse, index) {
    var row = el('div', 'vrow');
    row.setAttribute('data-idx', String(index));
    row.setAttribute('data-id', String(verse.id));
    row.setAttribute('data-verse', String(verse.verse));
    row.appendChild(el('span', 'vn', verse.verse));
    row.appendChild(el('span', 'vt', verse.text == null ? '' : verse.text));
    var key = [sel.book.sn, sel.chapter, Number(verse.verse)].join(',');
    var mark = flowMembershipCheck(meetingFlowVerseCounts.get(key), meetingFlowVerseDetails.get(key));
    if (mark) row.appendChild(mark);
    var star = el('span', 'star');
    renderStar(star, Number(verse.id));
    row.appendChild(star);
    list.appendChild(row);
  });
}

// The stars' and the flow marks' titles are composed in the page's language when they are drawn,
// so a language change draws them again.
function refreshFavoriteStarLanguage() {
  Array.prototype.forEach.call(document.querySelectorAll('#versesList .vrow'), function (row) {
    renderStar(row.querySelector('.star'), Number(row.getAttribute('data-id')));
  });
}
function refreshFlowMembershipLanguage() {
  if (sel.verses.length) { renderVerses(); markLive(); }
  renderStage();
}
var consoleLanguageApplied = window.onCorvaleLanguageApplied;
window.onCorvaleLanguageApplied = function () {
  consoleLanguageApplied();
  refreshFavoriteStarLanguage();
  refreshFlowMembershipLanguage();
};

function refreshFavoriteStar(id) {
  var row = document.querySelector('#versesList .vrow[data-id="' + Number(id) + '"] .star');
  if (row) renderStar(row, Number(id));
}

function markLive() {
  var onAir = liveState.projectionMode === 'verse';
  var ids = new Set(onAir ? liveIds : []);
  Array.prototype.forEach.call(document.querySelectorAll('#versesList .vrow'), function (row) {
    row.classList.toggle('live', ids.has(Number(row.getAttribute('data-id'))));
    renderStar(row.querySelector('.star'), Number(row.getAttribute('data-id')));
  });
  var verse = liveState.verse;
  Array.prototype.forEach.call(document.querySelectorAll('#chapters .ch'), function (cell) {
    cell.classList.toggle('live', onAir && !!verse && !!sel.book && Number(verse.book_sn) === sel.book.sn &&
      Number(cell.getAttribute('data-ch')) === Number(verse.chapter));
  });
  Array.prototype.forEach.call(document.querySelectorAll('#favList .frow'), function (row) {
    var entry = (store.favorites || [])[Number(row.getAttribute('data-idx'))];
    row.classList.toggle('live', onAir && !!entry && favoriteMatchesIds(entry, liveIds));
  });
  tellObsDock('syncLiveRange', onAir ? liveIds : []);
}

function follow(verse) {
  if (following) return Promise.resolve();
  var book = books.filter(function (b) { return b.sn === Number(verse.book_sn); })[0];
  if (!book) { markLive(); return Promise.resolve(); }
  following = true;
  if (!bookInFilter(book, filter)) { filter = book.category || '全书'; renderCats(); renderBooks(); }
  var step = Promise.resolve();
  if (!sel.book || sel.book.sn !== book.sn) { selectBook(book, { silent: true }); renderBooks(); }
  if (sel.chapter !== Number(verse.chapter)) step = selectChapter(Number(verse.chapter), { silent: true });
  return step.then(function () {
    markLive();
    var row = document.querySelector('#versesList .vrow[data-verse="' + Number(verse.verse) + '"]');
    if (row) scrollFollow($('versesScroll'), row);
    var cell = document.querySelector('#chapters .ch.on');
    if (cell) scrollIntoCol($('chapters'), cell);
    var bookRow = document.querySelector('#books .bitem.on');
    if (bookRow) scrollIntoCol($('books'), bookRow);
  }).then(function () { following = false; }, function () { following = false; });
}

var scrollAnimations = new WeakMap();
function scrollScriptureTo(column, target) {
  var max = Math.max(0, column.scrollHeight - column.clientHeight);
  var to = Math.min(max, Math.max(0, target));
  var from = column.scrollTop;
  var running = scrollAnimations.get(column);
  if (running) cancelAnimationFrame(running);
  if (Math.abs(to - from) < 1) { column.scrollTop = to; return; }
  var start = performance.now();
  function step(now) {
    var p = Math.min(1, (now - start) / 180);
    column.scrollTop = from + (to - from) * (1 - Math.pow(1 - p, 3));
    if (p < 1) scrollAnimations.set(column, requestAnimationFrame(step)); else scrollAnimations.delete(column);
  }
  scrollAnimations.set(column, requestAnimationFrame(step));
}
function rowOffset(column, row) {
  return row.getBoundingClientRect().top - column.getBoundingClientRect().top + column.scrollTop;
}
function scrollIntoCol(column, row) {
  var top = rowOffset(column, row);
  var bottom = top + row.offsetHeight;
  if (top < column.scrollTop) scrollScriptureTo(column, top);
  else if (bottom > column.scrollTop + column.clientHeight) scrollScriptureTo(column, bottom - column.clientHeight);
}
function scrollFollow(column, row) {
  var top = rowOffset(column, row);
  if (lastFocusArea === 'fav' || lastFocusArea === 'search') scrollScriptureTo(column, top);
  else scrollScriptureTo(column, top - (column.clientHeight - row.offsetHeight) / 2);
}

function show(id) { return post('/api/show', { ids: [id] }); }

function projectRange(from, to) {
  var low = Math.min(from, to), high = Math.max(from, to);
  anchorIdx = from;
  var ids = sel.verses.slice(low, high + 1).map(function (v) { return v.id; });
  return post('/api/show', { ids: ids }).catch(function () {});
}

function toggleOne(index) {
  var id = sel.verses[index].id;
  var ids = liveIds.slice();
  var at = ids.indexOf(Number(id));
  if (at >= 0) ids.splice(at, 1); else ids.push(id);
  anchorIdx = index;
  return post('/api/show', { ids: ids }).catch(function () {});
}

function clearHighlight() {
  Array.prototype.forEach.call(document.querySelectorAll('#versesList .vrow.hl'), function (row) { row.classList.remove('hl'); });
}
function highlight(from, to) {
  var low = Math.min(from, to), high = Math.max(from, to);
  Array.prototype.forEach.call(document.querySelectorAll('#versesList .vrow'), function (row) {
    var idx = Number(row.getAttribute('data-idx'));
    row.classList.toggle('hl', idx >= low && idx <= high);
  });
}

// A drag's highlight is the verse selection the dock's range selectors follow.
function highlightDrag() {
  highlight(dragStartIdx, currentDragIdx);
  tellObsDock('selectRange', dragStartIdx, currentDragIdx);
}

function rowIndexAt(x, y) {
  var node = document.elementFromPoint(x, y);
  var row = node && node.closest ? node.closest('#versesList .vrow') : null;
  return row ? Number(row.getAttribute('data-idx')) : null;
}

function stopDragScroll() { if (dragScrollTimer) { clearInterval(dragScrollTimer); dragScrollTimer = null; } }

function projectVerseReference(text) {
  var raw = String(text == null ? '' : text);
  if (!raw) return Promise.resolve();
  if (!sel.book || !sel.chapter) { flashToast('请先选择一章', true); return Promise.resolve(); }
  var open = /-$/.test(raw);
  var numbers = raw.split('-').map(function (part) { return parseInt(part, 10); }).filter(function (n) { return n > 0; });
  if (!numbers.length) { flashToast('节号无效：' + raw, true); return Promise.resolve(); }
  var start = numbers[0];
  var end = open ? 9999 : numbers[numbers.length - 1];
  lastFocusArea = 'search';
  return post('/api/show', { book: sel.book.sn, chapter: sel.chapter, verse: Math.min(start, end), verseTo: Math.max(start, end) })
    .catch(function () { flashToast('无第 ' + raw + ' 节，或输入有误', true); });
}

function cleanJumpText(text) {
  var value = String(text).replace(/[.。]/g, '-').replace(/[^0-9-]/g, '');
  var first = value.indexOf('-');
  if (first >= 0) value = value.slice(0, first + 1) + value.slice(first + 1).replace(/-/g, '');
  value = value.replace(/^-/, '');
  return value.slice(0, 7);
}

function renderJump() { $('jumpInput').value = jumpBuf; }

function openJump(open) {
  if (open && !sel.book) return;
  jumpMode = !!open;
  $('scriptureJumpPrompt').classList.toggle('on', jumpMode);
  if (jumpMode) {
    jumpBuf = '';
    renderJump();
    requestAnimationFrame(function () { if (jumpMode) $('jumpInput').focus(); });
  } else if (document.activeElement === $('jumpInput')) {
    $('jumpInput').blur();
  }
}

function commitJump() {
  var text = jumpBuf;
  openJump(false);
  return projectVerseReference(text);
}

window.updateMeetingFlowMarks = function (items, flows) {
  var order = new Map();
  (flows || []).forEach(function (flow, index) { order.set(flow.id, { index: index, label: flow.name || flow.id }); });
  var sets = { pk: new Map(), pkD: new Map(), pkG: new Map(), v: new Map(), vD: new Map(), vG: new Map() };
  function add(map, key, ids) {
    var set = map.get(key) || new Set();
    ids.forEach(function (id) { set.add(id); });
    map.set(key, set);
  }
  (items || []).forEach(function (item) {
    if (!item || item.type !== 'scripture') return;
    var key = passageKey(item.bcv);
    if (!key) return;
    var ids = new Set(item.flowIds || []);
    var direct = Array.isArray(item.bcv) && item.bcv.length === 1;
    add(sets.pk, key, ids); add(direct ? sets.pkD : sets.pkG, key, ids);
    item.bcv.forEach(function (t) {
      var vk = t.slice(0, 3).map(Number).join(',');
      add(sets.v, vk, ids); add(direct ? sets.vD : sets.vG, vk, ids);
    });
  });
  function build(all, directs, groupeds) {
    var counts = new Map(), details = new Map();
    all.forEach(function (set, key) {
      counts.set(key, Math.min(set.size, 12));
      var list = Array.from(set).sort(function (a, b) {
        return (order.has(a) ? order.get(a).index : 99) - (order.has(b) ? order.get(b).index : 99);
      }).map(function (id) {
        return { name: order.has(id) ? order.get(id).label : id, direct: !!(directs.get(key) && directs.get(key).has(id)),
          grouped: !!(groupeds.get(key) && groupeds.get(key).has(id)) };
      });
      details.set(key, JSON.stringify(list));
    });
    return [counts, details];
  }
  var passage = build(sets.pk, sets.pkD, sets.pkG);
  var verse = build(sets.v, sets.vD, sets.vG);
  function same(a, b) { return a.size === b.size && Array.from(a).every(function (pair) { return b.get(pair[0]) === pair[1]; }); }
  if (same(passage[0], meetingFlowScriptureCounts) && same(passage[1], meetingFlowScriptureDetails) &&
      same(verse[0], meetingFlowVerseCounts) && same(verse[1], meetingFlowVerseDetails)) return;
  meetingFlowScriptureCounts = passage[0]; meetingFlowScriptureDetails = passage[1];
  meetingFlowVerseCounts = verse[0]; meetingFlowVerseDetails = verse[1];
  if (sel.verses.length) { renderVerses(); markLive(); }
  renderStage();
};

// The bar hands over a passage it has just projected: its favourite is selected in the whole
// column, else the verse list opens at the passage's first verse.
window.corvaleLocateMeetingFlowItem = function (entry) {
  var key = entry && entry.type === 'scripture' ? passageKey(entry.bcv) : '';
  if (!key) return Promise.resolve(false);
  var filter = $('favFilter');
  if (filter.value) { filter.value = ''; filter.dispatchEvent(new Event('input')); }
  var index = (store.favorites || []).findIndex(function (fav) { return !isDivider(fav) && passageKey(fav._fav_bcv) === key; });
  selectedFavs = new Set(index >= 0 ? [index] : []);
  favAnchor = index >= 0 ? index : null;
  renderStage();
  if (index >= 0) {
    var row = $('favList').querySelector('.frow[data-idx="' + index + '"]');
    if (row) row.scrollIntoView({ block: 'nearest' });
    return Promise.resolve(true);
  }
  var first = key.split(';')[0].split(',').map(Number);
  return follow({ book_sn: first[0], chapter: first[1], verse: first[2] }).then(function () { return true; });
};

(function bindBrowser() {
  var list = $('versesList');
  var scroller = $('versesScroll');
  $('chapters').addEventListener('click', function (event) {
    var cell = event.target.closest('.ch');
    if (cell) selectChapter(Number(cell.getAttribute('data-ch')), { keepScroll: true });
  });
  list.addEventListener('mousedown', function (event) {
    if (COARSE || event.button !== 0 || event.shiftKey || event.ctrlKey || event.metaKey) return;
    if (event.target.closest('.vn,.star,.flow-membership-check')) return;
    var row = event.target.closest('.vrow');
    if (!row) return;
    event.preventDefault();
    isDragging = true;
    dragStartIdx = currentDragIdx = Number(row.getAttribute('data-idx'));
    highlightDrag();
  });
  list.addEventListener('mouseover', function (event) {
    if (!isDragging) return;
    var row = event.target.closest('.vrow');
    if (!row) return;
    currentDragIdx = Number(row.getAttribute('data-idx'));
    highlightDrag();
  });
  document.addEventListener('mousemove', function (event) {
    if (!isDragging) return;
    dragPointerY = event.clientY;
    var box = scroller.getBoundingClientRect();
    var direction = event.clientY < box.top + 40 ? -1 : event.clientY > box.bottom - 40 ? 1 : 0;
    if (!direction) { stopDragScroll(); return; }
    if (dragScrollTimer) return;
    var x = event.clientX;
    dragScrollTimer = setInterval(function () {
      scroller.scrollTop += 15 * direction;
      var idx = rowIndexAt(x, Math.min(Math.max(dragPointerY, box.top + 2), box.bottom - 2));
      if (idx != null) { currentDragIdx = idx; highlightDrag(); }
    }, 30);
  });
  document.addEventListener('mouseup', function (event) {
    if (!isDragging) return;
    isDragging = false;
    stopDragScroll();
    if (event.button === 0 && dragStartIdx != null && currentDragIdx != null && !event.shiftKey && !event.ctrlKey && !event.metaKey) {
      lastFocusArea = 'verse';
      anchorIdx = dragStartIdx;
      if (dragStartIdx === currentDragIdx) show(sel.verses[dragStartIdx].id).catch(function () {});
      else projectRange(dragStartIdx, currentDragIdx);
    }
    clearHighlight();
    dragStartIdx = currentDragIdx = null;
  });
  list.addEventListener('click', function (event) {
    var row = event.target.closest('.vrow');
    if (!row) return;
    var index = Number(row.getAttribute('data-idx'));
    if (event.target.closest('.vn')) { post('/api/black', {}).catch(function () {}); return; }
    if (event.target.closest('.star')) {
      var id = Number(row.getAttribute('data-id'));
      if (favDirectIds.has(id)) removeFromFav([id]); else addToFav([id], false);
      return;
    }
    if (Date.now() - lastTouchAt < 700) return;
    if (event.shiftKey && !event.ctrlKey && !event.metaKey) {
      if (anchorIdx != null) { lastFocusArea = 'verse'; projectRange(anchorIdx, index); }
      return;
    }
    if ((event.ctrlKey || event.metaKey) && !event.shiftKey) { lastFocusArea = 'verse'; toggleOne(index); return; }
    if (COARSE && event.target.closest('.vt')) {
      lastFocusArea = 'verse';
      anchorIdx = index;
      show(sel.verses[index].id).catch(function () {});
    }
  });
  var touch = null;
  list.addEventListener('touchstart', function (event) {
    var point = event.touches[0];
    touch = { x: point.clientX, y: point.clientY, moved: false };
  }, { passive: true });
  list.addEventListener('touchmove', function (event) {
    if (!touch) return;
    var point = event.touches[0];
    if (Math.abs(point.clientX - touch.x) > 10 || Math.abs(point.clientY - touch.y) > 10) touch.moved = true;
  }, { passive: true });
  list.addEventListener('touchend', function (event) {
    var start = touch;
    touch = null;
    if (!start) return;
    var point = event.changedTouches[0];
    if (start.moved || Math.abs(point.clientX - start.x) > 10 || Math.abs(point.clientY - start.y) > 10) return;
    var target = document.elementFromPoint(start.x, start.y) || event.target;
    if (target.closest && target.closest('.vn,.star,.flow-membership-check')) return;
    var row = target.closest ? target.closest('.vrow') : null;
    if (!row) return;
    lastTouchAt = Date.now();
    lastFocusArea = 'verse';
    anchorIdx = Number(row.getAttribute('data-idx'));
    show(sel.verses[anchorIdx].id).catch(function () {});
  });
  $('prevBtn').addEventListener('click', function () { lastFocusArea = 'verse'; post('/api/nav', { dir: 'prev' }).catch(function () {}); });
  $('nextBtn').addEventListener('click', function () { lastFocusArea = 'verse'; post('/api/nav', { dir: 'next' }).catch(function () {}); });
  $('jumpBtn').addEventListener('click', function () { openJump(!jumpMode); });
  $('jumpInput').addEventListener('input', function () {
    jumpBuf = cleanJumpText($('jumpInput').value);
    renderJump();
  });
  $('jumpRange').addEventListener('click', function () {
    if (jumpBuf && jumpBuf.indexOf('-') < 0) { jumpBuf = cleanJumpText(jumpBuf + '-'); renderJump(); }
  });
  $('jumpOk').addEventListener('click', function () { commitJump(); });
  $('jumpCancel').addEventListener('click', function () { openJump(false); });
  document.addEventListener('mousedown', function (event) {
    if (!jumpMode) return;
    if (event.target.closest('#scriptureJumpPrompt,#jumpBtn')) return;
    openJump(false);
  });
})();

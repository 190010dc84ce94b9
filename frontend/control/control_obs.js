(function () {
  'use strict';
  // The scripture console as an OBS custom dock: two header rows, book, chapter and verse-range
  // selectors in place of the browsing columns, and toolbars that give way group by group as the
  // dock narrows. Selection, search and projection stay the console's own.
  var root = document.documentElement;
  if (!root.classList.contains('obs-dock')) return;
  var COLLAPSE = ['obs-hide-settings', 'obs-hide-media', 'obs-hide-links'];
  var PLACEHOLDERS = { obsBook: '书卷', obsChapter: '章', obsVerseFrom: '起节', obsVerseTo: '止节' };
  var dockBooks = null, dockVerses = [], currentBook = null, currentChapter = null;
  var liveKey = null, liveIdsShown = [], rangeRevision = 0, rangeChain = Promise.resolve(), rangePending = 0;
  // Live verse lists known to be older than the dock's last range projection: a frame still
  // showing one of them left the server before that projection, so the chosen range stays.
  var olderLive = new Set();
  var header = document.getElementById('consoleHeader');
  var parts = {};

  function $(id) { return document.getElementById(id); }
  function tr(text, language) { return typeof window.translateUiString === 'function' ? window.translateUiString(text, language) : text; }
  function move(parent, ids) {
    ids.forEach(function (id) { var node = $(id); if (node) parent.appendChild(node); });
  }
  function group(className) { var node = document.createElement('span'); node.className = className; return node; }

  function buildHeader() {
    var tools = document.createElement('div');
    tools.className = 'obs-row obs-tools-row';
    var status = group('obs-status');
    move(status, ['dot', 'liveRef', 'controlActiveDot']);
    var links = group('obs-links');
    // The left group keeps its other members (links, indicators added later by other parts).
    var left = header.querySelector('.hleft');
    Array.prototype.slice.call(left.childNodes).forEach(function (node) { links.appendChild(node); });
    var toolButtons = group('obs-tools');
    var media = group('obs-media');
    move(media, ['audioLink']);
    var separator = group('obs-sep');
    toolButtons.appendChild(media);
    toolButtons.appendChild(separator);
    move(toolButtons, ['helpBtn', 'gear']);
    tools.appendChild(status);
    tools.appendChild(links);
    move(tools, ['spdSeg']);
    tools.appendChild(toolButtons);
    var commands = document.createElement('div');
    commands.className = 'obs-row obs-command-row';
    move(commands, ['controlSearchRow', 'verbar']);
    header.textContent = '';
    header.appendChild(tools);
    header.appendChild(commands);
    parts = { tools: tools, links: links, toolButtons: toolButtons, scroll: $('spdSeg') };
  }

  function selector(id) {
    var node = document.createElement('select');
    node.id = id;
    node.setAttribute('data-i18n-skip', '');
    node.disabled = true;
    node.appendChild(placeholder(id));
    return node;
  }
  function placeholder(id) {
    var node = document.createElement('option');
    node.value = '';
    node.className = 'obs-placeholder';
    node.setAttribute('data-source', PLACEHOLDERS[id]);
    node.textContent = tr(PLACEHOLDERS[id]);
    return node;
  }
  function resetSelect(select) {
    select.textContent = '';
    select.appendChild(placeholder(select.id));
  }
  function addOption(parent, value, label) {
    var node = document.createElement('option');
    node.value = String(value);
    node.textContent = String(label);
    parent.appendChild(node);
    return node;
  }

  function buildSelectors() {
    var box = group('obs-selectors');
    Object.keys(PLACEHOLDERS).forEach(function (id) { box.appendChild(selector(id)); });
    var head = $('verseHead').parentNode;
    head.insertBefore(box, $('verseHead').nextSibling);
    parts.verseHead = head;
    parts.selectors = box;
    $('obsBook').addEventListener('change', chooseBook);
    $('obsChapter').addEventListener('change', chooseChapter);
    $('obsVerseFrom').addEventListener('change', function () { chooseRange('from'); });
    $('obsVerseTo').addEventListener('change', function () { chooseRange('to'); });
    ['favAdd', 'favDivider', 'favClear'].forEach(function (id) {
      var button = $(id);
      if (button) { button.classList.add('obs-icon-button'); button.setAttribute('aria-label', button.title); }
    });
  }

  function retranslatePlaceholders() {
    Array.prototype.forEach.call(document.querySelectorAll('.obs-selectors option.obs-placeholder'), function (node) {
      node.textContent = tr(node.getAttribute('data-source'));
    });
  }

  // Testament names follow the language of the Bible version shown, as the console's columns do.
  function bibleLanguage() {
    var version = (typeof VERSIONS !== 'undefined' ? VERSIONS : []).filter(function (v) { return v.code === VER; })[0];
    var lang = version && version.lang ? String(version.lang).replace('_', '-') : '';
    return lang ? window.resolveCorvaleUiLanguage('auto', lang) : UI_LANGUAGE;
  }

  // ---- what the console tells the dock ---------------------------------------------------

  function renderBooks(list, selected) {
    var select = $('obsBook');
    var books = Array.isArray(list) ? list : [];
    var language = bibleLanguage();
    if (books !== dockBooks || select.getAttribute('data-language') !== language) {
      dockBooks = books;
      select.setAttribute('data-language', language);
      resetSelect(select);
      var groups = {};
      books.forEach(function (book) {
        var name = String(book.testament || '');
        if (!groups[name]) {
          groups[name] = document.createElement('optgroup');
          groups[name].label = tr(name, language);
          select.appendChild(groups[name]);
        }
        addOption(groups[name], book.sn, book.full == null ? book.sn : book.full);
      });
    }
    select.disabled = books.length === 0;
    selectBook(selected || null, selected && currentBook && selected.sn === currentBook.sn ? currentChapter : null);
  }

  function selectBook(book, chapter) {
    var bookChanged = (book ? book.sn : null) !== (currentBook ? currentBook.sn : null);
    var chapterChanged = bookChanged || (chapter || null) !== currentChapter;
    currentBook = book || null;
    currentChapter = chapter || null;
    $('obsBook').value = book ? String(book.sn) : '';
    var chapters = $('obsChapter');
    if (bookChanged) {
      resetSelect(chapters);
      var count = book ? Number(book.chapters) || 0 : 0;
      for (var c = 1; c <= count; c++) addOption(chapters, c, c);
      chapters.disabled = !book;
    }
    chapters.value = currentChapter ? String(currentChapter) : '';
    if (chapterChanged) setRange('', '');
  }

  function renderVerses(list) {
    dockVerses = Array.isArray(list) ? list : [];
    ['obsVerseFrom', 'obsVerseTo'].forEach(function (id) {
      var select = $(id);
      resetSelect(select);
      dockVerses.forEach(function (verse) { addOption(select, verse.verse, verse.verse); });
      select.disabled = dockVerses.length === 0;
    });
    liveKey = null;
    rangeRevision += 1;
    olderLive.clear();
    syncLiveRange(liveIdsShown);
  }

  function selectRange(from, to) {
    var low = Math.min(from, to), high = Math.max(from, to);
    var first = dockVerses[low], last = dockVerses[high];
    if (!first || !last) return;
    setRange(String(first.verse), String(last.verse));
  }

  function syncLiveRange(ids, force) {
    liveIdsShown = Array.isArray(ids) ? ids.map(Number) : [];
    if (rangePending) return;
    if (olderLive.size) {
      if (olderLive.has(liveIdsShown.join(','))) return;
      // The first newer frame after a range projection: the selectors and the rows follow it.
      olderLive.clear();
      force = true;
    }
    var key = [VER, currentBook ? currentBook.sn : '', currentChapter || '', liveIdsShown.join(',')].join('|');
    if (key === liveKey && !force) return;
    clearHighlight();
    var shown = new Set(liveIdsShown);
    var numbers = dockVerses.filter(function (verse) { return shown.has(Number(verse.id)); }).map(function (verse) { return Number(verse.verse); });
    if (!numbers.length) { setRange('', '', key); return; }
    setRange(String(Math.min.apply(null, numbers)), String(Math.max.apply(null, numbers)), key);
  }

  function clearConfirm(confirming) {
    var button = $('favClear');
    if (button) button.setAttribute('aria-label', tr(confirming ? '清空？' : '清空未锁定收藏；锁定内容会保留'));
  }

  // ---- what the operator does in the dock ------------------------------------------------

  function chooseBook() {
    var select = $('obsBook');
    var sn = Number(select.value);
    select.blur();
    var book = (dockBooks || []).filter(function (b) { return Number(b.sn) === sn; })[0];
    if (!book) { clearSelection(); return; }
    selectBook(book, null);
    window.selectBook(book, { keepScroll: true });
  }

  function chooseChapter() {
    var select = $('obsChapter');
    var chapter = Number(select.value);
    select.blur();
    if (!chapter || !currentBook) return;
    window.selectChapter(chapter, { keepScroll: false });
  }

  // Every write of the range selectors comes here, with the key of the live range when it is
  // one: whatever else they show (a drag, a choice, a new chapter) forgets that key, so the next
  // frame of the live range shows it again.
  function setRange(from, to, key) {
    liveKey = key || null;
    $('obsVerseFrom').value = from;
    $('obsVerseTo').value = to;
    Array.prototype.forEach.call($('obsVerseTo').options, function (node) {
      node.disabled = !!from && node.value !== '' && Number(node.value) < Number(from);
    });
  }

  function indexOfVerse(number) {
    for (var i = 0; i < dockVerses.length; i++) if (String(dockVerses[i].verse) === number) return i;
    return -1;
  }

  function chooseRange(changedEnd) {
    var from = $('obsVerseFrom').value, to = $('obsVerseTo').value;
    if (changedEnd === 'from' && from === '') to = '';
    else if (from === '') from = to;
    if (from && to && Number(to) < Number(from)) to = from;
    setRange(from, to);
    $(changedEnd === 'from' ? 'obsVerseFrom' : 'obsVerseTo').blur();
    var first = indexOfVerse(from), last = indexOfVerse(to);
    if (first < 0 || last < 0) { clearHighlight(); return; }
    highlight(first, last);
    var row = document.querySelector('#versesList .vrow[data-idx="' + (changedEnd === 'from' ? first : last) + '"]');
    if (row) scrollIntoCol($('versesScroll'), row);
    projectRange(from + '-' + to);
  }

  // Range projections run one after another; each is skipped once a newer range was chosen or
  // the chapter or version changed, so a quick series of choices projects only the latest. The
  // reply can come before the projection's frame: until that frame, the selectors keep the range
  // that was chosen rather than falling back to the live range the frame replaces.
  function projectRange(reference) {
    var revisionAt = ++rangeRevision;
    var place = [VER, currentBook ? currentBook.sn : '', currentChapter].join('|');
    rangePending += 1;
    olderLive.add(liveIdsShown.join(','));
    rangeChain = rangeChain.then(function () {
      if (revisionAt !== rangeRevision || place !== [VER, currentBook ? currentBook.sn : '', currentChapter].join('|')) return;
      return projectVerseReference(reference);
    }).catch(function () {}).then(function (reply) {
      rangePending -= 1;
      var projected = reply && reply.verse ? liveIdsOf(reply).join(',') : null;
      if (rangePending) { if (projected !== null) olderLive.add(projected); return; }
      if (projected === null) olderLive.clear(); else olderLive.delete(projected);
      syncLiveRange(liveIdsShown, true);
    });
  }

  // ---- toolbar fit -----------------------------------------------------------------------

  var fitQueued = false;
  function scheduleFit() {
    if (fitQueued) return;
    fitQueued = true;
    requestAnimationFrame(function () { fitQueued = false; fit(); });
  }

  function overflows() { return parts.tools.scrollWidth > parts.tools.clientWidth + 1; }

  // The selectors at their smallest: each at its minimum width, with the gaps between them.
  function selectorsTooWide() {
    var style = getComputedStyle(parts.verseHead);
    var selects = Array.prototype.slice.call(parts.selectors.children);
    var needed = selects.reduce(function (sum, node) {
      return sum + Math.max(parseFloat(getComputedStyle(node).minWidth) || 0, node.id === 'obsBook' ? 0 : node.offsetWidth);
    }, 0) + (selects.length - 1) * (parseFloat(getComputedStyle(parts.selectors).columnGap) || 0);
    return parts.verseHead.clientWidth < needed + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
  }

  function fit() {
    COLLAPSE.concat('obs-minimal').forEach(function (name) { root.classList.remove(name); });
    for (var i = 0; i < COLLAPSE.length && overflows(); i++) root.classList.add(COLLAPSE[i]);
    if ((root.classList.contains('obs-hide-links') && overflows()) || selectorsTooWide()) root.classList.add('obs-minimal');
  }

  function watchFit() {
    var sizes = new ResizeObserver(scheduleFit);
    [header, parts.links, parts.toolButtons, parts.scroll, parts.verseHead].forEach(function (node) { if (node) sizes.observe(node); });
    var children = new MutationObserver(scheduleFit);
    [parts.links, parts.toolButtons].forEach(function (node) {
      children.observe(node, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden'] });
    });
    new MutationObserver(retranslatePlaceholders).observe(root, { attributes: true, attributeFilter: ['lang'] });
    scheduleFit();
  }

  // The cloud link leads to the lyrics console; the dock layout goes along.
  document.addEventListener('click', function (event) {
    var link = event.target && event.target.closest ? event.target.closest('#corvaleServerStatusLink') : null;
    if (!link || !link.href) return;
    var url = new URL(link.href, location.href);
    url.searchParams.set('obs', '1');
    link.href = url.href;
  }, true);

  buildHeader();
  buildSelectors();
  window.corvaleObsDock = { renderBooks: renderBooks, renderVerses: renderVerses, selectBook: selectBook,
    selectRange: selectRange, syncLiveRange: syncLiveRange, clearConfirm: clearConfirm };
  clearConfirm(false);
  watchFit();
})();

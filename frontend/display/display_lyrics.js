// Lyrics pages of the display page: items, sermon cards, the last-line hold and scroll mode (their
// fit is in display_text_fit.js). Runs inside the display page's script scope (its render memory
// and helpers).
var TAIL_HOLD_TIMES = [0, 500, 1000, 1500, 2000];
var SERMON_ITEM_TYPES = ['sermon-header', 'sermon-title', 'sermon-point', 'sermon-bullet', 'sermon-emphasis', 'sermon-quote',
  'sermon-reference', 'sermon-speaker', 'sermon-date'];
var NOTICE_ITEM_TYPES = ['notice-title', 'notice-body', 'notice-countdown', 'notice-clock'];
var LYRICS_ALIGNS = ['left', 'center', 'right'];
var TAIL_CAPTURED_PROPERTIES = ['font-family', 'font-size', 'font-style', 'font-weight', 'font-variant', 'line-height',
  'letter-spacing', 'color', 'text-align', 'text-shadow', '-webkit-text-stroke-width', '-webkit-text-stroke-color',
  'paint-order', 'filter', 'white-space'];
var PROGRESS_REPORT_MS = 180;

var lyricsFitItems = [], lyricsFitPages = [], lyricsFitChorus = false, lyricsTopPadRows = 0, lyricsScrollPages = [];
var activeLyricsSongId = '', activeLyricsPageIndex = -1, activeLyricsVisualRows = 0, activeLyricsLineCapacity = 0;
var activeLyricsPlain = false, activeNotationEqualWidth = false, reportedLyricsPage = -1, lastLyricsPageProbe = 0;
var lyricsTailTimer = null, lyricsTailPendingKey = null, lastScrollSeek = null;
var lyricsTailCapture = null, lyricsScrollMode = false, lyricsSermonPage = false;

function lyricsPageOf(lyrics) {
  if (!lyrics || typeof lyrics !== 'object') return null;
  var page = {};
  Object.keys(lyrics).forEach(function (key) { page[key] = lyrics[key]; });
  page.items = Array.isArray(lyrics.items) ? lyrics.items : [];
  page.pages = Array.isArray(lyrics.pages) ? lyrics.pages : [];
  page.fitItems = Array.isArray(lyrics.fitItems) ? lyrics.fitItems : [];
  page.gallery = lyrics.contentType === 'image';
  return page;
}
function itemType(item) { return item && item.type ? String(item.type) : 'text'; }
function isPlainLyricsPage(page) {
  return !!page && !page.sermon && page.items.every(function (item) { return itemType(item) === 'text'; });
}
function pageVisualRows(page, index) {
  var entry = page.pages[index];
  var rows = entry && Number(entry.visualRows);
  if (rows > 0) return rows;
  var items = entry && Array.isArray(entry.items) ? entry.items : (index === page.pageIndex ? page.items : []);
  return Math.max(1, items.length);
}
function songLargestRows(page, incoming) {
  var largest = incoming;
  page.pages.forEach(function (entry, index) {
    if (!entry || entry.sermon) return;
    var items = Array.isArray(entry.items) ? entry.items : [];
    if (!items.every(function (item) { return itemType(item) === 'text'; })) return;
    largest = Math.max(largest, pageVisualRows(page, index));
  });
  return largest;
}
function tailHoldTime(value) { return TAIL_HOLD_TIMES.indexOf(value) >= 0 ? value : 1000; }

// ---- items
function sermonLine(item, onlyPoints) {
  var type = itemType(item);
  var line = document.createElement('div');
  var known = SERMON_ITEM_TYPES.indexOf(type) >= 0;
  line.className = 'lline ' + (known ? type : type === 'text' ? 'sermon-text' : 'plain-line');
  if (LYRICS_ALIGNS.indexOf(item.align) >= 0) line.style.textAlign = item.align;
  if (item.wrap) line.classList.add('wrap');
  if (type === 'sermon-point' && Number(item.pointNumber) > 0) {
    line.appendChild(jpElement('span', 'point-number', item.pointNumber + '.'));
  }
  if (type === 'sermon-point' && onlyPoints) line.classList.add('point-white');
  line.appendChild(document.createTextNode(text(item.text)));
  return line;
}
function noticeLine(item) {
  var type = itemType(item);
  var line = document.createElement('div');
  line.className = type;
  if (type === 'notice-countdown') { line.dataset.endAt = text(item.endAt); line.textContent = '00:00'; }
  else if (type === 'notice-clock') line.textContent = '00:00:00';
  else line.textContent = text(item.text);
  return line;
}
function scoreGutter(items, chorus) {
  var labels = items.some(function (item) { return itemType(item) === 'score' && validVerseLabel(item.verseLabel); });
  if (labels && chorus) return 'both';
  if (chorus) return 'chorus';
  return labels ? 'verse' : '';
}
function buildLyricsItems(items, chorus) {
  var fragment = document.createDocumentFragment();
  var gutter = scoreGutter(items, chorus);
  var onlyPoints = items.some(function (item) { return itemType(item) === 'sermon-point'; }) &&
    items.every(function (item) { var t = itemType(item); return t === 'sermon-point' || t === 'sermon-header'; });
  var pairOf = items.length === 2 && itemType(items[0]) === itemType(items[1]) ? itemType(items[0]) : '';
  for (var i = 0; i < items.length; i++) {
    var item = items[i] || {};
    var type = itemType(item);
    if (type === 'score') {
      var block = buildJianpu(item, pairOf === 'score' && i === 1, chorus && i === 0, gutter);
      if (block) fragment.appendChild(block);
      continue;
    }
    if (NOTICE_ITEM_TYPES.indexOf(type) >= 0) { fragment.appendChild(noticeLine(item)); continue; }
    if (type === 'sermon-point' && Number(item.inlineGroup) > 0) {
      var row = jpElement('div', 'lline sermon-inline-row', null);
      var group = item.inlineGroup;
      while (i < items.length && itemType(items[i]) === 'sermon-point' && items[i].inlineGroup === group) {
        row.appendChild(sermonLine(items[i], onlyPoints));
        i++;
      }
      i--;
      fragment.appendChild(row);
      continue;
    }
    var line = sermonLine(item, onlyPoints);
    if (pairOf === 'text' && i === 1) line.classList.add('pair-second');
    if (chorus && i === 0) line.insertBefore(jpElement('span', 'chorus-label', displayChorusLabel()), line.firstChild);
    fragment.appendChild(line);
  }
  return fragment;
}
// Every card of a song, one section each: the scroll text, and what the song-wide fit measures.
function buildLyricsSections(pages) {
  var fragment = document.createDocumentFragment();
  pages.forEach(function (entry, index) {
    var section = jpElement('div', 'lyrics-section', null);
    section.dataset.pageIndex = String(index);
    if (entry && entry.sermon) section.classList.add('sermon-section');
    section.appendChild(buildLyricsItems(entry && Array.isArray(entry.items) ? entry.items : [], !!(entry && entry.chorus)));
    fragment.appendChild(section);
  });
  return fragment;
}
function buildLyrics(page, scroll, contentKey) {
  replacePageText(contentKey);
  lyricsScrollPages = [];
  if (!scroll) {
    for (var r = 0; r < lyricsTopPadRows; r++) verseEl.appendChild(jpElement('div', 'lline pad-row', '\u00a0'));
    verseEl.appendChild(buildLyricsItems(page.items, page.chorus === true));
    return;
  }
  verseEl.appendChild(buildLyricsSections(page.pages));
  lyricsScrollPages = Array.prototype.slice.call(verseEl.children);
}

// ---- last-line hold
function lastLyricsLine() {
  var lines = verseEl.querySelectorAll(':scope > .lline:not(.pad-row), :scope > .jianpu-block');
  return lines.length ? lines[lines.length - 1] : null;
}
function captureLyricsTailHold() {
  var line = lastLyricsLine();
  if (!line) return null;
  var rect = line.getBoundingClientRect();
  if (!rect.width || !rect.height) return null;
  var computed = getComputedStyle(line);
  var style = {};
  TAIL_CAPTURED_PROPERTIES.forEach(function (name) { style[name] = computed.getPropertyValue(name); });
  return { node: line.cloneNode(true), rect: rect, style: style };
}
function clearLyricsTailHold() {
  clearTimeout(lyricsTailTimer);
  lyricsTailTimer = null;
  lyricsTailPendingKey = null;
  tailHoldEl.textContent = '';
  tailHoldEl.style.display = '';
  var hidden = verseEl.querySelectorAll('.tail-hidden');
  for (var i = 0; i < hidden.length; i++) hidden[i].classList.remove('tail-hidden');
}
function showLyricsTailHold(capture, holdMs, contentKey) {
  clearLyricsTailHold();
  var newLine = lastLyricsLine();
  if (!capture || !newLine) return;
  newLine.classList.add('tail-hidden');
  var copy = capture.node;
  copy.classList.remove('tail-hidden');
  Object.keys(capture.style).forEach(function (name) { copy.style.setProperty(name, capture.style[name]); });
  copy.style.position = 'absolute';
  copy.style.margin = '0';
  copy.style.left = capture.rect.left + 'px';
  copy.style.top = capture.rect.top + 'px';
  copy.style.width = capture.rect.width + 'px';
  copy.style.height = capture.rect.height + 'px';
  tailHoldEl.appendChild(copy);
  tailHoldEl.style.display = 'block';
  lyricsTailPendingKey = contentKey;
  lyricsTailTimer = setTimeout(function () {
    var stillShown = renderedLyricsKey === contentKey && lyricsTailPendingKey === contentKey;
    lyricsTailTimer = null;
    tailHoldEl.textContent = '';
    tailHoldEl.style.display = '';
    lyricsTailPendingKey = null;
    if (stillShown) newLine.classList.remove('tail-hidden');
  }, holdMs);
}

// Decides before anything changes whether the previous page's last line stays for a moment.
function decideLyricsTailHold(s, page, plain, black) {
  var holdMs = tailHoldTime(s.lyricsTailHoldMs);
  var pad = s.lyricsTailRowMode === 'pad';
  var songId = page ? text(page.songId) : '';
  var rows = plain ? pageVisualRows(page, page.pageIndex) : 0;
  var capacity = plain ? Math.max(1, Number(page.linesPerPage) || rows) : 0;
  var decision = { holdMs: holdMs, pad: pad, rows: rows, capacity: capacity, capture: null };
  var previousShown = activeLyricsPlain && !lyricsScrollLayout && !noticeLayout && stage.classList.contains('on') &&
    !lyricsTailPendingKey && verseEl.textContent.trim() !== '';
  if (previousShown && holdMs > 0 && plain && !black && songId && songId === activeLyricsSongId &&
      page.pageIndex !== activeLyricsPageIndex && activeLyricsLineCapacity >= 4 && capacity >= 4 &&
      (rows === activeLyricsVisualRows || pad)) {
    decision.capture = captureLyricsTailHold();
  }
  return decision;
}

// ---- sermon logo and title line
function updateSermonLogo(s, show) {
  var type = ['cross', 'text', 'image', 'none'].indexOf(s.sermonLogoType) >= 0 ? s.sermonLogoType : 'cross';
  var logoText = Array.from(text(s.sermonLogoText).trim()).slice(0, 12).join('');
  var revision = Number(s.sermonLogoRevision) || 0;
  var ready = type === 'cross' || (type === 'text' && !!logoText) || (type === 'image' && revision > 0);
  var on = show && ready;
  var position = text(s.sermonLogoPosition) || 'right-top';
  sermonLogo.dataset.type = type;
  sermonLogo.dataset.position = position;
  sermonLogo.classList.toggle('on', on);
  body.dataset.sermonLogo = on ? (position.indexOf('bottom') >= 0 ? 'bottom' : 'top') : 'off';
  var colours = { red: '#ff0000', white: '#ffffff', gold: '#FFD700' };
  sermonLogo.style.setProperty('--sermon-logo-color', colours[s.sermonLogoColor] || colours.red);
  sermonLogoText.textContent = type === 'image' ? '' : logoText;
  if (type === 'image' && show && revision > 0) {
    var source = withPath('/api/lyrics/sermon-logo?v=' + revision);
    if (sermonLogoImage.getAttribute('src') !== source) {
      sermonLogoImage.classList.remove('failed');
      sermonLogoImage.setAttribute('src', source);
    }
  }
  updateSermonLogoReserve();
}
function updateSermonLogoReserve() {
  var reserve = 0;
  if (sermonLogo.classList.contains('on')) {
    var rect = sermonLogo.getBoundingClientRect();
    reserve = body.dataset.sermonLogo === 'bottom' ? window.innerHeight - rect.top + 4 : rect.bottom + 4;
    reserve = Math.max(0, Math.ceil(reserve));
  }
  setVar('--sermon-logo-reserve', reserve + 'px');
}
function updateLyricsTitle(s, show, name) {
  var on = show && s.lyricsShowTitle === true && !!name;
  lyricsTitle.textContent = on ? name : '';
  lyricsTitle.classList.toggle('on', on);
  fitLyricsTitle();
}

// ---- styles
function boolWeight(value) { return value === false ? '400' : '700'; }
function colourOr(value, fallback) { return isColour(value) ? value : fallback; }
function applyLyricsStyle(s) {
  setVar('--lyrics-bg-color', colourOr(s.lyricsBgColor, '#000000'));
  setVar('--lyrics-bg-opacity', clamp(s.lyricsBgOpacity, 0, 100, 65) + '%');
  var theme = { gray: '#4a9eff', dark: '#ffb357', light: '#2563eb' };
  setVar('--lyrics-title-color', theme[s.theme] || theme.gray);
  setVar('--notation-color', colourOr(s.notationColor, '#ffff00'));
  setVar('--notation-lyrics-color', colourOr(s.notationLyricsColor, '#ffffff'));
  setVar('--notation-font-weight', boolWeight(s.notationBold));
  setVar('--notation-lyrics-font-weight', boolWeight(s.notationLyricsBold));
  setVar('--jianpu-cell-gap', s.notationSpacing === false ? '.16em' : '.34em');
  activeNotationEqualWidth = s.notationEqualWidth === true;
  var lyricsFamily = automaticFont(s.lyricsFontFamily) ? DEF_FONT : s.lyricsFontFamily;
  setVar('--sermon-font-family', text(s.sermonFontFamily).trim() && !automaticFont(s.sermonFontFamily)
    ? s.sermonFontFamily : lyricsFamily);
  setVar('--sermon-title-color', colourOr(s.sermonTitleColor, '#ffff00'));
  setVar('--sermon-text-color', colourOr(s.sermonTextColor, '#ffffff'));
  setVar('--sermon-accent-color', colourOr(s.sermonAccentColor, '#ffd36a'));
  var titleScale = clamp(s.sermonTitleScale, 0, 1000, 140);
  var textScale = clamp(s.sermonTextScale, 0, 1000, 90);
  setVar('--sermon-title-scale', String((titleScale >= 100 && titleScale <= 180 ? titleScale : 140) / 100));
  setVar('--sermon-text-scale', String((textScale >= 70 && textScale <= 120 ? textScale : 90) / 100));
  setVar('--sermon-align', LYRICS_ALIGNS.indexOf(s.sermonAlign) >= 0 ? s.sermonAlign : 'center');
  var slotIndex = Math.round(clamp(s.lyricsBgImageSlot, 0, 3, 0));
  var revisions = Array.isArray(s.lyricsBgImages) ? s.lyricsBgImages : [];
  var revision = slotIndex ? Number(revisions[slotIndex - 1]) || 0 : 0;
  var image = revision > 0 ? withPath('/api/lyrics/background-image?slot=' + slotIndex + '&v=' + revision) : '';
  setVar('--lyrics-bg-image', image ? 'url("' + image + '")' : 'none');
  return !!image;
}

// ---- scroll mode
function updateLyricsScrollPadding() {
  if (!lyricsScrollMode || !lyricsScrollPages.length) { verseEl.style.paddingTop = ''; verseEl.style.paddingBottom = ''; return; }
  var height = vclip.clientHeight;
  var first = lyricsScrollPages[0].offsetHeight;
  var last = lyricsScrollPages[lyricsScrollPages.length - 1].offsetHeight;
  verseEl.style.paddingTop = Math.max(0, (height - first) / 2) + 'px';
  verseEl.style.paddingBottom = Math.max(0, (height - last) / 2) + 'px';
}
function sectionTop(section) { return section.getBoundingClientRect().top - verseEl.getBoundingClientRect().top; }
function seekLyricsPage(index) {
  index = Math.max(0, Math.floor(Number(index) || 0));
  var section = lyricsScrollPages[index];
  if (!index || !section) { offset = 0; applyScroll(); return; }
  var free = vclip.clientHeight - section.offsetHeight;
  offset = Math.min(Math.max(0, sectionTop(section) - free / 2), maxOffset());
  applyScroll();
}
function reportVisibleLyricsPage(force) {
  if (!lyricsScrollMode || !activeLyricsSongId || !lyricsScrollPages.length) return;
  var now = Date.now();
  if (!force && now - lastLyricsPageProbe < PROGRESS_REPORT_MS) return;
  lastLyricsPageProbe = now;
  var probe = offset + vclip.clientHeight / 2;
  var visible = 0;
  for (var i = 0; i < lyricsScrollPages.length; i++) if (sectionTop(lyricsScrollPages[i]) <= probe) visible = i;
  if (visible === reportedLyricsPage) return;
  reportedLyricsPage = visible;
  fetch(withPath('/api/lyrics/progress'), { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ songId: activeLyricsSongId, pageIndex: visible }) }).then(window.CorvaleSession.check).catch(function () {});
}

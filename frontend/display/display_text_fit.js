// The text fit: the largest size at which a verse, a lyrics card, a notice or the song title fits its space.
function syncTextShadowToFont() {
  var size = parseFloat(getComputedStyle(verseEl).fontSize) || baseFont;
  var scale = Math.min(1, Math.max(0, size / Math.max(1, baseFont)));
  setVar('--text-shadow-blur', (activeShadowBlur * scale).toFixed(2) + 'px');
  setVar('--text-shadow-offset', (activeShadowOffset * scale).toFixed(2) + 'px');
}
// `top`, when above the ceiling, is where the search starts instead, so that texts which do not
// fit at different ceilings end at exactly the same size.
function fitLargestFont(overflows, floor, ceiling, top) {
  var requested = Math.max(0.1, ceiling);
  var minimum = Math.max(0.1, Math.min(requested, floor));
  verseEl.style.fontSize = requested + 'px';
  if (!overflows()) return false;
  var low = minimum, high = Math.max(requested, top || 0), best = minimum;
  for (var round = 0; round < 11; round++) {
    var mid = (low + high) / 2;
    verseEl.style.fontSize = mid + 'px';
    if (overflows()) high = mid; else { best = mid; low = mid; }
  }
  // Cut, not rounded, to two decimals: a size rounded up past the one that fitted can tip a line
  // break or a rounded reference size over the edge again.
  verseEl.style.fontSize = (Math.floor(best * 100) / 100) + 'px';
  return true;
}
// A lyrics or notice text keeps a little room, so rounding never touches the edges. The room is
// part of the fit: a size fits only when the size with the room fits, so the text grows with the
// setting until it fills the space and then stays, and a step up never ends below the size before.
var LYRICS_FIT_ROOM = 0.97;
var LYRICS_FIT_TOP = 400 / LYRICS_FIT_ROOM;
function fitLyricsLargestFont(overflows, ceiling) {
  return fitLargestFont(overflows, 0.1, ceiling / LYRICS_FIT_ROOM, LYRICS_FIT_TOP);
}
function applyLyricsFitHeadroom() {
  var size = parseFloat(verseEl.style.fontSize);
  if (isFinite(size)) verseEl.style.fontSize = Math.max(0.1, Math.min(baseFont, size * LYRICS_FIT_ROOM)).toFixed(2) + 'px';
}
// Fits the text on screen as it stands; the layout key it was drawn for stays, so a re-fit after
// the fonts load or the window resizes never makes the next state rebuild the same text.
function fitText() {
  verseEl.style.padding = '';
  verseEl.style.fontSize = '';
  if (lyricsActive) {
    syncVerseFrame();
    if (!fitLyricsText()) fitLyricsGeneral();
    updateLyricsScrollPadding();
  } else {
    fitVerseText();
  }
  syncTextShadowToFont();
}
// A verse's margins and reference line are drawn at the size the verse gets, not at the set size:
// at the set size they took the room a larger setting needed, so a passage fitted to the screen
// came out smaller for a larger setting, and a small window showed margins and reference only.
function syncVerseFrame() {
  if (lyricsActive) { panel.style.fontSize = ''; return; }
  var size = parseFloat(verseEl.style.fontSize) || baseFont;
  panel.style.fontSize = size + 'px';
  setVar('--ref-size', Math.round(size * refSharePercent / 100) + 'px');
}
// Whether the clipping viewport, as far as it lies inside the window, is too short for one line of
// the text. Offsets ignore the transition's transform, which the fit must not depend on.
function verseLineHidden() {
  var top = vclip.offsetTop;
  var room = Math.min(top + vclip.clientHeight, window.innerHeight) - Math.max(top, 0);
  var line = parseFloat(getComputedStyle(verseEl).lineHeight) || 0;
  return room + 0.5 < Math.min(scroller.scrollHeight, line);
}
// Verses keep the set size where they may scroll (fullscreen, or while scrolling) and elsewhere
// shrink until the stage takes at most 72 % of the window, never below 48 % of the setting. In
// every position a verse is drawn no larger than leaves room for one line of it, which only a
// small output with a large setting reaches: there the text would not show at all.
function fitVerseText() {
  syncVerseFrame();
  if (!isFull && speed <= 0) {
    fitLargestFont(function () { syncVerseFrame(); return stage.getBoundingClientRect().height > 0.72 * window.innerHeight; },
      0.48 * baseFont, baseFont);
  }
  fitLargestFont(function () { syncVerseFrame(); return verseLineHidden(); }, 0.1, parseFloat(verseEl.style.fontSize) || baseFont);
  syncVerseFrame();
}
function fitRenderedText(key) {
  if (key === lastTextLayoutKey) { syncVerseFrame(); syncTextShadowToFont(); return; }
  fitText();
  lastTextLayoutKey = key;
}

// ---- lyrics and notices
function lyricsTouchesHorizontalEdge() {
  var view = vclip.getBoundingClientRect();
  var inset = Math.min(12, Math.max(2, view.width * 0.01));
  var touches = function (rect) {
    return rect.width > 0 && (rect.left < view.left + inset || rect.right > view.right - inset);
  };
  // A score grid is as wide as its cells and bars, so its box stands for all of them.
  var parts = verseEl.querySelectorAll('.jianpu-grid, .jp-label, .jp-punct');
  for (var i = 0; i < parts.length; i++) if (touches(parts[i].getBoundingClientRect())) return true;
  var lines = verseEl.querySelectorAll('.lline:not(.sermon-header):not(.sermon-inline-row), .sermon-inline-row > .lline');
  var range = document.createRange();
  for (var j = 0; j < lines.length; j++) {
    if (!lines[j].textContent.trim()) continue;
    range.selectNodeContents(lines[j]);
    if (touches(range.getBoundingClientRect())) return true;
  }
  return false;
}
// The box height, not the scroll height: marks drawn outside their cells must not count as overflow.
function lyricsOverflows(heightToo) {
  return (heightToo && verseEl.offsetHeight > vclip.clientHeight + 0.5) || verseEl.scrollWidth > verseEl.clientWidth + 0.5 ||
    lyricsTouchesHorizontalEdge();
}
// One size for every page of the song: the densest card decides the height, and every card must
// then fit the width at that size too, because the densest card is picked by counting characters
// and a card with fewer of them can still draw wider. The size is kept while the cards and
// everything that lays them out stay the same, so paging a song measures nothing again.
var lyricsPageSizeMemory = { key: null, size: 0 };
function forgetLyricsPageSize() { lyricsPageSizeMemory.key = null; }
// The size found includes the room of applyLyricsFitHeadroom, which is taken off once at the end.
function fitLyricsPageSize() {
  var key = JSON.stringify([window.innerWidth, window.innerHeight, root.style.cssText, body.dataset, lyricsFitItems,
    lyricsFitChorus, lyricsFitPages]);
  if (key === lyricsPageSizeMemory.key) return lyricsPageSizeMemory.size;
  var kept = document.createDocumentFragment();
  while (verseEl.firstChild) kept.appendChild(verseEl.firstChild);
  verseEl.appendChild(buildLyricsItems(lyricsFitItems, lyricsFitChorus));
  fitLyricsLargestFont(function () { return lyricsOverflows(true); }, baseFont);
  var size = parseFloat(verseEl.style.fontSize) || baseFont;
  verseEl.textContent = '';
  verseEl.appendChild(buildLyricsSections(lyricsFitPages));
  if (fitLargestFont(function () { return lyricsOverflows(false); }, 0.1, size, LYRICS_FIT_TOP)) {
    size = parseFloat(verseEl.style.fontSize) || size;
  }
  verseEl.textContent = '';
  verseEl.appendChild(kept);
  lyricsPageSizeMemory = { key: key, size: size };
  return size;
}
function fitSermonHeaders() {
  var headers = verseEl.querySelectorAll('.sermon-header');
  for (var i = 0; i < headers.length; i++) {
    var header = headers[i];
    header.style.fontSize = '';
    if (header.scrollWidth <= header.clientWidth) continue;
    var preferred = parseFloat(getComputedStyle(header).fontSize) || 1;
    var low = 1, high = preferred, best = 1;
    for (var round = 0; round < 9; round++) {
      var mid = (low + high) / 2;
      header.style.fontSize = mid + 'px';
      if (header.scrollWidth > header.clientWidth) high = mid; else { best = mid; low = mid; }
    }
    header.style.fontSize = best.toFixed(2) + 'px';
  }
}
// Returns false when the general rule applies instead.
function fitLyricsText() {
  if (noticeLayout || lyricsSermonPage || !lyricsFitItems.length) return false;
  var size = fitLyricsPageSize();
  verseEl.style.fontSize = size + 'px';
  if (lyricsScrollMode) {
    updateLyricsScrollPadding();
    fitLargestFont(function () { return lyricsOverflows(false); }, 0.1, size, LYRICS_FIT_TOP);
  }
  applyLyricsFitHeadroom();
  equalizeDisplayJianpuRows(verseEl, activeNotationEqualWidth);
  if (lyricsScrollMode) fitSermonHeaders();
  return true;
}
function fitLyricsGeneral() {
  fitLyricsLargestFont(function () { return lyricsOverflows(true); }, baseFont);
  applyLyricsFitHeadroom();
  equalizeDisplayJianpuRows(verseEl, activeNotationEqualWidth);
  fitSermonHeaders();
}
// The song title keeps to one line: it shrinks, never below 16 px, until it fits the width.
function fitLyricsTitle() {
  if (!lyricsTitle.classList.contains('on')) { setVar('--lyrics-title-space', '0px'); return; }
  lyricsTitle.style.fontSize = '';
  var preferred = Math.max(16, Math.floor(parseFloat(getComputedStyle(lyricsTitle).fontSize) || 16));
  if (lyricsTitle.scrollWidth > lyricsTitle.clientWidth) {
    var low = 16, high = preferred, best = 16;
    while (low <= high) {
      var mid = Math.floor((low + high) / 2);
      lyricsTitle.style.fontSize = mid + 'px';
      if (lyricsTitle.scrollWidth > lyricsTitle.clientWidth) high = mid - 1; else { best = mid; low = mid + 1; }
    }
    lyricsTitle.style.fontSize = best + 'px';
  }
  setVar('--lyrics-title-space', Math.ceil(lyricsTitle.getBoundingClientRect().bottom + 12) + 'px');
}

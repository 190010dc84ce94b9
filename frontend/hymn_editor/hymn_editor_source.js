// How a preview page finds its lines in the editor's text and back: source indexes of pages are
// 0-based line indexes of the text without carriage returns.

function hymnEditorLines(value) { return String(value == null ? '' : value).replace(/\r/g, '').split('\n'); }

function hymnEditorLineStart(lines, index) {
  var at = 0;
  for (var i = 0; i < index; i += 1) at += lines[i].length + 1;
  return at;
}

function validHymnSourceRange(lines, start, end) {
  return Number.isInteger(start) && Number.isInteger(end) && start >= 0 && start <= end && end < lines.length;
}

// Character offsets from the start of line `start` to the end of line `end`, or null.
function hymnEditorSourceRange(lines, start, end) {
  if (!validHymnSourceRange(lines, start, end)) return null;
  var from = hymnEditorLineStart(lines, start);
  return { start: from, end: hymnEditorLineStart(lines, end) + lines[end].length };
}

function hymnEditorSourceRanges(lines, indexes) {
  return indexes.map(function (index) { return hymnEditorSourceRange(lines, index, index); }).filter(Boolean);
}

function lyricsPageEditSourceIndexes(page) {
  var seen = [];
  function take(list) {
    if (!Array.isArray(list)) return;
    list.forEach(function (index) { if (Number.isInteger(index) && index >= 0 && seen.indexOf(index) < 0) seen.push(index); });
  }
  if (!page) return seen;
  take(page.editSourceIndexes);
  (Array.isArray(page.items) ? page.items : []).forEach(function (item) { if (item && item.type === 'score') take(item.editSourceIndexes); });
  return seen;
}

function lyricsPageSourceIndexes(page, lineCount) {
  var edits = lyricsPageEditSourceIndexes(page).sort(function (a, b) { return a - b; });
  if (edits.length) return edits;
  var start = page ? page.sourceStart : null, end = page ? page.sourceEnd : null;
  if (!Number.isInteger(start) || !Number.isInteger(end) || start < 0 || start > end || end >= lineCount) return [];
  var indexes = [];
  for (var i = start; i <= end; i += 1) indexes.push(i);
  return indexes;
}

// Selects a page's lines in the text: score pages put the caret on their first edit line and mark
// every edit line; other pages select their whole run, shown two lines below the top.
function selectHymnEditorPageSource(page) {
  var area = hymnEditorText();
  var lines = hymnEditorLines(area.value);
  var edits = lyricsPageEditSourceIndexes(page).filter(function (index) { return index < lines.length; }).sort(function (a, b) { return a - b; });
  var indexes = edits.length ? edits : lyricsPageSourceIndexes(page, lines.length);
  if (!indexes.length) return false;
  area.focus();
  if (edits.length) {
    var caret = hymnEditorLineStart(lines, edits[0]);
    area.setSelectionRange(caret, caret);
    showHymnTextHighlights(hymnEditorSourceRanges(lines, edits), true, 'card-source');
    hymnInlinePreviewSourceHighlight = true;
  } else {
    var range = hymnEditorSourceRange(lines, indexes[0], indexes[indexes.length - 1]);
    area.setSelectionRange(range.start, range.end);
    area.scrollTop = Math.max(0, hymnEditorLineTop(indexes[0], lines.length) - 2 * hymnEditorLineHeight());
  }
  updateHymnEditorCaretPosition();
  renderHymnEditorNote();
  return true;
}

// The same, remembered as a whole card's selection, so that stepping selects the next card too.
function selectHymnEditorCardSource(page) {
  var selected = selectHymnEditorPageSource(page);
  hymnInlinePreviewSelectWhole = selected;
  return selected;
}

function clearHymnEditorCardSelection() {
  hymnInlinePreviewSelectWhole = false;
  if (!hymnInlinePreviewSourceHighlight) return;
  hymnInlinePreviewSourceHighlight = false;
  clearHymnFindHighlight();
}

// The caret's line and column, and its source index: an empty line counts as the next non-empty one.
function hymnEditorCaretSourcePosition() {
  var area = hymnEditorText();
  var before = area.value.slice(0, area.selectionStart).replace(/\r/g, '');
  var lines = hymnEditorLines(area.value);
  var line = before.split('\n').length - 1;
  var column = before.length - before.lastIndexOf('\n') - 1;
  var index = line;
  if (!lines[line] || !lines[line].trim()) {
    for (var next = line + 1; next < lines.length; next += 1) if (lines[next].trim()) { index = next; break; }
  }
  return { line: line, column: column, index: index };
}

function hymnPagesOf(data) { return data && Array.isArray(data.pages) ? data.pages : []; }

function hymnInlinePreviewPageIndex(pages, shown) {
  if (!pages.length) return 0;
  var index = hymnEditorCaretSourcePosition().index;
  var lineCount = hymnEditorLines(hymnEditorText().value).length;
  var byEdit = [], byRange = [];
  pages.forEach(function (page, at) {
    if (lyricsPageEditSourceIndexes(page).indexOf(index) >= 0) byEdit.push(at);
    else if (Number.isInteger(page.sourceStart) && Number.isInteger(page.sourceEnd) && page.sourceStart >= 0 &&
             page.sourceStart <= index && index <= page.sourceEnd && page.sourceEnd < lineCount) byRange.push(at);
  });
  var matches = byEdit.length ? byEdit : byRange;
  if (matches.length) return matches.indexOf(shown) >= 0 ? shown : matches[0];
  return Math.min(currentHymnPreviewPage(), pages.length - 1);
}

// The fixed card ("[[" ... "]]") that holds the caret, else the last one opened before it.
function currentHymnPreviewPage() {
  var area = hymnEditorText();
  var caret = area.selectionStart;
  var cards = hymnSyntaxPairs(hymnSyntaxTokens(area.value)).filter(function (pair) { return pair.key === 'card'; })
    .sort(function (a, b) { return a.open.start - b.open.start; });
  var before = 0;
  for (var i = 0; i < cards.length; i += 1) {
    if (cards[i].open.start <= caret && caret <= cards[i].close.lineEnd) return i;
    if (cards[i].open.start < caret) before += 1;
  }
  return Math.max(0, before - 1);
}

// Moves the caret into another page at the same place among its source lines and the same
// column, keeping its distance from the top of the view.
function syncHymnEditorCaretToPreviewPage(fromPage, toPage) {
  var area = hymnEditorText();
  var lines = hymnEditorLines(area.value);
  var target = lyricsPageSourceIndexes(toPage, lines.length);
  if (!target.length) return;
  var caret = hymnEditorCaretSourcePosition();
  var source = lyricsPageSourceIndexes(fromPage, lines.length);
  var place = source.findIndex(function (index) { return index >= caret.index; });
  if (place < 0) place = Math.max(0, source.length - 1);
  var line = target[Math.min(place, target.length - 1)];
  var offset = hymnEditorLineTop(caret.line, lines.length) - area.scrollTop;
  var at = hymnEditorLineStart(lines, line) + Math.min(caret.column, lines[line].length);
  area.setSelectionRange(at, at);
  area.scrollTop = Math.max(0, hymnEditorLineTop(line, lines.length) - offset);
  updateHymnEditorCaretPosition();
}

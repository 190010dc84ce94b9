// Syntax highlighting of the hymn editor: a layer under the transparent text area repeats the
// text line by line, with spans for declarations, prefixes, score lines and tag tokens. Spans are
// built from text nodes only. It renders at most once per frame, rebuilds only changed rows and
// pauses while an input method composes.
var HYMN_SYNTAX_STORAGE_KEY = 'corvale-hymn-syntax-highlight';
var hymnSyntaxEnabled = true;
var hymnSyntaxComposing = false;
var hymnSyntaxRows = [];
var hymnSyntaxFrame = 0;

function hymnSyntaxTokenRanges(line) {
  var text = String(line);
  var ranges = [];
  var indent = /^\s*/.exec(text)[0].length;
  var rest = text.slice(indent);
  var declaration = /^@(?:music|sermon)/.exec(rest);
  if (declaration) ranges.push({ start: indent, end: indent + declaration[0].length, className: 'hymn-syntax-declaration', priority: 4 });
  if (/^N:/.test(rest) || LYRICS_JIANPU_DYNAMICS_RE.test(text.trim())) {
    return [{ start: indent, end: text.length, className: 'hymn-syntax-score-line', priority: 5 }];
  }
  var prefix = /^(?:N|L[1-9]?|T|P|B|E|Q|R|A|D):[<|>]?/.exec(rest);
  if (prefix) ranges.push({ start: indent, end: indent + prefix[0].length, className: 'hymn-syntax-prefix', priority: 3 });
  var pattern = new RegExp(LYRICS_EDITOR_TAG_TOKEN_PATTERN, 'g');
  var match;
  while ((match = pattern.exec(text))) {
    var tag = match[0];
    var className = tag === '[[' || tag === ']]' ? 'hymn-syntax-delimiter'
      : tag.indexOf('*') >= 0 ? 'hymn-syntax-chorus' : tag.indexOf('+') >= 0 ? 'hymn-syntax-duplicate' : 'hymn-syntax-repeat';
    ranges.push({ start: match.index, end: match.index + tag.length, className: className,
      priority: className === 'hymn-syntax-delimiter' ? 2 : 1, tag: true });
  }
  ranges.sort(function (a, b) { return a.start - b.start || b.priority - a.priority || (b.end - b.start) - (a.end - a.start); });
  var kept = [];
  var reached = 0;
  ranges.forEach(function (range) {
    if (range.start < reached) return;
    kept.push(range);
    reached = range.end;
  });
  return kept;
}

function renderHymnSyntaxLine(row, line, lineIndex) {
  row.className = 'hymn-syntax-line';
  row.textContent = '';
  var at = 0;
  hymnSyntaxTokenRanges(line).forEach(function (range) {
    if (range.start > at) row.appendChild(document.createTextNode(line.slice(at, range.start)));
    var span = document.createElement('span');
    span.className = range.className;
    span.textContent = line.slice(range.start, range.end);
    if (range.tag) { span.dataset.line = String(lineIndex); span.dataset.offset = String(range.start); }
    row.appendChild(span);
    at = range.end;
  });
  // A zero-width space keeps an empty row one line high.
  row.appendChild(document.createTextNode(at < line.length ? line.slice(at) : '\u200b'));
}

function renderHymnSyntaxHighlight() {
  hymnSyntaxFrame = 0;
  var layer = $('hymnSyntaxLayer');
  var wrap = $('hymnEditorTextWrap');
  if (!hymnSyntaxEnabled || hymnSyntaxComposing) { wrap.classList.remove('syntax-highlight-ready'); return; }
  var lines = hymnEditorText().value.split('\n');
  var rebuilt = lines.length !== hymnSyntaxRows.length;
  if (rebuilt) {
    layer.textContent = '';
    hymnSyntaxRows = lines.map(function (line, index) {
      var row = document.createElement('div');
      renderHymnSyntaxLine(row, line, index);
      layer.appendChild(row);
      return { row: row, text: line };
    });
  } else {
    lines.forEach(function (line, index) {
      var kept = hymnSyntaxRows[index];
      if (kept.text === line) return;
      renderHymnSyntaxLine(kept.row, line, index);
      kept.text = line;
    });
  }
  wrap.classList.add('syntax-highlight-ready');
  // Reading the scroll position forces a layout, so it is read only when the rows were rebuilt;
  // otherwise the text area's scroll events keep the layer in place.
  if (rebuilt) syncHymnSyntaxHighlightScroll();
  updateHymnSyntaxPairHighlight();
}

function scheduleHymnSyntaxHighlight() {
  if (hymnSyntaxFrame || !hymnSyntaxEnabled || hymnSyntaxComposing) return;
  hymnSyntaxFrame = requestAnimationFrame(renderHymnSyntaxHighlight);
}

function syncHymnSyntaxHighlightScroll() {
  var area = hymnEditorText();
  $('hymnSyntaxLayer').style.transform = 'translate(' + (-area.scrollLeft) + 'px, ' + (-area.scrollTop) + 'px)';
}

// With a caret touching a tag token, that token and its partner are marked.
function updateHymnSyntaxPairHighlight() {
  var layer = $('hymnSyntaxLayer');
  layer.querySelectorAll('.hymn-syntax-pair-active').forEach(function (span) { span.classList.remove('hymn-syntax-pair-active'); });
  var area = hymnEditorText();
  if (area.selectionStart !== area.selectionEnd) return;
  var caret = area.selectionStart;
  var tokens = hymnSyntaxTokens(area.value);
  var touched = tokens.filter(function (token) { return token.start <= caret && caret <= token.end; })[0];
  if (!touched) return;
  var marked = [touched];
  hymnSyntaxPairs(tokens).forEach(function (pair) {
    if (pair.open === touched) marked.push(pair.close);
    if (pair.close === touched) marked.push(pair.open);
  });
  marked.forEach(function (token) {
    var span = layer.querySelector('[data-line="' + token.line + '"][data-offset="' + token.localStart + '"]');
    if (span) span.classList.add('hymn-syntax-pair-active');
  });
}

function setHymnSyntaxHighlight(enabled, persist) {
  hymnSyntaxEnabled = !!enabled;
  $('hymnSyntaxToggle').checked = hymnSyntaxEnabled;
  if (persist) {
    try { localStorage.setItem(HYMN_SYNTAX_STORAGE_KEY, hymnSyntaxEnabled ? '1' : '0'); } catch (error) { /* defaults apply */ }
  }
  if (hymnSyntaxEnabled) scheduleHymnSyntaxHighlight();
  else $('hymnEditorTextWrap').classList.remove('syntax-highlight-ready');
}

function loadHymnSyntaxHighlight() {
  var stored = null;
  try { stored = localStorage.getItem(HYMN_SYNTAX_STORAGE_KEY); } catch (error) { /* defaults apply */ }
  setHymnSyntaxHighlight(stored !== '0', false);
}

function resetHymnSyntaxHighlight() {
  if (hymnSyntaxFrame) cancelAnimationFrame(hymnSyntaxFrame);
  hymnSyntaxFrame = 0;
  hymnSyntaxRows = [];
  $('hymnSyntaxLayer').textContent = '';
  $('hymnEditorTextWrap').classList.remove('syntax-highlight-ready');
}

function installHymnSyntaxHighlight() {
  var area = hymnEditorText();
  area.addEventListener('scroll', syncHymnSyntaxHighlightScroll);
  area.addEventListener('compositionstart', function () {
    hymnSyntaxComposing = true;
    $('hymnEditorTextWrap').classList.remove('syntax-highlight-ready');
  });
  area.addEventListener('compositionend', function () {
    hymnSyntaxComposing = false;
    scheduleHymnSyntaxHighlight();
  });
  document.addEventListener('selectionchange', function () {
    if (document.activeElement === area && hymnSyntaxEnabled && !hymnSyntaxComposing) updateHymnSyntaxPairHighlight();
  });
  $('hymnSyntaxToggle').addEventListener('change', function () { setHymnSyntaxHighlight($('hymnSyntaxToggle').checked, true); });
  loadHymnSyntaxHighlight();
}

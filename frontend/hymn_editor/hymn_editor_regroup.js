// Regrouping of an editor text into cards of 1, 2 or 4 entries: plain lines and whole scores
// (music information, dynamics, note and lyric lines together) are grouped and separated by
// single blank lines; fixed cards keep their lines; tags and "@sermon" stand on their own lines.
// The caret markers U+E000 and U+E001 travel with their lines.
function paginateHymnEditorContent(value, groupSize) {
  var size = groupSize === 1 || groupSize === 2 || groupSize === 4 ? groupSize : 4;
  var segments = [];
  var items = [], prefixes = [];
  var score = null, card = null;
  var carried = '';
  function keep(line) { var text = carried + line; carried = ''; return text; }
  function endScore() { if (score) items.push(score); score = null; }
  function endPrefixes() { prefixes.forEach(function (line) { items.push([line]); }); prefixes = []; }
  function endRun() {
    endScore();
    endPrefixes();
    if (!items.length) return;
    var segment = [];
    items.forEach(function (item, index) {
      if (index > 0 && index % size === 0) segment.push('');
      segment.push.apply(segment, item);
    });
    segments.push(segment);
    items = [];
  }
  formatHymnTagSpacing(value).replace(/\r/g, '').split('\n').forEach(function (line) {
    var plain = hymnWithoutMarkers(line).trim();
    var tag = hymnTagLine(plain);
    if (card) {
      card.push(keep(line));
      if (tag && tag.tokens.indexOf(']]') >= 0) { segments.push(card); card = null; }
      return;
    }
    if (!plain) { carried += hymnMarkersOf(line); return; }
    if (tag && tag.tokens.indexOf('[[') >= 0) {
      endRun();
      card = [keep(line)];
      return;
    }
    if (tag || plain === '@sermon') { endRun(); segments.push([keep(line)]); return; }
    if (LYRICS_JIANPU_META_RE.test(plain) || LYRICS_JIANPU_DYNAMICS_RE.test(plain)) {
      endScore();
      prefixes.push(keep(line));
      return;
    }
    if (LYRICS_JIANPU_NOTES_RE.test(plain)) {
      endScore();
      score = prefixes.concat([keep(line)]);
      prefixes = [];
      return;
    }
    if (score && LYRICS_JIANPU_LYRICS_RE.test(plain)) { score.push(keep(line)); return; }
    endScore();
    endPrefixes();
    items.push([keep(line)]);
  });
  endRun();
  if (card) segments.push(card);
  if (carried) {
    if (!segments.length) segments.push(['']);
    var last = segments[segments.length - 1];
    last[last.length - 1] += carried;
  }
  var out = [];
  segments.forEach(function (segment, index) {
    if (index > 0) {
      var before = hymnTagLine(segments[index - 1][segments[index - 1].length - 1]);
      var first = hymnTagLine(segment[0]);
      if (!(before && before.opening) && !(first && !first.opening)) out.push('');
    }
    out.push.apply(out, segment);
  });
  return out.join('\n');
}

// The page's own reading of jianpu note tokens, compiled from the grammar the server sends, so
// the previews split a token exactly as the server's parser does.
var LYRICS_JIANPU_BARS = new Set(LYRICS_JIANPU_GRAMMAR.bars || []);
var LYRICS_JIANPU_BASE_NOTE_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.baseNotePattern);
var LYRICS_JIANPU_GRACE_PREFIX_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.gracePrefixPattern);
var LYRICS_JIANPU_GRACE_SUFFIX_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.graceSuffixPattern);

function parseLyricsJianpuNote(value) {
  var rest = value == null ? '' : String(value);
  var parsed = { graceBeforeToken: '', graceBefore: '', graceAfterToken: '', graceAfter: '' };
  var before = LYRICS_JIANPU_GRACE_PREFIX_RE.exec(rest);
  if (before) {
    parsed.graceBeforeToken = before[0];
    parsed.graceBefore = before[1];
    rest = rest.slice(before[0].length);
  }
  var after = LYRICS_JIANPU_GRACE_SUFFIX_RE.exec(rest);
  if (after) {
    parsed.graceAfterToken = after[0];
    parsed.graceAfter = after[1];
    rest = rest.slice(0, rest.length - after[0].length);
  }
  var base = LYRICS_JIANPU_BASE_NOTE_RE.exec(rest);
  if (!base) return null;
  parsed.accidental = base[1] || '';
  parsed.number = base[2] || '';
  parsed.octave = base[3] || '';
  parsed.rhythm = base[4] || '';
  parsed.mark = base[5] || '';
  return parsed;
}

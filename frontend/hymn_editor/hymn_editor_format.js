// The hymn editor's reading of the lyrics format: tag lines and tag pairs, jianpu note and lyric
// cells, their alignment by bar, the normal forms of prefix lines and the blank-line rules. Every
// pattern comes from the grammar the server sends, so the editor reads a line as the parser does.
// The caret markers U+E000 and U+E001 are invisible to every rule here.
var LYRICS_JIANPU_NOTE_TOKEN_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.noteTokenPattern, 'y');
var LYRICS_JIANPU_OPENING_PUNCTUATION = new Set(Array.from(LYRICS_JIANPU_GRAMMAR.lyricOpeningPunctuation || ''));
var LYRICS_JIANPU_CLOSING_PUNCTUATION = new Set(Array.from(LYRICS_JIANPU_GRAMMAR.lyricClosingPunctuation || ''));
var LYRICS_JIANPU_META_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.metaPattern);
var LYRICS_JIANPU_NOTES_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.notesPattern);
var LYRICS_JIANPU_LYRICS_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.lyricsPattern);
var LYRICS_JIANPU_DYNAMICS_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.dynamicsPattern);
var LYRICS_JIANPU_META_ANY_CASE_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.metaLikePattern, 'i');
var LYRICS_EDITOR_TAG_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.editorTagPattern);
var LYRICS_EDITOR_TAG_TOKEN_PATTERN = LYRICS_JIANPU_GRAMMAR.editorTagTokenPattern;
var LYRICS_FIXED_CARD_MAX_ROWS = LYRICS_LIMITS.fixedCardRows;
var HYMN_CARET_MARKERS_RE = /[\uE000\uE001]/g;
var HYMN_DYNAMICS_VALUES = ['pp', 'p', 'mp', 'mf', 'f', 'ff'];

function hymnWithoutMarkers(value) { return String(value == null ? '' : value).replace(HYMN_CARET_MARKERS_RE, ''); }
function hymnMarkersOf(value) { return String(value).replace(/[^\uE000\uE001]/g, ''); }
function isHymnBlankLine(line) { return hymnWithoutMarkers(line).trim() === ''; }

function hymnTagLine(value) {
  var text = hymnWithoutMarkers(value).trim();
  if (!LYRICS_EDITOR_TAG_RE.test(text)) return null;
  var tokens = text.match(new RegExp(LYRICS_EDITOR_TAG_TOKEN_PATTERN, 'g'));
  if (!tokens) return null;
  return { opening: tokens[0].charAt(0) === '[', tokens: tokens, text: tokens.join(' ') };
}

// Tag tokens of the tag lines, in text order, with the offsets the tools and the highlight need.
function hymnSyntaxTokens(value) {
  var text = String(value == null ? '' : value);
  var tokens = [];
  var lineStart = 0;
  text.split('\n').forEach(function (line, index) {
    var lineEnd = lineStart + line.length;
    if (hymnTagLine(line)) {
      var pattern = new RegExp(LYRICS_EDITOR_TAG_TOKEN_PATTERN, 'g');
      var match;
      while ((match = pattern.exec(line))) {
        tokens.push({ tag: match[0], start: lineStart + match.index, end: lineStart + match.index + match[0].length,
          line: index, localStart: match.index, lineStart: lineStart, lineEnd: lineEnd,
          groupStart: lineStart, groupEnd: Math.min(text.length, lineEnd + 1) });
      }
    }
    lineStart = lineEnd + 1;
  });
  return tokens;
}

function hymnSyntaxTokenKey(tag) {
  if (tag === '[[' || tag === ']]') return 'card';
  return tag.charAt(0) === '[' ? tag.slice(1) : tag.slice(0, -1);
}

// Pairs by a stack: a closing token that does not fit the innermost open one is ignored.
function hymnSyntaxPairs(tokens) {
  var stack = [];
  var pairs = [];
  tokens.forEach(function (token) {
    var key = hymnSyntaxTokenKey(token.tag);
    if (token.tag.charAt(0) === '[') { stack.push({ key: key, token: token }); return; }
    var top = stack[stack.length - 1];
    if (top && top.key === key) {
      stack.pop();
      pairs.push({ key: key, open: top.token, close: token });
    }
  });
  return pairs;
}

function tokenizeLyricsJianpuNotes(value) {
  var text = String(value == null ? '' : value);
  var entries = [];
  var prefix = '', prefixStart = -1;
  var i = 0;
  while (i < text.length) {
    var ch = text.charAt(i);
    if (/\s/.test(ch)) { i += 1; continue; }
    if (text.startsWith('T(', i) || ch === '(') {
      var opener = ch === '(' ? '(' : 'T(';
      if (!prefix) prefixStart = i;
      prefix += opener;
      i += opener.length;
      continue;
    }
    if (ch === ')') {
      var last = entries[entries.length - 1];
      if (last) { last.token += ')'; last.end = i + 1; }
      else entries.push({ token: ')', start: i, end: i + 1 });
      i += 1;
      continue;
    }
    var length = 0;
    if (text.startsWith('||', i)) length = 2;
    else if (ch === '|') length = 1;
    else {
      LYRICS_JIANPU_NOTE_TOKEN_RE.lastIndex = i;
      var match = LYRICS_JIANPU_NOTE_TOKEN_RE.exec(text);
      length = match && match[0].length ? match[0].length : String.fromCodePoint(text.codePointAt(i)).length;
    }
    entries.push({ token: prefix + text.slice(i, i + length), start: prefix ? prefixStart : i, end: i + length });
    prefix = '';
    i += length;
  }
  if (prefix) entries.push({ token: prefix, start: prefixStart, end: text.length });
  return entries;
}

function isLyricsJianpuCjk(character) {
  var cp = String(character).codePointAt(0);
  return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
    (cp >= 0x20000 && cp <= 0x323AF);
}

function isLyricsJianpuWordCharacter(character) {
  return /^[\p{L}\p{N}]$/u.test(character) && !isLyricsJianpuCjk(character);
}

function tokenizeLyricsJianpuLyrics(value) {
  var chars = Array.from(String(value == null ? '' : value));
  var entries = [];
  var prefix = '';
  function lastIsCell() { return entries.length > 0 && entries[entries.length - 1].kind !== 'bar'; }
  function push(text, kind) { entries.push({ token: prefix + text, kind: kind }); prefix = ''; }
  var i = 0;
  while (i < chars.length) {
    var c = chars[i];
    if (/^\s$/u.test(c)) { i += 1; continue; }
    if (c === '|' && chars[i + 1] === '|') { push('||', 'bar'); i += 2; continue; }
    if (c === '|') { push('|', 'bar'); i += 1; continue; }
    if (c === '_') { push('_', 'blank'); i += 1; continue; }
    if (LYRICS_JIANPU_OPENING_PUNCTUATION.has(c)) { prefix += c; i += 1; continue; }
    if (LYRICS_JIANPU_CLOSING_PUNCTUATION.has(c)) {
      if (lastIsCell()) entries[entries.length - 1].token += c;
      else prefix += c;
      i += 1;
      continue;
    }
    if (isLyricsJianpuCjk(c)) { push(c, 'cjk'); i += 1; continue; }
    if (!isLyricsJianpuWordCharacter(c)) { push(c, 'symbol'); i += 1; continue; }
    var end = i + 1;
    while (end < chars.length) {
      if (isLyricsJianpuWordCharacter(chars[end])) end += 1;
      else if (/^['’-]$/.test(chars[end]) && end + 1 < chars.length && isLyricsJianpuWordCharacter(chars[end - 1]) &&
        isLyricsJianpuWordCharacter(chars[end + 1])) end += 1;
      else break;
    }
    push(chars.slice(i, end).join(''), 'word');
    i = end;
  }
  if (prefix) {
    if (lastIsCell()) entries[entries.length - 1].token += prefix;
    else entries.push({ token: prefix, kind: 'symbol' });
  }
  return entries;
}

function isLyricsJianpuBar(token) { return LYRICS_JIANPU_BARS.has(token); }

function jianpuNoteConsumesLyric(token) {
  var core = String(token);
  if (core.startsWith('T(')) core = core.slice(2);
  if (core.startsWith('(')) core = core.slice(1);
  if (core.endsWith(')')) core = core.slice(0, -1);
  return !isLyricsJianpuBar(core) && core !== '-';
}

function jianpuTokenText(entry) { return entry && typeof entry === 'object' ? entry.token : String(entry); }

// Lyric cells under the notes, measure by measure. With pad a measure may fall short: it is
// filled with "_" and a missing bar is supplied, so a lyric line without bars is reflowed.
function alignJianpuLyrics(noteTokens, lyricTokens, pad) {
  var notes = noteTokens.map(jianpuTokenText);
  var lyrics = lyricTokens.map(jianpuTokenText);
  var normalized = [], rendered = [];
  var ni = 0, li = 0;
  function fail(error, noteCells, lyricCells, cell) {
    return { error: error, normalized: normalized, rendered: rendered, noteCells: noteCells, lyricCells: lyricCells, cell: cell };
  }
  while (ni < notes.length) {
    var measure = [];
    while (ni < notes.length && !isLyricsJianpuBar(notes[ni])) measure.push(notes[ni++]);
    var noteBar = ni < notes.length ? notes[ni] : '';
    var noteCells = measure.filter(jianpuNoteConsumesLyric).length;
    var words = [];
    while (li < lyrics.length && !isLyricsJianpuBar(lyrics[li]) && !(pad && words.length >= noteCells)) words.push(lyrics[li++]);
    var lyricBar = li < lyrics.length && isLyricsJianpuBar(lyrics[li]) ? lyrics[li] : '';
    if (words.length > noteCells || (!pad && words.length !== noteCells)) return fail('count', noteCells, words.length, ni + 1);
    if (noteBar !== lyricBar && !(pad && noteBar && !lyricBar)) return fail('bar', noteCells, words.length, ni + 1);
    while (words.length < noteCells) words.push('_');
    normalized.push.apply(normalized, words);
    var next = 0;
    measure.forEach(function (token) { rendered.push(jianpuNoteConsumesLyric(token) ? words[next++] : ''); });
    if (noteBar) {
      normalized.push(noteBar);
      rendered.push(noteBar);
      ni += 1;
      if (lyricBar) li += 1;
    }
  }
  if (li < lyrics.length) return fail('count', 0, lyrics.length - li, notes.length + 1);
  return { error: '', normalized: normalized, rendered: rendered };
}

function normalizeJianpuNotes(value) {
  return tokenizeLyricsJianpuNotes(value).map(function (entry) { return entry.token; }).join('');
}

// The check refuses white space between notes, so the compact form drops it, unless closing up
// would fuse a mark written apart with its neighbour into another note: that line is left for
// the check to point at.
function compactJianpuNotes(value) {
  var tokens = function (text) { return tokenizeLyricsJianpuNotes(text).map(jianpuTokenText).join('\n'); };
  var joined = normalizeJianpuNotes(value);
  return tokens(joined) === tokens(value) ? joined : value;
}

function normalizeJianpuLyrics(value) {
  var out = '';
  var previous = '';
  tokenizeLyricsJianpuLyrics(value).forEach(function (entry) {
    if (previous === 'word' && entry.kind === 'word') out += ' ';
    out += entry.token;
    previous = entry.kind;
  });
  return out;
}

function normalizeHymnJianpuLine(line, compact) {
  var text = String(line == null ? '' : line);
  var indent = /^\s*/.exec(text)[0];
  var rest = text.slice(indent.length);
  var meta = LYRICS_JIANPU_META_RE.exec(rest);
  if (meta) return compact ? indent + '@music ' + meta[1] : text;
  var prefixed = /^(\s*)(N|L[1-9]?|D):([\s\S]*)$/.exec(text);
  if (!prefixed) return compact ? text.replace(/[ \t]+$/, '') : text;
  var prefix = prefixed[2];
  var content = prefixed[3].replace(/^\s+/, '');
  if (prefix === 'D' && HYMN_DYNAMICS_VALUES.indexOf(content.trim()) >= 0) content = content.trim();
  if (compact && prefix.charAt(0) === 'L') content = normalizeJianpuLyrics(content);
  else if (compact && prefix === 'N') content = compactJianpuNotes(content);
  return indent + prefix + ': ' + content;
}
function normalizeHymnJianpuSourceLine(line) { return normalizeHymnJianpuLine(line, true); }
function normalizeHymnJianpuTypingLine(line) { return normalizeHymnJianpuLine(line, false); }

// Completes the lyric rows under every note line: missing cells become "_" and missing bars are
// supplied. A row that cannot be fitted (more cells than notes, bars elsewhere) is left alone.
// With `written` (the lines as the operator typed them, one per line) a row keeps its words: a
// row typed in words (white space between some of its cells) gets a bar only between two words,
// never inside one, and a row that cannot be completed so goes back to its typed words.
function padJianpuLineGroups(lines, written) {
  var changed = 0, skipped = 0;
  for (var i = 0; i < lines.length; i += 1) {
    var note = /^(\s*)N:\s*(.*)$/.exec(lines[i]);
    if (!note) continue;
    var notes = tokenizeLyricsJianpuNotes(note[2]);
    var found = 0;
    for (var j = i + 1; j < lines.length; j += 1) {
      if (isHymnBlankLine(lines[j])) continue;
      var lyric = /^(\s*)L([1-9]?):\s*(.*)$/.exec(lines[j]);
      if (!lyric) break;
      found += 1;
      var aligned = alignJianpuLyrics(notes, tokenizeLyricsJianpuLyrics(lyric[3]), true);
      var typed = written ? /^\s*L[1-9]?:\s*(.*)$/.exec(written[j]) : null;
      if (aligned.error || (typed && !jianpuBarsKeepWords(typed[1], aligned.normalized))) {
        if (typed) lines[j] = normalizeHymnJianpuTypingLine(written[j]).replace(/[ \t]+$/, '');
        skipped += 1;
        continue;
      }
      var next = lyric[1] + 'L' + lyric[2] + ': ' + normalizeJianpuLyrics(aligned.normalized.join(' '));
      if (next !== lines[j]) { lines[j] = next; changed += 1; }
    }
    if (!found) skipped += 1;
  }
  return { changed: changed, skipped: skipped };
}

// Whether the completed cells put every bar the typed row lacks between two of its words. The
// cells are the typed row's own, in order, with "_" and bars added.
function jianpuBarsKeepWords(typed, cells) {
  var chars = Array.from(String(typed));
  var entries = tokenizeLyricsJianpuLyrics(typed);
  // Before each typed entry: whether white space separates it from the entry before.
  var spaced = [];
  var at = 0;
  entries.forEach(function (entry) {
    var gap = false;
    Array.from(entry.token).forEach(function (character, index) {
      for (; at < chars.length && chars[at] !== character; at += 1) if (index === 0 && /^\s$/u.test(chars[at])) gap = true;
      at += 1;
    });
    spaced.push(gap);
  });
  // A row typed without white space between its cells names no words: bars may go anywhere.
  var grouped = spaced.some(function (gap, index) { return gap && index > 0; });
  var k = 0;
  for (var c = 0; c < cells.length; c += 1) {
    if (k < entries.length && cells[c] === entries[k].token) { k += 1; continue; }
    if (!isLyricsJianpuBar(cells[c])) continue;
    // An added bar between two typed cells must stand where the typed row had white space.
    if (grouped && k > 0 && k < entries.length && entries[k].kind !== 'bar' && entries[k - 1].kind !== 'bar' && !spaced[k]) return false;
  }
  return k === entries.length;
}

// Splits a text into its non-blank lines, each with the blank lines that stood before it.
function hymnSpacingEntries(value) {
  var entries = [];
  var blanks = [];
  String(value == null ? '' : value).replace(/\r/g, '').split('\n').forEach(function (line) {
    if (isHymnBlankLine(line)) { blanks.push(line); return; }
    entries.push({ text: line, blanks: blanks });
    blanks = [];
  });
  return { entries: entries, trailing: blanks };
}

// Writes entries back with the gap chosen for each; blank lines that are kept stay as they were,
// and markers of dropped blank lines move to the start of the line that follows.
function joinHymnSpacingEntries(parts, gapOf) {
  var out = [];
  parts.entries.forEach(function (entry, index) {
    var gap = gapOf(entry, index);
    var text = entry.text;
    if (gap === entry.blanks.length) out.push.apply(out, entry.blanks);
    else {
      for (var k = 0; k < gap; k += 1) out.push('');
      text = hymnMarkersOf(entry.blanks.join('')) + text;
    }
    out.push(text);
  });
  out.push.apply(out, parts.trailing);
  return out.join('\n');
}

function formatHymnTagSpacing(value) {
  var parts = hymnSpacingEntries(value);
  parts.entries.forEach(function (entry) {
    entry.tag = hymnTagLine(entry.text);
    if (entry.tag) entry.text = entry.text.trim();
  });
  return joinHymnSpacingEntries(parts, function (entry, index) {
    var previous = parts.entries[index - 1];
    if ((previous && previous.tag && previous.tag.opening) || (entry.tag && !entry.tag.opening)) return 0;
    if (previous && ((entry.tag && entry.tag.opening) || (previous.tag && !previous.tag.opening))) return 1;
    return entry.blanks.length;
  });
}

function formatHymnEditorSpacing(value) {
  var parts = hymnSpacingEntries(formatHymnTagSpacing(value));
  parts.entries.forEach(function (entry) {
    entry.plain = hymnWithoutMarkers(entry.text).trim();
    entry.tag = hymnTagLine(entry.plain);
  });
  return joinHymnSpacingEntries(parts, function (entry, index) {
    var previous = parts.entries[index - 1];
    var text = entry.plain;
    var before = previous ? previous.plain : '';
    if ((previous && previous.tag && previous.tag.opening) || (entry.tag && !entry.tag.opening)) return 0;
    if (previous && before.charAt(0) === '@') return 1;
    if (/^L[1-9]?:/.test(text) && /^(?:N|L[1-9]?):/.test(before)) return 0;
    if (/^(?:N|D):/.test(text)) {
      if (/^D:/.test(before)) return 0;
      if (/^L[1-9]:/.test(before)) return 1;
      if (/^L:/.test(before)) return 0;
    }
    return entry.blanks.length;
  });
}

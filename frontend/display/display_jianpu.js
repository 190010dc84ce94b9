// Numbered-notation score lines of the display page. Runs inside the display page's script scope
// (`DISPLAY_JIANPU_GRAMMAR`, `text`, `texts`).
var JIANPU_DYNAMICS = ['pp', 'p', 'mp', 'mf', 'f', 'ff'];
var JIANPU_GUTTERS = { verse: '1.1em', chorus: '1.6em', both: '2.3em' };
var jianpuPatterns = null;

function jianpuGrammar() {
  if (jianpuPatterns) return jianpuPatterns;
  var g = DISPLAY_JIANPU_GRAMMAR || {};
  var make = function (source) { try { return new RegExp(source || '(?!)'); } catch (error) { return /(?!)/; } };
  jianpuPatterns = {
    bars: Array.isArray(g.bars) ? g.bars : ['|', '||'], base: make(g.baseNotePattern), gracePrefix: make(g.gracePrefixPattern),
    graceSuffix: make(g.graceSuffixPattern), punctuation: make(g.lyricPunctuationPattern),
    accidentals: g.accidentalSymbols || {}, marks: g.notationMarks || {}
  };
  return jianpuPatterns;
}

function jpElement(tag, className, content) {
  var element = document.createElement(tag);
  if (className) element.className = className;
  if (content != null) element.textContent = content;
  return element;
}
function isJianpuBar(token) { return jianpuGrammar().bars.indexOf(token) >= 0; }
function jpInteger(value) { return typeof value === 'number' && Math.floor(value) === value; }

// Grace groups are cut off first so that the rest can be matched against the base note.
function splitJianpuNote(token) {
  var g = jianpuGrammar();
  var rest = token, before = '', after = '';
  var prefix = g.gracePrefix.exec(rest);
  if (prefix) { before = prefix[1]; rest = rest.slice(prefix[0].length); }
  var suffix = g.graceSuffix.exec(rest);
  if (suffix) { after = suffix[1]; rest = rest.slice(0, rest.length - suffix[0].length); }
  var match = g.base.exec(rest);
  if (!match) return null;
  return { before: before, after: after, accidental: match[1] || '', digit: match[2], octave: match[3] || '',
    rhythm: match[4] || '', mark: match[5] || '' };
}
function jianpuBeamCount(token) {
  var parts = token === '-' ? null : splitJianpuNote(token);
  return parts ? Math.min(2, (parts.rhythm.match(/\//g) || []).length) : 0;
}
function jianpuNoteLifts(token) {
  var parts = token === '-' ? null : splitJianpuNote(token);
  return !!parts && (!!parts.before || !!parts.after || parts.octave.indexOf("'") >= 0 || !!parts.mark);
}

function buildJianpuNote(token) {
  if (token === '-') return jpElement('span', 'jp-note jp-dash', null);
  var note = jpElement('span', 'jp-note', null);
  var parts = splitJianpuNote(token);
  if (!parts) { note.classList.add('jp-empty'); return note; }
  var g = jianpuGrammar();
  var high = (parts.octave.match(/'/g) || []).length;
  var low = (parts.octave.match(/,/g) || []).length;
  var dots = Math.min(2, (parts.rhythm.match(/\./g) || []).length);
  var beams = Math.min(2, (parts.rhythm.match(/\//g) || []).length);
  if (beams) note.classList.add('beams-' + beams);
  if (parts.before) note.appendChild(jpElement('span', 'jp-grace jp-grace-before', parts.before));
  var core = jpElement('span', 'jp-core', null);
  if (parts.accidental) core.appendChild(jpElement('span', 'jp-accidental', text(g.accidentals[parts.accidental])));
  var digit = jpElement('span', 'jp-digit', parts.digit);
  if (high) {
    var highDots = jpElement('span', 'jp-octave jp-high', null);
    for (var h = 0; h < high; h++) highDots.appendChild(jpElement('i', 'jp-dot', null));
    digit.appendChild(highDots);
  }
  if (low) {
    var lowDots = jpElement('span', 'jp-octave jp-low' + (beams ? ' under-beams-' + beams : ''), null);
    for (var l = 0; l < low; l++) lowDots.appendChild(jpElement('i', 'jp-dot', null));
    digit.appendChild(lowDots);
  }
  core.appendChild(digit);
  for (var d = 0; d < dots; d++) core.appendChild(jpElement('span', 'jp-rhythm-dot', '·'));
  var mark = parts.mark ? g.marks[parts.mark] : null;
  if (mark) {
    var markElement = jpElement('span', 'jp-mark ' + text(mark[0]) + (high ? ' lifted' : ''), text(mark[1]) || null);
    if (mark[0] === 'breath') core.appendChild(markElement); else digit.appendChild(markElement);
  }
  note.appendChild(core);
  if (parts.after) note.appendChild(jpElement('span', 'jp-grace jp-grace-after', parts.after));
  return note;
}

// The trailing punctuation hangs to the right so that the word stays centred under its note.
function buildJianpuWord(lyric) {
  var word = jpElement('span', 'jp-word', null);
  if (lyric === '_' || lyric === '') { word.textContent = '\u00a0'; return word; }
  var match = jianpuGrammar().punctuation.exec(lyric);
  if (match && match[1]) {
    word.appendChild(document.createTextNode(match[1]));
    word.appendChild(jpElement('span', 'jp-punct', match[2]));
  } else {
    word.textContent = lyric;
  }
  return word;
}

// Slurs and tuplets come from outside: each is used only when it is well formed and follows the previous one.
function usedJianpuSlurs(slurs, count) {
  var used = [], lastEnd = -1;
  (Array.isArray(slurs) ? slurs : []).forEach(function (pair) {
    if (!Array.isArray(pair) || !jpInteger(pair[0]) || !jpInteger(pair[1])) return;
    var start = pair[0], end = pair[1];
    if (start <= lastEnd || start < 0 || end <= start || end >= count) return;
    used.push([start, end]);
    lastEnd = end;
  });
  return used;
}
function usedJianpuTuplets(tuplets, count, slurs) {
  var used = [], lastEnd = -1;
  (Array.isArray(tuplets) ? tuplets : []).forEach(function (entry) {
    if (!Array.isArray(entry) || !jpInteger(entry[0]) || !jpInteger(entry[1]) || !jpInteger(entry[2])) return;
    var start = entry[0], end = entry[1], size = entry[2];
    if ((size !== 3 && size !== 5) || start <= lastEnd || start < 0 || end !== start + size - 1 || end >= count) return;
    if (slurs.some(function (slur) { return slur[0] <= end && start <= slur[1]; })) return;
    used.push([start, end, size]);
    lastEnd = end;
  });
  return used;
}

function jianpuLabel(chorusLabel, verseLabel) {
  var label = jpElement('span', 'jp-label', null);
  if (chorusLabel) label.appendChild(jpElement('span', 'chorus-label', displayChorusLabel()));
  if (verseLabel) label.appendChild(document.createTextNode(verseLabel + '.'));
  return label;
}
function validVerseLabel(value) {
  var label = text(value);
  return /^[1-9]$/.test(label) ? label : '';
}

function buildJianpu(item, pair, chorus, gutter) {
  var notes = Array.isArray(item.notes) ? item.notes.map(text) : [];
  var words = Array.isArray(item.lyrics) ? item.lyrics.map(text) : [];
  if (!notes.length || notes.length !== words.length) return null;
  var block = jpElement('div', 'jianpu-block' + (pair ? ' jianpu-pair' : ''), null);
  if (gutter && JIANPU_GUTTERS[gutter]) block.style.paddingLeft = JIANPU_GUTTERS[gutter];
  var meta = text(item.meta).trim();
  var dynamics = JIANPU_DYNAMICS.indexOf(item.dynamics) >= 0 ? item.dynamics : '';
  if (meta || dynamics) {
    var above = jpElement('div', 'jianpu-above', null);
    if (meta) above.appendChild(jpElement('span', 'jianpu-meta', meta));
    if (dynamics) above.appendChild(jpElement('span', 'jianpu-dynamics', dynamics));
    block.appendChild(above);
  }
  var grid = jpElement('div', 'jianpu-grid', null);
  var joins = Array.isArray(item.beamJoins) ? item.beamJoins : [];
  var verseLabel = validVerseLabel(item.verseLabel);
  var labelled = false;
  var cells = notes.map(function (token, index) {
    if (isJianpuBar(token)) return jpElement('span', 'jp-bar' + (token === '||' ? ' jp-bar-double' : ''), null);
    var cell = jpElement('span', 'jp-cell', null);
    var note = buildJianpuNote(token);
    var join = Math.min(2, Math.max(0, Math.floor(Number(joins[index]) || 0)));
    if (join) note.classList.add('joins-' + join);
    cell.appendChild(note);
    for (var beam = 0; beam < jianpuBeamCount(token); beam++)
      cell.appendChild(jpElement('i', 'jp-beam jp-beam-' + (beam + 1) + (beam < join ? ' jp-beam-join' : ''), null));
    var word = buildJianpuWord(words[index]);
    if (!labelled && words[index] !== '_' && words[index] !== '' && (chorus || verseLabel)) {
      labelled = true;
      word.appendChild(jianpuLabel(chorus, verseLabel));
    }
    cell.appendChild(word);
    return cell;
  });
  var slurs = usedJianpuSlurs(item.slurs, notes.length);
  var tuplets = usedJianpuTuplets(item.tuplets, notes.length, slurs);
  var groups = slurs.map(function (s) { return { start: s[0], end: s[1], kind: 'slur' }; })
    .concat(tuplets.map(function (t) { return { start: t[0], end: t[1], kind: 'tuplet', count: t[2] }; }))
    .sort(function (a, b) { return a.start - b.start; });
  var index = 0;
  groups.forEach(function (group) {
    for (; index < group.start; index++) grid.appendChild(cells[index]);
    var wrap = jpElement('span', group.kind === 'slur' ? 'jp-slur' : 'jp-tuplet', null);
    var lifted = false;
    for (; index <= group.end; index++) {
      wrap.appendChild(cells[index]);
      if (jianpuNoteLifts(notes[index])) lifted = true;
    }
    if (group.kind === 'slur') {
      wrap.appendChild(jpElement('i', 'jp-arc', null));
      if (lifted) { wrap.classList.add('raised'); block.classList.add('has-raised-slur'); }
    } else {
      wrap.dataset.count = String(group.count);
      wrap.appendChild(jpElement('i', 'jp-bracket', null));
      wrap.appendChild(jpElement('span', 'jp-tuplet-count', String(group.count)));
      block.classList.add('has-tuplet');
    }
    grid.appendChild(wrap);
  });
  for (; index < cells.length; index++) grid.appendChild(cells[index]);
  block.appendChild(grid);
  return block;
}

function jianpuGapCount(grid) {
  var count = Math.max(0, grid.children.length - 1);
  var groups = grid.querySelectorAll('.jp-slur, .jp-tuplet');
  for (var i = 0; i < groups.length; i++)
    count += Math.max(0, groups[i].querySelectorAll(':scope > .jp-cell, :scope > .jp-bar').length - 1);
  return count;
}
// Groups and beam joins read the gap through the inherited variable.
function setJianpuGap(grid, gap) {
  if (gap) grid.style.setProperty('--jp-gap', gap); else grid.style.removeProperty('--jp-gap');
}
// Rows of one page (or one scroll section) get the same drawn width by spreading their cell gaps.
function equalizeDisplayJianpuRows(container, enabled) {
  var grids = container.querySelectorAll('.jianpu-grid');
  for (var i = 0; i < grids.length; i++) setJianpuGap(grids[i], '');
  if (!enabled) return;
  var sections = container.querySelectorAll('.lyrics-section');
  var scopes = sections.length ? Array.prototype.slice.call(sections) : [container];
  scopes.forEach(function (scope) {
    var containerStyle = getComputedStyle(container);
    var room = container.clientWidth - parseFloat(containerStyle.paddingLeft) - parseFloat(containerStyle.paddingRight);
    var rows = Array.prototype.slice.call(scope.querySelectorAll('.jianpu-grid')).map(function (grid) {
      var style = getComputedStyle(grid);
      var blockStyle = getComputedStyle(grid.parentElement);
      // Blocks shrink to their grid, so the room is the text's width less the block's own gutter.
      var inner = room - parseFloat(blockStyle.paddingLeft) - parseFloat(blockStyle.paddingRight);
      return { grid: grid, width: grid.scrollWidth, available: inner - 4, gap: parseFloat(style.columnGap) || 0,
        font: parseFloat(style.fontSize) || 1, gaps: jianpuGapCount(grid) };
    }).filter(function (row) { return row.width > 0 && row.gaps > 0; });
    if (rows.length < 2) return;
    var widest = Math.max.apply(null, rows.map(function (row) { return row.width; }));
    var narrowest = Math.min.apply(null, rows.map(function (row) { return row.available; }));
    var target = Math.min(widest, narrowest);
    rows.forEach(function (row) {
      var gap = row.gap + (target - row.width) / row.gaps;
      gap = Math.min(0.72 * row.font, Math.max(0.08 * row.font, gap));
      setJianpuGap(row.grid, gap.toFixed(2) + 'px');
    });
  });
}

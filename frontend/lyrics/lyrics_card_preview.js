// Page cards of the console's grid (and the hymn editor's inline preview): plain, sermon and
// jianpu pages drawn as elements, their text fitted to the card lazily, frame by frame.
var LYRICS_SERMON_ITEM_TYPES = ['sermon-header', 'sermon-title', 'sermon-point', 'sermon-bullet', 'sermon-emphasis',
  'sermon-quote', 'sermon-reference', 'sermon-speaker', 'sermon-date'];
var LYRICS_DYNAMICS = ['pp', 'p', 'mp', 'mf', 'f', 'ff'];
var LYRICS_JIANPU_PUNCTUATION_RE = new RegExp(LYRICS_JIANPU_GRAMMAR.lyricPunctuationPattern);
var CARD_FIT_FRAME_BUDGET_MS = 8;
var cardFitQueue = new Set();
var cardFitFrame = 0;
var cardFitObserver = null;

function previewElement(tag, className, text) {
  var node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = text;
  return node;
}

function createLyricsPageCard(page, pageIndex) {
  var items = page && Array.isArray(page.items) ? page.items : [];
  var card = previewElement('button', 'page-card');
  card.type = 'button';
  card.setAttribute('data-page-index', String(pageIndex));
  card.setAttribute('aria-label', translateLyricsString('投屏第 ' + (pageIndex + 1) + ' 页'));
  if (page && page.sermon) card.classList.add('sermon');
  if (items.some(function (item) { return item && item.type === 'score'; })) card.classList.add('jianpu');
  var top = previewElement('div', 'page-top');
  var number = pageIndex + 1;
  top.appendChild(previewElement('span', 'page-number', number < 10 ? '0' + number : String(number)));
  var badges = [];
  if (page && page.chorus) badges.push(translateLyricsString('副歌'));
  if (page && Number(page.repeatCount) > 1) badges.push(translateLyricsString(Number(page.repeatCount) + ' 遍'));
  if (badges.length) top.appendChild(previewElement('span', 'page-badge', badges.join(' · ')));
  card.appendChild(top);
  var lines = previewElement('div', 'page-lines');
  var pointOnly = items.some(function (item) { return item && item.type === 'sermon-point'; }) &&
    items.every(function (item) { return item && (item.type === 'sermon-header' || item.type === 'sermon-point'); });
  appendPagePreviewItems(lines, items, !!(page && page.chorus), pointOnly);
  card.appendChild(lines);
  return card;
}

function hasSingleDigitVerseLabel(item) {
  return item && item.type === 'score' && /^[1-9]$/.test(String(item.verseLabel == null ? '' : item.verseLabel));
}

function appendPagePreviewItems(host, items, showChorus, pointOnly) {
  var list = Array.isArray(items) ? items : [];
  var verseLabels = list.some(hasSingleDigitVerseLabel);
  var gutter = showChorus ? (verseLabels ? 'both' : 'chorus') : (verseLabels ? 'verse' : '');
  for (var i = 0; i < list.length; i += 1) {
    var item = list[i] || {};
    var chorusHere = showChorus && i === 0;
    var group = Number(item.inlineGroup);
    if (item.type === 'sermon-point' && group > 0) {
      var row = previewElement('div', 'sermon-inline-row');
      appendPagePreviewItem(row, item, chorusHere, pointOnly, gutter);
      while (i + 1 < list.length && list[i + 1] && list[i + 1].type === 'sermon-point' && Number(list[i + 1].inlineGroup) === group) {
        i += 1;
        appendPagePreviewItem(row, list[i], false, pointOnly, gutter);
      }
      host.appendChild(row);
      continue;
    }
    appendPagePreviewItem(host, item, chorusHere, pointOnly, gutter);
  }
}

function appendPagePreviewItem(host, item, showChorus, pointOnly, labelGutter) {
  var entry = item || {};
  if (entry.type === 'score') {
    var score = createJianpuPreview(entry, showChorus, labelGutter);
    if (score) host.appendChild(score);
    return;
  }
  var type = entry.type || 'text';
  var line = previewElement('div', 'page-line');
  if (entry.wrap) line.classList.add('sermon-wrap');
  if (LYRICS_SERMON_ITEM_TYPES.indexOf(type) >= 0) line.classList.add(type);
  if (['left', 'center', 'right'].indexOf(entry.align) >= 0) line.classList.add('sermon-align-' + entry.align);
  if (pointOnly && type === 'sermon-point') line.classList.add('sermon-point-only');
  if (showChorus) line.appendChild(previewElement('span', 'page-chorus-label', translateLyricsString('（副）')));
  if (type === 'sermon-point' && Number(entry.pointNumber) > 0)
    line.appendChild(previewElement('span', 'sermon-point-number', Math.floor(Number(entry.pointNumber)) + '.'));
  line.appendChild(document.createTextNode(entry.text == null ? '' : String(entry.text)));
  host.appendChild(line);
}

function isWholeNumber(value) { return typeof value === 'number' && Number.isInteger(value); }

function keptJianpuSlurs(slurs, noteCount) {
  var kept = [];
  (Array.isArray(slurs) ? slurs : []).forEach(function (slur) {
    if (!Array.isArray(slur) || !isWholeNumber(slur[0]) || !isWholeNumber(slur[1])) return;
    var last = kept.length ? kept[kept.length - 1][1] : -1;
    if (slur[0] >= 0 && slur[0] > last && slur[1] > slur[0] && slur[1] < noteCount) kept.push([slur[0], slur[1]]);
  });
  return kept;
}

function keptJianpuTuplets(tuplets, noteCount, slurs) {
  var kept = [];
  (Array.isArray(tuplets) ? tuplets : []).forEach(function (tuplet) {
    if (!Array.isArray(tuplet) || !isWholeNumber(tuplet[0]) || !isWholeNumber(tuplet[1]) || !isWholeNumber(tuplet[2])) return;
    var start = tuplet[0], end = tuplet[1], count = tuplet[2];
    var last = kept.length ? kept[kept.length - 1][1] : -1;
    if ((count !== 3 && count !== 5) || start < 0 || start <= last || end !== start + count - 1 || end >= noteCount) return;
    if (slurs.some(function (slur) { return start <= slur[1] && end >= slur[0]; })) return;
    kept.push([start, end, count]);
  });
  return kept;
}

function controlJianpuNeedsRaisedSlur(value) {
  var note = parseLyricsJianpuNote(value);
  if (!note) return false;
  return !!(note.graceBefore || note.graceAfter || note.octave.indexOf("'") >= 0 || note.mark);
}

function appendControlNotationMark(host, code) {
  var marks = LYRICS_JIANPU_GRAMMAR.notationMarks || {};
  if (!code || !Object.prototype.hasOwnProperty.call(marks, code)) return;
  var mark = previewElement('span', 'page-notation-mark ' + String(marks[code][0] || ''), String(marks[code][1] || ''));
  mark.setAttribute('aria-hidden', 'true');
  host.appendChild(mark);
}

function appendControlJianpuWord(host, value) {
  var text = String(value);
  var match = LYRICS_JIANPU_PUNCTUATION_RE.exec(text);
  if (match && match[1]) {
    var main = previewElement('span', 'page-jianpu-word-main', match[1]);
    main.appendChild(previewElement('span', 'page-jianpu-word-punct', match[2]));
    host.appendChild(main);
    return;
  }
  host.appendChild(document.createTextNode(text));
}

function countOf(text, character, most) {
  return Math.min(most, text.split(character).length - 1);
}

function createJianpuNote(token, join, cell) {
  var note = previewElement('span', 'page-jianpu-note');
  var parsed = parseLyricsJianpuNote(token);
  if (!parsed) {
    if (token === '-') note.classList.add('page-jianpu-duration-line');
    return note;
  }
  var beams = countOf(parsed.rhythm, '/', 2);
  var dots = countOf(parsed.rhythm, '.', 2);
  note.classList.add('beams-' + beams);
  if (beams > 0) cell.classList.add('beams-' + beams);
  var joined = Math.max(0, Math.min(2, Math.floor(Number(join)) || 0));
  if (joined > 0) cell.classList.add('beam-join-' + joined);
  if (parsed.graceBefore) note.appendChild(previewElement('span', 'page-jianpu-grace before', parsed.graceBefore));
  if (parsed.accidental) {
    var symbols = LYRICS_JIANPU_GRAMMAR.accidentalSymbols || {};
    note.appendChild(previewElement('span', 'page-jianpu-accidental', symbols[parsed.accidental] || parsed.accidental));
  }
  note.appendChild(document.createTextNode(parsed.number));
  for (var d = 0; d < dots; d += 1) note.appendChild(previewElement('span', 'page-jianpu-rhythm-dot'));
  appendControlNotationMark(note, parsed.mark);
  var high = countOf(parsed.octave, "'", 2);
  var low = countOf(parsed.octave, ',', 2);
  if (high || low) {
    var octave = previewElement('span', 'page-jianpu-octave ' + (high ? 'high' : 'low'));
    for (var o = 0; o < (high || low); o += 1) octave.appendChild(previewElement('span', 'page-jianpu-octave-dot'));
    note.appendChild(octave);
  }
  if (high) note.classList.add('has-high');
  if (parsed.mark) note.classList.add('has-mark');
  if (parsed.graceAfter) note.appendChild(previewElement('span', 'page-jianpu-grace after', parsed.graceAfter));
  return note;
}

function createJianpuPreview(item, showChorus, labelGutter) {
  var notes = (Array.isArray(item.notes) ? item.notes : []).map(String);
  var lyrics = (Array.isArray(item.lyrics) ? item.lyrics : []).map(String);
  var joins = Array.isArray(item.beamJoins) ? item.beamJoins : [];
  if (!notes.length || notes.length !== lyrics.length) return null;
  var slurs = keptJianpuSlurs(item.slurs, notes.length);
  var tuplets = keptJianpuTuplets(item.tuplets, notes.length, slurs);
  var block = previewElement('div', 'page-jianpu');
  if (item.meta) block.appendChild(previewElement('div', 'page-jianpu-meta', String(item.meta)));
  if (LYRICS_DYNAMICS.indexOf(item.dynamics) >= 0) block.appendChild(previewElement('div', 'page-jianpu-dynamics', item.dynamics));
  var grid = previewElement('div', 'page-jianpu-grid');
  if (labelGutter) grid.classList.add('label-gutter-' + labelGutter);
  block.appendChild(grid);
  var verseLabel = hasSingleDigitVerseLabel(item) ? String(item.verseLabel) : '';
  var labelPending = showChorus || !!verseLabel;
  var group = null, groupEnd = -1;
  for (var i = 0; i < notes.length; i += 1) {
    var slur = slurs.find(function (entry) { return entry[0] === i; });
    var tuplet = slur ? null : tuplets.find(function (entry) { return entry[0] === i; });
    if (slur) {
      group = previewElement('span', 'page-jianpu-slur-group');
      if (notes.slice(slur[0], slur[1] + 1).some(controlJianpuNeedsRaisedSlur)) {
        group.classList.add('raised');
        grid.classList.add('has-raised-slur');
      }
      groupEnd = slur[1];
      grid.appendChild(group);
    } else if (tuplet) {
      group = previewElement('span', 'page-jianpu-tuplet-group');
      group.setAttribute('data-tuplet', String(tuplet[2]));
      grid.classList.add('has-tuplet');
      groupEnd = tuplet[1];
      grid.appendChild(group);
    }
    var target = group || grid;
    var token = notes[i];
    if (LYRICS_JIANPU_BARS.has(token)) {
      target.appendChild(previewElement('span', 'page-jianpu-bar' + (token === '||' ? ' double' : '')));
    } else {
      var cell = previewElement('span', 'page-jianpu-cell');
      cell.appendChild(createJianpuNote(token, joins[i], cell));
      var word = previewElement('span', 'page-jianpu-word');
      var lyric = lyrics[i];
      if (lyric === '' || lyric === '_') {
        word.textContent = '\u00a0';
      } else {
        if (labelPending) {
          var label = previewElement('span', 'page-jianpu-leading-label',
            (showChorus ? translateLyricsString('（副）') : '') + (verseLabel ? verseLabel + '.' : ''));
          word.appendChild(label);
          labelPending = false;
        }
        appendControlJianpuWord(word, lyric);
      }
      cell.appendChild(word);
      target.appendChild(cell);
    }
    if (group && i === groupEnd) { group = null; groupEnd = -1; }
  }
  return block;
}

var CARD_FIT_MEASURED = '.page-line,.page-jianpu-cell,.page-jianpu-bar,.page-jianpu-leading-label,.page-jianpu-word-punct';

function cardTextFits(host, size) {
  host.style.fontSize = size + 'px';
  var box = host.getBoundingClientRect();
  var parts = host.querySelectorAll(CARD_FIT_MEASURED);
  for (var i = 0; i < parts.length; i += 1) {
    if (parts[i].classList.contains('sermon-header')) continue;
    var rect = parts[i].getBoundingClientRect();
    if (!rect.width) continue;
    if (rect.left < box.left + 2 || rect.right > box.right - 2) return false;
  }
  return host.scrollWidth - host.clientWidth <= 0.5 && host.scrollHeight - host.clientHeight <= 0.5;
}

function fitCardText(host) {
  if (!host || !host.clientWidth || !host.clientHeight) return;
  Array.prototype.forEach.call(host.querySelectorAll('.page-jianpu-grid'), function (grid) {
    grid.style.removeProperty('--page-jianpu-cell-gap');
  });
  Array.prototype.forEach.call(host.querySelectorAll('.sermon-header'), function (header) { header.style.fontSize = ''; });
  var low = 0.1;
  var high = 2 * Math.max(host.clientWidth, host.clientHeight);
  for (var step = 0; step < 9; step += 1) {
    var middle = (low + high) / 2;
    if (cardTextFits(host, middle)) low = middle; else high = middle;
  }
  host.style.fontSize = Math.max(0.1, (low - 0.1) * 0.97).toFixed(2) + 'px';
  equalizeJianpuRows(host);
  fitSermonPreviewHeaders(host);
}

function jianpuGridGapCount(grid) {
  var count = Math.max(0, grid.children.length - 1);
  Array.prototype.forEach.call(grid.querySelectorAll('.page-jianpu-slur-group,.page-jianpu-tuplet-group'), function (group) {
    count += Math.max(0, group.children.length - 1);
  });
  return count;
}

function equalizeJianpuRows(host) {
  if (typeof lyricsSettings === 'undefined' || !lyricsSettings || lyricsSettings.notationEqualWidth !== true) return;
  var grids = Array.prototype.slice.call(host.querySelectorAll('.page-jianpu-grid'));
  if (grids.length < 2) return;
  var measured = grids.map(function (grid) {
    var left = Infinity, right = -Infinity;
    Array.prototype.forEach.call(grid.querySelectorAll('.page-jianpu-cell,.page-jianpu-bar,.page-jianpu-word-punct'), function (part) {
      var rect = part.getBoundingClientRect();
      if (!rect.width) return;
      left = Math.min(left, rect.left);
      right = Math.max(right, rect.right);
    });
    var style = getComputedStyle(grid);
    var room = grid.clientWidth - parseFloat(style.paddingLeft || 0) - parseFloat(style.paddingRight || 0) - 4;
    return { grid: grid, drawn: right > left ? right - left : 0, room: Math.max(0, room), gaps: jianpuGridGapCount(grid),
      gap: parseFloat(style.columnGap) || 0, size: parseFloat(style.fontSize) || 0 };
  }).filter(function (entry) { return entry.drawn > 0 && entry.room > 0; });
  if (measured.length < 2) return;
  var target = Math.min(Math.max.apply(null, measured.map(function (entry) { return entry.drawn; })),
    Math.min.apply(null, measured.map(function (entry) { return entry.room; })));
  measured.forEach(function (entry) {
    if (entry.gaps <= 0) return;
    var gap = entry.gap + (target - entry.drawn) / entry.gaps;
    gap = Math.max(0.08 * entry.size, Math.min(0.72 * entry.size, gap));
    entry.grid.style.setProperty('--page-jianpu-cell-gap', gap.toFixed(2) + 'px');
  });
}

function fitSermonPreviewHeaders(host) {
  Array.prototype.forEach.call(host.querySelectorAll('.sermon-header'), function (header) {
    if (header.scrollWidth - header.clientWidth <= 0.5) return;
    var high = parseFloat(getComputedStyle(header).fontSize) || 8;
    var low = 0.5, best = 0.5;
    for (var step = 0; step < 8; step += 1) {
      var middle = (low + high) / 2;
      header.style.fontSize = middle + 'px';
      if (header.scrollWidth - header.clientWidth <= 0.5) { best = middle; low = middle; } else high = middle;
    }
    header.style.fontSize = best + 'px';
  });
}

function queueCardTextFits(cards) {
  Array.prototype.forEach.call(cards || [], function (card) { cardFitQueue.add(card); });
  if (cardFitFrame || !cardFitQueue.size) return;
  cardFitFrame = requestAnimationFrame(function () {
    cardFitFrame = 0;
    var began = performance.now();
    var entries = cardFitQueue.values();
    for (var next = entries.next(); !next.done; next = entries.next()) {
      var card = next.value;
      cardFitQueue.delete(card);
      if (card.isConnected) fitCardText(card.querySelector('.page-lines'));
      if (performance.now() - began >= CARD_FIT_FRAME_BUDGET_MS) break;
    }
    queueCardTextFits([]);
  });
}

function fitAllCardText() {
  cardFitQueue.clear();
  if (cardFitObserver) cardFitObserver.disconnect();
  var cards = document.querySelectorAll('.page-card');
  if (typeof IntersectionObserver !== 'function') { queueCardTextFits(cards); return; }
  cardFitObserver = new IntersectionObserver(function (entries) {
    var seen = [];
    entries.forEach(function (entry) {
      if (!entry.isIntersecting) return;
      cardFitObserver.unobserve(entry.target);
      seen.push(entry.target);
    });
    queueCardTextFits(seen);
  }, { root: document.getElementById('pages'), rootMargin: '320px' });
  Array.prototype.forEach.call(cards, function (card) { cardFitObserver.observe(card); });
}

function updateActiveCardLookDirection() {
  if (!lyricsProjecting || lyricsPreviewProjecting || preparedSongId || !current) return;
  var songId = String(current.songId || '');
  var pageIndex = Number(current.pageIndex) || 0;
  if (songId === lastActiveCardSongId) {
    if (lastActiveCardPageIndex != null && pageIndex !== lastActiveCardPageIndex)
      activeCardLookDirection = pageIndex < lastActiveCardPageIndex ? -1 : 1;
  } else {
    activeCardLookDirection = 1;
  }
  lastActiveCardSongId = songId;
  lastActiveCardPageIndex = pageIndex;
}

function axisShift(viewStart, viewEnd, start, end) {
  if (start < viewStart) return start - viewStart;
  if (end > viewEnd) return end - viewEnd;
  return 0;
}

function ensureActiveCardVisible(direction, behavior) {
  if (activeCardScrollFrame) cancelAnimationFrame(activeCardScrollFrame);
  activeCardScrollFrame = requestAnimationFrame(function () {
    activeCardScrollFrame = 0;
    var grid = document.getElementById('pages');
    if (!grid) return;
    var cards = Array.prototype.slice.call(grid.querySelectorAll('.page-card,.gallery-card'));
    var active = cards.find(function (card) { return card.classList.contains('active'); });
    if (!active) return;
    var box = active.getBoundingClientRect();
    var look = active;
    var beyond = cards.map(function (card) { return { card: card, rect: card.getBoundingClientRect() }; }).filter(function (entry) {
      return direction < 0 ? entry.rect.top < box.top - 2 : entry.rect.top > box.top + 2;
    });
    if (beyond.length) {
      var nearest = direction < 0 ? Math.max.apply(null, beyond.map(function (e) { return e.rect.top; }))
        : Math.min.apply(null, beyond.map(function (e) { return e.rect.top; }));
      var centre = (box.left + box.right) / 2;
      var best = Infinity;
      beyond.forEach(function (entry) {
        if (Math.abs(entry.rect.top - nearest) > 2) return;
        var distance = Math.abs((entry.rect.left + entry.rect.right) / 2 - centre);
        if (distance < best) { best = distance; look = entry.card; }
      });
    }
    var lookBox = look.getBoundingClientRect();
    var gridBox = grid.getBoundingClientRect();
    var style = getComputedStyle(grid);
    var view = {
      top: gridBox.top + (parseFloat(style.scrollPaddingTop) || 0), bottom: gridBox.bottom - (parseFloat(style.scrollPaddingBottom) || 0),
      left: gridBox.left + (parseFloat(style.scrollPaddingLeft) || 0), right: gridBox.right - (parseFloat(style.scrollPaddingRight) || 0)
    };
    function shiftFor(viewStart, viewEnd, activeStart, activeEnd, lookStart, lookEnd) {
      if (activeEnd - activeStart > viewEnd - viewStart) return axisShift(viewStart, viewEnd, activeStart, activeEnd);
      var wanted = axisShift(viewStart, viewEnd, lookStart, lookEnd);
      return Math.max(activeEnd - viewEnd, Math.min(activeStart - viewStart, wanted));
    }
    var dy = shiftFor(view.top, view.bottom, box.top, box.bottom, lookBox.top, lookBox.bottom);
    var dx = shiftFor(view.left, view.right, box.left, box.right, lookBox.left, lookBox.right);
    if (Math.abs(dx) > 0.5 || Math.abs(dy) > 0.5) grid.scrollBy({ left: dx, top: dy, behavior: behavior || 'auto' });
  });
}

function fitPlaylistButtonText(button) {
  if (!button || !button.clientWidth) return;
  if (!button.dataset.fitLargest) button.dataset.fitLargest = String(parseFloat(getComputedStyle(button).fontSize) || 11);
  var largest = Number(button.dataset.fitLargest);
  button.style.fontSize = largest + 'px';
  if (button.scrollWidth <= button.clientWidth + 0.5) return;
  var low = 0.1, high = largest;
  for (var step = 0; step < 8; step += 1) {
    var middle = (low + high) / 2;
    button.style.fontSize = middle + 'px';
    if (button.scrollWidth <= button.clientWidth + 0.5) low = middle; else high = middle;
  }
  button.style.fontSize = Math.max(0.1, low - 0.1) + 'px';
}

// Find and replace in the hymn editor: plain or regular-expression matching, the replacement
// tokens, highlighted matches, and the search and replacement across the playlist's items.
var HYMN_REGEX_MODE_KEY = 'corvale-hymn-regex-mode';
var HYMN_LIVE_FIND_DELAY_MS = 140;
var hymnLiveFindTimer = 0;

function hymnRegexMode() { return $('hymnRegexToggle').checked; }
function hymnAcrossSongs() { return hymnEditorMode === 'playlist' && $('hymnAcrossToggle').checked; }

function hymnFindMatchesIn(text, report) {
  var query = $('hymnFindInput').value;
  var source = String(text);
  var matches = [];
  if (!query) {
    if (report) setHymnEditorStatus('请先输入查找内容', true);
    return matches;
  }
  if (hymnRegexMode()) {
    var pattern;
    try { pattern = new RegExp(query, 'gimu'); } catch (error) {
      if (report) setHymnEditorStatus('正则表达式无效', true);
      return matches;
    }
    var found;
    while ((found = pattern.exec(source))) {
      if (!found[0]) { pattern.lastIndex += 1; continue; }
      matches.push({ start: found.index, end: found.index + found[0].length, text: found[0],
        captures: Array.prototype.slice.call(found), groups: found.groups || null });
    }
  } else {
    var haystack = source.toLocaleLowerCase(), needle = query.toLocaleLowerCase();
    for (var at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + query.length)) {
      matches.push({ start: at, end: at + query.length, text: source.slice(at, at + query.length) });
    }
  }
  if (report && !matches.length) setHymnEditorStatus('没有匹配内容', true);
  return matches;
}

function hymnFindMatches(report) { return hymnFindMatchesIn(hymnEditorText().value, report); }

// A find text that can search: not empty and, in regular-expression mode, a valid pattern.
function validHymnFindQuery() {
  var query = $('hymnFindInput').value;
  if (!query) { setHymnEditorStatus('请先输入查找内容', true); return false; }
  if (hymnRegexMode()) {
    try { new RegExp(query, 'gimu'); } catch (error) { setHymnEditorStatus('正则表达式无效', true); return false; }
  }
  return true;
}

// "$$", "$&", "$`", "$'", "$N", "$NN" and "$<name>"; a token that does not resolve stays.
function hymnRegexReplacement(match, replacement, source) {
  var captures = match.captures || [match.text];
  return String(replacement).replace(/\$(\$|&|`|'|\d{1,2}|<([^>]*)>)/g, function (token, body, name) {
    if (body === '$') return '$';
    if (body === '&') return match.text;
    if (body === '`') return source.slice(0, match.start);
    if (body === "'") return source.slice(match.end);
    if (name !== undefined) {
      if (!match.groups || !Object.prototype.hasOwnProperty.call(match.groups, name)) return token;
      return match.groups[name] == null ? '' : match.groups[name];
    }
    var number = Number(body);
    if (number > 0 && number < captures.length) return captures[number] == null ? '' : captures[number];
    if (body.length === 2) {
      var single = Number(body.charAt(0));
      if (single > 0 && single < captures.length) return (captures[single] == null ? '' : captures[single]) + body.charAt(1);
    }
    return token;
  });
}

function hymnReplacementFor(match, source) {
  var replacement = $('hymnReplaceInput').value;
  return hymnRegexMode() ? hymnRegexReplacement(match, replacement, source) : replacement;
}

function replacedHymnText(source, matches) {
  var out = '';
  var at = 0;
  matches.forEach(function (match) {
    out += source.slice(at, match.start) + hymnReplacementFor(match, source);
    at = match.end;
  });
  return out + source.slice(at);
}

// Marks drawn in a copy of the text under the text area, which scrolls with it.
function showHymnTextHighlights(matches, reveal, className) {
  var layer = $('hymnFindLayer');
  var value = hymnEditorText().value;
  layer.textContent = '';
  var at = 0;
  matches.filter(function (m) { return m.end > m.start; }).sort(function (a, b) { return a.start - b.start; }).forEach(function (match) {
    if (match.start < at) return;
    layer.appendChild(document.createTextNode(value.slice(at, match.start)));
    var mark = document.createElement('mark');
    if (className) mark.className = className;
    mark.textContent = value.slice(match.start, match.end);
    layer.appendChild(mark);
    at = match.end;
  });
  layer.appendChild(document.createTextNode(value.slice(at) + '\u200b'));
  layer.hidden = false;
  syncHymnFindHighlightScroll();
  if (!reveal) return;
  requestAnimationFrame(function () {
    var first = layer.querySelector('mark');
    var area = hymnEditorText();
    if (!first) return;
    var top = first.offsetTop;
    if (top >= area.scrollTop && top < area.scrollTop + area.clientHeight) return;
    area.scrollTop = Math.max(0, top - area.clientHeight * 0.35);
    syncHymnFindHighlightScroll();
  });
}

function showHymnFindHighlight(match, index, total, reveal) {
  var area = hymnEditorText();
  area.setSelectionRange(match.start, match.end);
  showHymnTextHighlights([match], reveal, '');
  setHymnEditorStatus('第 ' + (index + 1) + ' / ' + total + ' 处');
}

function clearHymnFindHighlight() {
  var layer = $('hymnFindLayer');
  layer.textContent = '';
  layer.hidden = true;
}

function syncHymnFindHighlightScroll() {
  var area = hymnEditorText();
  $('hymnFindLayer').style.transform = 'translate(' + (-area.scrollLeft) + 'px, ' + (-area.scrollTop) + 'px)';
}

function selectHymnMatch(matches, direction, wrap) {
  var area = hymnEditorText();
  var index = -1;
  if (direction < 0) {
    for (var i = matches.length - 1; i >= 0; i -= 1) if (matches[i].start < area.selectionStart) { index = i; break; }
    if (index < 0 && wrap) index = matches.length - 1;
  } else {
    for (var j = 0; j < matches.length; j += 1) if (matches[j].start >= area.selectionEnd) { index = j; break; }
    if (index < 0 && wrap) index = 0;
  }
  if (index < 0 || !matches.length) return false;
  showHymnFindHighlight(matches[index], index, matches.length, true);
  return true;
}

function findHymnText(direction) {
  rememberCurrentHymnTextHistory(false);
  if (hymnAcrossSongs()) return findAcrossHymnText(direction);
  var matches = hymnFindMatches(true);
  if (matches.length) selectHymnMatch(matches, direction, true);
  return Promise.resolve();
}

function updateLiveHymnFind() {
  hymnLiveFindTimer = 0;
  if (!$('hymnFindInput').value) { clearHymnFindHighlight(); return; }
  var matches = hymnFindMatches(false);
  if (!matches.length) { clearHymnFindHighlight(); return; }
  showHymnFindHighlight(matches[0], 0, matches.length, true);
}

function scheduleLiveHymnFind(delay) {
  clearTimeout(hymnLiveFindTimer);
  if (!$('hymnFindInput').value) { hymnLiveFindTimer = 0; clearHymnFindHighlight(); return; }
  hymnLiveFindTimer = setTimeout(updateLiveHymnFind, delay == null ? HYMN_LIVE_FIND_DELAY_MS : delay);
}

function playlistTextsOfHymns() {
  return api('/api/lyrics/texts').then(function (data) { return Array.isArray(data && data.songs) ? data.songs : []; });
}

// Opens a playlist item of the texts list, with what the console knows of it.
function openPlaylistTextInHymnEditor(song) {
  var known = songs.filter(function (item) { return String(item.id) === String(song.id); })[0] || {};
  loadPlaylistRecordIntoHymnEditor(playlistRecordFrom(song.id, { name: known.name || song.name, content: song.content,
    linesPerPage: known.linesPerPage, sermonWrapChars: known.sermonWrapChars, locked: song.locked }));
}

function findAcrossHymnText(direction) {
  if (!validHymnFindQuery()) return Promise.resolve();
  if (isHymnEditorDirty()) { setHymnEditorStatus('请先保存当前歌曲，再跨歌查找', true); return Promise.resolve(); }
  if (selectHymnMatch(hymnFindMatches(false), direction, false)) return Promise.resolve();
  var findText = $('hymnFindInput').value, replaceText = $('hymnReplaceInput').value;
  return playlistTextsOfHymns().then(function (list) {
    var here = list.map(function (song) { return String(song.id); }).indexOf(String(selectedHymn && selectedHymn.id));
    if (here < 0) here = 0;
    for (var step = 1; step < list.length; step += 1) {
      var song = list[(here + direction * step + list.length * step) % list.length];
      if (!hymnFindMatchesIn(song.content || '', false).length) continue;
      openPlaylistTextInHymnEditor(song);
      $('hymnFindInput').value = findText;
      $('hymnReplaceInput').value = replaceText;
      $('hymnAcrossToggle').checked = true;
      var matches = hymnFindMatches(false);
      if (matches.length) {
        var index = direction < 0 ? matches.length - 1 : 0;
        showHymnFindHighlight(matches[index], index, matches.length, true);
      }
      return;
    }
    var own = hymnFindMatches(false);
    if (!own.length || !selectHymnMatch(own, direction, true)) setHymnEditorStatus('当前歌单没有匹配内容', true);
  }).catch(function (error) { setHymnEditorStatus(errorText(error), true); });
}

function replaceCurrentHymnText() {
  rememberCurrentHymnTextHistory(true);
  var area = hymnEditorText();
  var matches = hymnFindMatches(true);
  if (!matches.length) return;
  var current = matches.filter(function (m) { return m.start === area.selectionStart && m.end === area.selectionEnd; })[0];
  if (!current) { selectHymnMatch(matches, 1, true); return; }
  var inserted = hymnReplacementFor(current, area.value);
  applyHymnToolEdit(current.start, current.end, inserted, current.start, current.start + inserted.length, '共替换 1 处');
}

function replaceAllHymnText() {
  rememberCurrentHymnTextHistory(true);
  if (hymnAcrossSongs()) return replaceAcrossHymnTexts();
  var area = hymnEditorText();
  var matches = hymnFindMatches(true);
  if (!matches.length) return Promise.resolve();
  var next = replacedHymnText(area.value, matches);
  if (next === area.value) setHymnEditorStatus('替换内容没有变化');
  else applyHymnToolEdit(0, area.value.length, next, 0, 0, '共替换 ' + matches.length + ' 处');
  return Promise.resolve();
}

function hymnBulkReplaceSummary(matches, songCount, skippedLocked) {
  var language = lyricsUiLanguage;
  if (language === 'en') {
    return 'Replaced ' + matches + ' match(es) in ' + songCount + ' song(s)' +
      (skippedLocked ? '; skipped ' + skippedLocked + ' locked song(s)' : '');
  }
  if (language === 'zh-Hant') return '共取代 ' + matches + ' 處，涉及 ' + songCount + ' 首' + (skippedLocked ? '；略過 ' + skippedLocked + ' 首鎖定歌曲' : '');
  return '共替换 ' + matches + ' 处，涉及 ' + songCount + ' 首' + (skippedLocked ? '；跳过 ' + skippedLocked + ' 首锁定歌曲' : '');
}

function replaceAcrossHymnTexts() {
  if (!validHymnFindQuery()) return Promise.resolve();
  if (isHymnEditorDirty()) { setHymnEditorStatus('请先保存当前歌曲，再跨歌替换', true); return Promise.resolve(); }
  return playlistTextsOfHymns().then(function (list) {
    var changes = [], counts = {}, locked = 0, matched = 0;
    list.forEach(function (song) {
      var text = String(song.content || '');
      var matches = hymnFindMatchesIn(text, false);
      if (!matches.length) return;
      if (song.locked) { locked += 1; return; }
      matched += matches.length;
      var next = replacedHymnText(text, matches);
      if (next === text) return;
      counts[song.id] = matches.length;
      changes.push({ songId: song.id, lines: next.split('\n'), text: next });
    });
    if (!changes.length) {
      if (locked) setHymnEditorStatus(hymnBulkReplaceSummary(0, 0, locked), true);
      else setHymnEditorStatus(matched ? '替换内容没有变化' : '当前歌单没有匹配内容', true);
      return null;
    }
    var body = { changes: changes.map(function (change) { return { songId: change.songId, lines: change.lines }; }) };
    return post('/api/lyrics/bulk-edit', body).then(function (reply) {
      var updated = Array.isArray(reply && reply.updatedSongIds) ? reply.updatedSongIds.map(String)
        : changes.map(function (change) { return String(change.songId); });
      var replaced = updated.reduce(function (sum, id) { return sum + (counts[id] || 0); }, 0);
      var songCount = reply && typeof reply.updatedCount === 'number' ? reply.updatedCount : changes.length;
      var skipped = locked + (reply && typeof reply.skippedLocked === 'number' ? reply.skippedLocked : 0);
      return refreshView().then(function () {
        var open = selectedHymn && changes.filter(function (c) { return String(c.songId) === String(selectedHymn.id); })[0];
        if (open && updated.indexOf(String(open.songId)) >= 0) {
          var finalized = finalizeHymnEditorContent(open.text);
          selectedHymn.content = finalized;
          hymnEditorText().value = finalized;
          setHymnEditorBaseline();
          inspectHymnEditor();
        }
        var summary = hymnBulkReplaceSummary(replaced, songCount, skipped);
        setHymnEditorStatus(summary);
        toast(summary);
      });
    });
  }).catch(function (error) { setHymnEditorStatus(errorText(error), true); });
}

function resetHymnFindTools(clearFields) {
  clearTimeout(hymnLiveFindTimer);
  hymnLiveFindTimer = 0;
  clearHymnFindHighlight();
  closeHymnTextHistoryMenus();
  if (clearFields) { $('hymnFindInput').value = ''; $('hymnReplaceInput').value = ''; }
}

function loadHymnRegexMode() {
  var stored = null;
  try { stored = localStorage.getItem(HYMN_REGEX_MODE_KEY); } catch (error) { /* defaults apply */ }
  $('hymnRegexToggle').checked = stored === '1';
}

function installHymnFind() {
  var find = $('hymnFindInput');
  find.addEventListener('input', function () { scheduleLiveHymnFind(); });
  find.addEventListener('keydown', function (event) {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    findHymnText(event.shiftKey ? -1 : 1);
  });
  // Only typing re-runs the live find: a tool's own edit (a replacement) keeps its selection.
  hymnEditorText().addEventListener('input', function () { if (find.value && !hymnToolApplying) scheduleLiveHymnFind(); });
  hymnEditorText().addEventListener('scroll', syncHymnFindHighlightScroll);
  $('hymnFindPrevBtn').addEventListener('click', function () { findHymnText(-1); });
  $('hymnFindNextBtn').addEventListener('click', function () { findHymnText(1); });
  $('hymnReplaceBtn').addEventListener('click', replaceCurrentHymnText);
  $('hymnReplaceAllBtn').addEventListener('click', replaceAllHymnText);
  $('hymnRegexToggle').addEventListener('change', function () {
    try { localStorage.setItem(HYMN_REGEX_MODE_KEY, hymnRegexMode() ? '1' : '0'); } catch (error) { /* kept in the page only */ }
    setHymnEditorStatus('');
    find.focus();
    updateLiveHymnFind();
  });
  $('hymnAcrossToggle').addEventListener('change', function () {
    if ($('hymnAcrossToggle').checked) setHymnEditorStatus('跨歌范围：当前歌单');
  });
  loadHymnRegexMode();
}

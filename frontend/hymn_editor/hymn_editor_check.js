// The editor's check of a lyrics text: it repeats the server's format rules only to point the
// operator to the first problem and its line. It never refuses anything: the server's parse of
// a saved text is the check that refuses.
var HYMN_EDITOR_MAX_LINES = 1000;
var HYMN_EDITOR_MAX_LINE_LENGTH = 1000;
var HYMN_JIANPU_META_MAX_LENGTH = 120;
var HYMN_TAG_TOKEN_RE = new RegExp(LYRICS_EDITOR_TAG_TOKEN_PATTERN);

function hymnCheckFailure(count, rows, line, text) {
  return { count: count, rows: rows, error: '第 ' + line + ' 行' + text, line: line };
}

// Reads a note line's entries into notes, slurs and tuplets as the server's parser does; the
// first problem is returned as its message.
function readHymnJianpuNotes(entries) {
  var tokens = [];
  var slurStart = -1, tupletStart = -1;
  for (var i = 0; i < entries.length; i += 1) {
    var token = entries[i].token;
    if (token.startsWith('T(')) {
      if (tupletStart >= 0) return { error: '连音组不能嵌套' };
      if (slurStart >= 0) return { error: '连音组不能与连音线重叠' };
      tupletStart = tokens.length;
      token = token.slice(2);
    }
    var closedTuplet = -1;
    if (tupletStart >= 0 && token.endsWith(')')) {
      closedTuplet = tupletStart;
      token = token.slice(0, -1);
    }
    if (token.indexOf('T(') >= 0) return { error: '连音组请写成 T(123) 或 T(12345)' };
    var opensSlur = token.startsWith('(');
    if (opensSlur) token = token.slice(1);
    var closesSlur = token.endsWith(')');
    if (closesSlur) token = token.slice(0, -1);
    if (!token || /[()]/.test(token)) return { error: '连音线括号必须紧贴首尾音符，例如 (35)' };
    if ((opensSlur || closesSlur) && !isHymnSlurEndpoint(token)) return { error: '连音线首尾必须是 1–7 音符' };
    if (opensSlur) {
      if (slurStart >= 0) return { error: '连音线不能嵌套' };
      if (tupletStart >= 0) return { error: '连音组不能与连音线重叠' };
      slurStart = tokens.length;
    }
    tokens.push(token);
    var end = tokens.length - 1;
    if (closesSlur) {
      if (slurStart < 0) return { error: '连音线缺少开始括号 (' };
      var notes = tokens.slice(slurStart, end + 1).filter(function (t) { return !isLyricsJianpuBar(t); }).length;
      if (notes < 2) return { error: '连音线至少需要包含两个音符' };
      slurStart = -1;
    }
    if (closedTuplet >= 0) {
      var group = tokens.slice(closedTuplet, end + 1);
      if (group.length !== 3 && group.length !== 5) return { error: '连音组必须包含 3 或 5 个音符' };
      if (group.some(isLyricsJianpuBar)) return { error: '连音组不能跨越小节线' };
      if (group.indexOf('-') >= 0) return { error: '连音组不能包含增时线' };
      tupletStart = -1;
    }
  }
  if (slurStart >= 0) return { error: '连音线缺少结束括号 )' };
  if (tupletStart >= 0) return { error: '连音组缺少结束括号 )' };
  return { error: '', tokens: tokens };
}

function isHymnSlurEndpoint(token) {
  var note = parseLyricsJianpuNote(token);
  return !!note && note.number >= '1' && note.number <= '7';
}

// The problem of one lyric row under its note line, as { line, text }, or null.
function hymnJianpuRowProblem(block, row) {
  var entries = tokenizeLyricsJianpuNotes(block.notes);
  var read = readHymnJianpuNotes(entries);
  if (read.error) return { line: block.line, text: read.error };
  if (!read.tokens.length) return { line: block.line, text: '简谱没有音符' };
  var maxCells = LYRICS_JIANPU_GRAMMAR.maxCells;
  if (read.tokens.length > maxCells) return { line: block.line, text: '简谱超过 ' + maxCells + ' 个格位' };
  for (var k = 0; k < read.tokens.length; k += 1) {
    var token = read.tokens[k];
    if (!isLyricsJianpuBar(token) && token !== '-' && !parseLyricsJianpuNote(token))
      return { line: block.line, text: '第 ' + (k + 1) + ' 格：不支持简谱记号 ' + token };
  }
  var aligned = alignJianpuLyrics(entries, tokenizeLyricsJianpuLyrics(row.lyrics), false);
  if (aligned.error === 'count') {
    return { line: aligned.noteCells > aligned.lyricCells ? block.line : row.line,
      text: '第 ' + aligned.cell + ' 格：谱词格位不一致（谱 ' + aligned.noteCells + '，词 ' + aligned.lyricCells + '）' };
  }
  if (aligned.error === 'bar') return { line: row.line, text: '第 ' + aligned.cell + ' 格小节线未对齐' };
  return null;
}

function hymnJianpuPrefixProblem(lines, index) {
  var text = lines[index];
  var next = index + 1 < lines.length ? lines[index + 1] : null;
  if (/^(?:n|d|l\d*)\s*[:：]/i.test(text) && !/^(?:N|L[1-9]?|D):/.test(text)) return { line: index + 1, text: '简谱前缀只支持大写字母和半角冒号' };
  if (/^(?:N|L[1-9]?|D):/.test(text) && !/^(?:N|L[1-9]?|D): \S/.test(text)) return { line: index + 1, text: '简谱前缀的冒号后必须保留一个空格' };
  if (text.startsWith('N: ') && /\s/.test(text.slice(3))) return { line: index + 1, text: ' N: 音符之间不能有空格' };
  if (text.charAt(0) === '@' && next !== null && next !== '') return { line: index + 2, text: ' @ 开头行的下方必须空一行' };
  if (/^(?:N|D):/.test(text) && index > 0 && /^L[1-9]:/.test(lines[index - 1])) return { line: index + 1, text: '上一行是带编号的 L: 时，N: 或 D: 前必须空一行' };
  if (text.startsWith('D:') && !(next !== null && next.startsWith('N: '))) return { line: index + 1, text: '强弱记号后必须紧跟一行 N:' };
  return null;
}

function inspectEditorJianpu(lines) {
  var trimmed = lines.map(function (line) { return hymnWithoutMarkers(line).trim(); });
  var count = 0, rows = 0;
  for (var p = 0; p < trimmed.length; p += 1) {
    var prefixProblem = hymnJianpuPrefixProblem(trimmed, p);
    if (prefixProblem) return hymnCheckFailure(count, rows, prefixProblem.line, prefixProblem.text);
  }
  var block = null, pendingMusic = 0, pendingDynamics = 0;
  function closeBlock() {
    if (!block) return null;
    var blockRows = block.rows;
    if (!blockRows.length) return { line: block.line, text: ' N: 后缺少 L: 行' };
    if (blockRows.length === 1 && blockRows[0].label) return { line: blockRows[0].line, text: '单段歌词请使用 L:' };
    if (blockRows.length > 1 && blockRows.some(function (row, k) { return row.label !== String(k + 1); }))
      return { line: blockRows[0].line, text: '起，多段歌词请连续使用 L1:、L2:、L3: …' };
    count += 1;
    rows += blockRows.length;
    block = null;
    pendingMusic = 0;
    pendingDynamics = 0;
    return null;
  }
  function pendingProblem() {
    if (pendingDynamics) return { line: pendingDynamics, text: '强弱记号后缺少 N: 行' };
    if (pendingMusic) return { line: pendingMusic, text: '简谱信息后缺少 N: 行' };
    return null;
  }
  for (var i = 0; i < trimmed.length; i += 1) {
    var text = trimmed[i];
    var number = i + 1;
    var problem = null;
    var lyric = LYRICS_JIANPU_LYRICS_RE.exec(text);
    if (!text) {
      var above = i > 0 ? hymnTagLine(trimmed[i - 1]) : null;
      var below = i + 1 < trimmed.length ? hymnTagLine(trimmed[i + 1]) : null;
      if (above && above.opening) problem = { line: number, text: '开始标签下方不能有空行' };
      else if (below && !below.opening) problem = { line: number, text: '结束标签上方不能有空行' };
      else problem = closeBlock();
    } else if (HYMN_TAG_TOKEN_RE.test(text) && !hymnTagLine(text)) {
      problem = { line: number, text: '每个结构标签必须独占一行' };
    } else if (LYRICS_JIANPU_META_ANY_CASE_RE.test(text) && !LYRICS_JIANPU_META_RE.test(text)) {
      problem = { line: number, text: '简谱信息格式必须为 @music 调号 拍号' };
    } else if (block && lyric) {
      var row = { label: lyric[1] || '', line: number, lyrics: lyric[2] };
      problem = hymnJianpuRowProblem(block, row);
      block.rows.push(row);
    } else {
      problem = closeBlock() || hymnJianpuLineProblem(text, number, lyric);
    }
    if (problem) return hymnCheckFailure(count, rows, problem.line, problem.text);
  }
  var last = closeBlock() || pendingProblem();
  if (last) return hymnCheckFailure(count, rows, last.line, last.text);
  return { count: count, rows: rows, error: '' };

  // A line outside a pending block: lyric, dynamics, music information, a note line or another.
  function hymnJianpuLineProblem(line, lineNumber, lyricMatch) {
    if (lyricMatch) return { line: lineNumber, text: ' L: 前缺少 N: 行' };
    if (line.startsWith('D:') && !LYRICS_JIANPU_DYNAMICS_RE.test(line)) return { line: lineNumber, text: '强弱记号只支持 pp、p、mp、mf、f、ff' };
    if (LYRICS_JIANPU_DYNAMICS_RE.test(line)) {
      if (pendingDynamics) return pendingProblem();
      pendingDynamics = lineNumber;
      return null;
    }
    var meta = LYRICS_JIANPU_META_RE.exec(line);
    if (meta) {
      var earlier = pendingProblem();
      if (earlier) return earlier;
      if (meta[1].trim().length > HYMN_JIANPU_META_MAX_LENGTH) return { line: lineNumber, text: '简谱调号信息不能超过 120 个字符' };
      pendingMusic = lineNumber;
      return null;
    }
    var notes = LYRICS_JIANPU_NOTES_RE.exec(line);
    if (notes) {
      block = { line: lineNumber, notes: notes[1], rows: [], dynamics: pendingDynamics };
      pendingDynamics = 0;
      return null;
    }
    return pendingProblem();
  }
}

function isSermonText(value) {
  var lines = String(value == null ? '' : value).replace(/\r/g, '').split('\n');
  for (var i = 0; i < lines.length; i += 1) {
    var text = hymnWithoutMarkers(lines[i]).trim();
    if (text) return text === '@sermon';
  }
  return false;
}

// The note line's report on a whole text: { sermon, warning, message, line, count, rows }.
function checkHymnEditorText(value) {
  var lines = String(value == null ? '' : value).replace(/\r/g, '').split('\n');
  var sermon = isSermonText(value);
  var report = { sermon: sermon, warning: true, message: '', line: 0, count: 0, rows: 0 };
  function warn(message, line) { report.message = message; report.line = line || 0; return report; }
  var jianpu = sermon ? null : inspectEditorJianpu(lines);
  if (jianpu) { report.count = jianpu.count; report.rows = jianpu.rows; }
  if (lines.length > HYMN_EDITOR_MAX_LINES)
    return warn('共有 ' + lines.length + ' 行，超过每首诗歌 ' + HYMN_EDITOR_MAX_LINES + ' 行上限', HYMN_EDITOR_MAX_LINES + 1);
  var long = hymnLineIndexes(lines, function (line) { return line.trim().length > HYMN_EDITOR_MAX_LINE_LENGTH; });
  if (long.length) return warn('有 ' + long.length + ' 行超过 ' + HYMN_EDITOR_MAX_LINE_LENGTH + ' 字符，请先缩短', long[0] + 1);
  if (jianpu && jianpu.error) return warn(jianpu.error, jianpu.line);
  var bracketed = hymnLineIndexes(lines, function (line) {
    var text = line.trim();
    return !!text && !hymnTagLine(text) && (text.charAt(0) === '[' || text.endsWith(']') || /[＜＞［］]/.test(text));
  });
  if (bracketed.length) return warn('有 ' + bracketed.length + ' 行方括号格式；加入时会按诗歌标签规则校验', bracketed[0] + 1);
  var sermonLines = hymnLineIndexes(lines, function (line) { return line.trim() === '@sermon'; });
  if (!sermon && sermonLines.length) return warn('@sermon 必须作为讲章的第一条内容且只能出现一次', sermonLines[0] + 1);
  if (sermon && !lines.some(function (line) { return /^T:[<|>]?\s*\S/.test(line.trim()); }))
    return warn('缺少 T: 标题；仍可保存和投屏', 0);
  report.warning = false;
  if (sermon) {
    var cards = hymnSyntaxPairs(hymnSyntaxTokens(lines.join('\n'))).filter(function (pair) { return pair.key === 'card'; }).length;
    var points = 0;
    lines.forEach(function (line) {
      var text = line.trim();
      if (text.startsWith('P:')) points += (text.match(/(?:^|\s)P:[<|>]?\s*\S/g) || []).length;
    });
    report.message = cards + ' 张卡片 · ' + points + ' 个分点';
    return report;
  }
  var filled = lines.filter(function (line) { return line.trim() !== ''; }).length;
  report.message = filled + ' 行' + (jianpu.count ? ' · 谱 ' + jianpu.count + ' / 词 ' + jianpu.rows : '');
  return report;
}

function hymnLineIndexes(lines, test) {
  var out = [];
  lines.forEach(function (line, index) { if (test(line)) out.push(index); });
  return out;
}

// Sermon tools of the hymn editor, the switch between the jianpu and sermon panels and between the
// two references, and the regrouping of the text by the preview's lines per page.
var SERMON_STYLE_DEFAULTS = {
  sermonFontFamily: "'Noto Sans CJK SC', 'PingFang SC', 'Microsoft YaHei', 'Heiti SC', sans-serif",
  sermonTitleColor: '#ffff00', sermonTextColor: '#ffffff', sermonAccentColor: '#ffd36a', sermonTitleScale: 140,
  sermonTextScale: 90, sermonAlign: 'center', sermonPosition: 'center', sermonLogoType: 'cross', sermonLogoText: '',
  sermonLogoColor: 'red', sermonLogoPosition: 'right-top', sermonBgStyle: 'midnight-blue',
};

function isSermonEditorContent() { return isSermonText(hymnEditorText().value); }

function showHymnRightTool(kind) {
  var sermon = kind === 'sermon';
  $('hymnJianpuTools').hidden = sermon;
  $('hymnSermonTools').hidden = !sermon;
  $('hymnRightToolTitle').textContent = translateLyricsString(sermon ? '讲章工具箱' : '简谱工具箱');
  $('hymnJianpuTab').setAttribute('aria-pressed', sermon ? 'false' : 'true');
  $('hymnSermonTab').setAttribute('aria-pressed', sermon ? 'true' : 'false');
}

function showHymnEditorReference(kind) {
  var regex = kind === 'regex';
  $('hymnShortcutReference').hidden = regex;
  $('hymnRegexReference').hidden = !regex;
}

function hymnProjectionContent(value) { return String(value == null ? '' : value).replace(/\r/g, ''); }

function applyHymnEditorPagination(groupSize) {
  var area = hymnEditorText();
  var value = area.value;
  if (!value) return;
  var start = area.selectionStart, end = area.selectionEnd;
  var marked = value.slice(0, start) + '\uE000' + value.slice(start, end) + '\uE001' + value.slice(end);
  var regrouped = formatHymnEditorSpacing(paginateHymnEditorContent(marked, groupSize));
  var from = regrouped.indexOf('\uE000'), to = regrouped.indexOf('\uE001');
  var clean = regrouped.replace(/[\uE000\uE001]/g, '');
  var newStart, newEnd;
  if (from < 0 || to < 0) { newStart = Math.min(start, clean.length); newEnd = newStart; }
  else { newStart = from; newEnd = to > from ? to - 1 : to; }
  if (clean === value) { setHymnEditorStatus('已重排；固定卡不变'); return; }
  applyHymnToolEdit(0, value.length, clean, newStart, newEnd, '已重排；固定卡不变');
}

function currentSermonDate() {
  var now = new Date();
  function two(n) { return (n < 10 ? '0' : '') + n; }
  return now.getFullYear() + '-' + two(now.getMonth() + 1) + '-' + two(now.getDate());
}

function insertSermonBlock(block, message, selectedText) {
  var area = hymnEditorText();
  var value = area.value;
  if (value && !isSermonText(value)) { setHymnEditorStatus('当前内容不是讲章；请先载入讲章模板', true); return false; }
  var start = area.selectionStart, end = area.selectionEnd;
  var before = value.slice(0, start), after = value.slice(end);
  var lead = !value ? '@sermon\n\n' : before && !before.endsWith('\n') ? '\n' : '';
  var tail = after && !after.startsWith('\n') ? '\n' : '';
  var inserted = lead + block + tail;
  var caret = start + lead.length + block.length;
  var selectStart = caret, selectEnd = caret;
  if (selectedText) {
    var at = inserted.indexOf(selectedText);
    if (at >= 0) { selectStart = start + at; selectEnd = selectStart + selectedText.length; }
  }
  applyHymnToolEdit(start, end, inserted, selectStart, selectEnd, message);
  showHymnRightTool('sermon');
  return true;
}

function sermonCoverLines() {
  return ['[[', 'T: ' + translateLyricsString('讲章标题'), 'R: ' + translateLyricsString('经文出处'),
    'A: ' + translateLyricsString('讲员姓名'), 'D: ' + currentSermonDate(), ']]'];
}
function sermonCardLines() {
  return ['[[', 'P: ' + translateLyricsString('分点标题'), 'B: ' + translateLyricsString('在这里输入讲章内容'), ']]'];
}

function insertSermonTemplate() {
  var card = sermonCardLines();
  card.splice(3, 0, 'Q: ' + translateLyricsString('在这里输入重点引用'));
  var text = ['@sermon', ''].concat(sermonCoverLines(), [''], card).join('\n');
  var area = hymnEditorText();
  if (!$('hymnEditorName').value.trim()) $('hymnEditorName').value = translateLyricsString('新讲章');
  applyHymnToolEdit(0, area.value.length, text, 0, 0, '已载入讲章模板');
  showHymnRightTool('sermon');
}

function insertSermonCover() { insertSermonBlock(sermonCoverLines().join('\n'), '已插入讲章封面'); }
function insertSermonCard() { insertSermonBlock(sermonCardLines().join('\n'), '已插入讲章卡片'); }

function insertSermonPrefix(prefix, label) {
  var text = translateLyricsString(label);
  insertSermonBlock(prefix + ' ' + text, translateLyricsString('已插入') + ' ' + text, text);
}

function duplicateCurrentSermonCard() {
  var area = hymnEditorText();
  var value = area.value;
  var start = area.selectionStart, end = area.selectionEnd;
  var best = null;
  hymnSyntaxPairs(hymnSyntaxTokens(value)).forEach(function (pair) {
    if (pair.key !== 'card' || pair.open.start > start || pair.close.lineEnd < end) return;
    if (!best || pair.close.lineEnd - pair.open.start < best.close.lineEnd - best.open.start) best = pair;
  });
  if (!best) { setHymnEditorStatus('请将光标放在要复制的讲章卡片中', true); return; }
  var copy = '\n\n' + value.slice(best.open.start, best.close.end);
  var caret = best.close.end + copy.length;
  applyHymnToolEdit(best.close.end, best.close.end, copy, caret, caret, '已复制当前讲章卡片');
}

function resetSermonStyle() {
  if (typeof window.updateLyricsSettings !== 'function') return Promise.resolve(false);
  return window.updateLyricsSettings(Object.assign({}, SERMON_STYLE_DEFAULTS)).then(function (done) {
    if (done) toast('已恢复讲章默认样式');
    return done;
  });
}

function installHymnSermonTools() {
  $('hymnJianpuTab').addEventListener('click', function () { showHymnRightTool('jianpu'); });
  $('hymnSermonTab').addEventListener('click', function () { showHymnRightTool('sermon'); });
  $('hymnShortcutRefTab').addEventListener('click', function () { showHymnEditorReference('shortcuts'); });
  $('hymnRegexRefTab').addEventListener('click', function () { showHymnEditorReference('regex'); });
  $('sermonTemplateBtn').addEventListener('click', insertSermonTemplate);
  $('sermonCoverBtn').addEventListener('click', insertSermonCover);
  $('sermonCardBtn').addEventListener('click', insertSermonCard);
  $('sermonDuplicateBtn').addEventListener('click', duplicateCurrentSermonCard);
  $('sermonDateBtn').addEventListener('click', function () {
    var date = currentSermonDate();
    insertSermonBlock('D: ' + date, translateLyricsString('已插入') + ' ' + date, date);
  });
  $('sermonStyleResetBtn').addEventListener('click', resetSermonStyle);
  document.querySelectorAll('#hymnSermonTools [data-sermon-prefix]').forEach(function (button) {
    button.addEventListener('click', function () { insertSermonPrefix(button.dataset.sermonPrefix, button.dataset.label); });
  });
  document.querySelectorAll('[data-hymn-lines]').forEach(function (button) {
    button.addEventListener('click', function () {
      setHymnInlinePreviewLines(Number(button.dataset.hymnLines), false);
      applyHymnEditorPagination(hymnInlinePreviewLines);
      scheduleHymnInlinePreview(0);
    });
  });
  setHymnInlinePreviewLines(hymnInlinePreviewLines, false);
  showHymnRightTool('jianpu');
  showHymnEditorReference('shortcuts');
}

// Scripture on the display: the verse and reference drawing and the scrolling of long passages.
var SPEED = [0, 0.25, 0.5, 0.95, 1.6, 2.6];
var FONT_CLASSES = { 'zh-Hans': 'font-lang-hans', 'zh-Hant': 'font-lang-hant', en: 'font-lang-en' };

function maxOffset() { return Math.max(0, scroller.scrollHeight - vclip.clientHeight); }
function applyScroll() { scroller.style.transform = offset ? 'translateY(' + (-offset) + 'px)' : ''; }
function resetScroll() { offset = 0; holdUntil = 0; applyScroll(); }
function restoreScroll() { offset = Math.min(Math.max(0, offset), maxOffset()); applyScroll(); }
function sendScrollStop() {
  if (sentStop || !scrollStopToken) return;
  sentStop = true;
  fetch(withPath('/api/display/scroll-stop'), { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ token: scrollStopToken }) }).then(window.CorvaleSession.check).catch(function () {});
}
function scrollStep(t) {
  scrollFrame = 0;
  if (speed <= 0) return;
  var dt = lastT ? Math.min(100, t - lastT) : 0;
  var first = !lastT;
  lastT = t;
  if (!first && Date.now() >= holdUntil) {
    var end = maxOffset();
    if (end === 0) offset = 0;
    else if (offset >= end) { offset = end; sendScrollStop(); }
    else offset = Math.min(end, offset + SPEED[speed] * dt * 0.06);
    applyScroll();
    reportVisibleLyricsPage(false);
  }
  scrollFrame = requestAnimationFrame(scrollStep);
}
function updateScrollLoop() {
  if (speed > 0) { if (!scrollFrame) scrollFrame = requestAnimationFrame(scrollStep); return; }
  if (scrollFrame) cancelAnimationFrame(scrollFrame);
  scrollFrame = 0; lastT = 0; sentStop = false;
}
window.addEventListener('wheel', function (event) {
  offset = Math.min(Math.max(0, offset + event.deltaY), maxOffset());
  holdUntil = Date.now() + 1500;
  applyScroll();
  reportVisibleLyricsPage(true);
}, { passive: true });

function versionTag(code) {
  if (!code || String(code).toLowerCase() === 'zh') return null;
  var tag = document.createElement('span');
  tag.className = 'vtag';
  tag.textContent = '(' + String(code).toUpperCase() + ')';
  return tag;
}
function appendRef(parent, ref, code) {
  parent.appendChild(document.createTextNode(text(ref)));
  var tag = versionTag(code);
  if (tag) parent.appendChild(tag);
}
function verseBlock(verse, showNum, fontClass) {
  var block = document.createElement('div');
  block.className = 'vblock' + (fontClass ? ' ' + fontClass : '');
  if (!Array.isArray(verse.parts) || !verse.parts.length) {
    var whole = document.createElement('span');
    whole.className = 'vline';
    whole.textContent = text(verse.text);
    block.appendChild(whole);
    return block;
  }
  verse.parts.forEach(function (part, index) {
    if (index) block.appendChild(document.createTextNode(' '));
    var line = document.createElement('span');
    line.className = 'vline';
    if (showNum) {
      var num = document.createElement('sup');
      num.className = 'vnum';
      num.textContent = text(part && part.v);
      line.appendChild(num);
    }
    line.appendChild(document.createTextNode(text(part && part.t)));
    block.appendChild(line);
  });
  return block;
}
function drawVerse(s, layoutKey, keyChanged) {
  var verse = s.verse;
  var second = s.verse2 && (s.verse2.text || (s.verse2.parts && s.verse2.parts.length)) ? s.verse2 : null;
  var secondCode = s.verse2Ver || s.ver2;
  refEl.textContent = '';
  appendRef(refEl, verse.ref, s.verseVer);
  if (second && second.ref && second.ref !== verse.ref) {
    refEl.appendChild(document.createTextNode(' · '));
    appendRef(refEl, second.ref, secondCode);
  }
  refEl.classList.toggle('shown', s.showRef === true);
  if (layoutKey !== lastTextLayoutKey) {
    var showNum = s.showNum !== false;
    var automatic = automaticFont(s.fontFamily);
    replacePageText(null);
    verseEl.appendChild(verseBlock(verse, showNum, automatic && second ? FONT_CLASSES[languageForDisplayVersion(s.verseVer)] : ''));
    if (second) verseEl.appendChild(verseBlock(second, showNum, automatic ? FONT_CLASSES[languageForDisplayVersion(secondCode)] : ''));
  }
  fitRenderedText(layoutKey);
  if (keyChanged) resetScroll(); else restoreScroll();
}
function verseKey(s, align) {
  var ids = s.verse.ids && s.verse.ids.length ? s.verse.ids : [s.verse.id];
  var second = s.verse2 && (s.verse2.ids || [s.verse2.id]);
  return ids.join(',') + '|' + align + '|2:' + (second ? second.join(',') : '');
}

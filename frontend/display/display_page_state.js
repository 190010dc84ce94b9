// The display page's elements, its render memory and the small helpers every part uses. The
// display's scripts run in one scope, composed in order into the page's script.
var root = document.documentElement;
var body = document.body;
var stage = document.getElementById('stage');
var panel = document.getElementById('panel');
var refEl = document.getElementById('ref');
var vclip = document.getElementById('vclip');
var scroller = document.getElementById('scroller');
var verseEl = document.getElementById('verse');
var banner = document.getElementById('noticeBanner');
var bannerTitle = banner.querySelector('.notice-banner-title');
var bannerBody = banner.querySelector('.notice-banner-body');
var menu = document.getElementById('dispMenu');
var lyricsTitle = document.getElementById('lyricsTitle');
var tailHoldEl = document.getElementById('lyricsTailHold');
var sermonLogo = document.getElementById('sermonLogo');
var sermonLogoImage = document.getElementById('sermonLogoImage');
var sermonLogoText = document.getElementById('sermonLogoText');
var mediaStage = document.getElementById('mediaStage');
var mediaImage = document.getElementById('mediaImage');
var mediaTitle = document.getElementById('mediaTitle');
var mediaBody = document.getElementById('mediaBody');
var params = new URLSearchParams(location.search);
var isNative = params.get('native') === '1';
function insideObs() {
  return typeof window.obsstudio !== 'undefined' || /\bOBS(?:Browser| Studio)?\b/i.test(navigator.userAgent);
}
// OBS composes the page over its scene, so only there may the page stay see-through; a projector
// or second screen in an ordinary browser would show its white canvas.
var blackWhenIdle = isNative || !insideObs();
if (blackWhenIdle) root.classList.add('black-canvas');
var slot = params.get('slot');

// The stage lights up a frame after its text is drawn, so a fade starts from the new text. A
// hide before that frame cancels it: a black screen that comes right after a show or a
// restyle must stay black.
var stageShowFrame = 0;
function showStageNextFrame() {
  cancelAnimationFrame(stageShowFrame);
  stageShowFrame = requestAnimationFrame(function () { stage.classList.add('on'); });
}
function hideStage() {
  cancelAnimationFrame(stageShowFrame);
  stage.classList.remove('on');
}

// Render memory: the page keeps no projection state, only what it needs to compare snapshots.
var baseFont = __SCRIPTURE_FONT_DEFAULT__, isFull = true, speed = 0, offset = 0, lastKey = null, lastReset = null;
var lyricsActive = false, noticeLayout = false, lyricsScrollLayout = false, noticeFontSetting = __SCRIPTURE_FONT_DEFAULT__;
var refSharePercent = __VERSE_NUM_SIZE_DEFAULT__;
var activeShadowBlur = 12, activeShadowOffset = 4, swapTimer = null, noticeTimer = null, noticeBannerHideTimer = null;
var noticeBannerRevision = null, noticeBannerExpiryTimer = null, displayUiMode = 'auto', displayVersionLang = {};
var lastDisplayVersion = '', lastTextLayoutKey = null, lastT = 0, holdUntil = 0, sentStop = false, scrollStopToken = '';
var scrollFrame = 0, lastSnapshot = null, currentNoticePage = null;
// The content key of the lyrics or notice page the text box holds, null while it holds anything
// else: a page is drawn again only when it is not the one in the box.
var renderedLyricsKey = null;

// Every drawing of the text box (a verse, a lyrics or notice page, nothing) starts here, so the
// box never keeps the key of a page it no longer holds.
function replacePageText(lyricsKey) {
  verseEl.textContent = '';
  renderedLyricsKey = lyricsKey;
}

if (isNative) root.classList.add('native-boot');

function clamp(value, min, max, fallback) {
  var n = typeof value === 'number' ? value : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
  if (!isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, n));
}
function esc(text) {
  return String(text == null ? '' : text).replace(/[&<>"']/g, function (c) {
    return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
  });
}
function withPath(url) { return window.corvalePath(url); }
function text(value) { return value == null ? '' : String(value); }
function setVar(name, value) { root.style.setProperty(name, value); }
function isColour(value) { return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value); }
function rgba(hex, opacity) {
  if (!isColour(hex)) hex = '#000000';
  var n = parseInt(hex.slice(1), 16);
  return 'rgba(' + ((n >> 16) & 255) + ', ' + ((n >> 8) & 255) + ', ' + (n & 255) + ', ' + opacity + ')';
}

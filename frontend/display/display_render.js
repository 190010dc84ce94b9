// Draws each state the event stream brings, fits it again when the window or the fonts change,
// and opens the stream.
var TEXT_LAYOUT_IGNORED_KEYS = ['onlineDevices', 'audioRemote', 'performanceLocked', 'lyricsSaveFailed', 'lyricsUiLanguage',
  'verseColor', 'refColor', 'lyricsColor', 'notationColor', 'notationLyricsColor', 'sermonTitleColor', 'sermonTextColor',
  'sermonAccentColor', 'lyricsBgColor', 'lyricsBgOpacity', 'strokeColor', 'lyricsStrokeColor', 'shadowColor',
  'lyricsShadowColor'];
var REF_WEIGHTS = [500, 600, 700, 900];

function render(s) {
  if (!s || typeof s !== 'object') throw new Error('snapshot is not an object');
  lastSnapshot = s;
  var token = text(s.scrollStopToken);
  if (token !== scrollStopToken) { scrollStopToken = token; sentStop = false; }
  if (typeof window.corvaleScreenState === 'function') window.corvaleScreenState(s.screenShare, !!s.black);
  if (s.uiLanguage) displayUiMode = s.uiLanguage;
  applyDisplayLanguage(s.verseVer || lastDisplayVersion);
  var reduced = {};
  Object.keys(s).forEach(function (key) { if (TEXT_LAYOUT_IGNORED_KEYS.indexOf(key) < 0) reduced[key] = s[key]; });
  var layoutKey = JSON.stringify([window.innerWidth, window.innerHeight, root.lang, reduced]);
  renderNoticeBanner(s.notice);

  var activeNotice = s.mode === 'notice' ? s.notice : null;
  var noticePage = noticePageOf(activeNotice);
  if (!activeNotice || (activeNotice.kind !== 'countdown' && activeNotice.kind !== 'clock')) stopNoticeTimer();
  var lyricsMode = s.mode === 'lyrics' || !!noticePage;
  var page = noticePage || (lyricsMode ? lyricsPageOf(s.lyrics) : null);
  var gallery = !noticePage && !!page && page.gallery;
  var black = s.black === true;
  var hasContent = lyricsMode ? !!(page && (gallery ? page.media && typeof page.media === 'object' : page.items.length))
    : !!s.verse;
  var shown = hasContent && !black;
  var songPage = lyricsMode && !noticePage && !gallery ? page : null;
  var scrollMode = !!songPage && s.lyricsScrollMode === true;
  var sermonPage = !!(songPage && songPage.sermon);
  var plain = !!songPage && hasContent && !scrollMode && isPlainLyricsPage(songPage);
  var tail = decideLyricsTailHold(s, songPage, plain, black);
  var songId = songPage ? text(songPage.songId) : '';
  if (songId !== activeLyricsSongId) reportedLyricsPage = -1;
  activeLyricsSongId = songId;
  activeLyricsPageIndex = songPage ? songPage.pageIndex : -1;
  activeLyricsVisualRows = tail.rows;
  activeLyricsLineCapacity = tail.capacity;
  activeLyricsPlain = plain && !black;
  lyricsFitItems = songPage ? songPage.fitItems : [];
  lyricsFitPages = songPage ? songPage.pages : [];
  lyricsFitChorus = !!(songPage && songPage.hasChorus);
  lyricsTopPadRows = tail.pad && tail.holdMs > 0 && tail.capacity >= 4 && plain
    ? songLargestRows(songPage, tail.rows) - tail.rows : 0;
  lyricsActive = lyricsMode;
  noticeLayout = !!noticePage;
  lyricsScrollLayout = scrollMode;
  lyricsScrollMode = scrollMode;
  lyricsSermonPage = sermonPage;
  currentNoticePage = noticePage;

  noticeFontSetting = clamp(s.font, 1, 10000, __SCRIPTURE_FONT_DEFAULT__);
  baseFont = noticePage ? noticeFont()
    : lyricsMode ? clamp((s.lyrics && s.lyrics.font) || s.lyricsFont, 1, 10000, 200) : noticeFontSetting;
  var numSize = clamp(s.verseNumSize, __VERSE_NUM_SIZE_MIN__, __VERSE_NUM_SIZE_MAX__, __VERSE_NUM_SIZE_DEFAULT__);
  setVar('--font', baseFont + 'px');
  setVar('--verse-number-size', numSize + '%');
  refSharePercent = numSize;
  setVar('--ref-size', Math.round(baseFont * numSize / 100) + 'px');
  setVar('--verse-safe-margin', clamp(s.safeMargin, 0, 8, 0) + 'vmin');
  setVar('--verse-safe-bottom', clamp(s.safeBottomMargin, 0, 8, 0) + 'vmin');
  setVar('--lyrics-safe-margin', clamp(s.lyricsSafeMargin, 0, 8, 0) + 'vmin');
  setVar('--lyrics-safe-bottom', clamp(s.lyricsSafeBottomMargin, 0, 8, 0) + 'vmin');

  var duration = lyricsMode ? s.lyricsAnimMs : s.animMs;
  duration = duration == null ? 500 : clamp(duration, 500, 3000, 500);
  var kind = (lyricsMode ? s.lyricsAnim : s.anim) || 'none';
  setVar('--anim-ms', duration + 'ms');
  setVar('--backing-strength', String(clamp(s.shadow, 0, 100, 25) / 100));

  var prefix = lyricsMode && !noticePage ? 'lyrics' : '';
  var key = function (name) { return prefix ? prefix + name.charAt(0).toUpperCase() + name.slice(1) : name; };
  var strokeWidth = clamp(s[key('strokeWidth')], 0, 8, 2);
  setVar('--stroke-size', (strokeWidth * 2) + 'px');
  setVar('--stroke-color', text(s[key('strokeColor')]) || '#000000');
  activeShadowBlur = clamp(s[key('shadowBlur')], 0, 30, 12);
  activeShadowOffset = clamp(s[key('shadowOffset')], 0, 20, 4);
  setVar('--text-shadow-color', rgba(s[key('shadowColor')], clamp(s[key('shadowOpacity')], 0, 100, 70) / 100));

  var scriptureFont = automaticFont(s.fontFamily) ? DEF_FONTS[languageForDisplayVersion(s.verseVer)] : s.fontFamily;
  var family = lyricsMode && !noticePage ? (automaticFont(s.lyricsFontFamily) ? DEF_FONT : s.lyricsFontFamily) : scriptureFont;
  setVar('--font-family', family || DEF_FONT);
  var refFamily = text(s.refFontFamily).trim();
  if (refFamily && !automaticFont(refFamily)) {
    setVar('--ref-font-family', refFamily);
    setVar('--verse-number-font-family', refFamily);
  } else {
    root.style.removeProperty('--ref-font-family');
    root.style.removeProperty('--verse-number-font-family');
  }
  if (REF_WEIGHTS.indexOf(s.refWeight) >= 0) {
    setVar('--ref-font-weight', String(s.refWeight));
    setVar('--verse-number-font-weight', String(s.refWeight));
  } else {
    root.style.removeProperty('--ref-font-weight');
    root.style.removeProperty('--verse-number-font-weight');
  }
  var notice = s.notice || {};
  setVar('--verse-color', (lyricsMode && !noticePage ? s.lyricsColor : s.verseColor) || '#ffffff');
  setVar('--notice-title-color', notice.titleColor || '#ffff00');
  setVar('--notice-body-color', notice.bodyColor || '#ffffff');
  setVar('--notice-title-weight', notice.titleBold === false ? '400' : '800');
  setVar('--ref-color', s.refColor || '#ffd9a8');
  var weight = lyricsMode ? (s.lyricsWeight || 500) : s.isExtraBold ? 900 : s.isBold ? 700 : s.isMediumBold ? 600 : 500;
  setVar('--font-weight', String(weight));

  root.dataset.anim = kind;
  body.dataset.mode = lyricsMode ? 'lyrics' : 'verse';
  body.dataset.notice = noticePage ? 'on' : 'off';
  body.dataset.sermon = sermonPage ? 'on' : 'off';
  var backgroundImage = applyLyricsStyle(s);
  body.dataset.lyricsBg = songPage && shown
    ? (sermonPage ? text(s.sermonBgStyle) || 'midnight-blue' : text(s.lyricsBgStyle) || 'translucent') : 'transparent';
  body.dataset.lyricsImage = songPage && !sermonPage && shown && backgroundImage ? 'on' : 'off';
  body.dataset.bg = (noticePage || (!lyricsMode && s.verse)) && hasContent && !black ? (s.bgStyle || 'transparent') : 'transparent';
  body.classList.toggle('native-idle', blackWhenIdle && (!hasContent || black));
  root.classList.remove('native-boot');
  var position = noticePage ? 'center' : sermonPage ? (s.sermonPosition || 'center')
    : lyricsMode ? (s.lyricsPosition || 'center') : (s.position || 'fullscreen');
  var align = lyricsMode ? 'center' : (s.textAlign || 'left');
  body.dataset.pos = position;
  body.dataset.align = align;
  body.dataset.scrollMode = scrollMode ? 'on' : 'off';
  updateSermonLogo(s, sermonPage && shown);
  updateLyricsTitle(s, !!songPage && !sermonPage && !scrollMode && shown, text(songPage && songPage.songName).trim());
  if (noticePage) verseEl.style.textAlign = ['left', 'center', 'right'].indexOf(noticePage.align) >= 0 ? noticePage.align : 'center';
  else verseEl.style.textAlign = '';

  var wasFull = isFull;
  isFull = position === 'fullscreen';
  var wanted = !shown ? 0 : lyricsMode ? (scrollMode ? s.scroll : 0) : s.scroll;
  speed = Math.round(clamp(wanted, 0, 5, 0));
  updateScrollLoop();
  panel.classList.toggle('scrim', !lyricsMode && !!s.scrim);
  if (wasFull !== isFull) resetScroll();

  if (gallery) {
    lastTextLayoutKey = null;
    clearLyricsTailHold();
    clearTimeout(swapTimer);
    swapTimer = null;
    hideStage();
    showGalleryCard(page, shown);
    lastKey = null;
    return;
  }
  hideGalleryCard();
  if (!shown) {
    lastTextLayoutKey = null;
    clearLyricsTailHold();
    clearTimeout(swapTimer);
    swapTimer = null;
    hideStage();
    if (!hasContent) {
      refEl.textContent = ''; refEl.classList.remove('shown'); replacePageText(null); lastKey = null;
    }
    return;
  }

  var revision = text(s.lyricsRev || 0);
  var contentKey = noticePage ? 'notice:' + noticePage.pageIndex
    : lyricsMode ? 'lyrics:' + songId + ':' + (scrollMode
      ? 'scroll:' + revision + ':' + text(page.totalPages) + ':' + text(page.linesPerPage)
      : text(page.pageIndex) + ':' + revision) : verseKey(s, align);
  var seek = scrollMode && !!s._scrollSeek && s._scrollSeek !== lastScrollSeek;
  if (seek) lastScrollSeek = s._scrollSeek;
  var keyChanged = contentKey !== lastKey;
  var reset = keyChanged;
  if (s._reset && s._reset !== lastReset) { lastReset = s._reset; reset = true; }
  lastKey = contentKey;
  var swap = function () {
    swapTimer = null;
    if (lyricsMode) {
      if (keyChanged && !tail.capture) clearLyricsTailHold();
      refEl.textContent = '';
      refEl.classList.remove('shown');
      if (contentKey !== renderedLyricsKey || !verseEl.firstChild) {
        buildLyrics(page, scrollMode, contentKey);
        lastTextLayoutKey = null;
      }
      syncNoticeTimer();
      fitRenderedText(layoutKey);
      if (reset) resetScroll(); else restoreScroll();
      if (seek) seekLyricsPage(s._scrollPage);
      reportVisibleLyricsPage(true);
      if (tail.capture) showLyricsTailHold(tail.capture, tail.holdMs, contentKey);
    } else {
      drawVerse(s, layoutKey, reset);
    }
    showStageNextFrame();
  };
  clearTimeout(swapTimer);
  swapTimer = null;
  if (kind === 'none' || !keyChanged) {
    if (keyChanged) hideStage();
    swap();
  } else {
    hideStage();
    swapTimer = setTimeout(swap, Math.min(200, 0.4 * duration));
  }
}

function refreshDisplayLayout() {
  forgetLyricsPageSize();
  if (currentNoticePage) { baseFont = noticeFont(); setVar('--font', baseFont + 'px'); }
  fitLyricsTitle();
  updateSermonLogoReserve();
  fitText();
  offset = Math.min(offset, maxOffset());
  applyScroll();
  reportVisibleLyricsPage(true);
}
sermonLogoImage.addEventListener('load', function () {
  sermonLogoImage.classList.remove('failed');
  if (lastSnapshot) refreshDisplayLayout();
});
sermonLogoImage.addEventListener('error', function () { sermonLogoImage.classList.add('failed'); });
window.addEventListener('resize', refreshDisplayLayout);
if (document.fonts && document.fonts.ready) document.fonts.ready.then(function () { if (lastSnapshot) refreshDisplayLayout(); });

// ---- stream
var source = null;
function connect() {
  source = new EventSource(withPath('/events?page=display'));
  window.watchCorvaleEventStream(source, connect);
  source.onmessage = function (event) {
    try {
      render(JSON.parse(event.data));
    } catch (error) {
      console.error('SSE 渲染失败:', error);
    }
  };
  source.onerror = function () {
    source.close();
    source = null;
    window.CorvaleSession.reopen(connect, 1500);
  };
}

window.CorvaleSession.setProbe('/api/display/bootstrap');
fetch(withPath('/api/display/bootstrap'), { cache: 'no-store' }).then(window.CorvaleSession.check).then(function (response) {
  return response.ok ? response.json() : {};
}).then(function (info) {
  info = info && typeof info === 'object' ? info : {};
  if (info.uiLanguage) displayUiMode = info.uiLanguage;
  (Array.isArray(info.versions) ? info.versions : []).forEach(function (version) {
    if (version && version.code) displayVersionLang[version.code] = text(version.lang);
  });
  applyDisplayLanguage(lastDisplayVersion || info['default']);
}).catch(function () {});
applyDisplayLanguage('');
connect();

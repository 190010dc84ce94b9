// The page cards of the shown item, the page line, the layout toolbar, navigation, the shared
// scroll keys and the page jump typed on the numeric keypad.
var pageJumpDigits = '', pageJumpTimer = null, pageJumpHideTimer = null, pageJumpArmTimer = null;
var pageJumpArmed = false, pageJumpTargetPromise = null;
var lyricsFontDraft = null, pendingSongFont = null, songFontPushBusy = false, songFontPushPromise = Promise.resolve();
var activeCardScrollFrame = 0, activeCardLookDirection = 1, lastActiveCardSongId = '', lastActiveCardPageIndex = null;
var cardFitTimer = null;
var PAGE_JUMP_QUIET_MS = 800, PAGE_JUMP_ARM_MS = 4000;
var GALLERY_TEMPLATE_LABELS = { full: '全图', 'image-left': '左图右文', 'image-right': '右图左文', 'image-top': '上图下文', background: '背景叠字' };

function twoDigits(value) { return value < 10 ? '0' + value : String(value); }
function currentPages() { return current && Array.isArray(current.pages) ? current.pages : []; }
function currentPageCount() {
  if (!current) return 0;
  if (current.contentType === 'image') return galleryImages().length;
  return Math.max(currentPages().length, 0);
}
function isGalleryShown() { return !!(current && current.contentType === 'image' && current.media); }
function galleryImages() {
  if (!current) return [];
  if (Array.isArray(current.mediaImages) && current.mediaImages.length) return current.mediaImages;
  return current.media ? [current.media] : [];
}
function shownIsProjected() {
  return !!(current && !preparedSongId && lyricsProjecting && !lyricsPreviewProjecting &&
    String(current.songId) === projectedLyricsId());
}

function pageInfoText() {
  if (!current) return '00 / 00';
  var count = currentPageCount();
  var page = count ? (Number(current.pageIndex) || 0) + 1 : 0;
  var numbers = twoDigits(page) + ' / ' + twoDigits(count);
  if (!lyricsScrollMode || isGalleryShown()) return numbers;
  return translateLyricsString((lyricsScrollPlaying ? '滚动中' : '已暂停') + ' · ') + numbers;
}

function linesClassFor(output) {
  var tallest = Math.max(Number(output.linesPerPage) || 1, 1);
  (Array.isArray(output.pages) ? output.pages : []).forEach(function (page) {
    var rows = Number(page.visualRows) || Number(page.linesPerPage) || 1;
    tallest = Math.max(tallest, rows);
  });
  if (tallest >= 9) return 12;
  if (tallest >= 6) return 8;
  if (tallest === 5) return 5;
  if (tallest === 4) return 4;
  if (tallest >= 2) return 2;
  return 1;
}

function pagesContentKey() {
  if (!current) return 'empty:' + (songs.length ? 1 : 0);
  return [current.songId, isGalleryShown() ? 'image' : current.linesPerPage, lyricsRev].join(':');
}
function pagesScrollKey() {
  if (!shownIsProjected()) return '';
  if (isGalleryShown()) return [current.songId, 'image', current.pageIndex].join(':');
  return [current.songId, current.pageIndex, current.linesPerPage, lyricsScrollMode].join(':');
}

function renderPageInfo() {
  $('pageInfo').textContent = pageInfoText();
  var speed = $('scrollSpeedInfo');
  speed.hidden = !(current && lyricsScrollMode && !isGalleryShown());
  speed.textContent = 'X' + lyricsScrollSpeed;
}

// Title and body sizes are shares of the card's width, scaled by the image's own percentage.
function galleryCardText(className, text, widthShare, scale, family) {
  var span = document.createElement('span');
  span.className = className;
  span.textContent = String(text || '');
  span.style.fontSize = 'calc(' + widthShare + 'cqw * ' + (Number(scale) || 100) / 100 + ')';
  span.style.fontFamily = family || 'var(--preview-lyrics-font-family)';
  return span;
}

function createGalleryCard(image, index) {
  var card = document.createElement('button');
  card.type = 'button';
  card.className = 'gallery-card';
  card.setAttribute('data-page-index', String(index));
  card.style.background = image.bgColor || '#000000';
  card.style.color = image.textColor || '#ffffff';
  card.style.textAlign = image.textAlign || 'center';
  var picture = document.createElement('img');
  picture.loading = index === (Number(current.pageIndex) || 0) ? 'eager' : 'lazy';
  picture.decoding = 'async';
  picture.alt = String(image.label || current.songName || '') + ' ' + (index + 1);
  if (image.url) picture.src = window.corvalePath(String(image.url));
  card.appendChild(picture);
  card.appendChild(galleryCardText('gallery-card-title', image.title, 5.2, image.titleScale, image.titleFontFamily));
  card.appendChild(galleryCardText('gallery-card-body', image.body, 3, image.bodyScale, image.bodyFontFamily));
  var locked = currentLyricsSongReadOnly();
  var handle = document.createElement('span');
  handle.className = 'gallery-card-handle' + (locked ? ' locked' : '');
  handle.title = translateLyricsString(locked ? '图集已锁定，不能调整卡片排序' : '拖动排序');
  handle.textContent = '⠿ ' + (index + 1);
  card.appendChild(handle);
  var caption = document.createElement('span');
  caption.className = 'gallery-card-caption';
  caption.textContent = twoDigits(index + 1) + ' · ' + String(image.label || translateLyricsString(GALLERY_TEMPLATE_LABELS[image.template || 'full'] || '图片'));
  card.appendChild(caption);
  return card;
}

function renderCardHighlights(grid) {
  var page = current ? Number(current.pageIndex) || 0 : -1;
  var projected = shownIsProjected();
  var viewPage = page;
  if (isGalleryShown() && !projected) {
    var stored = rememberedGalleryView();
    if (stored) viewPage = stored.pageIndex;
  }
  Array.prototype.forEach.call(grid.querySelectorAll('.page-card,.gallery-card'), function (card) {
    var index = Number(card.getAttribute('data-page-index'));
    card.classList.toggle('active', projected && index === page);
    card.classList.toggle('view-selected', !projected && index === viewPage);
  });
}

function renderCurrent() {
  renderSongName();
  renderPageInfo();
  var grid = $('pages');
  var key = pagesContentKey();
  var rebuilt = key !== lastPagesContentKey;
  if (rebuilt) {
    lastPagesContentKey = key;
    grid.textContent = '';
    grid.removeAttribute('data-lines');
    if (current) grid.setAttribute('data-columns', String(cardColumns));
    if (isGalleryShown()) {
      galleryImages().forEach(function (image, index) { grid.appendChild(createGalleryCard(image, index)); });
      var stored = rememberedGalleryView();
      if (stored) requestAnimationFrame(function () { grid.scrollTop = stored.scrollTop; grid.scrollLeft = stored.scrollLeft; });
    } else if (current) {
      grid.setAttribute('data-lines', String(linesClassFor(current)));
      var pages = currentPages();
      if (!pages.length) {
        var empty = document.createElement('div');
        empty.className = 'pages-empty';
        empty.textContent = translateLyricsString('这首诗歌没有内容');
        grid.appendChild(empty);
      }
      pages.forEach(function (page, index) { grid.appendChild(createLyricsPageCard(page, index)); });
      requestAnimationFrame(fitAllCardText);
    }
  }
  if (current) grid.setAttribute('data-columns', String(cardColumns));
  $('pagesArea').classList.toggle('has-cards', !!grid.querySelector('.page-card,.gallery-card'));
  if (shownIsProjected()) updateActiveCardLookDirection();
  renderCardHighlights(grid);
  var scrollKey = pagesScrollKey();
  if (scrollKey && (scrollKey !== lastRenderedPageKey || rebuilt))
    ensureActiveCardVisible(activeCardLookDirection, scrollKey !== lastRenderedPageKey && !rebuilt ? 'smooth' : 'auto');
  lastRenderedPageKey = scrollKey;
  var count = currentPageCount();
  var page = current ? Number(current.pageIndex) || 0 : 0;
  $('chorusBtn').disabled = !current || isGalleryShown() || current.hasChorus !== true;
  $('prevPage').disabled = !current || page <= 0;
  $('nextPage').disabled = !current || page >= count - 1;
}

function updateGalleryCardSelection(host) {
  var grid = host || $('pages');
  var changed = pagesScrollKey() !== lastRenderedPageKey;
  renderCardHighlights(grid);
  renderPageInfo();
  var count = currentPageCount();
  var page = Number(current.pageIndex) || 0;
  $('chorusBtn').disabled = true;
  $('prevPage').disabled = page <= 0;
  $('nextPage').disabled = page >= count - 1;
  lastRenderedPageKey = pagesScrollKey();
  ensureActiveCardVisible(activeCardLookDirection, changed ? 'smooth' : 'auto');
}

function scrollModeTitle() {
  var title;
  if (performanceLocked) title = '演出保护已开启';
  else if (activePlaylistReadOnly()) title = '歌单已锁定';
  else if (currentLyricsSongReadOnly()) title = '项目已锁定，请先解锁';
  else title = lyricsScrollMode ? '退出分页滚动模式' : '切换分页滚动模式';
  return translateLyricsString(title) + '（`）';
}

function renderSettings() {
  var none = !current, gallery = isGalleryShown(), locked = currentLyricsWriteLocked(), prepared = !!preparedSongId;
  Array.prototype.forEach.call(document.querySelectorAll('[data-lines-per-page]'), function (button) {
    button.classList.toggle('on', !none && Number(button.getAttribute('data-lines-per-page')) === linesPerPage);
    button.disabled = none || gallery || locked || prepared;
  });
  Array.prototype.forEach.call(document.querySelectorAll('[data-columns]'), function (button) {
    if (button.id === 'pages') return;
    button.classList.toggle('on', !none && button.getAttribute('data-columns') === String(cardColumns));
    button.disabled = none || locked || prepared;
  });
  $('songFontDown').disabled = none || gallery || locked || prepared || font <= LYRICS_FONT_MIN;
  $('songFontUp').disabled = none || gallery || locked || prepared || font >= LYRICS_FONT_MAX;
  var scroll = $('scrollModeBtn');
  scroll.classList.toggle('on', lyricsScrollMode);
  scroll.disabled = none || gallery || scrollBusy || locked || prepared;
  scroll.title = scrollModeTitle();
  renderPageInfo();
}

function layoutLocked() { return !!preparedSongId || !current || currentLyricsWriteLocked(); }

function setLinesPerPage(lines) {
  if (layoutLocked() || isGalleryShown()) return Promise.resolve();
  return post('/api/lyrics/config', { linesPerPage: lines }).then(function () { return refreshView(); })
    .catch(function (error) { toast(errorText(error), true); });
}

function setCardColumns(columns) {
  if (layoutLocked()) return Promise.resolve();
  return post('/api/lyrics/config', { columns: columns }).then(function (reply) {
    if (reply.lyrics && !replyOvertaken(reply, reply.lyrics)) setCurrent(reply.lyrics);
    renderCurrent();
    renderSettings();
    fitAllCardText();
    ensureActiveCardVisible(activeCardLookDirection, 'auto');
  }).catch(function (error) { toast(errorText(error), true); });
}

function changeFont(delta) {
  if (layoutLocked() || isGalleryShown()) return;
  var target = Math.max(LYRICS_FONT_MIN, Math.min(LYRICS_FONT_MAX, Math.round((font + delta) / 10) * 10));
  if (target === font) return;
  font = target;
  pendingSongFont = { songId: String(current.songId), font: target };
  toast('《' + String(current.songName || '') + '》字号 ' + target + 'px');
  renderSettings();
  pushPendingSongFont();
}

function pushPendingSongFont() {
  if (songFontPushBusy) return songFontPushPromise;
  songFontPushBusy = true;
  songFontPushPromise = (function send() {
    if (!pendingSongFont) return Promise.resolve();
    var change = pendingSongFont;
    return post('/api/lyrics/config', { songId: change.songId, songFont: change.font }).then(function (reply) {
      if (pendingSongFont === change) pendingSongFont = null;
      if (reply.lyrics && (!current || String(reply.lyrics.songId) === String(current.songId)) && !replyOvertaken(reply, reply.lyrics))
        setCurrent(reply.lyrics);
      renderCurrent();
      renderSettings();
      return send();
    }, function (error) {
      pendingSongFont = null;
      toast(errorText(error), true);
      return refreshView().catch(function () {});
    });
  })().then(function () { songFontPushBusy = false; });
  return songFontPushPromise;
}

function previewDefaultLyricsFont(value) {
  if (lyricsEditingLocked()) return null;
  var rounded = Math.round(Number(value) / LYRICS_DEFAULT_FONT_STEP) * LYRICS_DEFAULT_FONT_STEP;
  lyricsFontDraft = Math.max(LYRICS_FONT_MIN, Math.min(LYRICS_FONT_MAX, isFinite(rounded) ? rounded : defaultFont));
  return lyricsFontDraft;
}

function navigate(action) {
  if (navBusy) return Promise.resolve();
  if (preparedSongId) { navigatePreparedLyrics(action); return Promise.resolve(); }
  navBusy = true;
  var before = current ? String(current.songId) : '';
  var crossing = action === 'next_song' || action === 'prev_song';
  return postLyricsNavigation('/api/lyrics/nav', { action: action }).then(function (reply) {
    navBusy = false;
    if (!reply) return;
    setCurrent(reply.lyrics || null);
    if (current && crossing) {
      setSingleSongSelection(String(current.songId));
      requestAnimationFrame(function () {
        var row = $('songs').querySelector('.song[data-song-id="' + CSS.escape(String(current.songId)) + '"]');
        if (row) row.scrollIntoView({ block: 'nearest' });
      });
    }
    rememberActivePlaylistView();
    if (crossing || before !== (current ? String(current.songId) : '')) renderSongSelection();
    renderCurrent();
    renderSettings();
  }, function (error) {
    navBusy = false;
    toast(errorText(error), true);
  });
}

function showPreparedLyricsPage(index) {
  if (!current) return;
  var count = currentPageCount();
  if (!count) return;
  var page = Math.max(0, Math.min(count - 1, index));
  var next = Object.assign({}, current, { pageIndex: page });
  if (isGalleryShown()) next.media = galleryImages()[page];
  else {
    var source = currentPages()[page] || {};
    next.items = source.items || [];
    next.chorus = !!source.chorus;
  }
  current = next;
  renderCurrent();
  renderSettings();
}

function navigatePreparedLyrics(action) {
  if (!current) return;
  var page = Number(current.pageIndex) || 0;
  if (action === 'prev_song' || action === 'next_song') {
    var step = action === 'next_song' ? 1 : -1;
    for (var i = Number(current.songIndex) + step; i >= 0 && i < songs.length; i += step) {
      if (songs[i].type === 'divider') continue;
      activateNewPlaylistItem(songs[i].id);
      return;
    }
    return;
  }
  if (action === 'prev') return showPreparedLyricsPage(page - 1);
  if (action === 'next') return showPreparedLyricsPage(page + 1);
  if (action === 'home') return showPreparedLyricsPage(0);
  if (action === 'end') return showPreparedLyricsPage(currentPageCount() - 1);
  var starts = [];
  currentPages().forEach(function (entry, index) { if (entry.chorusStart) starts.push(index); });
  var target = action === 'chorus_next' ? starts.find(function (index) { return index > page; })
    : starts.filter(function (index) { return index < page; }).pop();
  if (target !== undefined) showPreparedLyricsPage(target);
}

function updateLyricsScroll(patch) {
  return post('/api/lyrics/scroll', patch).then(function (reply) {
    var output = reply.lyrics || current;
    if (!replyOvertaken(reply, output))
      applyControllerState(output, { lyricsScrollMode: reply.scrollMode, lyricsScrollSpeed: reply.scrollSpeed, scrollPlaying: reply.scrollPlaying });
    return reply;
  });
}

function toggleLyricsScrollMode() {
  if (!current || preparedSongId || scrollBusy || currentLyricsWriteLocked() || isGalleryShown()) return Promise.resolve();
  scrollBusy = true;
  renderSettings();
  return updateLyricsScroll({ enabled: !lyricsScrollMode, playing: false, reset: true }).catch(function (error) {
    toast(errorText(error), true);
  }).then(function () {
    scrollBusy = false;
    renderCurrent();
    renderSettings();
  });
}

function sharedScrollActive() {
  return !preparedSongId && (activeProjectionMode === 'verse' || (!!current && lyricsScrollMode));
}

function setSharedScrollSpeed(speed, reset) {
  var target = Number(speed);
  target = isFinite(target) ? Math.max(0, Math.min(5, Math.round(target))) : 0;
  if (lyricsScrollMode && current) {
    if (target > 0) lyricsScrollSpeed = target;
    lyricsScrollPlaying = target > 0;
    renderPageInfo();
  }
  var body = { scroll: target };
  if (reset) body._reset = Date.now();
  return post('/api/style', body).catch(function (error) {
    toast(errorText(error), true);
    return refreshView().catch(function () {});
  });
}

function toggleSharedScroll() {
  if (lyricsScrollMode && current) { lyricsScrollPlaying = !lyricsScrollPlaying; renderPageInfo(); }
  return post('/api/style', { scrollToggle: true }).catch(function (error) {
    toast(errorText(error), true);
    return refreshView().catch(function () {});
  });
}

// ---- page jump ---------------------------------------------------------------------------

function showPageJump(message, error, duration) {
  var prompt = $('pageJump');
  clearTimeout(pageJumpHideTimer);
  prompt.textContent = translateLyricsString(message);
  prompt.classList.toggle('error', !!error);
  prompt.hidden = false;
  if (duration) pageJumpHideTimer = setTimeout(hidePageJump, duration);
}
function hidePageJump() {
  clearTimeout(pageJumpHideTimer);
  $('pageJump').hidden = true;
}
function cancelPageJump() {
  clearTimeout(pageJumpTimer);
  clearTimeout(pageJumpArmTimer);
  pageJumpDigits = '';
  pageJumpArmed = false;
  pageJumpTargetPromise = null;
  hidePageJump();
}
function pageJumpInProgress() { return pageJumpArmed || pageJumpDigits !== '' || !!pageJumpTargetPromise; }

function singleSelectedItem() {
  var items = selectedPlaylistActionItems(false);
  return items.length === 1 && selectedSongIds.size === 1 ? items[0] : null;
}

function armPageJump() {
  var located = locateCurrentSongInPlaylist(false);
  if (!located && selectedSongIds.size !== 1) return;
  if (!current && !singleSelectedItem()) return;
  cancelPageJump();
  pageJumpArmed = true;
  showPageJump('输入页码');
  pageJumpArmTimer = setTimeout(function () { if (pageJumpArmed && !pageJumpDigits) cancelPageJump(); else pageJumpArmed = false; }, PAGE_JUMP_ARM_MS);
}

function activateSelectedPageJumpTarget() {
  var item = singleSelectedItem();
  if (!item || (current && String(current.songId) === String(item.id))) return Promise.resolve(true);
  if (pageJumpTargetPromise) return pageJumpTargetPromise;
  var index = songs.indexOf(item);
  pageJumpTargetPromise = postLyricsNavigation('/api/lyrics/select', { songIndex: index, pageIndex: 0, project: false }).then(function (reply) {
    pageJumpTargetPromise = null;
    if (!reply) return false;
    setCurrent(reply.lyrics || null);
    rememberActivePlaylistView();
    renderAll();
    return true;
  }, function (error) {
    pageJumpTargetPromise = null;
    cancelPageJump();
    showPageJump(errorText(error), true, 1400);
    return false;
  });
  return pageJumpTargetPromise;
}

function inputPageDigit(digit) {
  return activateSelectedPageJumpTarget().then(function (ready) {
    if (!ready) return;
    clearTimeout(pageJumpArmTimer);
    pageJumpArmed = false;
    var count = currentPageCount();
    if (!count) { cancelPageJump(); showPageJump('暂无诗歌页', true, 1100); return; }
    if (pageJumpDigits.length < 5) pageJumpDigits += String(digit);
    showPageJump('跳转 ' + pageJumpDigits + ' / ' + count);
    clearTimeout(pageJumpTimer);
    pageJumpTimer = setTimeout(commitPageJump, PAGE_JUMP_QUIET_MS);
  });
}

function erasePageDigit() {
  pageJumpDigits = pageJumpDigits.slice(0, -1);
  clearTimeout(pageJumpTimer);
  if (!pageJumpDigits) { cancelPageJump(); return; }
  showPageJump('跳转 ' + pageJumpDigits + ' / ' + currentPageCount());
  pageJumpTimer = setTimeout(commitPageJump, PAGE_JUMP_QUIET_MS);
}

function commitPageJump() {
  var waiting = pageJumpTargetPromise || Promise.resolve(true);
  return waiting.then(function () {
    clearTimeout(pageJumpTimer);
    var digits = pageJumpDigits;
    if (!digits) return;
    pageJumpDigits = '';
    pageJumpArmed = false;
    var count = currentPageCount();
    var number = Number(digits);
    if (!current || number < 1 || number > count) { showPageJump('无此页：' + digits, true, 1200); return; }
    var done = function () { showPageJump('已跳至 ' + number + ' / ' + count, false, 650); };
    if (preparedSongId) { showPreparedLyricsPage(number - 1); done(); return; }
    return postLyricsNavigation('/api/lyrics/select', { songIndex: Number(current.songIndex), pageIndex: number - 1 }).then(function (reply) {
      if (!reply) return;
      setCurrent(reply.lyrics || null);
      renderCurrent();
      renderSettings();
      done();
    }, function (error) { showPageJump(errorText(error), true, 1400); });
  });
}

// ---- bindings ----------------------------------------------------------------------------

function pageCardOf(event) { return event.target.closest('#pages .page-card, #pages .gallery-card'); }

function bindPageControls() {
  $('pages').addEventListener('click', function (event) {
    var card = pageCardOf(event);
    if (!card || !current) return;
    var index = Number(card.getAttribute('data-page-index'));
    if (card.classList.contains('gallery-card') && Date.now() < ignoreGalleryCardClickUntil) return;
    if (lyricsScrollMode && lyricsScrollPlaying) lyricsScrollPlaying = false;
    projectLyricsCard(Number(current.songIndex), index);
  });
  Array.prototype.forEach.call(document.querySelectorAll('[data-lines-per-page]'), function (button) {
    button.addEventListener('click', function () { setLinesPerPage(Number(button.getAttribute('data-lines-per-page'))); });
  });
  Array.prototype.forEach.call(document.querySelectorAll('#lyricsFormatPanel [data-columns]'), function (button) {
    button.addEventListener('click', function () {
      var value = button.getAttribute('data-columns');
      setCardColumns(value === 'auto' ? 'auto' : Number(value));
    });
  });
  $('songFontDown').addEventListener('click', function () { changeFont(-LYRICS_FONT_STEP); });
  $('songFontUp').addEventListener('click', function () { changeFont(LYRICS_FONT_STEP); });
  $('scrollModeBtn').addEventListener('click', toggleLyricsScrollMode);
  $('prevPage').addEventListener('click', function () { navigate('prev'); });
  $('nextPage').addEventListener('click', function () { navigate('next'); });
  $('chorusBtn').addEventListener('click', function () { navigate('chorus_next'); });
}
var ignoreGalleryCardClickUntil = 0;

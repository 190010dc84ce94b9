// Notices: the caption banner over any content, and the full-screen notice card with its
// countdown or clock.
var NOTICE_BANNER_FADE_MS = 420;
var NOTICE_BANNER_POSITIONS = ['top', 'bottom', 'left-top', 'right-top'];
var NOTICE_BANNER_OPACITIES = [55, 76, 90];

// ---- caption banner
function hideBanner() {
  clearTimeout(noticeBannerHideTimer);
  noticeBannerHideTimer = null;
  clearTimeout(noticeBannerExpiryTimer);
  noticeBannerExpiryTimer = null;
  if (banner.hidden) { noticeBannerRevision = null; return; }
  noticeBannerRevision = null;
  if (banner.dataset.fade === 'on') {
    banner.classList.add('leaving');
    noticeBannerHideTimer = setTimeout(function () { banner.hidden = true; banner.classList.remove('leaving'); },
      NOTICE_BANNER_FADE_MS);
  } else {
    banner.hidden = true;
  }
}
function renderNoticeBanner(notice) {
  var title = notice ? text(notice.title).trim() : '';
  var bodyText = notice ? text(notice.text).trim() : '';
  var expiresAt = notice ? Number(notice.expiresAt) || 0 : 0;
  var visible = !!notice && notice.layout === 'caption' && (title || bodyText) && (expiresAt === 0 || expiresAt > Date.now());
  if (!visible) { hideBanner(); return; }
  clearTimeout(noticeBannerHideTimer);
  noticeBannerHideTimer = null;
  var fade = notice.fade !== false;
  var revision = notice.revision;
  var entering = banner.hidden || revision !== noticeBannerRevision;
  banner.dataset.fade = fade ? 'on' : 'off';
  banner.dataset.position = NOTICE_BANNER_POSITIONS.indexOf(notice.position) >= 0 ? notice.position : 'bottom';
  bannerTitle.textContent = title;
  bannerTitle.hidden = !title;
  bannerBody.textContent = bodyText;
  bannerBody.hidden = !bodyText;
  setVar('--notice-banner-align', ['left', 'center', 'right'].indexOf(notice.align) >= 0 ? notice.align : 'center');
  setVar('--notice-background-opacity', NOTICE_BANNER_OPACITIES.indexOf(notice.backgroundOpacity) >= 0
    ? String(notice.backgroundOpacity / 100) : '0.76');
  noticeBannerRevision = revision;
  banner.hidden = false;
  if (entering && fade) {
    banner.classList.add('leaving');
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        if (!banner.hidden && noticeBannerRevision === revision) banner.classList.remove('leaving');
      });
    });
  } else if (!fade) {
    banner.classList.remove('leaving');
  }
  // The page hides an expired caption by its own clock too.
  clearTimeout(noticeBannerExpiryTimer);
  noticeBannerExpiryTimer = null;
  if (expiresAt > 0) {
    noticeBannerExpiryTimer = setTimeout(function () {
      if (noticeBannerRevision === revision) hideBanner();
    }, Math.max(0, expiresAt - Date.now()));
  }
}

// ---- notice page
function noticePageOf(notice) {
  if (!notice || typeof notice !== 'object') return null;
  var title = text(notice.title).trim();
  var bodyText = text(notice.text).trim();
  var timed = notice.kind === 'countdown' || notice.kind === 'clock';
  if (!timed && !title && !bodyText) return null;
  var items = [];
  if (notice.kind === 'countdown') items.push({ type: 'notice-countdown', endAt: notice.endAt });
  else if (notice.kind === 'clock') items.push({ type: 'notice-clock' });
  if (title) items.push({ type: 'notice-title', text: title });
  if (bodyText) items.push({ type: 'notice-body', text: bodyText });
  return { songId: '__notice__', pageIndex: Number(notice.revision) || 0, pageCount: 1, sermon: true, items: items,
    align: notice.align };
}
function noticeFont() {
  var s = Math.min(window.innerWidth / 1280, window.innerHeight / 720);
  s = Math.min(1.35, Math.max(0.6, s));
  return Math.round(Math.max(1, noticeFontSetting) * s);
}
function two(n) { return (n < 10 ? '0' : '') + n; }
function stopNoticeTimer() { if (noticeTimer) clearInterval(noticeTimer); noticeTimer = null; }
function syncNoticeTimer() {
  stopNoticeTimer();
  var clock = verseEl.querySelector('.notice-clock');
  if (clock) {
    var tickClock = function () {
      var now = new Date();
      clock.textContent = two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds());
    };
    tickClock();
    noticeTimer = setInterval(tickClock, 1000);
    return;
  }
  var countdown = verseEl.querySelector('.notice-countdown');
  if (!countdown) return;
  var endAt = Number(countdown.dataset.endAt) || 0;
  var tick = function () {
    var total = Math.max(0, Math.ceil((endAt - Date.now()) / 1000));
    countdown.textContent = two(Math.floor(total / 60)) + ':' + two(total % 60);
    countdown.classList.toggle('warn', total >= 1 && total <= 10);
    countdown.classList.toggle('ended', total === 0);
    if (total === 0) stopNoticeTimer();
    return total;
  };
  if (tick() > 0) noticeTimer = setInterval(tick, 250);
}

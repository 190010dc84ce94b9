// The header's cloud link in both consoles: the counts of the operator's unapproved submissions
// and of pending reviews, polled here and shared with the lyrics console's cloud panel.
(function () {
  'use strict';
  if (document.getElementById('corvaleServerStatusLink')) return;
  var display = document.getElementById('dispLink') || document.getElementById('lyricsDisplayLink');
  if (!display || !display.parentNode || typeof window.api !== 'function') return;

  var SECTIONS = ['search', 'mine', 'review', 'published', 'history'];
  var OPEN_KEY = 'corvaleOpenServerPanelV1';
  var REUSE_MS = 10000, POLL_MS = 60000;
  var SVG = 'http://www.w3.org/2000/svg';
  var LABELS = {
    'zh-Hans': { idle: '云诗歌：暂无未通过审核或待审核', mine: '未通过审核', pending: '审核中', returned: '退回修改',
      rejected: '拒绝', review: '待审核', offline: '云诗歌状态暂不可用' },
    'zh-Hant': { idle: '雲詩歌：暫無未通過審核或待審核', mine: '未通過審核', pending: '審核中', returned: '退回修改',
      rejected: '拒絕', review: '待審核', offline: '雲詩歌狀態暫時無法使用' },
    en: { idle: 'Cloud Hymns: no unapproved submissions or reviews', mine: 'Not approved', pending: 'Pending',
      returned: 'Returned', rejected: 'Rejected', review: 'Pending reviews', offline: 'Cloud Hymn status unavailable' }
  };
  var inLyricsConsole = !!document.getElementById('hymnSearchOverlay');
  var counts = emptyCounts(true);
  var running = null, loadedAt = 0, forceQueued = false, lastReply;

  function emptyCounts(available) {
    return { submissions: 0, pending: 0, returned: 0, rejected: 0, reviews: 0, available: available, revision: '' };
  }
  function language() {
    var lang = document.documentElement.getAttribute('lang');
    return lang === 'en' ? 'en' : lang === 'zh-Hant' ? 'zh-Hant' : 'zh-Hans';
  }
  function label(key) { return LABELS[language()][key]; }
  function whole(value) {
    var number = Number(value);
    return isFinite(number) && number > 0 ? Math.floor(number) : 0;
  }
  function countsFrom(reply) {
    var data = reply && typeof reply === 'object' ? reply : {};
    return { submissions: whole(data.submissionCount), pending: whole(data.pendingSubmissionCount),
      returned: whole(data.returnedSubmissionCount), rejected: whole(data.rejectedSubmissionCount),
      reviews: whole(data.pendingReviewCount), available: data.available !== false,
      revision: data.submissionRevision == null ? '' : String(data.submissionRevision) };
  }

  function svgElement(name, attributes) {
    var element = document.createElementNS(SVG, name);
    Object.keys(attributes).forEach(function (key) { element.setAttribute(key, attributes[key]); });
    return element;
  }
  function globeIcon() {
    var icon = svgElement('svg', { class: 'console-header-icon', viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor',
      'stroke-width': '2', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true' });
    icon.appendChild(svgElement('circle', { cx: '12', cy: '12', r: '9' }));
    icon.appendChild(svgElement('path', { d: 'M3 12h18' }));
    icon.appendChild(svgElement('path', { d: 'M12 3a14 14 0 0 1 0 18' }));
    icon.appendChild(svgElement('path', { d: 'M12 3a14 14 0 0 0 0 18' }));
    return icon;
  }
  function badge(kind) {
    var element = document.createElement('span');
    element.className = 'corvale-status-badge ' + kind;
    element.hidden = true;
    return element;
  }

  var link = document.createElement('a');
  link.id = 'corvaleServerStatusLink';
  link.className = 'corvale-status-link';
  // Its texts come from its own table; the console's translation layer stays away.
  link.setAttribute('data-i18n-skip', '');
  link.href = window.corvalePath('/lyrics') + '#server';
  if (document.getElementById('serverBrowserOverlay')) {
    link.setAttribute('aria-haspopup', 'dialog');
    link.setAttribute('aria-controls', 'serverBrowserPanel');
    link.setAttribute('aria-expanded', 'false');
  }
  var mineBadge = badge('corvale-status-mine');
  var reviewBadge = badge('corvale-status-review');
  link.appendChild(globeIcon());
  link.appendChild(mineBadge);
  link.appendChild(reviewBadge);
  display.parentNode.insertBefore(link, display);

  function showCount(element, value) {
    element.hidden = value < 1;
    element.textContent = value > 99 ? '99+' : String(value);
  }
  function titleText() {
    var suffix = inLyricsConsole ? ' (/)' : '';
    if (!counts.available) return label('offline') + suffix;
    var parts = [];
    if (counts.submissions > 0) {
      var details = ['pending', 'returned', 'rejected'].filter(function (key) { return counts[key] > 0; })
        .map(function (key) { return label(key) + ': ' + counts[key]; });
      parts.push(label('mine') + ': ' + counts.submissions + (details.length ? ' (' + details.join(' · ') + ')' : ''));
    }
    if (counts.reviews > 0) parts.push(label('review') + ': ' + counts.reviews);
    return (parts.length ? parts.join(' · ') : label('idle')) + suffix;
  }
  function render() {
    showCount(mineBadge, counts.submissions);
    showCount(reviewBadge, counts.reviews);
    mineBadge.classList.toggle('tone-returned', counts.returned > 0 && counts.rejected === 0);
    mineBadge.classList.toggle('tone-rejected', counts.rejected > 0);
    link.classList.toggle('active', counts.submissions > 0 || counts.reviews > 0);
    link.classList.toggle('cloud-online', counts.available);
    link.dataset.submissionRevision = counts.revision;
    var title = titleText();
    link.title = title;
    link.setAttribute('aria-label', title);
    link.dataset.section = counts.reviews > 0 ? 'review' : counts.submissions > 0 ? 'mine' : 'search';
    window.dispatchEvent(new CustomEvent('corvale:cloud-availability',
      { detail: { online: counts.available, revision: counts.revision } }));
  }

  function load() {
    return window.api('/api/corvale-server/counts').then(function (reply) {
      counts = countsFrom(reply);
      loadedAt = Date.now();
      lastReply = reply;
      return reply;
    }, function () {
      counts = emptyCounts(false);
      loadedAt = 0;
      lastReply = undefined;
      return undefined;
    });
  }
  // One load at a time: callers share it, and a forced call during it asks once more after it.
  function refresh(force) {
    return Promise.resolve(window.corvaleLocalReady).catch(function () {}).then(function () {
      if (running) {
        if (force) forceQueued = true;
        return running;
      }
      if (!force && loadedAt && Date.now() - loadedAt < REUSE_MS) return lastReply;
      running = load().then(function (reply) {
        running = null;
        render();
        if (forceQueued) {
          forceQueued = false;
          refresh(true);
        }
        return reply;
      });
      return running;
    });
  }
  window.corvaleRefreshCloudCounts = function (force) { return refresh(force === true); };

  link.addEventListener('click', function (event) {
    var section = link.dataset.section || 'search';
    if (!inLyricsConsole) {
      try { sessionStorage.setItem(OPEN_KEY, section); } catch (error) { /* storage may be unavailable */ }
      return;
    }
    event.preventDefault();
    if (event.detail > 0) link.blur();
    window.dispatchEvent(new CustomEvent('corvale:open-server', { detail: { section: section } }));
  });

  window.addEventListener('focus', function () { refresh(false); });
  document.addEventListener('visibilitychange', function () { if (!document.hidden) refresh(false); });
  setInterval(function () { if (!document.hidden) refresh(false); }, POLL_MS);
  window.addEventListener('corvale:server-counts-refresh', function () { refresh(true); });
  new MutationObserver(render).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

  // The scripture console's hand-off, or a "#server" address, opens the panel once.
  function takeOpenRequest() {
    var stored = null;
    try {
      stored = sessionStorage.getItem(OPEN_KEY);
      sessionStorage.removeItem(OPEN_KEY);
    } catch (error) { /* storage may be unavailable */ }
    var fromAddress = String(location.hash || '').toLowerCase() === '#server';
    if (!fromAddress && !stored) return;
    if (fromAddress) history.replaceState(history.state, '', location.pathname + location.search);
    var section = SECTIONS.indexOf(stored) >= 0 ? stored : link.dataset.section || 'search';
    requestAnimationFrame(function () {
      window.dispatchEvent(new CustomEvent('corvale:open-server', { detail: { section: section } }));
    });
  }

  render();
  refresh(true);
  if (inLyricsConsole) takeOpenRequest();
})();

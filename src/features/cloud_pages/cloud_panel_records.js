// The record sections of the cloud panel: the operator's own submissions with withdrawal and,
// for reviewers, the review queue, the published songs and the review history, with a movable,
// zoomable viewer of a record's text and a written reason for return, reject and removal.
addTexts({
  noMine: ['暂无提交记录', '暫無提交記錄', 'No uploads'],
  noReview: ['暂无待审核内容', '暫無待審核內容', 'Nothing to review'],
  noPublished: ['暂无已发布内容', '暫無已發布內容', 'No published content'],
  noHistory: ['暂无审核历史', '暫無審核歷史', 'No review history'],
  records: ['{n} 条记录', '{n} 條記錄', '{n} record(s)'],
  noFiltered: ['没有符合筛选的记录', '沒有符合篩選的記錄', 'No matching records'],
  viewContent: ['查看内容', '查看內容', 'View'],
  hideContent: ['收起内容', '收起內容', 'Hide'],
  moveContent: ['拖动移动；滚轮缩放；双击复位', '拖曳移動；滾輪縮放；按兩下復位', 'Drag to move; wheel to zoom; double-click to reset'],
  noContent: ['暂无内容', '暫無內容', 'No content'],
  returnReason: ['填写退回修改原因', '填寫退回修改原因', 'Reason for return'],
  rejectReason: ['填写拒绝原因', '填寫拒絕原因', 'Reason for rejection'],
  removeReason: ['填写下架原因', '填寫下架原因', 'Reason for removal'],
  withdraw: ['撤回', '撤回', 'Withdraw'],
  withdrawnAt: ['撤回', '撤回', 'Withdrawn'],
  withdrawalDone: ['投稿已撤回', '投稿已撤回', 'Submission withdrawn'],
  submittedAt: ['提交', '提交', 'Submitted'],
  reviewedAt: ['审核', '審核', 'Reviewed'],
  publishedAt: ['发布', '發布', 'Published'],
  reviewNote: ['审核意见：', '審核意見：', 'Review note:'],
  removeReasonLabel: ['下架原因：', '下架原因：', 'Removal reason: '],
  reviewerLabel: ['审核人', '審核人', 'Reviewer'],
  restoreSong: ['恢复', '恢復', 'Restore'],
  restored: ['已恢复', '已恢復', 'Restored'],
  reviewDone: ['审核完成：{status}', '審核完成：{status}', 'Review complete: {status}'],
  moderationDone: ['内容状态已更新：{status}', '內容狀態已更新：{status}', 'Content updated: {status}']
});

var VIEW_KEY = 'corvaleServerReviewViewV1';
var FONT_MIN = 14, FONT_MAX = 32, FONT_DEFAULT = 20, VIEW_MARGIN = 24, REASON_MAX = 500;
var ACTION_TEXT_KEYS = { approve: 'approve', 'return': 'returned', reject: 'reject', remove: 'removeSong', restore: 'restored' };
var EMPTY_KEYS = { mine: 'noMine', review: 'noReview', published: 'noPublished' };
var DETAIL_ROUTES = { review: '/api/corvale-server/review-detail', published: '/api/corvale-server/published-detail' };

function recordList(reply) {
  var data = reply || {};
  var list = Array.isArray(data.results) ? data.results : Array.isArray(data.submissions) ? data.submissions
    : Array.isArray(data.items) ? data.items : [];
  return list.filter(isPlainObject);
}
function recordTime(value) {
  if (value == null || value === '') return '';
  var date = new Date(value);
  if (isNaN(date.getTime())) return String(value);
  return date.toLocaleString(dateLocale());
}
function clamp(value, low, high) { return Math.min(high, Math.max(low, value)); }

function renderSection(reply) {
  var section = panel.section;
  var filter = currentFilter(section);
  var shown = recordList(reply).filter(function (record) {
    return filter === 'all' || (filter === 'removed' && record.available === false) || record.action === filter;
  });
  if (section === 'history') historyRecords(shown, filter !== 'all');
  else records(shown, section, filter !== 'all');
}

function statusChip(text, status) {
  var chip = element('span', 'server-record-status', text);
  chip.dataset.status = status;
  return chip;
}
function recordArticle(title, chip) {
  var article = element('article', 'server-record');
  var head = element('div', 'server-record-head');
  head.appendChild(element('span', 'server-record-title', String(title || '') || tr('unnamed')));
  head.appendChild(chip);
  article.appendChild(head);
  return article;
}
function appendMeta(article, parts) {
  article.appendChild(element('div', 'server-record-meta', parts.filter(Boolean).join(' · ')));
}
function appendNote(article, labelKey, reason) {
  if (reason == null || String(reason) === '') return;
  article.appendChild(element('div', 'server-record-note', tr(labelKey) + ' ' + String(reason)));
}
function listState(count, filtered, emptyKey) {
  setState(count ? tr('records', { n: count }) : tr(filtered ? 'noFiltered' : emptyKey));
}

function identityOf(record) {
  var locale = dateLocale();
  return String(record.nickname || '').trim().toLocaleLowerCase(locale) + '\u0000' +
    String(record.church || '').trim().toLocaleLowerCase(locale);
}
// An identity seen with more than one device code shows each record's code.
function deviceCodesByIdentity(list) {
  var codes = {};
  list.forEach(function (record) {
    if (!record.nickname || !record.church || !record.deviceCode) return;
    var identity = identityOf(record);
    codes[identity] = codes[identity] || [];
    if (codes[identity].indexOf(String(record.deviceCode)) < 0) codes[identity].push(String(record.deviceCode));
  });
  return codes;
}

function records(list, mode, filtered) {
  clearResults();
  listState(list.length, filtered, EMPTY_KEYS[mode]);
  var codes = deviceCodesByIdentity(list);
  list.forEach(function (record) {
    var status = record.status ? String(record.status) : 'pending';
    var article = recordArticle(record.name, statusChip(recordStatus(record.status), status));
    var identityCodes = codes[identityOf(record)];
    var meta = [String(record.nickname || ''), String(record.church || ''),
      identityCodes && identityCodes.length > 1 && record.deviceCode ? '#' + String(record.deviceCode) : ''];
    meta.push(tr(mode === 'published' ? 'publishedAt' : 'submittedAt') +
      (record.submittedAt ? ' ' + recordTime(record.submittedAt) : ''));
    if (mode === 'mine' && record.updatedAt) {
      if (status === 'withdrawn') meta.push(tr('withdrawnAt') + ' ' + recordTime(record.updatedAt));
      else if (status !== 'pending') meta.push(tr('reviewedAt') + ' ' + recordTime(record.updatedAt));
    }
    appendMeta(article, meta);
    appendNote(article, mode === 'published' ? 'removeReasonLabel' : 'reviewNote', record.reason);
    var actions = element('div', 'server-review-actions');
    if (mode === 'review' || mode === 'published') appendContentControls(article, actions, record, DETAIL_ROUTES[mode]);
    if (mode === 'review') appendReviewActions(article, actions, record);
    else if (mode === 'published') appendModerationActions(article, actions, record);
    else if (status === 'pending') appendWithdrawAction(actions, record);
    if (actions.childNodes.length) article.insertBefore(actions, article.querySelector('.server-review-reason'));
    ui.results.appendChild(article);
  });
  restoreScroll();
}

function historyRecords(list, filtered) {
  clearResults();
  listState(list.length, filtered, 'noHistory');
  list.forEach(function (record) {
    var action = String(record.action || '');
    var key = ACTION_TEXT_KEYS[action] || action;
    var text = Object.prototype.hasOwnProperty.call(TEXT[uiLanguage()], key) || TEXT['zh-Hans'][key] != null ? tr(key) : action;
    var article = recordArticle(record.name, statusChip(text, action));
    appendMeta(article, [record.reviewer ? tr('reviewerLabel') + ' ' + String(record.reviewer) : '', recordTime(record.reviewedAt)]);
    appendNote(article, action === 'remove' ? 'removeReasonLabel' : 'reviewNote', record.reason);
    ui.results.appendChild(article);
  });
  restoreScroll();
}

function actionButton(textKey, className, run) {
  var node = button('', className || '');
  node.textContent = tr(textKey);
  node.addEventListener('click', run);
  return node;
}
function appendReviewActions(article, actions, record) {
  var reason = createReasonEditor(article);
  actions.appendChild(actionButton('approve', '', function () { reviewSubmission(record.id, 'approve', ''); }));
  actions.appendChild(actionButton('returned', '', function () {
    reason.open(function (text) { return reviewSubmission(record.id, 'return', text); }, tr('returnReason'));
  }));
  actions.appendChild(actionButton('reject', 'danger', function () {
    reason.open(function (text) { return reviewSubmission(record.id, 'reject', text); }, tr('rejectReason'));
  }));
}
function appendModerationActions(article, actions, record) {
  if (record.available === false) {
    actions.appendChild(actionButton('restoreSong', '', function () { moderateSong(record.id, 'restore', ''); }));
    return;
  }
  var reason = createReasonEditor(article);
  actions.appendChild(actionButton('removeSong', 'danger', function () {
    reason.open(function (text) { return moderateSong(record.id, 'remove', text); }, tr('removeReason'));
  }));
}
function appendWithdrawAction(actions, record) {
  var armed = false, timer = 0;
  var withdraw = actionButton('withdraw', 'danger', function () {
    if (!armed) {
      armed = true;
      withdraw.textContent = tr('confirm');
      timer = setTimeout(function () {
        armed = false;
        withdraw.textContent = tr('withdraw');
      }, ARM_MS);
      return;
    }
    clearTimeout(timer);
    armed = false;
    withdraw.disabled = true;
    withdrawSubmission(record.id).then(function (done) {
      if (done) return;
      withdraw.disabled = false;
      withdraw.textContent = tr('withdraw');
    });
  });
  actions.appendChild(withdraw);
}

function createReasonEditor(article) {
  var form = element('form', 'server-review-reason');
  form.hidden = true;
  var field = element('textarea');
  field.rows = 1;
  field.maxLength = REASON_MAX;
  field.autocomplete = 'off';
  var confirmButton = element('button', '', tr('confirm'));
  confirmButton.type = 'submit';
  var cancelButton = button('', '');
  cancelButton.textContent = tr('cancel');
  form.appendChild(field);
  form.appendChild(confirmButton);
  form.appendChild(cancelButton);
  article.appendChild(form);
  var action = null;
  function close() {
    action = null;
    field.value = '';
    form.hidden = true;
    confirmButton.disabled = false;
  }
  function submit() {
    var text = field.value.trim();
    if (!text || !action) { field.focus(); return; }
    confirmButton.disabled = true;
    action(text).then(function (done) {
      if (done) close();
      else confirmButton.disabled = false;
    });
  }
  form.addEventListener('submit', function (event) {
    event.preventDefault();
    submit();
  });
  field.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    } else if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      submit();
    }
  });
  cancelButton.addEventListener('click', close);
  return {
    open: function (run, placeholder) {
      action = run;
      field.placeholder = placeholder;
      form.hidden = false;
      nextFrame(function () { field.focus(); });
    }
  };
}

function afterAction(dropped, message) {
  window.dispatchEvent(new CustomEvent('corvale:server-counts-refresh'));
  toast(message);
  dropped.forEach(function (section) { delete panel.cache[section]; });
  return loadSection(true);
}
function failedAction(error) {
  toast(errorText(error), true);
  return false;
}
function reviewSubmission(id, action, reason) {
  return post('/api/corvale-server/review', { submissionId: id, action: action, reason: reason }).then(function (reply) {
    afterAction(['review', 'history'], tr('reviewDone', { status: recordStatus(reply.status) }));
    return true;
  }, failedAction);
}
function withdrawSubmission(id) {
  return post('/api/corvale-server/withdraw', { submissionId: id }).then(function () {
    return afterAction(['mine', 'review'], tr('withdrawalDone')).then(function () { return true; });
  }, failedAction);
}
function moderateSong(id, action, reason) {
  return post('/api/corvale-server/moderate', { songId: id, action: action, reason: reason }).then(function (reply) {
    afterAction(['published', 'history'], tr('moderationDone', { status: recordStatus(reply.status) }));
    return true;
  }, failedAction);
}

function readSavedView() {
  try {
    var saved = JSON.parse(localStorage.getItem(VIEW_KEY) || 'null');
    if (!isPlainObject(saved)) return null;
    var x = Number(saved.xRatio), y = Number(saved.yRatio), size = saved.fontSize == null ? FONT_DEFAULT : Number(saved.fontSize);
    // NaN would pass Math.min and Math.max: anything not finite counts as no saved view.
    if (!isFinite(x) || !isFinite(y) || !isFinite(size)) return null;
    return { xRatio: clamp(x, 0, 1), yRatio: clamp(y, 0, 1), fontSize: clamp(size, FONT_MIN, FONT_MAX) };
  } catch (error) {
    return null;
  }
}

function appendContentControls(article, actions, record, route) {
  var wrap = element('div', 'server-record-content-wrap');
  wrap.hidden = true;
  var area = element('pre', 'server-record-content');
  var inner = element('span', 'server-record-content-inner');
  area.appendChild(inner);
  var handle = button('', 'server-content-move');
  handle.textContent = '✥';
  handle.title = tr('moveContent');
  handle.setAttribute('aria-label', tr('moveContent'));
  wrap.appendChild(area);
  wrap.appendChild(handle);
  var toggle = actionButton('viewContent', '', function () { setOpen(wrap.hidden); });
  toggle.setAttribute('aria-expanded', 'false');
  var view = { x: 0, y: 0, size: FONT_DEFAULT, loaded: false };

  function maxima() {
    return { x: Math.max(0, area.clientWidth - handle.offsetWidth - VIEW_MARGIN),
      y: Math.max(0, area.clientHeight - handle.offsetHeight - VIEW_MARGIN) };
  }
  function position() {
    var max = maxima();
    view.x = clamp(view.x, 0, max.x);
    view.y = clamp(view.y, 0, max.y);
    inner.style.marginLeft = view.x + 'px';
    inner.style.marginTop = view.y + 'px';
    handle.style.transform = 'translate(' + view.x + 'px, ' + view.y + 'px)';
    area.style.fontSize = view.size + 'px';
    handle.title = tr('moveContent') + ' · ' + view.size + 'px';
  }
  function save() {
    var max = maxima();
    var saved = { xRatio: max.x ? view.x / max.x : 0, yRatio: max.y ? view.y / max.y : 0, fontSize: view.size };
    try { localStorage.setItem(VIEW_KEY, JSON.stringify(saved)); } catch (error) { /* storage may be unavailable */ }
  }
  function restore() {
    var saved = readSavedView();
    view.size = saved ? saved.fontSize : FONT_DEFAULT;
    area.style.fontSize = view.size + 'px';
    var max = maxima();
    view.x = saved ? saved.xRatio * max.x : 0;
    view.y = saved ? saved.yRatio * max.y : 0;
    position();
  }
  function renderLines(lines) {
    inner.textContent = '';
    var list = Array.isArray(lines) ? lines.map(function (line) { return line == null ? '' : String(line); }) : [];
    if (!list.join('').trim()) {
      inner.textContent = tr('noContent');
      return;
    }
    try {
      if (typeof renderHymnSyntaxLine !== 'function') throw new Error('no syntax colouring');
      list.forEach(function (line, index) {
        if (index) inner.appendChild(document.createTextNode('\n'));
        var row = element('span', 'hymn-syntax-line');
        renderHymnSyntaxLine(row, line, index);
        inner.appendChild(row);
      });
    } catch (error) {
      inner.textContent = list.join('\n');
    }
  }
  function setOpen(open) {
    article.classList.toggle('expanded', open);
    wrap.hidden = !open;
    toggle.textContent = tr(open ? 'hideContent' : 'viewContent');
    toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (!open) return;
    if (view.loaded) { nextFrame(restore); return; }
    toggle.disabled = true;
    inner.textContent = tr('loading');
    api(route + '?id=' + encodeURIComponent(String(record.id == null ? '' : record.id))).then(function (reply) {
      var holder = isPlainObject(reply.submission) ? reply.submission : isPlainObject(reply.song) ? reply.song : {};
      renderLines(holder.lines);
      view.loaded = true;
    }, function (error) {
      inner.textContent = errorText(error);
    }).then(function () {
      toggle.disabled = false;
      if (!wrap.hidden) nextFrame(restore);
    });
  }

  if (Array.isArray(record.lines)) {
    renderLines(record.lines);
    view.loaded = true;
  }
  var drag = null;
  handle.addEventListener('pointerdown', function (event) {
    if (event.button !== 0) return;
    event.preventDefault();
    drag = { x: event.clientX - view.x, y: event.clientY - view.y };
    handle.setPointerCapture(event.pointerId);
    handle.classList.add('dragging');
  });
  handle.addEventListener('pointermove', function (event) {
    if (!drag) return;
    view.x = event.clientX - drag.x;
    view.y = event.clientY - drag.y;
    position();
  });
  function endDrag() {
    if (!drag) return;
    drag = null;
    handle.classList.remove('dragging');
    save();
  }
  handle.addEventListener('pointerup', endDrag);
  handle.addEventListener('pointercancel', endDrag);
  handle.addEventListener('wheel', function (event) {
    event.preventDefault();
    view.size = clamp(view.size + (event.deltaY < 0 ? 1 : -1), FONT_MIN, FONT_MAX);
    position();
    save();
  }, { passive: false });
  handle.addEventListener('dblclick', function () {
    view.x = 0;
    view.y = 0;
    view.size = FONT_DEFAULT;
    position();
    try { localStorage.removeItem(VIEW_KEY); } catch (error) { /* storage may be unavailable */ }
  });
  article.appendChild(wrap);
  actions.appendChild(toggle);
}

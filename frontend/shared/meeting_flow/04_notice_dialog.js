
  // ---- notice dialog ----------------------------------------------------------------------

  var PRESETS = {
    'zh-Hans': [
      ['肃静', '肃  静\n聚会即将开始，\n请保持会场安静；\n将手机调至静音或关机状态。'],
      ['使徒信经', '使 徒 信 经\n我信上帝，全能的父，创造天地的主。\n我信我主耶稣基督，上帝的独生子；\n因圣灵感孕，从童贞女马利亚所生；\n' +
        '在本丢彼拉多手下受难，被钉于十字架，受死，埋葬；\n降在阴间；\n第三天从死人中复活；\n升天，坐在全能父上帝的右边；\n' +
        '将来必从那里降临，审判活人死人。\n我信圣灵；\n我信圣而公之教会；\n我信圣徒相通；\n我信罪得赦免；\n我信身体复活；\n我信永生。阿们。'],
      ['主祷文', '主 祷 文\n马太福音6章9-13节\n\n我们在天上的父，愿人都尊祢的名为圣。\n愿祢的国降临，愿祢的旨意行在地上，如同行在天上。\n' +
        '我们日用的饮食，今日赐给我们。\n免我们的债，如同我们免了人的债。\n不叫我们遇见试探，救我们脱离凶恶。\n因为国度、权柄、荣耀，全是祢的，直到永远。\n阿们！'],
      ['移车通知', '通  知\n车牌号：\n请车主尽快前往移车，\n以免影响通行。\n谢谢配合！']
    ],
    'zh-Hant': [
      ['肅靜', '肅  靜\n聚會即將開始，\n請保持會場安靜；\n將手機調至靜音或關機狀態。'],
      ['使徒信經', '使 徒 信 經\n我信上帝，全能的父，創造天地的主。\n我信我主耶穌基督，上帝的獨生子；\n因聖靈感孕，從童貞女馬利亞所生；\n' +
        '在本丟彼拉多手下受難，被釘於十字架，受死，埋葬；\n降在陰間；\n第三天從死人中復活；\n升天，坐在全能父上帝的右邊；\n' +
        '將來必從那裡降臨，審判活人死人。\n我信聖靈；\n我信聖而公之教會；\n我信聖徒相通；\n我信罪得赦免；\n我信身體復活；\n我信永生。阿們。'],
      ['主禱文', '主 禱 文\n馬太福音6章9–13節\n\n我們在天上的父，願人都尊祢的名為聖。\n願祢的國降臨，願祢的旨意行在地上，如同行在天上。\n' +
        '我們日用的飲食，今日賜給我們。\n免我們的債，如同我們免了人的債。\n不叫我們遇見試探，救我們脫離兇惡。\n因為國度、權柄、榮耀，全是祢的，直到永遠。\n阿們！'],
      ['移車通知', '通  知\n車牌號：\n請車主盡快前往移車，\n以免影響通行。\n謝謝配合！']
    ],
    en: [
      ['Quiet Please', 'Quiet Please\nThe service is about to begin.\nPlease keep the hall quiet\nand silence or switch off your phone.'],
      ["Apostles' Creed", "The Apostles' Creed\nI believe in God, the Father almighty, creator of heaven and earth.\n" +
        'I believe in Jesus Christ, his only Son, our Lord,\nwho was conceived by the Holy Spirit, born of the Virgin Mary,\n' +
        'suffered under Pontius Pilate, was crucified, died, and was buried;\nhe descended to the dead.\n' +
        'On the third day he rose again;\nhe ascended into heaven, he is seated at the right hand of the Father,\n' +
        'and he will come to judge the living and the dead.\nI believe in the Holy Spirit,\nthe holy catholic Church,\n' +
        'the communion of saints,\nthe forgiveness of sins,\nthe resurrection of the body,\nand the life everlasting. Amen.'],
      ['Lord’s Prayer', 'Lord’s Prayer\nMatthew 6:9–13\n\nOur Father in heaven, hallowed be your name.\n' +
        'Your kingdom come, your will be done, on earth as it is in heaven.\nGive us this day our daily bread,\n' +
        'and forgive us our debts, as we also have forgiven our debtors.\nAnd lead us not into temptation, but deliver us from evil.\n' +
        'For yours is the kingdom and the power and the glory, forever.\nAmen.'],
      ['Move Vehicle', 'NOTICE\nVehicle plate:\nThe owner is kindly asked to move the vehicle\nso that the way stays clear.\nThank you!']
    ]
  };
  var STYLE_DEFAULTS = { titleColor: '#ffff00', bodyColor: '#ffffff', align: 'center', titleBold: true, layout: 'fullscreen',
    position: 'bottom', duration: 0, backgroundOpacity: 76, fade: true };
  var STYLE_CHOICES = { align: ['left', 'center', 'right'], position: ['bottom', 'top', 'left-top', 'right-top'],
    duration: [0, 5, 10, 30], backgroundOpacity: [55, 76, 90] };

  function reducedMotion() { return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches); }
  function readStyle() {
    var style = Object.assign({}, STYLE_DEFAULTS, { fade: !reducedMotion() });
    var stored = parseJson(storageGet('localStorage', STYLE_KEY));
    if (!isRecord(stored)) return style;
    ['titleColor', 'bodyColor'].forEach(function (key) {
      if (typeof stored[key] === 'string' && /^#[0-9a-fA-F]{6}$/.test(stored[key])) style[key] = stored[key];
    });
    Object.keys(STYLE_CHOICES).forEach(function (key) {
      var value = typeof STYLE_DEFAULTS[key] === 'number' ? Number(stored[key]) : stored[key];
      if (STYLE_CHOICES[key].indexOf(value) >= 0) style[key] = value;
    });
    if (stored.titleBold === false) style.titleBold = false;
    if (stored.layout === 'caption') style.layout = 'caption';
    if (typeof stored.fade === 'boolean') style.fade = stored.fade;
    return style;
  }
  function readDraft() {
    var stored = parseJson(storageGet('localStorage', DRAFT_KEY));
    if (!isRecord(stored)) return { title: '', text: '' };
    return { title: String(stored.title == null ? '' : stored.title).slice(0, NOTICE_TITLE_MAX),
      text: String(stored.text == null ? '' : stored.text).slice(0, NOTICE_TEXT_MAX) };
  }

  var noticeStyle = readStyle();
  var noticeDraft = readDraft();
  var noticeState = { projected: false, kind: 'text', title: '', text: '', endAt: 0, busy: false };
  var recentNotices = [];
  function noticeDraftExists() { return !!(noticeDraft.title.trim() || noticeDraft.text.trim()); }

  function dialogShell(className, titleKey) {
    var backdrop = el('div', 'mf-backdrop meeting-flow-own ' + className);
    backdrop.hidden = true;
    var box = el('div', 'mf-dialog');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    var head = el('div', 'mf-dialog-head');
    var heading = el('strong', 'mf-dialog-title');
    if (titleKey) label(heading, titleKey);
    var close = button('mf-dialog-close', null, '关闭');
    close.textContent = '×';
    head.append(heading, close);
    box.appendChild(head);
    backdrop.appendChild(box);
    // The console's own keys and menu stay out of the dialog.
    box.addEventListener('keydown', function (event) { event.stopPropagation(); });
    box.addEventListener('contextmenu', function (event) { event.stopPropagation(); });
    return { backdrop: backdrop, box: box, heading: heading, close: close };
  }
  function choiceRow(labelKey, options, current, onPick) {
    var line = el('div', 'mf-choice-row');
    if (labelKey) line.appendChild(label(el('span', 'mf-choice-label'), labelKey));
    var group = el('span', 'mf-choices');
    options.forEach(function (option) {
      var node = button('mf-choice', option.text, option.title);
      if (option.icon) node.textContent = option.icon;
      node.setAttribute('data-value', String(option.value));
      node.addEventListener('click', function () { onPick(option.value); });
      group.appendChild(node);
    });
    line.appendChild(group);
    line.select = function (value) {
      group.querySelectorAll('.mf-choice').forEach(function (node) { node.classList.toggle('on', node.getAttribute('data-value') === String(value)); });
    };
    line.select(current);
    return line;
  }

  var noticeDialog = dialogShell('mf-notice-dialog', '临时公告');
  var noticeTitle = el('input', 'mf-notice-title');
  noticeTitle.maxLength = NOTICE_TITLE_MAX;
  noticeTitle.setAttribute('data-mf-placeholder', '标题（可留空）');
  var noticeText = el('textarea', 'mf-notice-text');
  noticeText.maxLength = NOTICE_TEXT_MAX;
  noticeText.rows = 4;
  noticeText.setAttribute('data-mf-placeholder', '输入正文；倒计时可留空');
  var noticeClearInput = button('mf-notice-clear-input', null, '清空输入');
  noticeClearInput.innerHTML = ICON_BIN;
  var presetRow = el('div', 'mf-chip-row');
  var recentRow = el('div', 'mf-chip-row mf-recent');
  var titleColor = el('input');
  titleColor.type = 'color';
  titleColor.setAttribute('data-mf-title', '标题颜色');
  var boldButton = button('mf-choice mf-bold', null, '标题加粗');
  boldButton.textContent = 'B';
  var bodyColor = el('input');
  bodyColor.type = 'color';
  bodyColor.setAttribute('data-mf-title', '正文颜色');
  function setStyle(key, value) {
    noticeStyle[key] = value;
    storageSet('localStorage', STYLE_KEY, JSON.stringify(noticeStyle));
    renderNoticeStyle();
  }
  var alignRow = choiceRow(null, [{ icon: '⇤', value: 'left', title: '左对齐' }, { icon: '≡', value: 'center', title: '居中' },
    { icon: '⇥', value: 'right', title: '右对齐' }], noticeStyle.align, function (value) { setStyle('align', value); });
  var layoutRow = choiceRow('显示方式', [{ text: '全屏', value: 'fullscreen' }, { text: '字幕条', value: 'caption' }], noticeStyle.layout,
    function (value) { setStyle('layout', value); });
  var positionRow = choiceRow('位置', [{ icon: '▁', value: 'bottom', title: '底部' }, { icon: '▔', value: 'top', title: '顶部' },
    { icon: '◤', value: 'left-top', title: '左上' }, { icon: '◥', value: 'right-top', title: '右上' }], noticeStyle.position,
  function (value) { setStyle('position', value); });
  var durationRow = choiceRow('显示时长', [{ text: '持续', value: 0 }, { text: '5 秒', value: 5 }, { text: '10 秒', value: 10 },
    { text: '30 秒', value: 30 }], noticeStyle.duration, function (value) { setStyle('duration', value); });
  var backgroundRow = choiceRow('背景', [{ text: '浅', value: 55 }, { text: '中', value: 76 }, { text: '深', value: 90 }],
    noticeStyle.backgroundOpacity, function (value) { setStyle('backgroundOpacity', value); });
  var fadeRow = choiceRow('动画', [{ text: '无', value: false }, { text: '淡入淡出', value: true }], noticeStyle.fade,
    function (value) { setStyle('fade', value); });
  var minutesInput = el('input', 'mf-minutes');
  minutesInput.type = 'number';
  minutesInput.min = '0';
  minutesInput.max = '99';
  minutesInput.value = '5';
  var secondsInput = el('input', 'mf-seconds');
  secondsInput.type = 'number';
  secondsInput.min = '0';
  secondsInput.max = '59';
  secondsInput.value = '0';
  var countdownStart = button('mf-countdown-start', '开始');
  var clockButton = button('mf-clock', '当前时间');
  var projectButton = button('mf-project primary');
  var endButton = button('mf-end');
  (function layoutNoticeDialog() {
    var inputs = el('div', 'mf-notice-inputs');
    var titleLine = el('div', 'mf-title-line');
    titleLine.append(noticeTitle, noticeClearInput);
    inputs.append(titleLine, noticeText);
    var styleLine = el('div', 'mf-choice-row');
    styleLine.append(titleColor, boldButton, bodyColor, alignRow);
    var countdown = el('div', 'mf-choice-row mf-countdown');
    countdown.append(label(el('span', 'mf-choice-label'), '倒计时'), minutesInput, label(el('span'), '分钟'), secondsInput,
      label(el('span'), '秒'), countdownStart, clockButton);
    var presetsLine = el('div', 'mf-choice-row');
    presetsLine.append(label(el('span', 'mf-choice-label'), '常用语'), presetRow);
    var recentLine = el('div', 'mf-choice-row mf-recent-line');
    recentLine.append(label(el('span', 'mf-choice-label'), '最近使用'), recentRow);
    var actions = el('div', 'mf-dialog-actions');
    actions.append(endButton, projectButton);
    noticeDialog.box.append(presetsLine, recentLine, inputs, styleLine, layoutRow, positionRow, durationRow, backgroundRow, fadeRow,
      countdown, actions);
  })();

  function renderNoticeStyle() {
    titleColor.value = noticeStyle.titleColor;
    bodyColor.value = noticeStyle.bodyColor;
    boldButton.classList.toggle('on', noticeStyle.titleBold);
    alignRow.select(noticeStyle.align);
    layoutRow.select(noticeStyle.layout);
    positionRow.select(noticeStyle.position);
    durationRow.select(noticeStyle.duration);
    backgroundRow.select(noticeStyle.backgroundOpacity);
    fadeRow.select(noticeStyle.fade);
    var caption = noticeStyle.layout === 'caption';
    positionRow.hidden = !caption;
    backgroundRow.hidden = !caption;
    fadeRow.hidden = !caption;
    noticeTitle.style.fontWeight = noticeStyle.titleBold ? '700' : '400';
  }
  titleColor.addEventListener('input', function () { setStyle('titleColor', titleColor.value); });
  bodyColor.addEventListener('input', function () { setStyle('bodyColor', bodyColor.value); });
  boldButton.addEventListener('click', function () { setStyle('titleBold', !noticeStyle.titleBold); });

  function firstLine(text) {
    var lines = String(text || '').split('\n');
    for (var i = 0; i < lines.length; i += 1) if (lines[i].trim()) return lines[i].trim();
    return '';
  }
  function splitPreset(text) {
    var lines = text.split('\n');
    var at = lines.findIndex(function (line) { return line.trim(); });
    return { title: at < 0 ? '' : lines[at].trim(), text: lines.slice(at + 1).join('\n').trim() };
  }
  function chipLabel(pair) {
    var line = firstLine(pair.title) || firstLine(pair.text);
    var limit = /[\u3400-\u9fff]/.test(line) ? 12 : 28;
    var chars = Array.from(line);
    return chars.length > limit ? chars.slice(0, limit).join('') + '…' : line;
  }
  function fillNotice(pair) {
    noticeTitle.value = pair.title;
    noticeText.value = pair.text;
    storeDraft();
    disarmNoticeClear();
    var target = pair.title ? noticeTitle : noticeText;
    target.focus();
    target.select();
  }
  function renderPresets() {
    presetRow.textContent = '';
    (PRESETS[language()] || PRESETS['zh-Hans']).forEach(function (preset) {
      var chip = button('mf-chip');
      chip.textContent = preset[0];
      chip.addEventListener('click', function () { fillNotice(splitPreset(preset[1])); });
      presetRow.appendChild(chip);
    });
  }
  function renderRecent() {
    recentRow.textContent = '';
    recentRow.parentElement.hidden = !recentNotices.length;
    recentNotices.forEach(function (pair) {
      var chip = button('mf-chip');
      chip.textContent = chipLabel(pair);
      chip.title = [pair.title, pair.text].filter(Boolean).join('\n');
      chip.addEventListener('click', function () { fillNotice(pair); });
      recentRow.appendChild(chip);
    });
  }
  function rememberRecent(pair) {
    recentNotices = [pair].concat(recentNotices.filter(function (old) { return old.title !== pair.title || old.text !== pair.text; })).slice(0, 8);
    renderRecent();
  }

  function storeDraft() {
    noticeDraft = { title: noticeTitle.value.slice(0, NOTICE_TITLE_MAX), text: noticeText.value.slice(0, NOTICE_TEXT_MAX) };
    storageSet('localStorage', DRAFT_KEY, noticeDraftExists() ? JSON.stringify(noticeDraft) : null);
    renderNoticeButton();
    renderClearButton();
  }
  [noticeTitle, noticeText].forEach(function (input) {
    input.addEventListener('input', function () { disarmNoticeClear(); storeDraft(); });
    input.addEventListener('keydown', function (event) {
      if (event.key !== 'Enter' || event.isComposing) return;
      if (event.ctrlKey || event.metaKey) { event.preventDefault(); projectNotice(); return; }
      if (input === noticeTitle && !event.shiftKey && !event.altKey) { event.preventDefault(); noticeText.focus(); }
    });
  });
  window.addEventListener('storage', function (event) {
    if (event.key !== DRAFT_KEY) return;
    noticeDraft = readDraft();
    if (noticeOpen() && !noticeState.projected) { noticeTitle.value = noticeDraft.title; noticeText.value = noticeDraft.text; }
    renderNoticeButton();
    renderClearButton();
  });

  var noticeClearArm = { armed: false, timer: 0 };
  function disarmNoticeClear() {
    clearTimeout(noticeClearArm.timer);
    noticeClearArm = { armed: false, timer: 0 };
    noticeClearInput.classList.remove('armed');
    noticeClearInput.title = T('清空输入');
  }
  noticeClearInput.addEventListener('click', function () {
    if (!noticeTitle.value && !noticeText.value) { noticeTitle.focus(); return; }
    if (!noticeClearArm.armed) {
      noticeClearArm = { armed: true, timer: setTimeout(disarmNoticeClear, ARM_MS) };
      noticeClearInput.classList.add('armed');
      noticeClearInput.title = T('再次点击清空');
      return;
    }
    disarmNoticeClear();
    noticeTitle.value = '';
    noticeText.value = '';
    storeDraft();
    noticeTitle.focus();
  });

  function noticeOpen() { return !noticeDialog.backdrop.hidden; }
  function setNoticeBusy(value) {
    noticeState.busy = value;
    noticeDialog.box.querySelectorAll('button, input, textarea').forEach(function (control) { control.disabled = value; });
    if (!value) endButton.disabled = !noticeState.projected;
  }
  function openNoticeDialog() {
    if (!enabled || noticeState.busy) return;
    closeMenu();
    closeMemoDialog();
    closeEditor();
    var source = noticeState.projected ? noticeState : noticeDraft;
    noticeTitle.value = source.title || '';
    noticeText.value = source.text || '';
    if (noticeState.projected && noticeState.kind === 'countdown' && noticeState.endAt) {
      var left = Math.max(0, Math.ceil((noticeState.endAt - Date.now()) / 1000));
      minutesInput.value = String(Math.min(99, Math.floor(left / 60)));
      secondsInput.value = String(left % 60);
    }
    disarmNoticeClear();
    renderNoticeStyle();
    renderPresets();
    renderRecent();
    relabelNoticeDialog();
    noticeDialog.backdrop.hidden = false;
    endButton.disabled = !noticeState.projected;
    noticeTitle.focus();
    noticeTitle.select();
  }
  function closeNoticeDialog() {
    if (!noticeOpen()) return;
    noticeDialog.backdrop.hidden = true;
    disarmNoticeClear();
    if (noticeDialog.box.contains(document.activeElement)) document.activeElement.blur();
  }
  noticeDialog.close.addEventListener('click', closeNoticeDialog);
  noticeDialog.backdrop.addEventListener('click', function (event) { if (event.target === noticeDialog.backdrop) closeNoticeDialog(); });
  noticeButton.addEventListener('click', openNoticeDialog);

  function noticeRequest(action, fields) {
    var body = Object.assign({ action: action }, fields || {});
    if (action !== 'clear') Object.assign(body, noticeStyle);
    setNoticeBusy(true);
    return request('/api/notice', { body: body }).then(function (reply) {
      setNoticeBusy(false);
      return reply;
    }, function (error) {
      setNoticeBusy(false);
      notify(error.message, true);
      return null;
    });
  }
  function projectedAs(kind, pair, endAt) {
    noticeState = { projected: true, kind: kind, title: pair.title, text: pair.text, endAt: endAt || 0, busy: false };
    renderNoticeButton();
    renderClearButton();
  }
  function currentPair() { return { title: noticeTitle.value.trim(), text: noticeText.value.trim() }; }
  function projectNotice() {
    var pair = currentPair();
    if (!pair.text) { notify('公告内容不能为空', true); return Promise.resolve(null); }
    storeDraft();
    storageSet('localStorage', STYLE_KEY, JSON.stringify(noticeStyle));
    return noticeRequest('show', pair).then(function (reply) {
      if (!reply) return;
      rememberRecent(pair);
      projectedAs('text', pair);
      closeNoticeDialog();
      notify('公告已投屏');
    });
  }
  function projectClock() {
    var pair = currentPair();
    storageSet('localStorage', STYLE_KEY, JSON.stringify(noticeStyle));
    return noticeRequest('clock_start', pair).then(function (reply) {
      if (!reply) return;
      projectedAs('clock', pair);
      closeNoticeDialog();
      notify('当前时间已投屏');
    });
  }
  function wholeNumber(text) { var value = Math.trunc(Number(text)); return isFinite(value) ? value : 0; }
  function startCountdown() {
    var minutes = wholeNumber(minutesInput.value);
    var seconds = wholeNumber(secondsInput.value);
    if (minutes < 0 || seconds < 0 || (!minutes && !seconds)) { notify('倒计时至少为 1 秒', true); return Promise.resolve(null); }
    if (minutes > 99 || seconds > 59) { notify('倒计时最长 99 分 59 秒', true); return Promise.resolve(null); }
    var pair = currentPair();
    storageSet('localStorage', STYLE_KEY, JSON.stringify(noticeStyle));
    return noticeRequest('countdown_start', Object.assign({ seconds: minutes * 60 + seconds }, pair)).then(function (reply) {
      if (!reply) return;
      projectedAs('countdown', pair, reply.notice && Number(reply.notice.endAt));
      closeNoticeDialog();
      notify('倒计时已开始');
    });
  }
  function endNotice() {
    if (noticeState.busy) return Promise.resolve(null);
    return noticeRequest('clear').then(function (reply) {
      if (!reply) return;
      noticeState = { projected: false, kind: 'text', title: '', text: '', endAt: 0, busy: false };
      noticeTitle.value = noticeDraft.title;
      noticeText.value = noticeDraft.text;
      closeNoticeDialog();
      renderNoticeButton();
      renderClearButton();
      notify('公告已结束');
    });
  }
  projectButton.addEventListener('click', projectNotice);
  clockButton.addEventListener('click', projectClock);
  countdownStart.addEventListener('click', startCountdown);
  endButton.addEventListener('click', endNotice);

  function relabelNoticeDialog() {
    projectButton.textContent = T('投屏') + ' · Ctrl+Enter';
    endButton.textContent = T('结束公告') + ' · Esc';
  }

  function renderNoticeButton() {
    noticeButton.classList.toggle('draft', noticeDraftExists());
    noticeButton.classList.toggle('active', noticeState.projected);
    var title = withKey('临时公告', 'Shift+N');
    if (noticeState.projected) title += '\n' + T('公告投屏中');
    else if (noticeDraftExists()) title += '\n' + T('已有公告草稿');
    noticeButton.title = title;
  }

  // The event stream keeps the projected notice in line with the server.
  function syncNotice(notice) {
    if (!isRecord(notice)) {
      if (noticeState.projected) { noticeState = { projected: false, kind: 'text', title: '', text: '', endAt: 0, busy: noticeState.busy }; }
    } else {
      noticeState.projected = true;
      noticeState.kind = notice.kind ? String(notice.kind) : 'text';
      noticeState.title = notice.title == null ? '' : String(notice.title);
      noticeState.text = notice.text == null ? '' : String(notice.text);
      noticeState.endAt = Number(notice.endAt) || 0;
      if (notice.layout === 'caption' || notice.layout === 'fullscreen') noticeStyle.layout = notice.layout;
      ['position', 'duration', 'backgroundOpacity'].forEach(function (key) {
        var value = key === 'position' ? notice[key] : Number(notice[key]);
        if (STYLE_CHOICES[key].indexOf(value) >= 0) noticeStyle[key] = value;
      });
      if (typeof notice.fade === 'boolean') noticeStyle.fade = notice.fade;
      if (noticeOpen()) renderNoticeStyle();
    }
    if (noticeOpen()) endButton.disabled = !noticeState.projected || noticeState.busy;
    renderNoticeButton();
  }

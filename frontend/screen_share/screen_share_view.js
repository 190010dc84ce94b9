/* Screen share: building and rendering the sharing page, the console panel and the display
   picture; composed into the closure of screen_share.js. */
// ---- building the parts of each page -------------------------------------------------
function el(tag, attributes, children) {
  var node = document.createElement(tag);
  Object.keys(attributes || {}).forEach(function (name) {
    if (name === 'text') node.textContent = attributes[name];
    else if (name === 'className') node.className = attributes[name];
    else node.setAttribute(name, attributes[name]);
  });
  (children || []).forEach(function (child) { if (child) node.appendChild(child); });
  return node;
}
function show(node, on) { if (node) node.hidden = !on; }
function setText(node, value) { if (node && node.textContent !== value) node.textContent = value; }

function previewVideo(className) {
  var video = el('video', { className: className, playsinline: '', autoplay: '' });
  video.muted = true;
  ['loadeddata', 'playing', 'emptied', 'resize'].forEach(function (type) { video.addEventListener(type, render); });
  return video;
}

function actionButton(key, onClick, className) {
  var button = el('button', { type: 'button', className: className || '' });
  if (key) button.dataset.key = key;
  button.addEventListener('click', onClick);
  return button;
}

function buildSource() {
  ui.password = el('input', { type: 'password', id: 'screenSharePassword', name: 'password', autocomplete: 'current-password',
    minlength: '8', maxlength: '128', required: '' });
  ui.loginButton = el('button', { type: 'submit', className: 'screen-share-wide screen-share-primary' });
  ui.loginLabel = el('label', { for: 'screenSharePassword' });
  ui.loginError = el('div', { className: 'screen-share-error', role: 'alert' });
  ui.login = el('form', { className: 'screen-share-login', autocomplete: 'on' }, [
    el('input', { type: 'text', name: 'username', autocomplete: 'username', value: 'corvale-screen', hidden: '', 'aria-hidden': 'true' }),
    ui.loginLabel, ui.password, ui.loginButton, ui.loginError]);
  ui.login.addEventListener('submit', login);
  ui.start = actionButton('start', startSharing, 'screen-share-wide screen-share-primary');
  ui.help = el('p', { className: 'screen-share-help' });
  ui.video = previewVideo('screen-share-video');
  ui.video.addEventListener('contextmenu', function (event) { event.preventDefault(); });
  ui.stopButton = actionButton('stop', stopSharing, 'screen-share-wide');
  ui.noAudio = el('p', { className: 'screen-share-help' });
  ui.shareView = el('div', { className: 'screen-share-body' }, [ui.start, ui.help, ui.video, ui.noAudio, ui.stopButton]);
  ui.title = el('h1', { className: 'screen-share-title' });
  ui.status = el('div', { className: 'screen-share-status', role: 'status' });
  ui.error = el('div', { className: 'screen-share-error', role: 'alert' });
  standalone.appendChild(el('section', { className: 'screen-share-standalone' },
    [ui.title, ui.status, ui.login, ui.shareView, ui.error]));
  if (typeof window.createCorvaleLoginCooldown === 'function') cooldown = window.createCorvaleLoginCooldown(path('/screen/api/login'), render);
}

function buildConsole() {
  ui.toggle = el('button', { type: 'button', id: 'screenShareButton', className: 'screen-share-toggle', 'aria-expanded': 'false',
    'aria-haspopup': 'dialog', 'data-i18n-skip': '' });
  ui.toggle.appendChild(monitorIcon());
  if (toolbar.classList.contains('header-actions')) ui.toggle.classList.add('icon-btn');
  ui.toggle.addEventListener('click', function () { setPanel(!S.panelOpen); });
  toolbar.insertBefore(ui.toggle, toolbar.firstChild);

  ui.title = el('strong', { className: 'screen-share-title' });
  ui.status = el('span', { className: 'screen-share-status', role: 'status' });
  ui.collapse = actionButton('collapse', function () { setPanel(false); }, 'screen-share-collapse');
  ui.video = previewVideo('screen-share-video');
  ui.error = el('div', { className: 'screen-share-error', role: 'alert' });
  ui.https = el('div', { className: 'screen-share-hint' });
  ui.project = actionButton('project', project, 'screen-share-primary');
  ui.mute = actionButton(null, function () { consoleAction({ action: 'mute', muted: S.state.audioMuted !== true }); }, 'screen-share-mute');
  ui.volume = el('input', { type: 'range', min: '0', max: '100', step: '1', className: 'screen-share-volume' });
  ui.volume.addEventListener('input', function () { S.volumeDraft = Number(ui.volume.value); });
  ui.volume.addEventListener('change', function () {
    var value = Math.round(Number(ui.volume.value));
    S.volumeDraft = null;
    consoleAction({ action: 'volume', volume: value });
  });
  ui.volume.addEventListener('touchcancel', function () { S.volumeDraft = null; render(); });
  ui.disconnect = actionButton('disconnect', function () { consoleAction({ action: 'disconnect' }); });
  ui.shareLabel = el('span', { className: 'screen-share-label' });
  ui.address = el('button', { type: 'button', className: 'screen-share-address' });
  ui.address.addEventListener('click', copyAddress);
  ['mouseenter', 'focus'].forEach(function (type) { ui.address.addEventListener(type, showQr); });
  ['mouseleave', 'blur'].forEach(function (type) { ui.address.addEventListener(type, function () { show(ui.qrBox, false); }); });
  ui.qr = el('img', { className: 'screen-share-qr', alt: '' });
  ui.qr.addEventListener('error', function () { ui.qr.dataset.failed = '1'; render(); });
  ui.qr.addEventListener('load', function () { delete ui.qr.dataset.failed; render(); });
  ui.qrError = el('span', { className: 'screen-share-hint' });
  ui.qrBox = el('div', { className: 'screen-share-qr-box', hidden: '' }, [ui.qr, ui.qrError]);
  ui.passwordLabel = el('span', { className: 'screen-share-label' });
  ui.passwordShown = el('span', { className: 'screen-share-password' });
  ui.edit = actionButton('editPassword', function () { S.editing = true; S.passwordError = ''; render(); ui.newPassword.focus(); });
  ui.newPassword = el('input', { type: 'password', autocomplete: 'new-password', maxlength: '128', 'data-password-inline-validation': 'true' });
  ui.newPassword.addEventListener('keydown', function (event) { if (event.key === 'Enter') { event.preventDefault(); savePassword(); } });
  ui.save = actionButton('savePassword', savePassword, 'screen-share-primary');
  ui.cancel = actionButton('cancelPassword', function () { S.editing = false; S.passwordError = ''; render(); });
  ui.passwordNote = el('div', { className: 'screen-share-hint' });
  ui.passwordForm = el('div', { className: 'screen-share-row' }, [ui.newPassword, ui.save, ui.cancel]);
  ui.passwordRow = el('div', { className: 'screen-share-field' }, [
    el('div', { className: 'screen-share-row' }, [ui.passwordLabel, ui.passwordShown, ui.edit]), ui.passwordForm, ui.passwordNote]);
  ui.panel = el('div', { className: 'screen-share-panel', role: 'dialog', hidden: '', 'data-i18n-skip': '' }, [
    el('div', { className: 'screen-share-head' }, [ui.title, ui.status, ui.collapse]),
    ui.video, ui.error, ui.https,
    el('div', { className: 'screen-share-row screen-share-controls' }, [ui.project, ui.mute, ui.volume, ui.disconnect]),
    el('div', { className: 'screen-share-field' }, [el('div', { className: 'screen-share-row' }, [ui.shareLabel, ui.address]), ui.qrBox]),
    ui.passwordRow]);
  // What is typed in the panel stays in the panel; Escape closes it.
  ui.panel.addEventListener('keydown', function (event) {
    event.stopPropagation();
    if (event.key === 'Escape' && !event.isComposing) { event.preventDefault(); setPanel(false); }
  });
  document.body.appendChild(ui.panel);
  watchPanelPlace();
  document.addEventListener('keydown', shortcut);
}

function monitorIcon() {
  var ns = 'http://www.w3.org/2000/svg';
  var svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  [['rect', { x: '3', y: '4', width: '18', height: '12', rx: '1.5' }], ['path', { d: 'M9 20h6M12 16v4' }]].forEach(function (part) {
    var shape = document.createElementNS(ns, part[0]);
    Object.keys(part[1]).forEach(function (name) { shape.setAttribute(name, part[1][name]); });
    svg.appendChild(shape);
  });
  return svg;
}

function buildDisplay() {
  ui.video = el('video', { className: 'screen-share-output', playsinline: '', autoplay: '', hidden: '' });
  ui.video.muted = true;
  ui.enableAudio = el('button', { type: 'button', className: 'screen-share-enable-audio', hidden: '' });
  ui.enableAudio.addEventListener('click', function () { S.audioBlocked = false; render(); playWithSound(); });
  document.body.appendChild(ui.video);
  document.body.appendChild(ui.enableAudio);
}

// ---- console panel ----------------------------------------------------------------------
function setPanel(open) {
  if (!ui.panel || S.panelOpen === !!open) return;
  S.panelOpen = !!open;
  ui.panel.hidden = !open;
  if (typeof window.syncCorvalePanelTrigger === 'function') window.syncCorvalePanelTrigger(ui.toggle, S.panelOpen);
  if (!open) { S.editing = false; S.passwordError = ''; if (ui.panel.contains(document.activeElement)) document.activeElement.blur(); }
  if (open) { placePanel(); loadAccess(); }
  render();
}

function placePanel() {
  if (!S.panelOpen) return;
  var header = toolbar.closest('header') || toolbar;
  var view = window.visualViewport;
  var width = view ? view.width : window.innerWidth;
  var height = view ? view.height : window.innerHeight;
  var offsetTop = view ? view.offsetTop : 0;
  var offsetLeft = view ? view.offsetLeft : 0;
  var panelWidth = Math.min(350, width - 24);
  // Under the header, but never so low that the on-screen keyboard leaves less than 96 px of it.
  var top = Math.max(offsetTop, Math.min(header.getBoundingClientRect().bottom + 8, offsetTop + height - 96));
  var left = (width - panelWidth) / 2;
  if (width > 600) left = ui.toggle.getBoundingClientRect().right - offsetLeft - panelWidth;
  left = Math.max(12, Math.min(left, width - panelWidth - 12));
  var style = ui.panel.style;
  style.width = panelWidth + 'px';
  style.left = offsetLeft + left + 'px';
  style.top = top + 'px';
  style.maxHeight = Math.max(96, offsetTop + height - top - 12) + 'px';
}

function watchPanelPlace() {
  window.addEventListener('resize', placePanel);
  window.addEventListener('scroll', placePanel, true);
  if (window.visualViewport) {
    window.visualViewport.addEventListener('resize', placePanel);
    window.visualViewport.addEventListener('scroll', placePanel);
  }
  var header = toolbar.closest('header') || toolbar;
  var start = null;
  header.addEventListener('pointerdown', function (event) { start = { x: event.clientX, y: event.clientY }; });
  header.addEventListener('pointerup', function (event) {
    var from = start;
    start = null;
    if (!from || !S.panelOpen || Math.hypot(event.clientX - from.x, event.clientY - from.y) >= 6) return;
    if (event.target.closest('button, a, input, select, textarea, label, [role="button"], [contenteditable]')) return;
    setPanel(false);
  });
}

function shareAddress() {
  if (S.network && typeof window.corvaleShareUrl === 'function') return window.corvaleShareUrl(S.network, '/screen');
  return window.location.origin + path('/screen');
}

function loadAccess() {
  var revision = S.accessRevision;
  request('GET', '/screen/api/config').then(function (view) {
    if (revision !== S.accessRevision) return null;
    S.access = { password: typeof view.password === 'string' ? view.password : '', admin: view.admin === true };
    return request('GET', '/api/config').then(function (config) {
      if (config && config.network && typeof config.network === 'object') S.network = config.network;
    }, noop);
  }, function (error) {
    if (error.status === 403 && revision === S.accessRevision) S.access = null;
  }).then(render);
}

function savePassword() {
  var value = ui.newPassword.value;
  var problem = typeof window.corvalePasswordValidationError === 'function' ? window.corvalePasswordValidationError(value) : '';
  if (problem) { S.passwordError = 'passwordRule'; render(); return; }
  if (!S.access || !S.access.admin || S.busy) return;
  S.busy = true;
  S.passwordError = '';
  render();
  request('POST', '/screen/api/config', { password: value }).then(function (view) {
    S.accessRevision += 1;
    S.access = { password: String(view.password || ''), admin: view.admin === true };
    S.editing = false;
    ui.newPassword.value = '';
  }, function (error) { S.passwordError = codeOf(error); }).then(function () { S.busy = false; render(); });
}

function copyAddress() {
  var address = shareAddress();
  var copy = typeof window.copyCorvaleText === 'function' ? window.copyCorvaleText(address) : Promise.resolve(false);
  copy.catch(function () { return false; }).then(function (copied) {
    if (typeof window.showCorvaleToast === 'function')
      window.showCorvaleToast(document.getElementById('toast'), text(copied ? 'copied' : 'copyFailed'), !copied);
  });
}

function showQr() {
  var address = shareAddress();
  if (S.qrAddress !== address) {
    S.qrAddress = address;
    delete ui.qr.dataset.failed;
    ui.qr.src = path('/api/qrcode?url=' + encodeURIComponent(address));
  }
  show(ui.qrBox, true);
  render();
}

function shortcut(event) {
  if (event.code !== 'KeyP' || event.ctrlKey || event.metaKey || event.shiftKey === event.altKey) return;
  if (event.isComposing || event.defaultPrevented) return;
  if (typeof window.isCorvaleShortcutTypingTarget === 'function' && window.isCorvaleShortcutTypingTarget(event.target)) return;
  event.preventDefault();
  if (event.repeat) return;
  if (event.shiftKey) setPanel(!S.panelOpen);
  else if (projectEnabled() && projectWants()) project();
}

// ---- rendering --------------------------------------------------------------------------
function labelButtons(scope) {
  scope.querySelectorAll('button[data-key]').forEach(function (button) { setText(button, text(button.dataset.key)); });
}

function renderSource() {
  root.lang = language;
  document.title = text('title');
  setText(ui.title, text('title'));
  if (S.unavailable) {
    setText(ui.error, text(S.unavailable));
    [ui.status, ui.login, ui.shareView].forEach(function (node) { show(node, false); });
    return;
  }
  if (S.message === 'rate' && cooldown && !cooldown.blocked) S.message = '';
  show(ui.login, !S.authenticated);
  show(ui.shareView, S.authenticated);
  show(ui.status, S.authenticated);
  setText(ui.loginLabel, text('loginLabel'));
  setText(ui.loginButton, text('loginButton'));
  labelButtons(ui.shareView);
  var loginMessage = !S.authenticated && S.message;
  setText(ui.loginError, loginMessage ? text(S.message) : '');
  if (cooldown) cooldown.render([ui.password, ui.loginButton], ui.loginError, S.loggingIn);
  else ui.loginButton.disabled = S.loggingIn;
  setText(ui.error, S.authenticated && S.message ? text(S.message) : '');
  setText(ui.status, text(statusKey()));
  var sharing = !!S.stream;
  var otherSource = !!S.state.source && (!S.member || S.state.source !== S.member.id);
  show(ui.start, !sharing);
  ui.start.disabled = otherSource || S.capturing || S.joining || S.busy;
  setText(ui.help, text('senderHelp'));
  show(ui.help, !sharing);
  show(ui.video, sharing);
  show(ui.stopButton, sharing);
  setText(ui.noAudio, text('noAudio'));
  show(ui.noAudio, sharing && !hasLiveAudio(S.stream));
}

function renderConsole() {
  var state = S.state;
  var source = !!state.source;
  var visible = shareVisible();
  var status = text(statusKey());
  setText(ui.title, text('title'));
  setText(ui.status, status);
  labelButtons(ui.panel);
  setText(ui.project, text(visible ? 'unproject' : 'project'));
  ui.project.title = text(visible ? 'unproject' : 'project') + ' (Alt+P)';
  ui.project.disabled = !projectEnabled();
  var sound = state.hasAudio === true;
  show(ui.mute, sound);
  show(ui.volume, sound);
  ui.mute.disabled = !source || S.busy;
  ui.volume.disabled = !source || S.busy;
  setText(ui.mute, state.audioMuted === true ? '🔇' : '🔊');
  ui.mute.title = text(state.audioMuted === true ? 'unmuteAudio' : 'muteAudio');
  ui.mute.setAttribute('aria-pressed', state.audioMuted === true ? 'true' : 'false');
  ui.volume.title = text('volume');
  ui.volume.setAttribute('aria-label', text('volume'));
  var volume = S.volumeDraft != null ? S.volumeDraft : Number(state.audioVolume);
  if (Number(ui.volume.value) !== volume && isFinite(volume)) ui.volume.value = String(volume);
  ui.disconnect.disabled = !source || S.busy;
  setText(ui.error, S.message ? text(S.message) : '');
  setText(ui.https, window.location.protocol === 'http:' ? text('https') : '');
  show(ui.https, window.location.protocol === 'http:');
  setText(ui.shareLabel, text('shareLabel'));
  var address = shareAddress();
  setText(ui.address, address);
  ui.address.title = text('copyUrl');
  ui.qr.alt = text('qr');
  var qrFailed = ui.qr.dataset.failed === '1';
  show(ui.qr, !qrFailed);
  setText(ui.qrError, qrFailed ? text('qrError') : '');
  show(ui.passwordRow, !!S.access);
  if (S.access) {
    setText(ui.passwordLabel, text('passwordLabel'));
    setText(ui.passwordShown, S.access.password);
    if (typeof window.updateCorvalePasswordCopy === 'function') window.updateCorvalePasswordCopy(ui.passwordShown, S.access.password);
    show(ui.edit, S.access.admin && !S.editing);
    show(ui.passwordForm, S.access.admin && S.editing);
    ui.newPassword.placeholder = text('newPassword');
    ui.save.disabled = S.busy;
    var note = S.passwordError || (S.editing ? 'passwordRule' : '');
    setText(ui.passwordNote, note ? text(note) : '');
    ui.passwordNote.classList.toggle('screen-share-error', !!S.passwordError);
    show(ui.passwordNote, !!note);
  }
  ui.toggle.title = text('title') + ' (Shift+P) · ' + status;
  ui.toggle.setAttribute('aria-label', text('title'));
  ui.toggle.classList.toggle('active', visible);
  ui.toggle.classList.toggle('connected', source);
  syncOutput();
}

function renderDisplay() {
  show(ui.video, shareVisible());
  syncOutput();
  setText(ui.enableAudio, text('enableAudio'));
  show(ui.enableAudio, S.audioBlocked && shareVisible());
}

function render() {
  if (!ui.video) return;
  if (ROLE === 'source') renderSource();
  else if (ROLE === 'preview') renderConsole();
  else renderDisplay();
}

// ---- start ------------------------------------------------------------------------------
window.corvaleScreenState = function (state, black) { applyState(state, black); };
if (ROLE === 'preview') {
  window.corvaleScreenEscape = function (panelOnly) {
    if (S.panelOpen) { setPanel(false); return true; }
    if (panelOnly || !S.state.source || S.state.projecting !== true) return false;
    consoleAction({ action: 'project', enabled: false });
    return true;
  };
}

function start() {
  language = pickLanguage();
  if (ROLE === 'source') buildSource(); else if (ROLE === 'preview') buildConsole(); else buildDisplay();
  if (ROLE !== 'source') {
    new MutationObserver(function () { language = pickLanguage(); render(); })
      .observe(root, { attributes: true, attributeFilter: ['lang'] });
  }
  window.addEventListener('pagehide', function () {
    var member = S.member;
    S.closed = true;
    if (member) sendLeave(member, true);
    stop(false);
  });
  window.addEventListener('pageshow', function (event) { if (event.persisted) window.location.reload(); });
  S.unavailable = ROLE === 'source' ? captureSupported() : '';
  render();
  if (!S.unavailable) readStatus();
}

if (document.body) start(); else document.addEventListener('DOMContentLoaded', start);

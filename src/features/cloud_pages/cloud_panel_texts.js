// The cloud panel of the lyrics console, first part: its texts in three languages, the wording
// of failed requests, the page's copy of the client status with the connection state, and the
// cloud card of the settings drawer. Cloud data always enters the page as text.
if (!document.getElementById('hymnSearchView') || !document.getElementById('corvaleServerSettingsMount')) return;

var LANGUAGES = ['zh-Hans', 'zh-Hant', 'en'];
var TEXT = { 'zh-Hans': {}, 'zh-Hant': {}, en: {} };
var SYNC_INTERVAL_MS = 15000, SLOW_CHECK_MS = 1500, CARD_REFRESH_MS = 3000;

// Each part adds its keys as key: [zh-Hans, zh-Hant, en].
function addTexts(table) {
  Object.keys(table).forEach(function (key) {
    LANGUAGES.forEach(function (lang, index) { TEXT[lang][key] = table[key][index]; });
  });
}

addTexts({
  desktopTitle: ['云・诗歌', '雲・詩歌', 'Cloud Hymns'],
  cloudOnline: ['云服务在线', '雲端服務在線', 'Cloud service online'],
  cloudSlow: ['云服务响应较慢', '雲端服務回應較慢', 'Cloud service is responding slowly'],
  cloudOffline: ['无法连接云服务', '無法連接雲端服務', 'Cloud service unavailable'],
  cloudUnconfigured: ['云服务未配置', '雲端服務未設定', 'Cloud service not configured'],
  uploadAccess: ['✓ 上传权限：{types}', '✓ 上傳權限：{types}', '✓ Upload: {types}'],
  uploadDisabled: ['未开启上传权限', '未開啟上傳權限', 'No upload access'],
  contributor: ['贡献者', '貢獻者', 'Contributor'],
  reviewer: ['审核员', '審核員', 'Reviewer'],
  admin: ['管理员', '管理員', 'Admin'],
  guest: ['访客', '訪客', 'Guest'],
  lyrics: ['诗歌', '詩歌', 'Hymn'],
  jianpu: ['简谱', '簡譜', 'Score'],
  sermon: ['讲章', '講章', 'Sermon'],
  unconfigured: ['云诗歌服务器尚未配置', '雲詩歌伺服器尚未設定', 'Cloud server is not configured'],
  requestFailed: ['云端请求失败', '雲端請求失敗', 'Cloud request failed'],
  localOnly: ['仅限本机操作', '僅限本機操作', 'Local access required'],
  authorizationChanged: ['本机授权已变更', '本機授權已變更', 'Access changed'],
  authorizationExpired: ['本机云诗歌授权已失效', '本機雲詩歌授權已失效', 'Cloud access on this device is no longer valid'],
  invalidReviewStatus: ['云诗歌审核状态无效', '雲詩歌審核狀態無效', 'Invalid review status'],
  serverUnavailable: ['暂时无法连接云服务，请稍后重试', '暫時無法連接雲端服務，請稍後再試', 'Cloud service unavailable; try again later'],
  submissionMissing: ['投稿不存在', '投稿不存在', 'Submission not found'],
  withdrawalUnavailable: ['投稿已处理，无法撤回', '投稿已處理，無法撤回', 'Submission already processed; it cannot be withdrawn'],
  withdrawInvalid: ['撤回操作无效', '撤回操作無效', 'Invalid withdrawal request'],
  confirm: ['确认', '確認', 'Confirm'],
  cancel: ['取消', '取消', 'Cancel'],
  loading: ['正在读取…', '正在讀取…', 'Loading…'],
  unnamed: ['未命名内容', '未命名內容', 'Untitled'],
  pending: ['审核中', '審核中', 'Pending'],
  approved: ['已发布', '已發布', 'Published'],
  returned: ['退回修改', '退回修改', 'Return'],
  rejected: ['未通过', '未通過', 'Rejected'],
  merged: ['已合并', '已合併', 'Merged'],
  withdrawn: ['已撤回', '已撤回', 'Withdrawn'],
  removed: ['已下架', '已下架', 'Removed']
});

var ERROR_KEYS = {
  '仅限本机操作': 'localOnly',
  '本机授权已变更': 'authorizationChanged',
  '云诗歌审核状态无效': 'invalidReviewStatus',
  '设备凭证无效或已撤销': 'authorizationExpired',
  '缺少设备凭证': 'authorizationExpired',
  '投稿不存在': 'submissionMissing',
  '投稿已处理，无法撤回': 'withdrawalUnavailable',
  '撤回操作无效': 'withdrawInvalid',
  '暂时无法连接云服务，请稍后重试': 'serverUnavailable'
};
var ROLE_KEYS = { contributor: 'contributor', reviewer: 'reviewer', admin: 'admin' };
var CONTENT_TYPE_KEYS = { lyrics: 'lyrics', score: 'jianpu', sermon: 'sermon' };
var RECORD_STATUSES = ['pending', 'approved', 'returned', 'rejected', 'merged', 'withdrawn', 'removed'];

function uiLanguage() {
  var lang = document.documentElement.getAttribute('lang');
  return lang === 'en' ? 'en' : lang === 'zh-Hant' ? 'zh-Hant' : 'zh-Hans';
}
function dateLocale() { return { 'zh-Hans': 'zh-CN', 'zh-Hant': 'zh-TW', en: 'en' }[uiLanguage()]; }
function tr(key, values) {
  var text = TEXT[uiLanguage()][key];
  if (text == null) text = TEXT['zh-Hans'][key];
  if (text == null) text = key;
  return String(text).replace(/\{(\w+)\}/g, function (whole, name) {
    return values && values[name] != null ? String(values[name]) : '';
  });
}
function roleLabel(role) { return tr(ROLE_KEYS[role] || 'guest'); }
function contentTypeLabel(type) { return tr(CONTENT_TYPE_KEYS[type] || 'jianpu'); }
function recordStatus(value) { return tr(RECORD_STATUSES.indexOf(value) >= 0 ? value : 'pending'); }

// A 401 means the local routes dropped a rejected credential: the status is read again.
function errorText(error) {
  if (error && error.status === 401) queueMicrotask(function () { refreshStatus(true); });
  var message = error && error.message ? String(error.message) : '';
  if (Object.prototype.hasOwnProperty.call(ERROR_KEYS, message)) return tr(ERROR_KEYS[message]);
  // Untranslated server messages are Simplified Chinese.
  if (uiLanguage() === 'zh-Hans') return message || tr('requestFailed');
  return tr('requestFailed');
}

function element(tag, className, text) {
  var node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = String(text);
  return node;
}
function nextFrame(callback) { requestAnimationFrame(callback); }
function consoleReady() { return Promise.resolve(window.corvaleLocalReady).catch(function () {}); }
function hasFunction(name) { return typeof window[name] === 'function'; }

var clientStatus = { configured: false, role: 'guest', canUpload: false, canReview: false, contentTypes: [] };
var cloudConnection = 'unconfigured';
var nextSyncAt = 0, cardRefreshRunning = false;
var busy = false;

function mergeStatus(reply) {
  if (reply && typeof reply === 'object') Object.keys(reply).forEach(function (key) { clientStatus[key] = reply[key]; });
}
function loadStatus() { return api('/api/corvale-server/status').then(mergeStatus); }
function contentTypes() { return Array.isArray(clientStatus.contentTypes) ? clientStatus.contentTypes.map(String) : []; }
function statusSignature() {
  return JSON.stringify([clientStatus.configured === true, String(clientStatus.role || ''), clientStatus.canUpload === true,
    clientStatus.canReview === true, contentTypes()]);
}

function syncRemoteAuthorization() {
  nextSyncAt = Date.now() + SYNC_INTERVAL_MS;
  var started = Date.now();
  var refreshCounts = window.corvaleRefreshCloudCounts;
  return Promise.resolve(typeof refreshCounts === 'function' ? refreshCounts() : undefined).then(function (counts) {
    if (!counts || counts.available === false) throw new Error(tr('cloudOffline'));
    return loadStatus();
  }).then(function () {
    cloudConnection = Date.now() - started >= SLOW_CHECK_MS ? 'slow' : 'online';
  });
}

// `afterError` marks a refresh queued by a failed request: it reloads the open section only when
// the status changed, so a device without a valid credential cannot start a request loop.
function refreshStatus(afterError) {
  var before = statusSignature();
  return consoleReady().then(function () {
    return loadStatus().catch(function () {
      clientStatus.configured = false;
      cloudConnection = 'unconfigured';
    });
  }).then(function () {
    return syncRemoteAuthorization().catch(function () {
      cloudConnection = clientStatus.configured ? 'offline' : 'unconfigured';
    });
  }).then(function () {
    renderStatus();
    var reloaded = false;
    if (isPanelOpen() && (!afterError || statusSignature() !== before)) {
      reloaded = true;
      loadSection(false);
    }
    if (!(reloaded && panel.section === 'mine')) annotateDots();
  });
}

var card = element('section', 'server-settings-card');
var cardTitle = element('strong');
var cardDot = element('span', 'server-cloud-status');
var cardNote = element('div', 'server-settings-note');
var cardIdentity = element('span');

function buildCard() {
  card.id = 'corvaleServerSettings';
  card.setAttribute('data-i18n-skip', '');
  var head = element('div', 'server-settings-head');
  cardTitle.setAttribute('data-server', 'title');
  var headStatus = element('span', 'server-settings-head-status');
  cardDot.id = 'corvaleServerCloudStatus';
  cardDot.setAttribute('role', 'status');
  headStatus.appendChild(cardDot);
  head.appendChild(cardTitle);
  head.appendChild(headStatus);
  cardNote.id = 'corvaleServerNoteText';
  var profile = element('div', 'server-profile');
  profile.id = 'corvaleServerProfile';
  var profileMain = element('div', 'server-profile-main');
  cardIdentity.id = 'corvaleServerIdentity';
  profileMain.appendChild(cardIdentity);
  profile.appendChild(profileMain);
  card.appendChild(head);
  card.appendChild(cardNote);
  card.appendChild(profile);
  document.getElementById('corvaleServerSettingsMount').appendChild(card);
}

function cardShown() {
  var mount = document.getElementById('corvaleServerSettingsMount');
  return !mount.hidden && !card.hidden && mount.contains(card);
}

function renderSettingsNote() {
  var connected = clientStatus.configured === true && (cloudConnection === 'online' || cloudConnection === 'slow');
  var ready = connected && clientStatus.canUpload === true;
  var text = !connected ? tr(cloudConnection === 'offline' ? 'cloudOffline' : 'cloudUnconfigured')
    : ready ? tr('uploadAccess', { types: contentTypes().map(contentTypeLabel).join(' · ') }) : tr('uploadDisabled');
  cardNote.textContent = text;
  cardNote.title = text;
  cardNote.classList.toggle('is-upload-ready', ready);
}

var CONNECTION_KEYS = { online: 'cloudOnline', slow: 'cloudSlow', offline: 'cloudOffline', unconfigured: 'cloudUnconfigured' };
function renderStatus() {
  var configured = clientStatus.configured === true;
  document.getElementById('corvaleServerSettingsMount').hidden = !(configured && cloudConnection !== 'offline');
  cardTitle.textContent = tr('desktopTitle');
  cardIdentity.textContent = (String(clientStatus.nickname || '') || tr('contributor')) + ' · ' + roleLabel(clientStatus.role);
  var state = configured ? cloudConnection : 'unconfigured';
  var stateText = tr(CONNECTION_KEYS[state]);
  cardDot.setAttribute('data-state', state);
  cardDot.title = stateText;
  cardDot.setAttribute('aria-label', stateText);
  renderSettingsNote();
  renderSectionTabs();
  updateEditorUpload();
}

function refreshCardPeriodically() {
  var drawer = document.getElementById('lyricsDrawer');
  if (cardRefreshRunning || document.hidden || !cardShown() || !drawer || !drawer.classList.contains('on')) return;
  cardRefreshRunning = true;
  var step = Date.now() >= nextSyncAt ? syncRemoteAuthorization() : loadStatus();
  step.then(renderStatus).catch(function () {
    if (clientStatus.configured) cloudConnection = 'offline';
    renderStatus();
  }).then(function () { cardRefreshRunning = false; });
}

function watchCard() {
  setInterval(refreshCardPeriodically, CARD_REFRESH_MS);
  var drawer = document.getElementById('lyricsDrawer');
  if (drawer) {
    new MutationObserver(function () { nextFrame(refreshCardPeriodically); })
      .observe(drawer, { attributes: true, attributeFilter: ['class'] });
  }
}

function localize() {
  localizePanel();
  localizeUploads();
  updateSectionNav();
  renderStatus();
}

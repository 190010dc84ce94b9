// The lyrics display settings in the console's drawer: every control shows the shared settings
// of the last view, saves its own key to the server and snaps back when the server refuses.
// The console shell drives it through `window.CorvaleLyricsSettings` (apply a view, open, hooks).
(function () {
  'use strict';
  var FONT_STACK = "'Noto Sans CJK SC', 'PingFang SC', 'Microsoft YaHei', 'Heiti SC', sans-serif";
  var DEFAULT_LYRICS_SETTINGS = {
    lyricsFont: 200, lyricsWrapLength: 50, lyricsFontFamily: FONT_STACK, lyricsColor: '#ffffff',
    notationColor: '#ffff00', notationLyricsColor: '#ffffff', notationBold: true, notationLyricsBold: true,
    notationSpacing: true, notationEqualWidth: true, sermonFontFamily: FONT_STACK, sermonTitleColor: '#ffff00',
    sermonTextColor: '#ffffff', sermonAccentColor: '#ffd36a', sermonTitleScale: 140, sermonTextScale: 90,
    sermonAlign: 'center', sermonPosition: 'center', sermonLogoType: 'cross', sermonLogoText: '', sermonLogoColor: 'red',
    sermonLogoPosition: 'right-top', sermonBgStyle: 'midnight-blue', lyricsShowTitle: false, lyricsWeight: 500,
    lyricsPosition: 'center', lyricsSafeMargin: 0, lyricsSafeBottomMargin: 0, lyricsAnim: 'none', lyricsAnimMs: 500,
    lyricsTailHoldMs: 1000, lyricsTailRowMode: 'normal', lyricsBgStyle: 'translucent', lyricsBgColor: '#000000',
    lyricsBgOpacity: 65, lyricsStrokeWidth: 2, lyricsStrokeColor: '#000000', lyricsShadowBlur: 12, lyricsShadowOffset: 4,
    lyricsShadowColor: '#000000', lyricsShadowOpacity: 70, sermonLogoRevision: 0, lyricsBgImages: [0, 0, 0],
    lyricsBgImageSlot: 0
  };
  var GRADIENT_PRESETS = [['deep-sea', '深海微光（渐变）'], ['aurora-depth', '极光深渊（复合渐变）'],
    ['burgundy-nebula', '暗红星云（复合渐变）'], ['top-halo', '顶部光晕（径向聚光）'], ['midnight-blue', '午夜蓝幕（渐变）'],
    ['violet-drift', '暮紫流光（复合渐变）'], ['forest-depth', '墨绿幽谷（深色渐变）'], ['ember-dusk', '暗金余晖（径向渐变）'],
    ['moonlit-slate', '雾岭月色（复合渐变）'], ['copper-night', '铜色夜幕（复合渐变）']];
  var TAIL_HOLD_TIMES = [0, 500, 1000, 1500, 2000];
  var IMAGE_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
  var MB = 1048576;
  var BACKGROUND_LIMIT = 8 * MB;
  var LOGO_LIMIT = 2 * MB;
  var TAIL_UNAVAILABLE = '仅在每张卡片 4 行或以上时可用';
  var REFIT_KEYS = ['lyricsFontFamily', 'notationBold', 'notationLyricsBold', 'notationSpacing', 'notationEqualWidth',
    'sermonFontFamily', 'sermonTitleScale', 'sermonTextScale', 'sermonAlign'];

  var panel = document.getElementById('lyricsDisplaySettings');
  if (!panel) return;
  var lyricsSettings = {};
  var defaultFont = 200;
  var pendingDefaultFont = null;
  var linesPerPage = 0;
  var performanceLocked = false;
  var lastRefitKey = null;
  var requestedSlot = 0;
  var placementQueue = Promise.resolve();
  var placementChanges = 0;
  var hooks = {};

  function byId(id) { return document.getElementById(id); }
  function t(text) { return typeof window.translateLyricsString === 'function' ? window.translateLyricsString(text) : text; }
  function notify(message, error) {
    if (hooks.toast) hooks.toast(message, error);
    else if (window.showCorvaleToast) window.showCorvaleToast(byId('toast'), t(message), !!error);
  }
  function path(url) { return window.corvalePath ? window.corvalePath(url) : url; }
  // Placement changes (the select and the reset) run one after another; while one is queued, a
  // placement that the settings view or a snapshot brings predates it and is not shown.
  function queuePlacementChange(change) {
    placementChanges += 1;
    function settle(stored) { placementChanges -= 1; return stored; }
    placementQueue = placementQueue.then(change).then(settle, function () { return settle(false); });
  }
  function setting(key) {
    var value = lyricsSettings[key];
    return value === undefined || value === null ? DEFAULT_LYRICS_SETTINGS[key] : value;
  }

  // The shell's own request function is used when it has given one (revision header, conflicts).
  function request(route, body) {
    if (hooks.request) return hooks.request(route, body);
    var headers = { 'Content-Type': 'application/json' };
    var revision = hooks.revision ? hooks.revision() : null;
    if (revision != null) headers['X-Corvale-Lyrics-Revision'] = String(revision);
    return fetch(path(route), { method: 'POST', headers: headers, body: JSON.stringify(body) }).then(function (response) {
      return window.CorvaleSession.read(response, '请求失败');
    });
  }
  function fail(error) { notify(error && error.message ? error.message : '请求失败', true); }

  // ---- drawing
  function fillGradients() {
    var groups = panel.querySelectorAll('optgroup[data-gradients]');
    for (var i = 0; i < groups.length; i++) {
      GRADIENT_PRESETS.forEach(function (preset) {
        var option = document.createElement('option');
        option.value = preset[0];
        option.textContent = preset[1];
        groups[i].appendChild(option);
      });
    }
  }
  function rangeLabel(input) {
    var label = input.parentElement.querySelector('.range-value');
    if (label) label.textContent = input.value + (input.dataset.unit || '');
  }
  function showControl(control, value) {
    if (control.type === 'checkbox') control.checked = value === true;
    else control.value = String(value);
    if (control.type === 'range') rangeLabel(control);
  }
  function bgImageRevisions() {
    var list = Array.isArray(lyricsSettings.lyricsBgImages) ? lyricsSettings.lyricsBgImages.slice(0, 3) : [];
    while (list.length < 3) list.push(0);
    return list.map(function (value) { return Number(value) || 0; });
  }
  function renderBgImages() {
    var revisions = bgImageRevisions();
    var active = Number(setting('lyricsBgImageSlot')) || 0;
    var slots = panel.querySelectorAll('.lyrics-bg-slot');
    for (var i = 0; i < slots.length; i++) {
      var slot = Number(slots[i].dataset.slot);
      var present = revisions[slot - 1] > 0;
      slots[i].querySelector('.lyrics-bg-state').textContent = present && slot === active ? '使用中' : present ? '已设置' : '空';
      slots[i].querySelector('.lyrics-bg-select').textContent = present ? '替换' : '选择';
      var clear = slots[i].querySelector('.lyrics-bg-clear');
      if (!clear.dataset.busy) clear.disabled = !present;
      slots[i].classList.toggle('present', present);
      slots[i].classList.toggle('active', present && slot === active);
    }
    byId('lyricsBgImageStatus').textContent = revisions.some(function (r) { return r > 0; })
      ? '切换歌曲时按图片1 → 图片2 → 图片3循环；空位置自动跳过' : '请选择1至3张图片·JPG / PNG / WebP，每张最大8 MB';
    var image = revisions.some(function (r) { return r > 0; });
    var styles = [setting('lyricsBgStyle'), setting('sermonBgStyle')];
    byId('lyricsBgColorField').hidden = !(image || styles.indexOf('translucent') >= 0 || styles.indexOf('solid') >= 0);
    byId('lyricsBgOpacityField').hidden = !(image || styles.indexOf('translucent') >= 0);
  }
  function syncLyricsTailSettings() {
    var hold = byId('lyricsTailHoldSelect');
    var rows = byId('lyricsTailRowModeSelect');
    var available = linesPerPage >= 4;
    hold.disabled = rows.disabled = !available;
    [hold, rows].forEach(function (control) {
      if (available) control.removeAttribute('title'); else control.setAttribute('title', TAIL_UNAVAILABLE);
    });
    var stored = setting('lyricsTailHoldMs');
    hold.value = String(!available ? 0 : TAIL_HOLD_TIMES.indexOf(stored) >= 0 ? stored : 1000);
    rows.value = setting('lyricsTailRowMode') === 'pad' ? 'pad' : 'normal';
  }
  function updatePreviewStyles() {
    var root = document.documentElement.style;
    var bold = function (value) { return value === false ? '400' : '700'; };
    root.setProperty('--lyrics-preview-font-family', setting('lyricsFontFamily'));
    root.setProperty('--lyrics-preview-notation-color', setting('notationColor'));
    root.setProperty('--lyrics-preview-notation-lyrics-color', setting('notationLyricsColor'));
    root.setProperty('--lyrics-preview-notation-weight', bold(setting('notationBold')));
    root.setProperty('--lyrics-preview-notation-lyrics-weight', bold(setting('notationLyricsBold')));
    root.setProperty('--lyrics-preview-jianpu-gap', setting('notationSpacing') === false ? '.16em' : '.34em');
    root.setProperty('--lyrics-preview-sermon-font-family', setting('sermonFontFamily'));
    root.setProperty('--lyrics-preview-sermon-title-color', setting('sermonTitleColor'));
    root.setProperty('--lyrics-preview-sermon-text-color', setting('sermonTextColor'));
    root.setProperty('--lyrics-preview-sermon-accent-color', setting('sermonAccentColor'));
    root.setProperty('--lyrics-preview-sermon-align', setting('sermonAlign'));
    root.setProperty('--lyrics-preview-sermon-title-scale', String(setting('sermonTitleScale') / 100));
    root.setProperty('--lyrics-preview-sermon-text-scale', String(setting('sermonTextScale') / 100));
    var refitKey = JSON.stringify(REFIT_KEYS.map(setting));
    if (lastRefitKey !== null && refitKey !== lastRefitKey && hooks.refitCards) hooks.refitCards();
    lastRefitKey = refitKey;
  }
  function renderLyricsSettings() {
    var controls = panel.querySelectorAll('[data-setting]');
    for (var i = 0; i < controls.length; i++) showControl(controls[i], setting(controls[i].dataset.setting));
    var fontRange = byId('lyricsDefaultFontRange');
    fontRange.value = String(pendingDefaultFont != null ? pendingDefaultFont : defaultFont);
    byId('lyricsDefaultFontValue').textContent = fontRange.value + 'px';
    var weights = panel.querySelectorAll('[data-weight]');
    for (var w = 0; w < weights.length; w++)
      weights[w].classList.toggle('active', Number(weights[w].dataset.weight) === Number(setting('lyricsWeight')));
    renderBgImages();
    syncLyricsTailSettings();
    updatePreviewStyles();
  }

  // ---- saving
  // The reply of an earlier change can arrive after the state of a later one: its settings are
  // older than those the drawer already shows and are not taken.
  function staleReply(data) {
    var known = hooks.revision ? Number(hooks.revision()) : NaN;
    return typeof data.lyricsRev === 'number' && isFinite(known) && data.lyricsRev < known;
  }
  function applyReply(data, reset) {
    if (reset && typeof data.lyricsNewItemsFirst === 'boolean')
      byId('lyricsNewItemsSelect').value = data.lyricsNewItemsFirst ? 'first' : 'last';
    if (typeof data.defaultFont === 'number' && data.defaultFont) defaultFont = data.defaultFont;
    if (data.lyrics !== undefined && hooks.showOutput) hooks.showOutput(data.lyrics, data);
    if (data.settings && typeof data.settings === 'object' && !staleReply(data))
      Object.keys(data.settings).forEach(function (key) { lyricsSettings[key] = data.settings[key]; });
  }
  function updateLyricsSettings(patch, message) {
    var reset = !!(patch && patch.reset);
    if (performanceLocked && (reset || patch.font !== undefined)) {
      pendingDefaultFont = null;
      renderLyricsSettings();
      return Promise.resolve(false);
    }
    return request('/api/lyrics/config', patch).then(function (data) {
      pendingDefaultFont = null;
      applyReply(data || {}, reset);
      if ((reset || patch.linesPerPage !== undefined) && hooks.reloadView) hooks.reloadView();
      else renderLyricsSettings();
      if (message) notify(message);
      return true;
    }).catch(function (error) {
      pendingDefaultFont = null;
      renderLyricsSettings();
      fail(error);
      return false;
    });
  }
  function save(key, value) {
    var patch = {};
    patch[key] = value;
    return updateLyricsSettings(patch);
  }

  // ---- bindings
  function bindLyricsRange(input, onCommit) {
    input.addEventListener('input', function () { rangeLabel(input); });
    input.addEventListener('change', function () { onCommit(Number(input.value)); });
  }
  function bindLyricsColor(input, onCommit) {
    input.addEventListener('change', function () { onCommit(input.value); });
  }
  function bindControls() {
    var controls = panel.querySelectorAll('[data-setting]');
    Array.prototype.forEach.call(controls, function (control) {
      var key = control.dataset.setting;
      if (control.type === 'range') { bindLyricsRange(control, function (value) { save(key, value); }); return; }
      if (control.type === 'color') { bindLyricsColor(control, function (value) { save(key, value); }); return; }
      control.addEventListener('change', function () {
        var value = control.type === 'checkbox' ? control.checked
          : control.dataset.number !== undefined ? Number(control.value) : control.value;
        if (key === 'lyricsBgStyle') { lyricsSettings[key] = value; renderBgImages(); }
        save(key, value);
      });
    });
    var fontRange = byId('lyricsDefaultFontRange');
    fontRange.addEventListener('input', function () {
      var value = Math.min(400, Math.max(100, Math.round(Number(fontRange.value) / 50) * 50));
      pendingDefaultFont = value;
      byId('lyricsDefaultFontValue').textContent = value + 'px';
    });
    fontRange.addEventListener('change', function () {
      var value = pendingDefaultFont != null ? pendingDefaultFont : Number(fontRange.value);
      updateLyricsSettings({ font: value });
    });
    panel.querySelectorAll('[data-weight]').forEach(function (button) {
      button.addEventListener('click', function () { save('lyricsWeight', Number(button.dataset.weight)); });
    });
    byId('lyricsSettingsReset').addEventListener('click', function () {
      queuePlacementChange(function () {
        // A failed reset is reported by itself and leaves the placement as it was.
        return updateLyricsSettings({ reset: true }, '已重置诗歌默认设置').then(function () { return true; });
      });
    });
    bindBgImages();
    bindConsoleOptions();
  }

  // ---- images
  // The declared type wins; a file without one is known by its extension.
  function imageTypeOf(file) {
    if (IMAGE_TYPES.indexOf(file.type) >= 0) return file.type;
    var name = String(file.name || '').toLowerCase();
    if (/\.png$/.test(name)) return 'image/png';
    if (/\.webp$/.test(name)) return 'image/webp';
    if (/\.jpe?g$/.test(name)) return 'image/jpeg';
    return '';
  }
  function readImageAddress(file, type) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () {
        var address = String(reader.result || '');
        var comma = address.indexOf(',');
        if (comma < 0) { reject(new Error('read')); return; }
        resolve('data:' + type + ';base64,' + address.slice(comma + 1));
      };
      reader.onerror = function () { reject(new Error('read')); };
      reader.readAsDataURL(file);
    });
  }
  // Checks a chosen image before any request; returns the image's data address or null.
  function checkedImage(file, limit, tooLarge, readError) {
    var type = imageTypeOf(file);
    if (!type) { notify('只支持 JPG、PNG 或 WebP 图片', true); return Promise.resolve(null); }
    if (file.size > limit) { notify(tooLarge, true); return Promise.resolve(null); }
    return readImageAddress(file, type).catch(function () { notify(readError, true); return null; });
  }
  function applyLyricsBgImageResult(result) {
    var revisions = Array.isArray(result && result.lyricsBgImages) ? result.lyricsBgImages.slice(0, 3) : [0, 0, 0];
    lyricsSettings.lyricsBgImages = revisions;
    lyricsSettings.lyricsBgImageSlot = Number(result && result.lyricsBgImageSlot) || 0;
    renderLyricsSettings();
  }
  function uploadBackground(slot, file) {
    if (!(slot >= 1 && slot <= 3)) return Promise.resolve();
    var row = panel.querySelector('.lyrics-bg-slot[data-slot="' + slot + '"]');
    var button = row.querySelector('.lyrics-bg-select');
    return checkedImage(file, BACKGROUND_LIMIT, '背景图片不能超过 8 MB', '读取背景图片失败').then(function (data) {
      if (!data) return;
      button.disabled = true;
      return request('/api/lyrics/background-image', { action: 'upload', slot: slot, data: data }).then(function (reply) {
        applyLyricsBgImageResult(reply);
        notify('已设置诗歌背景图片');
      }).catch(fail).then(function () { button.disabled = false; });
    });
  }
  function clearBackground(slot, button) {
    button.disabled = true;
    button.dataset.busy = '1';
    return request('/api/lyrics/background-image', { action: 'clear', slot: slot }).then(function (reply) {
      delete button.dataset.busy;
      applyLyricsBgImageResult(reply);
      notify('已清除诗歌背景图片');
    }).catch(function (error) {
      delete button.dataset.busy;
      button.disabled = false;
      fail(error);
    });
  }
  function bindBgImages() {
    var input = byId('lyricsBgImageFile');
    panel.querySelectorAll('.lyrics-bg-slot').forEach(function (row) {
      var slot = Number(row.dataset.slot);
      row.querySelector('.lyrics-bg-select').addEventListener('click', function () { requestedSlot = slot; input.click(); });
      var clear = row.querySelector('.lyrics-bg-clear');
      clear.addEventListener('click', function () { clearBackground(slot, clear); });
    });
    input.addEventListener('change', function () {
      var file = input.files && input.files[0];
      var slot = requestedSlot;
      requestedSlot = 0;
      // Cleared after every attempt, so the same file can be chosen again.
      var done = file ? uploadBackground(slot, file) : Promise.resolve();
      done.then(function () { input.value = ''; });
    });
  }
  function uploadLyricsSermonLogo(file) {
    return checkedImage(file, LOGO_LIMIT, '讲章 LOGO 不能超过 2 MB', '读取讲章 LOGO 失败').then(function (data) {
      if (!data) return false;
      return request('/api/lyrics/sermon-logo', { action: 'upload', data: data }).then(function (reply) {
        lyricsSettings.sermonLogoRevision = Number(reply.sermonLogoRevision) || 0;
        return updateLyricsSettings({ sermonLogoType: 'image' }, '已设置讲章 LOGO');
      }).catch(function (error) { fail(error); return false; });
    });
  }
  function clearLyricsSermonLogo() {
    return request('/api/lyrics/sermon-logo', { action: 'clear' }).then(function (reply) {
      lyricsSettings.sermonLogoRevision = Number(reply.sermonLogoRevision) || 0;
      var after = setting('sermonLogoType') === 'image' ? updateLyricsSettings({ sermonLogoType: 'cross' }) : Promise.resolve();
      return after.then(function () { renderLyricsSettings(); notify('已清除讲章 LOGO'); return true; });
    }).catch(function (error) { fail(error); return false; });
  }

  // The logo text counts characters, not bytes; the type follows whether a text is left.
  function saveLyricsSermonLogoText(value) {
    var logoText = Array.from(String(value == null ? '' : value).trim()).slice(0, 12).join('');
    var patch = { sermonLogoText: logoText };
    var type = setting('sermonLogoType');
    if (logoText && type !== 'cross' && type !== 'text') patch.sermonLogoType = 'text';
    if (!logoText && type === 'text') patch.sermonLogoType = 'cross';
    return updateLyricsSettings(patch);
  }
  // Choosing an image without a stored logo, or a text without one, asks for it first.
  function chooseLyricsSermonLogoType(type, asks) {
    asks = asks || {};
    if (type === 'image' && !(Number(setting('sermonLogoRevision')) > 0)) {
      renderLyricsSettings();
      if (asks.chooseFile) asks.chooseFile();
      return Promise.resolve(false);
    }
    if (type === 'text' && !String(setting('sermonLogoText')).trim()) {
      renderLyricsSettings();
      if (asks.focusText) asks.focusText();
      return Promise.resolve(false);
    }
    return updateLyricsSettings({ sermonLogoType: type });
  }
  function resetLyricsSermonStyle() {
    var patch = {};
    ['sermonFontFamily', 'sermonTitleColor', 'sermonTextColor', 'sermonAccentColor', 'sermonTitleScale', 'sermonTextScale',
      'sermonAlign', 'sermonPosition', 'sermonLogoType', 'sermonLogoText', 'sermonLogoColor', 'sermonLogoPosition',
      'sermonBgStyle'].forEach(function (key) { patch[key] = DEFAULT_LYRICS_SETTINGS[key]; });
    return updateLyricsSettings(patch, '已恢复讲章默认样式');
  }

  // ---- console options
  function bindConsoleOptions() {
    var placement = byId('lyricsNewItemsSelect');
    placement.addEventListener('change', function () {
      var wanted = placement.value === 'first';
      queuePlacementChange(function () {
        return postConfig({ lyricsNewItemsFirst: wanted }).then(function (data) {
          placement.value = data.lyricsNewItemsFirst === true ? 'first' : 'last';
          return true;
        }).catch(function (error) {
          placement.value = wanted ? 'last' : 'first';
          fail(error);
          return false;
        });
      });
    });
    var autoSave = byId('lyricsAutoSaveCheck');
    byId('lyricsAutoSaveField').hidden = !window.CORVALE_LOCAL_ADMIN_SUPPORTED;
    autoSave.addEventListener('change', function () {
      var wanted = autoSave.checked;
      autoSave.disabled = true;
      postConfig({ autoSaveLyricsLibrary: wanted }).then(function (data) {
        autoSave.checked = data.autoSaveLyricsLibrary === true;
      }).catch(function (error) {
        autoSave.checked = !wanted;
        fail(error);
      }).then(function () { autoSave.disabled = false; });
    });
  }
  function postConfig(body) {
    return fetch(path('/api/config'), { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body) }).then(function (response) { return window.CorvaleSession.read(response, '请求失败'); });
  }

  // The console's own options as the settings view (GET "/api/config") or a snapshot holds them;
  // a choice still being saved is not overwritten.
  function showConsoleOptions(view) {
    if (!view || typeof view !== 'object') return;
    if (typeof view.lyricsNewItemsFirst === 'boolean' && !placementChanges)
      byId('lyricsNewItemsSelect').value = view.lyricsNewItemsFirst ? 'first' : 'last';
    var autoSave = byId('lyricsAutoSaveCheck');
    if (typeof view.autoSaveLyricsLibrary === 'boolean' && !autoSave.disabled) autoSave.checked = view.autoSaveLyricsLibrary;
  }

  // ---- entry points
  // Takes a console view (GET "/api/lyrics") or the same fields from a snapshot.
  function applyLyricsSettingsView(view) {
    if (!view || typeof view !== 'object') return;
    if (view.settings && typeof view.settings === 'object') lyricsSettings = Object.assign({}, view.settings);
    if (typeof view.defaultFont === 'number' && view.defaultFont) defaultFont = view.defaultFont;
    if (view.current !== undefined) linesPerPage = view.current ? Number(view.current.linesPerPage) || 0 : 0;
    if (typeof view.performanceLocked === 'boolean') performanceLocked = view.performanceLocked;
    panel.dataset.loaded = 'true';
    renderLyricsSettings();
  }

  fillGradients();
  bindControls();
  renderLyricsSettings();

  window.CorvaleLyricsSettings = {
    apply: applyLyricsSettingsView,
    showConsoleOptions: showConsoleOptions,
    open: renderLyricsSettings,
    configure: function (given) { Object.assign(hooks, given || {}); },
    setLinesPerPage: function (lines) { linesPerPage = Number(lines) || 0; syncLyricsTailSettings(); },
    setPerformanceLocked: function (locked) { performanceLocked = !!locked; },
    uploadSermonLogo: uploadLyricsSermonLogo,
    clearSermonLogo: clearLyricsSermonLogo,
    saveSermonLogoText: saveLyricsSermonLogoText,
    chooseSermonLogoType: chooseLyricsSermonLogoType,
    resetSermonStyle: resetLyricsSermonStyle,
    settings: function () { return Object.assign({}, DEFAULT_LYRICS_SETTINGS, lyricsSettings); }
  };
  window.DEFAULT_LYRICS_SETTINGS = DEFAULT_LYRICS_SETTINGS;
  // Settles once the placement choice in flight is stored; false when that failed.
  window.waitForNewItemPlacement = function () { return placementQueue.then(function (stored) { return stored !== false; }); };
  window.renderLyricsSettings = renderLyricsSettings;
  window.updateLyricsSettings = updateLyricsSettings;
  window.applyLyricsBgImageResult = applyLyricsBgImageResult;
  window.syncLyricsTailSettings = syncLyricsTailSettings;
})();

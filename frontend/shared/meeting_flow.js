// The meeting-flow bar of both consoles: the active slot as cards, the slot actions, the notice,
// memo and newcomer dialogs, the membership marks handed to the console's lists, the flow
// shortcuts and the page-wide undo dispatcher. It holds no flow data beyond the last accepted
// view. Every text from the server or another client is set as text, never parsed as markup.
(function () {
  'use strict';
  var MAX_MEETING_FLOWS = Number('__MAX_MEETING_FLOWS__') || 12;
  var NEWCOMER_MAX_TEXT = Number('__NEWCOMER_MAX_TEXT__') || 4000;
  // Only the flow packages use it; kept beside the other limits the page assembly fills in.
  var MAX_TRANSFER_ZIP_BYTES = Number('__MAX_TRANSFER_ZIP_BODY__') || 536870912;
  var ROW_EDITOR_CSS = String.raw`__NEWCOMER_ROW_EDITOR_CSS__`;
__NEWCOMER_ROW_EDITOR_JS__

  var HIDDEN_FLAG = 'corvale-meeting-flow-hidden';
  var STYLE_KEY = 'corvale-notice-style';
  var DRAFT_KEY = 'corvale-notice-draft';
  var MEMO_VIEW_KEY = 'corvale-flow-memo-view';
  var ARM_MS = 2200;
  var MEMO_ARM_MS = 2000;
  var SAVE_QUIET_MS = 350;
  var OTHER_DEVICE_NOTICE_MS = 3000;
  var NEWCOMER_CLEAR_MS = 86400000;
  var MAX_TIMER_MS = 2147483647;
  var MEMO_MAX = 4000;
  var NOTICE_TITLE_MAX = 120;
  var NOTICE_TEXT_MAX = 1200;
  var UNDO_SCOPE_ACTIONS = ['toggle_selected', 'remove', 'remove_missing', 'reorder', 'clear', 'undo', 'redo'];

  // ---- catalog: Simplified Chinese key -> [Traditional Chinese, English] --------------------

  var CATALOG = { 'zh-Hant': {}, en: {} };
  function mergeCatalog(rows) {
    Object.keys(rows).forEach(function (key) {
      CATALOG['zh-Hant'][key] = rows[key][0];
      CATALOG.en[key] = rows[key][1];
    });
  }
  mergeCatalog({
    '流程': ['流程', 'Rundown'],
    '聚会流程': ['聚會流程', 'Service Rundown'],
    '暂无流程项目 · G 加入所选 · 右键管理': ['暫無流程項目 · G 加入所選 · 右鍵管理', 'No rundown items · G Add selection · Right-click to manage'],
    '经文': ['經文', 'Scripture'],
    '诗歌': ['詩歌', 'Hymn'],
    '讲章': ['講章', 'Sermon'],
    '图集': ['圖集', 'Gallery'],
    '整首': ['整首', 'Full'],
    '内容不存在': ['內容不存在', 'Missing'],
    '上一步': ['上一步', 'Previous'],
    '下一步': ['下一步', 'Next'],
    '清空': ['清空', 'Clear'],
    '再次点击清空': ['再次點擊清空', 'Click again to clear'],
    '清空临时公告和流程待办': ['清空臨時公告和流程待辦', 'Clear notice and rundown to-dos'],
    '再次点击清空公告和待办': ['再次點擊清空公告和待辦', 'Click again to clear notice and to-dos'],
    '已清空临时公告和流程待办': ['已清空臨時公告和流程待辦', 'Notice and rundown to-dos cleared'],
    '删除流程': ['刪除流程', 'Delete rundown'],
    '再次点击删除流程': ['再次點擊刪除流程', 'Click again to delete the rundown'],
    '至少要保留一个流程': ['至少要保留一個流程', 'At least one rundown must remain'],
    '锁定／解锁': ['鎖定／解鎖', 'Lock / unlock'],
    'Alt+点击': ['Alt+點擊', 'Alt+click'],
    '锁定流程': ['鎖定流程', 'Lock rundown'],
    '解锁流程': ['解鎖流程', 'Unlock rundown'],
    '保护流程删除、名称和备注': ['保護流程刪除、名稱和備註', 'Protects the rundown from deletion and its name and note from edits'],
    '已清空': ['已清空', 'Cleared'],
    '已新增流程': ['已新增流程', 'Rundown added'],
    '流程名称已保存': ['流程名稱已儲存', 'Rundown name saved'],
    '流程备注已保存': ['流程備註已儲存', 'Rundown note saved'],
    '流程已上移': ['流程已上移', 'Rundown moved up'],
    '流程已下移': ['流程已下移', 'Rundown moved down'],
    '已删除流程': ['已刪除流程', 'Rundown deleted'],
    '已清理失效卡片': ['已清理失效卡片', 'Missing cards removed'],
    '已加入流程': ['已加入流程', 'Added to rundown'],
    '已移出流程': ['已移出流程', 'Removed from rundown'],
    '已撤消流程更改': ['已復原流程變更', 'Rundown change undone'],
    '已重做流程更改': ['已重做流程變更', 'Rundown change redone'],
    '没有可撤消的操作': ['沒有可復原的操作', 'Nothing to undo'],
    '没有可重做的操作': ['沒有可重做的操作', 'Nothing to redo'],
    '其他设备已更新流程，内容已同步': ['其他裝置已更新流程，內容已同步', 'Rundown updated on another device; content synced'],
    '其他设备刚刚修改了流程，已同步最新内容，请重试': ['其他裝置剛剛修改了流程，已同步最新內容，請重試', 'Another device just changed the rundown; synced, please try again'],
    '仅限本机操作': ['僅限本機操作', 'Local access required'],
    '请求失败': ['請求失敗', 'Request failed'],
    '新增流程': ['新增流程', 'New rundown'],
    '重命名': ['重新命名', 'Rename'],
    '备注': ['備註', 'Note'],
    '上移流程': ['上移流程', 'Move rundown up'],
    '下移流程': ['下移流程', 'Move rundown down'],
    '清理': ['清理', 'Clean up'],
    '再次点击清理': ['再次點擊清理', 'Click again to clean up'],
    '没有失效卡片': ['沒有失效卡片', 'No missing cards'],
    '置前': ['置前', 'Move to front'],
    '置后': ['置後', 'Move to end'],
    '前移': ['前移', 'Move left'],
    '后移': ['後移', 'Move right'],
    '删除': ['刪除', 'Remove'],
    '确定': ['確定', 'OK'],
    '取消': ['取消', 'Cancel'],
    '关闭': ['關閉', 'Close']
  });
  // The server's flow, notice, newcomer and settings messages, shown translated.
  mergeCatalog({
    '流程最多 12 个': ['流程最多 12 個', 'At most 12 rundowns'],
    '流程最多 200 项': ['流程最多 200 項', 'At most 200 rundown items'],
    '流程名称不能重复': ['流程名稱不能重複', 'Rundown names must be unique'],
    '流程已锁定，请先解锁': ['流程已鎖定，請先解鎖', 'Rundown locked. Unlock first.'],
    '请先手动清空当前流程': ['請先手動清空目前流程', 'Clear the current rundown first'],
    '已经到达流程边界': ['已經到達流程邊界', 'Reached the end of the rundown'],
    '流程内容已不存在': ['流程內容已不存在', 'The rundown item no longer exists'],
    '没有可撤销的流程操作': ['沒有可復原的流程操作', 'No rundown change to undo'],
    '没有可重做的流程操作': ['沒有可重做的流程操作', 'No rundown change to redo'],
    '流程项目不存在': ['流程項目不存在', 'Rundown item not found'],
    '未知流程操作': ['未知流程操作', 'Unknown rundown action'],
    '公告内容不能为空': ['公告內容不能為空', 'The notice text is empty'],
    '公告标题不能超过 120 个字符': ['公告標題不能超過 120 個字元', 'The notice title is longer than 120 characters'],
    '公告不能超过 1200 个字符': ['公告不能超過 1200 個字元', 'The notice is longer than 1200 characters'],
    '倒计时至少为 1 秒': ['倒數至少為 1 秒', 'The countdown must be at least 1 second'],
    '倒计时最长 99 分 59 秒': ['倒數最長 99 分 59 秒', 'The countdown is at most 99 min 59 s'],
    '未知公告操作': ['未知公告操作', 'Unknown notice action'],
    '新人登记口令不能与其他口令相同': ['新人登記口令不能與其他口令相同', 'The newcomer password must differ from the other passwords'],
    '新人登记状态无效': ['新人登記狀態無效', 'Invalid newcomer registration state'],
    '设置保存失败，请重试': ['設定儲存失敗，請重試', 'Saving the settings failed; please try again'],
    '服务器内部错误': ['伺服器內部錯誤', 'Internal server error'],
    '未知流程': ['未知流程', 'Unknown rundown'],
    '流程名称不能超过 40 个字符': ['流程名稱不能超過 40 個字元', 'The rundown name is longer than 40 characters'],
    '流程备注不能超过 120 个字符': ['流程備註不能超過 120 個字元', 'The rundown note is longer than 120 characters'],
    '流程排序位置无效': ['流程排序位置無效', 'Invalid rundown position'],
    '流程锁定状态无效': ['流程鎖定狀態無效', 'Invalid rundown lock state'],
    '失效卡片清单无效': ['失效卡片清單無效', 'Invalid list of missing cards'],
    '请先选中经文': ['請先選取經文', 'Select scripture first'],
    '请先选中歌单中的诗歌、讲章或图集': ['請先選取歌單中的詩歌、講章或圖集', 'Select a hymn, sermon or gallery in the playlist first'],
    '请先选中经文或歌单内容': ['請先選取經文或歌單內容', 'Select scripture or playlist items first'],
    '当前圣经版本找不到该经文': ['目前聖經版本找不到該經文', 'The current Bible version does not have this passage'],
    '新人登记内容过长': ['新人登記內容過長', 'The newcomer list is too long'],
    '请求体必须是 JSON 对象': ['請求內容必須是 JSON 物件', 'The request body must be a JSON object'],
    '失败次数过多，已锁定 1 小时': ['失敗次數過多，已鎖定 1 小時', 'Too many attempts. Locked for 1 hour.'],
    '口令必须为 8–128 位英文字母、数字或英文符号': ['口令必須為 8–128 位英文字母、數字或英文符號', 'The password must be 8–128 English letters, digits or symbols'],
    // The password rule of the password module, split into lines after it is translated.
    '8–128 位；限英文字母、数字和英文符号，不含空格；不能与其他口令相同': ['8–128 位；限英文字母、數字和英文符號，不含空格；不能與其他口令相同',
      '8–128 characters; English letters, digits and symbols only, no spaces; must differ from the other passwords']
  });
  mergeCatalog({
    '临时公告': ['臨時公告', 'Notice'],
    '标题（可留空）': ['標題（可留空）', 'Title (optional)'],
    '输入正文；倒计时可留空': ['輸入正文；倒數可留空', 'Enter the text; optional for a countdown'],
    '标题颜色': ['標題顏色', 'Title colour'],
    '正文颜色': ['正文顏色', 'Text colour'],
    '标题加粗': ['標題加粗', 'Bold title'],
    '左对齐': ['靠左對齊', 'Align left'],
    '居中': ['置中', 'Centre'],
    '右对齐': ['靠右對齊', 'Align right'],
    '显示方式': ['顯示方式', 'Display'],
    '全屏': ['全螢幕', 'Full screen'],
    '字幕条': ['字幕條', 'Caption'],
    '位置': ['位置', 'Position'],
    '底部': ['底部', 'Bottom'],
    '顶部': ['頂部', 'Top'],
    '左上': ['左上', 'Top left'],
    '右上': ['右上', 'Top right'],
    '显示时长': ['顯示時長', 'Duration'],
    '持续': ['持續', 'Until ended'],
    '5 秒': ['5 秒', '5 s'],
    '10 秒': ['10 秒', '10 s'],
    '30 秒': ['30 秒', '30 s'],
    '背景': ['背景', 'Background'],
    '浅': ['淺', 'Light'],
    '中': ['中', 'Medium'],
    '深': ['深', 'Dark'],
    '动画': ['動畫', 'Animation'],
    '无': ['無', 'None'],
    '淡入淡出': ['淡入淡出', 'Fade'],
    '倒计时': ['倒數', 'Countdown'],
    '分钟': ['分鐘', 'min'],
    '秒': ['秒', 's'],
    '开始': ['開始', 'Start'],
    '当前时间': ['目前時間', 'Current time'],
    '投屏': ['投影', 'Project'],
    '结束公告': ['結束公告', 'End notice'],
    '清空输入': ['清空輸入', 'Clear input'],
    '常用语': ['常用語', 'Presets'],
    '最近使用': ['最近使用', 'Recent'],
    '公告已投屏': ['公告已投影', 'Notice projected'],
    '倒计时已开始': ['倒數已開始', 'Countdown started'],
    '当前时间已投屏': ['目前時間已投影', 'Current time projected'],
    '公告已结束': ['公告已結束', 'Notice ended'],
    '公告投屏中': ['公告投影中', 'Notice on screen'],
    '已有公告草稿': ['已有公告草稿', 'Notice draft saved']
  });
  mergeCatalog({
    '流程记事': ['流程記事', 'Rundown notes'],
    '流程记事（已有内容）': ['流程記事（已有內容）', 'Rundown notes (has content)'],
    '项未完成': ['項未完成', 'open'],
    '新人': ['新人', 'newcomers'],
    '当前流程专用；自动保存。Ctrl/⌘+Shift+Enter 切换当前行状态。': ['目前流程專用；自動儲存。Ctrl/⌘+Shift+Enter 切換目前行狀態。', 'For this rundown only; saved automatically. Ctrl/⌘+Shift+Enter toggles the current line.'],
    '例如：\n□ 确认音响\n□ 预备奉献诗歌': ['例如：\n□ 確認音響\n□ 預備奉獻詩歌', 'For example:\n□ Check the sound\n□ Prepare the offering hymn'],
    '定位上一项待办': ['定位上一項待辦', 'Previous open item'],
    '定位下一项待办': ['定位下一項待辦', 'Next open item'],
    '清理完成项': ['清理完成項', 'Clean done items'],
    '没有未完成事项': ['沒有未完成事項', 'No open items'],
    '没有已完成事项': ['沒有已完成事項', 'No completed items'],
    '已清理': ['已清理', 'Cleared'],
    '项已完成事项': ['項已完成事項', 'completed items'],
    '新人登记': ['新人登記', 'Newcomer registration'],
    '24 小时自动清空': ['24 小時自動清空', 'Clear after 24 hours'],
    '位新人': ['位新人', 'newcomers'],
    '复制新人姓名': ['複製新人姓名', 'Copy newcomer names'],
    '新人姓名已复制': ['新人姓名已複製', 'Newcomer names copied'],
    '没有可复制的新人姓名': ['沒有可複製的新人姓名', 'No newcomer names to copy'],
    '复制失败': ['複製失敗', 'Copy failed'],
    '已有同名': ['已有同名', 'Already listed'],
    '输入姓名；可一次粘贴多行': ['輸入姓名；可一次貼上多行', 'Enter names; paste several lines at once'],
    '添加新人': ['新增新人', 'Add newcomer'],
    '删除新人': ['刪除新人', 'Remove newcomer'],
    'Shift+点击删除全部': ['Shift+點擊刪除全部', 'Shift+click removes all'],
    '暂无新人': ['暫無新人', 'No newcomers yet'],
    '允许新人登记': ['允許新人登記', 'Allow newcomer registration'],
    '登记口令': ['登記口令', 'Registration password'],
    '修改登记口令': ['修改登記口令', 'Change registration password'],
    '输入新口令': ['輸入新口令', 'New password'],
    '口令至少 8 位': ['口令至少 8 位', 'The password needs at least 8 characters'],
    '新人登记已关闭': ['新人登記已關閉', 'Newcomer registration is off'],
    '新人登记地址已复制': ['新人登記地址已複製', 'Registration address copied'],
    '二维码生成失败': ['QR 碼產生失敗', 'QR code failed'],
    '新人登记口令已保存': ['新人登記口令已儲存', 'Registration password saved'],
    '密码不能为空': ['密碼不能為空', 'The password is empty']
  });

  function language() {
    var lang = document.documentElement.lang;
    return lang === 'en' || lang === 'zh-Hant' ? lang : 'zh-Hans';
  }
  function T(text) {
    var source = text == null ? '' : String(text);
    var map = CATALOG[language()];
    return map && Object.prototype.hasOwnProperty.call(map, source) ? map[source] : source;
  }
  function english() { return language() === 'en'; }
  function colon() { return english() ? ': ' : '：'; }
  function withKey(label, key) { return english() ? T(label) + ' (' + key + ')' : T(label) + '（' + key + '）'; }
  function slotPrefix() { return english() ? 'Flow:' : T('流程') + '：'; }
  function isNumber(value) { return typeof value === 'number' && isFinite(value); }

  function notify(text, error, duration) {
    var message = T(text);
    if (typeof window.toast === 'function') window.toast(message, !!error, duration);
    else if (typeof window.flashToast === 'function') window.flashToast(message, !!error, duration);
    else if (typeof window.showCorvaleToast === 'function') window.showCorvaleToast(document.getElementById('toast'), message, !!error, duration);
  }
  window.corvaleShortcutNotify = notify;
  window.meetingFlowCatalog = CATALOG;

  // ---- DOM helpers: labels keep their catalog key so a language change relabels them -------

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text != null) node.textContent = String(text);
    return node;
  }
  function button(className, key, title) {
    var node = el('button', className);
    node.type = 'button';
    if (key != null) label(node, key);
    if (title != null) node.setAttribute('data-mf-title', title);
    return node;
  }
  function label(node, key) { node.setAttribute('data-mf-text', key); node.textContent = T(key); return node; }
  function relabelStatic(root) {
    root.querySelectorAll('[data-mf-text]').forEach(function (node) { node.textContent = T(node.getAttribute('data-mf-text')); });
    root.querySelectorAll('[data-mf-title]').forEach(function (node) { node.title = T(node.getAttribute('data-mf-title')); });
    root.querySelectorAll('[data-mf-placeholder]').forEach(function (node) {
      node.placeholder = T(node.getAttribute('data-mf-placeholder'));
    });
    root.querySelectorAll('[data-mf-aria]').forEach(function (node) { node.setAttribute('aria-label', T(node.getAttribute('data-mf-aria'))); });
  }
  function isTextField(target) { return window.corvaleTypingTarget(target); }
  function storageGet(area, key) { try { return window[area].getItem(key); } catch (error) { return null; } }
  function storageSet(area, key, value) {
    try { if (value == null) window[area].removeItem(key); else window[area].setItem(key, value); } catch (error) { /* storage off */ }
  }
  function parseJson(text) { try { return JSON.parse(text); } catch (error) { return null; } }
  function isRecord(value) { return !!value && typeof value === 'object' && !Array.isArray(value); }

  // ---- state ------------------------------------------------------------------------------

  function emptyView() {
    return { items: [], flows: [], memberships: {}, memo: '', newcomers: { text: '', updatedAt: 0, autoClear: true },
      canUndo: false, canRedo: false, revision: 0, activeFlowId: 'flow1', activeId: '', activePageIndex: null,
      activeTotalPages: 0, projectionMode: '' };
  }
  var data = emptyView();
  var enabled = false, loaded = false, dirty = true, busy = false;
  var writesInFlight = 0;
  var previousFlowId = '';
  var renderKey = '';
  var lastOtherDeviceNoticeAt = 0;
  var selectedMissingId = '';
  var ignoreClicksUntil = 0;
  var altMode = false;
  // A server that started again counts from 0: the next view is taken whatever its numbers.
  var newServerRun = false, conflictSeen = false;

  function globalValue(name) {
    switch (name) {
      case 'VER': return typeof VER !== 'undefined' ? VER : undefined;
      case 'lyricsRev': return typeof lyricsRev !== 'undefined' ? lyricsRev : undefined;
      case 'lyricsWriteDepth': return typeof lyricsWriteDepth !== 'undefined' ? lyricsWriteDepth : undefined;
      case 'liveIds': return typeof liveIds !== 'undefined' ? liveIds : undefined;
      case 'lastFocusArea': return typeof lastFocusArea !== 'undefined' ? lastFocusArea : undefined;
      case 'jumpMode': return typeof jumpMode !== 'undefined' ? jumpMode : undefined;
      case 'pageJumpDigits': return typeof pageJumpDigits !== 'undefined' ? pageJumpDigits : undefined;
      case 'pageJumpTargetPromise': return typeof pageJumpTargetPromise !== 'undefined' ? pageJumpTargetPromise : undefined;
      case 'activePlaylist': return typeof activePlaylist !== 'undefined' ? activePlaylist : undefined;
      case 'selectedPlaylistActionItems': return typeof selectedPlaylistActionItems !== 'undefined' ? selectedPlaylistActionItems : undefined;
      case 'lyricsMeetingFlowPayload': return typeof lyricsMeetingFlowPayload !== 'undefined' ? lyricsMeetingFlowPayload : undefined;
      case 'selectedFavoriteContentItems': return typeof selectedFavoriteContentItems !== 'undefined' ? selectedFavoriteContentItems : undefined;
      default: return undefined;
    }
  }
  function bibleVersion() { var version = globalValue('VER'); return version ? String(version) : ''; }
  function activeSlot() {
    for (var i = 0; i < data.flows.length; i += 1) if (data.flows[i].id === data.activeFlowId) return data.flows[i];
    return null;
  }
  function slotLetter(id) {
    var match = /^flow(\d+)$/.exec(String(id || ''));
    var number = match ? Math.min(12, Math.max(1, Number(match[1]))) : 1;
    return String.fromCharCode(64 + number);
  }
  function slotLabel(slot) { return slot && slot.name ? String(slot.name) : slotLetter(slot && slot.id); }
  function slotLocked(slot) { return !!(slot && slot.deleteLocked); }
  function viewCurrent() { return loaded && !dirty; }

  function cleanNewcomers(value) {
    var list = isRecord(value) ? value : {};
    var text = String(list.text == null ? '' : list.text).replace(/\r/g, '');
    text = Array.from(text).slice(0, NEWCOMER_MAX_TEXT).join('');
    if (!text.trim()) text = '';
    var updatedAt = Number(list.updatedAt);
    updatedAt = text && isFinite(updatedAt) && updatedAt > 0 ? updatedAt : 0;
    return { text: text, updatedAt: updatedAt, autoClear: list.autoClear !== false };
  }
  function normalizeView(reply) {
    var view = Object.assign(emptyView(), reply);
    view.items = Array.isArray(reply.items) ? reply.items.filter(isRecord) : [];
    view.flows = Array.isArray(reply.flows) ? reply.flows.filter(isRecord) : [];
    view.memberships = isRecord(reply.memberships) ? reply.memberships : {};
    view.memo = typeof reply.memo === 'string' ? reply.memo : '';
    view.newcomers = cleanNewcomers(reply.newcomers);
    view.activeId = reply.activeId == null ? '' : String(reply.activeId);
    view.activeFlowId = reply.activeFlowId == null ? 'flow1' : String(reply.activeFlowId);
    return view;
  }

  // ---- requests ---------------------------------------------------------------------------

  function failure(message, conflict) {
    var error = new Error(message);
    error.conflict = !!conflict;
    return error;
  }
  function heldRevisionText() { return String(isNumber(Number(data.revision)) ? Number(data.revision) : 0); }

  // GET without a body; POST with a JSON body. Flow writes carry the held revision (unless the
  // caller says otherwise) and the console's Bible version.
  function request(path, options) {
    var settings = options || {};
    var method = settings.body === undefined && !settings.file ? 'GET' : 'POST';
    var flowWrite = method === 'POST' && (path === '/api/flow' || !!settings.flowWrite);
    var headers = Object.assign({}, settings.headers);
    var body;
    if (method === 'POST' && settings.file) {
      // An uploaded package goes as it is, beside the revision it was chosen against.
      headers['Content-Type'] = 'application/zip';
      headers['X-Corvale-Flow-Revision'] = heldRevisionText();
      body = settings.file;
    } else if (method === 'POST') {
      headers['Content-Type'] = 'application/json';
      var payload = Object.assign({}, settings.body);
      if (flowWrite && bibleVersion()) payload.v = bibleVersion();
      if (flowWrite && settings.revision !== false) headers['X-Corvale-Flow-Revision'] = heldRevisionText();
      body = JSON.stringify(payload);
    }
    if (flowWrite) writesInFlight += 1;
    var fetchOptions = { method: method, headers: headers, body: body, credentials: 'same-origin', cache: 'no-store' };
    if (settings.keepalive) fetchOptions.keepalive = true;
    return fetch(window.corvalePath(path), fetchOptions).then(function (response) {
      return response.text().then(function (text) {
        var reply = parseJson(text);
        return { response: response, reply: isRecord(reply) ? reply : {} };
      });
    }, function () {
      throw failure('请求失败');
    }).then(function (result) {
      if (flowWrite) writesInFlight -= 1;
      var status = result.response.status;
      var reply = result.reply;
      if (status === 401) {
        location.reload();
        throw failure('请求失败');
      }
      if (status === 409 && reply.conflict) {
        conflictSeen = true;
        if (isNumber(reply.revision) && reply.revision < Number(data.revision)) newServerRun = true;
        dirty = true;
        if (enabled) load();
        throw failure(reply.error || '其他设备刚刚修改了流程，已同步最新内容，请重试', true);
      }
      if (status < 200 || status > 299) {
        var message = reply.error ? String(reply.error) : 'HTTP ' + status;
        throw failure(message === 'Local access required' ? '仅限本机操作' : message);
      }
      return reply;
    }, function (error) {
      if (flowWrite) writesInFlight -= 1;
      throw error;
    });
  }

  // ---- views ------------------------------------------------------------------------------

  function lowerThanHeld(reply, key) {
    return isNumber(reply[key]) && isNumber(Number(data[key])) && reply[key] < Number(data[key]);
  }

  function acceptView(reply) {
    // After a 409 a lower revision can only come from a new server run (the counter restarted).
    if (conflictSeen && lowerThanHeld(reply, 'revision')) newServerRun = true;
    conflictSeen = false;
    var restarted = newServerRun;
    if (!restarted && (lowerThanHeld(reply, 'revision') || lowerThanHeld(reply, 'lyricsRevision'))) return false;
    newServerRun = false;
    var oldActive = data.activeFlowId;
    var oldRevision = data.revision;
    var flows = Array.isArray(reply.flows) ? reply.flows : [];
    var newActive = reply.activeFlowId == null ? 'flow1' : String(reply.activeFlowId);
    if (newActive !== oldActive && data.flows.some(function (slot) { return slot.id === oldActive; })) previousFlowId = oldActive;
    if (previousFlowId && (previousFlowId === newActive || !flows.some(function (slot) { return slot && slot.id === previousFlowId; })))
      previousFlowId = '';
    data = normalizeView(reply);
    var switched = data.activeFlowId !== oldActive;
    if (switched || data.revision !== oldRevision) disarmClear();
    if (switched) closeEditor();
    // The lyrics console's own counter only moves up, except across a server restart.
    var held = globalValue('lyricsRev');
    if (held !== undefined && isNumber(data.lyricsRevision) && (restarted || !isNumber(Number(held)) || data.lyricsRevision > Number(held))) {
      lyricsRev = data.lyricsRevision; // eslint-disable-line no-undef
    }
    return true;
  }

  function afterView() {
    updateMarks();
    render();
  }

  var loading = null, loadAgain = false;
  function load() {
    if (loading) { loadAgain = true; return loading; }
    loading = (function fetchNewest() {
      loadAgain = false;
      return request('/api/flow').then(function (reply) {
        if (loadAgain) return fetchNewest();
        return reply;
      });
    })().then(function (reply) {
      loading = null;
      acceptView(reply);
      loaded = true;
      dirty = false;
      afterView();
      openPendingRoute();
      return true;
    }, function (error) {
      loading = null;
      notify(error.message, true);
      return false;
    });
    return loading;
  }

  function setBusy(value) {
    busy = value;
    shell.classList.toggle('busy', value);
    [picker, noticeButton, memoButton, editorInput, editorOk, editorCancel, clearButton, prevButton, nextButton]
      .forEach(function (control) { control.disabled = value; });
  }

  // One action at a time; it waits for the queued memo and newcomer saves so that its reply
  // never predates a saved memo.
  function mutate(action, fields) {
    if (busy) return Promise.resolve(null);
    setBusy(true);
    return saveQueue.then(function () {
      return request('/api/flow', { body: Object.assign({ action: action }, fields || {}) });
    }).then(function (reply) {
      acceptView(reply);
      loaded = true;
      dirty = false;
      if (UNDO_SCOPE_ACTIONS.indexOf(action) >= 0) setUndoScope('flow');
      setBusy(false);
      afterView();
      return { view: data, reply: reply };
    }, function (error) {
      setBusy(false);
      renderNavigation();
      notify(error.message, true);
      return null;
    });
  }

  // ---- the bar ----------------------------------------------------------------------------

  var ICON_BIN = '<svg viewBox="0 0 16 16" width="15" height="15" aria-hidden="true"><path fill="currentColor" d="M6 1h4l1 1h3v2H2V2h3zM3 5h10l-1 10H4z"/></svg>';
  var ICON_LOCK = '<svg viewBox="0 0 16 16" width="15" height="15" aria-hidden="true"><path fill="currentColor" d="M4 7V5a4 4 0 0 1 8 0v2h1v8H3V7zm2 0h4V5a2 2 0 0 0-4 0z"/></svg>';
  var ICON_UNLOCK = '<svg viewBox="0 0 16 16" width="15" height="15" aria-hidden="true"><path fill="currentColor" d="M4 7V5a4 4 0 0 1 7.7-1.5l-1.9.7A2 2 0 0 0 6 5v2h7v8H3V7z"/></svg>';

  var shell = el('section', 'meeting-flow-shell meeting-flow-own');
  shell.setAttribute('data-mf-aria', '聚会流程');
  var row = el('div', 'mf-row');
  var clearButton = button('mf-clear');
  var pickerBox = el('div', 'mf-picker');
  var pickerPrefix = el('span', 'mf-prefix');
  var picker = el('select', 'mf-select');
  var editor = el('form', 'mf-editor');
  var editorPrefix = el('span', 'mf-prefix');
  var editorInput = el('input', 'mf-editor-input');
  editorInput.type = 'text';
  editorInput.autocomplete = 'off';
  var editorOk = button('mf-editor-ok', null, '确定');
  editorOk.textContent = '✓';
  var editorCancel = button('mf-editor-cancel', null, '取消');
  editorCancel.textContent = '×';
  editor.hidden = true;
  editor.append(editorPrefix, editorInput, editorOk, editorCancel);
  pickerBox.append(pickerPrefix, picker, editor);
  var noticeButton = button('mf-notice-button');
  noticeButton.textContent = '📢\uFE0E';
  var memoButton = button('mf-memo-button');
  memoButton.textContent = '✎\uFE0E';
  var memoBadge = el('span', 'mf-badge');
  memoBadge.hidden = true;
  memoButton.appendChild(memoBadge);
  var listBox = el('div', 'mf-list-box');
  var list = el('div', 'mf-list');
  var fadeStart = el('span', 'mf-fade mf-fade-start', '‹');
  var fadeEnd = el('span', 'mf-fade mf-fade-end', '›');
  listBox.append(list, fadeStart, fadeEnd);
  var prevButton = button('mf-prev');
  prevButton.textContent = '‹';
  var nextButton = button('mf-next');
  nextButton.textContent = '›';
  var countLabel = el('span', 'mf-count', '0/0');
  var navBox = el('div', 'mf-nav');
  navBox.append(prevButton, nextButton, countLabel);
  row.append(clearButton, pickerBox, noticeButton, memoButton, listBox, navBox);
  shell.appendChild(row);
  var menu = el('div', 'mf-menu meeting-flow-own');
  menu.setAttribute('role', 'menu');
  menu.hidden = true;

  function itemIndex(id) {
    for (var i = 0; i < data.items.length; i += 1) if (data.items[i].id === id) return i;
    return -1;
  }
  function projected(item) {
    return !!item && item.id === data.activeId && (data.projectionMode === 'verse' || data.projectionMode === 'lyrics');
  }
  function missingItems() { return data.items.filter(function (item) { return item.missing; }); }

  function metaLine(item) {
    if (item.missing) return T('内容不存在');
    if (item.type === 'scripture') return T('经文') + (item.version ? ' · ' + item.version : '');
    var kind = item.gallery ? '图集' : (item.sermon ? '讲章' : '诗歌');
    var page;
    if (item.id === data.activeId && Number(data.activeTotalPages) > 0) {
      page = (Number(data.activePageIndex) || 0) + 1 + '/' + Number(data.activeTotalPages);
    } else if (Number(item.totalPages) > 0) {
      var total = Number(item.totalPages);
      page = Math.min(Math.max(Number(item.pageIndex) || 0, 0), total - 1) + 1 + '/' + total;
    } else {
      page = T('整首');
    }
    return T(kind) + ' · ' + page;
  }

  function buildPicker() {
    picker.textContent = '';
    data.flows.forEach(function (slot) {
      var option = el('option', null, (slotLocked(slot) ? '🔒 ' : '') + slotLabel(slot));
      option.value = slot.id;
      picker.appendChild(option);
    });
    picker.value = data.activeFlowId;
    pickerPrefix.textContent = slotPrefix();
    var slot = activeSlot();
    picker.title = slot && slot.note ? slotLabel(slot) + ' · ' + slot.note : slotLabel(slot);
  }

  function buildCards() {
    list.textContent = '';
    if (!data.items.length) {
      list.appendChild(el('div', 'mf-empty', T('暂无流程项目 · G 加入所选 · 右键管理')));
      return;
    }
    data.items.forEach(function (item, index) {
      var card = el('div', 'mf-card');
      card.setAttribute('data-id', String(item.id));
      var number = el('span', 'mf-num', String(index + 1).padStart(2, '0'));
      var body = el('span', 'mf-card-body');
      var title = el('span', 'mf-card-title', item.title == null ? '' : String(item.title));
      title.title = item.title == null ? '' : String(item.title);
      body.append(title, el('span', 'mf-card-meta'));
      var remove = button('mf-card-remove', null, '删除');
      remove.textContent = '×';
      remove.title = T('删除');
      card.append(number, body, remove);
      list.appendChild(card);
    });
  }

  function cardNodes() { return Array.prototype.slice.call(list.querySelectorAll('.mf-card')); }

  function refreshPlayback() {
    if (selectedMissingId && !data.items.some(function (item) { return item.id === selectedMissingId && item.missing; }))
      selectedMissingId = '';
    var focus = null;
    cardNodes().forEach(function (card) {
      var item = data.items[itemIndex(card.getAttribute('data-id'))];
      if (!item) return;
      card.classList.toggle('active', projected(item));
      card.classList.toggle('missing', !!item.missing);
      card.classList.toggle('selected', item.id === selectedMissingId);
      card.querySelector('.mf-card-meta').textContent = metaLine(item);
      if (projected(item) || item.id === selectedMissingId) focus = card;
    });
    if (focus) list.scrollLeft = focus.offsetLeft - (list.clientWidth - focus.offsetWidth) / 2;
    renderNavigation();
    renderEndMarks();
  }

  function renderEndMarks() {
    fadeStart.classList.toggle('on', list.scrollLeft > 2);
    fadeEnd.classList.toggle('on', list.scrollWidth - list.clientWidth - list.scrollLeft > 2);
  }

  function navigation() {
    var i = itemIndex(data.activeId);
    var page = Number(data.activePageIndex) || 0;
    var total = Number(data.activeTotalPages) || 0;
    var last = data.items.length - 1;
    return {
      index: i,
      canPrevious: !busy && (i > 0 || (i >= 0 && page > 0)),
      canNext: !busy && data.items.length > 0 && (i < 0 || i < last || (i >= 0 && page + 1 < total))
    };
  }

  function renderNavigation() {
    var nav = navigation();
    prevButton.disabled = !nav.canPrevious;
    nextButton.disabled = !nav.canNext;
    prevButton.title = withKey('上一步', 'Shift+←');
    nextButton.title = withKey('下一步', 'Shift+→');
    countLabel.textContent = (nav.index >= 0 ? nav.index + 1 : 0) + '/' + data.items.length;
    countLabel.classList.toggle('live', nav.index >= 0 && projected(data.items[nav.index]));
  }

  function render() {
    var key = JSON.stringify([language(), data.activeFlowId, data.items, data.flows, data.newcomers]);
    if (key !== renderKey) {
      renderKey = key;
      buildPicker();
      buildCards();
      refreshNewcomerFields(false);
    }
    refreshPlayback();
    renderClearButton();
    renderNoticeButton();
    renderMemoButton();
  }

  // ---- navigation and cards ----------------------------------------------------------------

  function ensureCurrent() { return viewCurrent() ? Promise.resolve(true) : load(); }

  function step(direction) {
    selectedMissingId = '';
    return ensureCurrent().then(function (ok) {
      if (ok && data.items.length) return mutate('step', { direction: direction });
      return null;
    });
  }
  function jump(last) {
    return ensureCurrent().then(function (ok) {
      if (!ok || !data.items.length) return null;
      return mutate('activate', { id: data.items[last ? data.items.length - 1 : 0].id });
    });
  }

  function activateCard(item) {
    selectedMissingId = '';
    return mutate('activate', { id: item.id }).then(function (result) {
      if (!result || typeof window.corvaleLocateMeetingFlowItem !== 'function') return;
      var entry = data.items[itemIndex(item.id)] || item;
      Promise.resolve().then(function () { return window.corvaleLocateMeetingFlowItem(entry); }).catch(function (error) {
        notify((error && error.message) || '请求失败', true);
      });
    });
  }

  function removeItem(id) { return mutate('remove', { id: id }); }

  list.addEventListener('click', function (event) {
    var card = event.target.closest('.mf-card');
    if (!card) return;
    var item = data.items[itemIndex(card.getAttribute('data-id'))];
    if (!item) return;
    if (event.target.closest('.mf-card-remove')) { removeItem(item.id); return; }
    if (Date.now() < ignoreClicksUntil) return;
    if (item.missing) { selectedMissingId = item.id; refreshPlayback(); return; }
    activateCard(item);
  });

  var drag = null;
  function clearDropMarks() {
    cardNodes().forEach(function (card) { card.classList.remove('drop-before', 'drop-after', 'dragging'); });
  }
  list.addEventListener('pointerdown', function (event) {
    var number = event.target.closest('.mf-num');
    if (!number || event.button !== 0 || busy) return;
    drag = { id: number.parentElement.getAttribute('data-id'), x: event.clientX, y: event.clientY, started: false, target: null, after: false };
  });
  document.addEventListener('pointermove', function (event) {
    if (!drag) return;
    if (!drag.started) {
      if (Math.hypot(event.clientX - drag.x, event.clientY - drag.y) < 6) return;
      drag.started = true;
      var source = list.querySelector('.mf-card[data-id="' + CSS.escape(drag.id) + '"]');
      if (source) source.classList.add('dragging');
    }
    event.preventDefault();
    var box = list.getBoundingClientRect();
    if (event.clientX < box.left + 24) list.scrollLeft -= 12;
    else if (event.clientX > box.right - 24) list.scrollLeft += 12;
    var under = document.elementFromPoint(event.clientX, event.clientY);
    var card = under && under.closest ? under.closest('.mf-card') : null;
    cardNodes().forEach(function (node) { node.classList.remove('drop-before', 'drop-after'); });
    drag.target = null;
    if (!card || !list.contains(card)) return;
    var rect = card.getBoundingClientRect();
    drag.target = card.getAttribute('data-id');
    drag.after = event.clientX >= rect.left + rect.width / 2;
    card.classList.add(drag.after ? 'drop-after' : 'drop-before');
  });
  document.addEventListener('pointerup', function () {
    if (!drag) return;
    var done = drag;
    drag = null;
    clearDropMarks();
    if (!done.started) return;
    ignoreClicksUntil = Date.now() + 500;
    if (done.target && done.target !== done.id) mutate('reorder', { id: done.id, targetId: done.target, after: done.after });
  });
  document.addEventListener('pointercancel', function () { drag = null; clearDropMarks(); });

  var lastWheelJumpAt = 0;
  list.addEventListener('wheel', function (event) {
    if (list.scrollWidth <= list.clientWidth) return;
    if (event.shiftKey) {
      event.preventDefault();
      var now = Date.now();
      if (now - lastWheelJumpAt < 80) return;
      lastWheelJumpAt = now;
      var direction = Math.sign(event.deltaY || event.deltaX);
      list.scrollLeft += direction * Math.max(160, list.clientWidth * 0.9);
      return;
    }
    if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
    event.preventDefault();
    var unit = event.deltaMode === 1 ? 18 : (event.deltaMode === 2 ? list.clientWidth : 1);
    list.scrollLeft += event.deltaY * unit;
  }, { passive: false });
  list.addEventListener('scroll', function () { renderEndMarks(); closeMenu(); });

  prevButton.addEventListener('click', function () { step(-1); });
  nextButton.addEventListener('click', function () { step(1); });

  // ---- slots --------------------------------------------------------------------------------

  picker.addEventListener('change', function () {
    var wanted = picker.value;
    mutate('switch', { flowId: wanted }).then(function (result) { if (!result) picker.value = data.activeFlowId; });
  });
  pickerPrefix.addEventListener('click', function () {
    if (typeof picker.showPicker === 'function') { try { picker.showPicker(); return; } catch (error) { /* no picker */ } }
    picker.focus();
  });

  function switchBy(offset) {
    if (data.flows.length < 2) return null;
    var at = data.flows.findIndex(function (slot) { return slot.id === data.activeFlowId; });
    var next = data.flows[(at + offset + data.flows.length) % data.flows.length];
    return mutate('switch', { flowId: next.id });
  }
  function switchBack() { return previousFlowId ? mutate('switch', { flowId: previousFlowId }) : null; }

  function createSlot() {
    if (busy || data.flows.length >= MAX_MEETING_FLOWS) return Promise.resolve(null);
    return mutate('create').then(function (result) {
      if (!result) return;
      notify('已新增流程');
      openEditor('name');
    });
  }

  function refuseLocked() {
    if (!slotLocked(activeSlot())) return false;
    notify('流程已锁定，请先解锁', true);
    return true;
  }

  var editorMode = '';
  function directoryMode(mode) { return mode === 'backupDirectory' || mode === 'importDirectory'; }
  function openEditor(mode) {
    if (refuseLocked() || busy) return;
    var slot = activeSlot();
    if (!slot) return;
    closeMenu();
    editorMode = mode;
    editorPrefix.textContent = mode === 'name' ? slotPrefix() : T('备注') + colon();
    editorInput.maxLength = mode === 'name' ? 40 : 120;
    editorInput.value = mode === 'name' ? slotLabel(slot) : String(slot.note || '');
    editor.hidden = false;
    picker.hidden = true;
    pickerPrefix.hidden = true;
    editorInput.focus();
    editorInput.select();
  }
  function closeEditor() {
    if (!editorMode) return;
    editorMode = '';
    editorInput.placeholder = '';
    shell.classList.remove('mf-directory-editing');
    editor.hidden = true;
    picker.hidden = false;
    pickerPrefix.hidden = false;
    if (shell.contains(document.activeElement)) document.activeElement.blur();
  }
  function submitEditor() {
    var slot = activeSlot();
    if (!editorMode || !slot || busy) return Promise.resolve(null);
    var text = editorInput.value.trim();
    var mode = editorMode;
    if (directoryMode(mode)) return submitDirectory(mode, slot, text);
    var fields = { flowId: slot.id };
    if (mode === 'name') fields.name = text === slotLetter(slot.id) ? '' : text;
    else fields.note = text;
    return mutate(mode === 'name' ? 'rename' : 'note', fields).then(function (result) {
      if (!result) { editorInput.focus(); editorInput.select(); return; }
      notify(mode === 'name' ? '流程名称已保存' : '流程备注已保存');
      closeEditor();
    });
  }
  editor.addEventListener('submit', function (event) { event.preventDefault(); submitEditor(); });
  editorCancel.addEventListener('click', closeEditor);
  editorInput.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' && !noticeState.projected) { event.preventDefault(); event.stopPropagation(); closeEditor(); }
  });
  // A click on plain page space accepts the name being typed.
  document.addEventListener('click', function (event) {
    if (editorMode !== 'name' || editor.contains(event.target)) return;
    if (event.target.closest && event.target.closest('button, input, select, textarea, a, label, [contenteditable], .mf-card, .bitem, .frow, .vrow'))
      return;
    submitEditor();
  });

  function toggleLock() {
    var slot = activeSlot();
    if (!slot) return null;
    return mutate('delete_lock', { flowId: slot.id, locked: !slot.deleteLocked });
  }
  function moveSlot(direction) {
    var at = data.flows.findIndex(function (slot) { return slot.id === data.activeFlowId; });
    if (at < 0 || at + direction < 0 || at + direction >= data.flows.length) return null;
    return mutate('move_flow', { flowId: data.activeFlowId, direction: direction }).then(function (result) {
      if (result) notify(direction < 0 ? '流程已上移' : '流程已下移');
    });
  }
  function deleteSlot() {
    if (busy || data.flows.length <= 1 || refuseLocked()) return null;
    if (data.items.length) { notify('请先手动清空当前流程', true); return null; }
    return mutate('delete_flow', { flowId: data.activeFlowId }).then(function (result) { if (result) notify('已删除流程'); });
  }

  // ---- clear button ---------------------------------------------------------------------------

  var CLEAR_TITLES = {
    flow: ['清空', '再次点击清空'],
    extras: ['清空临时公告和流程待办', '再次点击清空公告和待办'],
    delete: ['删除流程', '再次点击删除流程'],
    none: ['至少要保留一个流程', '']
  };
  var clearArm = { armed: false, mode: '', timer: 0 };
  function clearMode() {
    if (data.items.length) return 'flow';
    if (noticeState.projected || noticeDraftExists() || String(data.memo || '').trim()) return 'extras';
    return data.flows.length > 1 ? 'delete' : 'none';
  }
  function disarmClear() {
    clearTimeout(clearArm.timer);
    clearArm = { armed: false, mode: '', timer: 0 };
    if (clearButton) renderClearButton();
  }
  function renderClearButton() {
    var slot = activeSlot();
    clearButton.classList.toggle('armed', clearArm.armed);
    clearButton.classList.toggle('lock-mode', altMode);
    if (altMode) {
      clearButton.innerHTML = slotLocked(slot) ? ICON_LOCK : ICON_UNLOCK;
      clearButton.title = withKey(slotLocked(slot) ? '解锁流程' : '锁定流程', 'Alt+L') + '\n' + T('保护流程删除、名称和备注');
      return;
    }
    clearButton.innerHTML = ICON_BIN;
    if (clearArm.armed) { clearButton.title = T(CLEAR_TITLES[clearArm.mode][1]); return; }
    clearButton.title = T(CLEAR_TITLES[clearMode()][0]) + '\nAlt+G\n' + withKey('锁定／解锁', 'Alt+L / ' + T('Alt+点击'));
  }
  function confirmClear(mode) {
    disarmClear();
    if (mode === 'flow') return mutate('clear').then(function (result) { if (result) notify('已清空'); });
    if (mode === 'extras') return clearExtras();
    if (mode === 'delete') return deleteSlot();
    return null;
  }
  function armOrConfirmClear() {
    if (clearArm.armed) return confirmClear(clearArm.mode);
    var mode = clearMode();
    if (mode === 'none') { notify('至少要保留一个流程', true); return null; }
    if (mode === 'delete' && refuseLocked()) return null;
    clearArm = { armed: true, mode: mode, timer: setTimeout(disarmClear, ARM_MS) };
    renderClearButton();
    return null;
  }
  clearButton.addEventListener('click', function (event) {
    if (event.altKey || altMode) { toggleLock(); return; }
    armOrConfirmClear();
  });

  // ---- context menu ---------------------------------------------------------------------------

  var menuGroups = { packages: [], backups: [] };
  var cleanupArm = { armed: false, timer: 0 };

  function menuEntry(entry) {
    var node = button('mf-menu-entry');
    node.setAttribute('role', 'menuitem');
    node.appendChild(el('span', 'mf-menu-label', entry.text != null ? entry.text : entry.icon + ' ' + T(entry.label)));
    if (entry.hint) node.appendChild(el('span', 'mf-menu-hint', entry.hint));
    if (entry.disabled) {
      node.setAttribute('aria-disabled', 'true');
      node.classList.add('disabled');
    }
    if (entry.title) node.title = T(entry.title);
    node.addEventListener('click', function (event) {
      event.stopPropagation();
      if (entry.disabled) return;
      if (!entry.keepOpen) closeMenu();
      entry.action(node);
    });
    return node;
  }

  function cardMenu(item) {
    var at = itemIndex(item.id);
    var last = data.items.length - 1;
    function reorder(target, after) {
      return function () {
        if (!data.items[target] || data.items[target].id === item.id) return;
        mutate('reorder', { id: item.id, targetId: data.items[target].id, after: after });
      };
    }
    return [
      { icon: '⇤', label: '置前', disabled: at === 0, action: reorder(0, false) },
      { icon: '⇥', label: '置后', disabled: at === last, action: reorder(last, true) },
      { icon: '←', label: '前移', disabled: at === 0, action: reorder(at - 1, false) },
      { icon: '→', label: '后移', disabled: at === last, action: reorder(at + 1, true) },
      '-',
      { icon: '×', label: '删除', hint: 'Del / ⌫', action: function () { removeItem(item.id); } }
    ];
  }

  function cleanupText(count) { return '× ' + T(cleanupArm.armed ? '再次点击清理' : '清理') + ' · ' + count; }

  function barMenu() {
    var slot = activeSlot();
    var locked = slotLocked(slot);
    var at = data.flows.findIndex(function (candidate) { return candidate.id === data.activeFlowId; });
    var missing = missingItems();
    var entries = [
      { icon: '＋', label: '新增流程', hint: 'Shift+G', disabled: data.flows.length >= MAX_MEETING_FLOWS, action: createSlot },
      { icon: '✎', label: '重命名', hint: 'F2', disabled: locked, title: locked ? '流程已锁定，请先解锁' : '',
        action: function () { openEditor('name'); } },
      { icon: '≡', label: '备注', disabled: locked, title: locked ? '流程已锁定，请先解锁' : '', action: function () { openEditor('note'); } },
      '-',
      { icon: '↑', label: '上移流程', hint: 'Alt+Shift+[', disabled: at <= 0, action: function () { moveSlot(-1); } },
      { icon: '↓', label: '下移流程', hint: 'Alt+Shift+]', disabled: at < 0 || at >= data.flows.length - 1, action: function () { moveSlot(1); } }
    ];
    menuGroups.packages.forEach(function (group) { entries.push('-'); entries = entries.concat(group(data) || []); });
    entries.push('-');
    entries.push({ text: cleanupText(missing.length), disabled: !missing.length, title: missing.length ? '' : '没有失效卡片', keepOpen: true,
      action: function (node) {
        if (!cleanupArm.armed) {
          cleanupArm = { armed: true, timer: setTimeout(function () { cleanupArm = { armed: false, timer: 0 }; node.firstChild.textContent = cleanupText(missing.length); }, ARM_MS) };
          node.firstChild.textContent = cleanupText(missing.length);
          return;
        }
        clearTimeout(cleanupArm.timer);
        cleanupArm = { armed: false, timer: 0 };
        closeMenu();
        selectedMissingId = '';
        var ids = missing.map(function (item) { return item.id; });
        mutate('remove_missing', { ids: ids }).then(function (result) {
          if (result) notify(T('已清理失效卡片') + colon() + ids.length);
        });
      } });
    entries.push({ icon: '−', label: '删除流程', disabled: data.flows.length <= 1 || locked, title: locked ? '流程已锁定，请先解锁' : '',
      action: deleteSlot });
    menuGroups.backups.forEach(function (group) { entries = entries.concat(group(data) || []); });
    return entries;
  }

  function openMenu(entries, x, y) {
    menu.textContent = '';
    entries.forEach(function (entry) { menu.appendChild(entry === '-' ? el('div', 'mf-menu-separator') : menuEntry(entry)); });
    menu.hidden = false;
    window.placeCorvaleContextMenu(menu, x, y);
  }
  function closeMenu() {
    if (menu.hidden) return;
    menu.hidden = true;
    menu.textContent = '';
    clearTimeout(cleanupArm.timer);
    cleanupArm = { armed: false, timer: 0 };
    if (menu.contains(document.activeElement)) document.activeElement.blur();
  }
  function menuOpen() { return !menu.hidden; }
  shell.addEventListener('contextmenu', function (event) {
    event.preventDefault();
    event.stopPropagation();
    if (busy) return;
    var card = event.target.closest('.mf-card');
    var item = card ? data.items[itemIndex(card.getAttribute('data-id'))] : null;
    if (item && item.missing) { selectedMissingId = item.id; refreshPlayback(); }
    openMenu(item ? cardMenu(item) : barMenu(), event.clientX, event.clientY);
  });
  document.addEventListener('pointerdown', function (event) { if (!menu.contains(event.target)) closeMenu(); }, true);
  window.addEventListener('resize', function () { closeMenu(); renderReserve(); renderEndMarks(); });

  // ---- membership marks and the console bridge -----------------------------------------------

  function scriptureTriples(bcv) {
    var seen = {};
    var triples = [];
    (Array.isArray(bcv) ? bcv : []).forEach(function (triple) {
      if (!Array.isArray(triple) || triple.length < 3) return;
      var numbers = triple.slice(0, 3).map(Number);
      if (!numbers.every(function (n) { return Number.isInteger(n); })) return;
      var key = numbers.join(',');
      if (seen[key]) return;
      seen[key] = true;
      triples.push(numbers);
    });
    return triples.sort(function (a, b) { return a[0] - b[0] || a[1] - b[1] || a[2] - b[2]; });
  }

  // The same bytes the server writes for the reference of an entry (compact JSON, non-ASCII kept).
  function referenceToken(payload) {
    if (!isRecord(payload)) return '';
    if (payload.playlistId != null && payload.songId != null)
      return JSON.stringify(['lyrics', String(payload.playlistId), String(payload.songId)]);
    var triples = scriptureTriples(payload.bcv);
    if (!triples.length) return '';
    return JSON.stringify(['scripture', payload.version ? String(payload.version) : bibleVersion(), triples]);
  }

  function orderedSlotIds(ids) {
    var order = data.flows.map(function (slot) { return slot.id; });
    var unique = [];
    (Array.isArray(ids) ? ids : []).forEach(function (id) { if (unique.indexOf(String(id)) < 0) unique.push(String(id)); });
    return unique.sort(function (a, b) {
      var x = order.indexOf(a), y = order.indexOf(b);
      return (x < 0 ? 99 : x) - (y < 0 ? 99 : y);
    });
  }

  function buildMarks() {
    var marks = [];
    Object.keys(data.memberships).forEach(function (token) {
      var key = parseJson(token);
      if (!Array.isArray(key)) return;
      var flowIds = orderedSlotIds(data.memberships[token]);
      if (key[0] === 'lyrics' && key.length === 3) {
        marks.push({ type: 'lyrics', playlistId: String(key[1]), songId: String(key[2]), flowCount: flowIds.length });
      } else if (key[0] === 'scripture' && key.length === 3 && Array.isArray(key[2])) {
        marks.push({ type: 'scripture', bcv: key[2], flowIds: flowIds, flowCount: flowIds.length });
      }
    });
    return marks;
  }

  function updateMarks() {
    if (typeof window.updateMeetingFlowMarks !== 'function') return;
    var slots = data.flows.map(function (slot) { return { id: slot.id, name: slotLabel(slot) }; });
    window.updateMeetingFlowMarks(enabled ? buildMarks() : [], slots);
  }

  function toggleNotice(result) {
    if (result) notify(result.reply.toggleState === 'removed' ? '已移出流程' : '已加入流程');
    return result ? result.view : null;
  }

  function selectionPayloads() {
    var version = bibleVersion();
    if (window.corvaleRoute('/lyrics')) {
      var playlistSource = globalValue('activePlaylist');
      var playlist = typeof playlistSource === 'function' ? playlistSource() : playlistSource;
      var selectedSource = globalValue('selectedPlaylistActionItems');
      var items = typeof selectedSource === 'function' ? selectedSource(false) : [];
      if (!playlist || !Array.isArray(items) || !items.length) return [];
      var toPayload = globalValue('lyricsMeetingFlowPayload');
      return items.map(function (item) {
        if (typeof toPayload === 'function') return toPayload(item);
        return item && item.id != null ? { scope: 'lyrics', playlistId: playlist.id, songId: item.id } : null;
      }).filter(isRecord);
    }
    var focus = globalValue('lastFocusArea');
    if (focus === 'fav') {
      var favourites = globalValue('selectedFavoriteContentItems');
      var chosen = typeof favourites === 'function' ? favourites() : [];
      return (Array.isArray(chosen) ? chosen : []).filter(function (item) {
        return item && scriptureTriples(item._fav_bcv).length;
      }).map(function (item) {
        return { scope: 'scripture', bcv: item._fav_bcv, title: item.ref || item.title || '经文', version: version };
      });
    }
    if (focus === 'verse') {
      var ids = (globalValue('liveIds') || []).filter(function (id) { return typeof id === 'number' && isFinite(id); });
      return ids.length ? [{ scope: 'scripture', ids: ids, version: version }] : [];
    }
    return [];
  }

  function toggleSelection() {
    var payloads = selectionPayloads();
    if (!payloads.length) return Promise.resolve(null);
    return ensureCurrent().then(function (ok) {
      if (!ok) return null;
      return mutate('toggle_selected', { selections: payloads, flowId: data.activeFlowId }).then(toggleNotice);
    });
  }

  window.getMeetingFlowTargets = function (payload) {
    var token = referenceToken(payload);
    var holding = token && Array.isArray(data.memberships[token]) ? data.memberships[token].map(String) : [];
    return data.flows.map(function (slot) {
      return { id: slot.id, label: slotPrefix() + slotLabel(slot), included: holding.indexOf(slot.id) >= 0, active: slot.id === data.activeFlowId };
    });
  };
  window.toggleMeetingFlowTarget = function (payload, flowId) {
    if (!isRecord(payload)) return Promise.resolve(null);
    return mutate('toggle_selected', Object.assign({}, payload, { flowId: flowId })).then(toggleNotice);
  };
  window.toggleMeetingFlowTargets = function (payloads, flowId) {
    var records = (Array.isArray(payloads) ? payloads : []).filter(isRecord);
    if (!records.length) return Promise.resolve(null);
    return mutate('toggle_selected', { selections: records, flowId: flowId }).then(toggleNotice);
  };
  window.ensureMeetingFlowReady = function () {
    if (loading) return loading;
    return viewCurrent() ? Promise.resolve(true) : load();
  };
  window.meetingFlowReferenceToken = referenceToken;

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

  // ---- memo dialog ------------------------------------------------------------------------

  var memoDialog = dialogShell('mf-memo-dialog', null);
  var memoPane = el('div', 'mf-memo-pane');
  var memoHint = label(el('div', 'mf-hint'), '当前流程专用；自动保存。Ctrl/⌘+Shift+Enter 切换当前行状态。');
  var memoArea = el('textarea', 'mf-memo-text');
  memoArea.maxLength = MEMO_MAX;
  memoArea.rows = 8;
  memoArea.setAttribute('data-mf-placeholder', '例如：\n□ 确认音响\n□ 预备奉献诗歌');
  var memoTools = el('div', 'mf-memo-tools');
  var memoPrevItem = button('mf-tool', null, '定位上一项待办');
  memoPrevItem.textContent = '↑';
  var memoNextItem = button('mf-tool', null, '定位下一项待办');
  memoNextItem.textContent = '↓';
  var memoClean = button('mf-tool', '清理完成项');
  var memoClear = button('mf-tool', '清空');
  memoTools.append(memoPrevItem, memoNextItem, memoClean, memoClear);
  memoPane.append(memoHint, memoArea, memoTools);

  var newcomerPane = el('div', 'mf-newcomer-pane');
  var newcomerHeading = label(el('strong', 'mf-pane-title'), '新人登记');
  var newcomerArea = el('textarea', 'mf-newcomer-text');
  newcomerArea.rows = 5;
  newcomerArea.setAttribute('data-mf-placeholder', '输入姓名；可一次粘贴多行');
  var newcomerLine = el('div', 'mf-choice-row');
  var autoClearBox = el('label', 'mf-check');
  var autoClearCheck = el('input');
  autoClearCheck.type = 'checkbox';
  autoClearCheck.checked = true;
  autoClearBox.append(autoClearCheck, label(el('span'), '24 小时自动清空'));
  var newcomerCount = el('span', 'mf-newcomer-count');
  var newcomerCopy = button('mf-tool', null, '复制新人姓名');
  newcomerCopy.innerHTML = '<svg viewBox="0 0 16 16" width="13" height="13" aria-hidden="true"><path fill="currentColor" d="M5 1h9v11h-2V3H5zM2 4h8v11H2z"/></svg>';
  newcomerLine.append(autoClearBox, newcomerCount, newcomerCopy);

  var adminBox = el('div', 'mf-newcomer-admin');
  var accessBox = el('label', 'mf-check');
  var accessCheck = el('input');
  accessCheck.type = 'checkbox';
  accessBox.append(accessCheck, label(el('span'), '允许新人登记'));
  var passwordLine = el('div', 'mf-choice-row');
  var passwordLabel = el('span');
  var passwordShown = el('span', 'mf-password');
  var passwordEdit = button('mf-tool', '修改登记口令');
  passwordLine.append(passwordLabel, passwordShown, passwordEdit);
  var addressLine = el('div', 'mf-address-line');
  var addressLink = el('a', 'mf-address');
  addressLink.href = '#';
  var addressOff = label(el('span', 'mf-address-off'), '新人登记已关闭');
  var qrBox = el('div', 'mf-qr');
  qrBox.hidden = true;
  var qrImage = el('img');
  qrImage.alt = '';
  qrBox.appendChild(qrImage);
  addressLine.append(addressLink, addressOff, qrBox);
  var passwordForm = el('form', 'mf-password-form');
  passwordForm.hidden = true;
  var passwordUser = el('input');
  passwordUser.type = 'text';
  passwordUser.autocomplete = 'username';
  passwordUser.value = 'corvale-newcomer';
  passwordUser.hidden = true;
  var passwordInput = el('input');
  passwordInput.type = 'password';
  passwordInput.autocomplete = 'new-password';
  passwordInput.maxLength = 128;
  passwordInput.setAttribute('data-password-inline-validation', 'true');
  passwordInput.setAttribute('data-mf-placeholder', '输入新口令');
  var passwordOk = button('mf-tool primary', '确定');
  passwordOk.type = 'submit';
  var passwordCancel = button('mf-tool', '取消');
  var passwordHint = el('div', 'mf-hint');
  passwordForm.append(passwordUser, passwordInput, passwordOk, passwordCancel, passwordHint);
  adminBox.append(accessBox, passwordLine, passwordForm, addressLine);
  newcomerPane.append(newcomerHeading, newcomerArea, newcomerLine, adminBox);

  var memoActions = el('div', 'mf-dialog-actions');
  var memoDone = button('primary', '确定');
  memoActions.appendChild(memoDone);
  memoDialog.box.append(memoPane, newcomerPane, memoActions);

  var memoMode = '';
  var pendingRoute = '';
  function memoOpen() { return !memoDialog.backdrop.hidden; }

  // Memo and newcomer saves run one after another on this queue; bar actions wait for it.
  var saveQueue = Promise.resolve();
  function enqueue(task) {
    var run = saveQueue.then(task);
    saveQueue = run.catch(function () {});
    return run;
  }
  var memoSaveNumber = 0, memoConflictNumber = 0, memoTimer = 0, lastSaveFailure = null;
  var memoEdits = {};

  function memoBody(text, flowId) { return { action: 'memo', flowId: flowId, memo: text }; }
  function memoChanged() { return memoOpen() && memoArea.value.slice(0, MEMO_MAX) !== data.memo; }

  function saveMemo() {
    clearTimeout(memoTimer);
    memoTimer = 0;
    if (!memoOpen()) return saveQueue;
    var text = memoArea.value.slice(0, MEMO_MAX);
    if (text === data.memo) return saveQueue;
    var number = ++memoSaveNumber;
    var flowId = data.activeFlowId;
    data.memo = text;
    renderMemoButton();
    renderClearButton();
    return enqueue(function () {
      if (number <= memoConflictNumber) return null;
      return request('/api/flow', { body: memoBody(text, flowId) }).then(function (reply) {
        if (isNumber(reply.revision)) data.revision = reply.revision;
        lastSaveFailure = null;
        if (number === memoSaveNumber && flowId === data.activeFlowId && typeof reply.memo === 'string') data.memo = reply.memo;
        renderMemoButton();
      }, function (error) {
        if (error.conflict) memoConflictNumber = memoSaveNumber;
        lastSaveFailure = error;
        notify(error.message, true);
      });
    });
  }
  function scheduleMemoSave() {
    clearTimeout(memoTimer);
    memoTimer = setTimeout(saveMemo, SAVE_QUIET_MS);
  }

  function memoSnapshot() {
    return { text: memoArea.value, start: memoArea.selectionStart, end: memoArea.selectionEnd, scrollTop: memoArea.scrollTop };
  }
  function restoreSnapshot(snapshot) {
    memoArea.value = snapshot.text;
    memoArea.setSelectionRange(snapshot.start, snapshot.end);
    memoArea.scrollTop = snapshot.scrollTop;
  }
  // A scripted change keeps one step of its own undo; typing drops it.
  function scriptedEdit(change) {
    var before = memoSnapshot();
    change();
    memoEdits[data.activeFlowId] = { undo: before, redo: null };
    saveMemo();
  }
  memoArea.addEventListener('input', function () {
    delete memoEdits[data.activeFlowId];
    disarmMemoButtons();
    scheduleMemoSave();
  });

  function lineBounds(text, at) {
    var start = text.lastIndexOf('\n', at - 1) + 1;
    var end = text.indexOf('\n', at);
    return { start: start, end: end < 0 ? text.length : end };
  }
  function toggleCurrentLine() {
    scriptedEdit(function () {
      var text = memoArea.value;
      var caret = memoArea.selectionStart;
      var bounds = lineBounds(text, caret);
      var line = text.slice(bounds.start, bounds.end);
      var indent = /^\s*/.exec(line)[0];
      var rest = line.slice(indent.length);
      var replaced, shift = 0;
      if (rest.charAt(0) === '□') replaced = indent + '☑' + rest.slice(1);
      else if (rest.charAt(0) === '☑') replaced = indent + '□' + rest.slice(1);
      else { replaced = indent + '□ ' + rest; shift = 2; }
      memoArea.value = text.slice(0, bounds.start) + replaced + text.slice(bounds.end);
      var position = caret >= bounds.start + indent.length ? caret + shift : caret;
      memoArea.setSelectionRange(position, position);
    });
  }
  function continueItem(event) {
    var text = memoArea.value;
    var caret = memoArea.selectionStart;
    var bounds = lineBounds(text, caret);
    var match = /^(\s*)[□☑]\s+\S/.exec(text.slice(bounds.start, caret));
    if (!match) return;
    event.preventDefault();
    scriptedEdit(function () {
      var insert = '\n' + match[1] + '□ ';
      memoArea.setRangeText(insert, memoArea.selectionStart, memoArea.selectionEnd, 'end');
    });
  }
  function openItemLines() {
    var lines = [];
    var offset = 0;
    memoArea.value.split('\n').forEach(function (line) {
      if (line.trim().charAt(0) === '□') lines.push({ start: offset, end: offset + line.length });
      offset += line.length + 1;
    });
    return lines;
  }
  function selectOpenItem(direction) {
    var items = openItemLines();
    if (!items.length) { notify('没有未完成事项'); return; }
    var current = lineBounds(memoArea.value, memoArea.selectionStart).start;
    var pick = direction > 0
      ? items.find(function (item) { return item.start > current; }) || items[0]
      : items.slice().reverse().find(function (item) { return item.start < current; }) || items[items.length - 1];
    memoArea.focus();
    memoArea.setSelectionRange(pick.start, pick.end);
  }

  var memoArm = { button: null, timer: 0 };
  function disarmMemoButtons() {
    clearTimeout(memoArm.timer);
    memoArm = { button: null, timer: 0 };
    label(memoClean, '清理完成项');
    label(memoClear, '清空');
    memoClean.classList.remove('armed');
    memoClear.classList.remove('armed');
  }
  function armMemoButton(node, armedKey) {
    if (memoArm.button === node) { disarmMemoButtons(); return true; }
    disarmMemoButtons();
    memoArm = { button: node, timer: setTimeout(disarmMemoButtons, MEMO_ARM_MS) };
    label(node, armedKey);
    node.classList.add('armed');
    return false;
  }
  function cleanedCount(count) {
    if (english()) return 'Cleared ' + count + ' completed item' + (count === 1 ? '' : 's');
    return T('已清理') + ' ' + count + ' ' + T('项已完成事项');
  }
  function cleanDoneItems() {
    var lines = memoArea.value.split('\n');
    var done = lines.filter(function (line) { return line.trim().charAt(0) === '☑'; }).length;
    if (!done) { disarmMemoButtons(); notify('没有已完成事项'); return; }
    if (!armMemoButton(memoClean, '再次点击清理')) return;
    scriptedEdit(function () {
      var caret = memoArea.selectionStart;
      var kept = [];
      var offset = 0, removedBefore = 0;
      lines.forEach(function (line) {
        var drop = line.trim().charAt(0) === '☑';
        if (drop && offset + line.length < caret) removedBefore += line.length + 1;
        if (!drop) kept.push(line);
        offset += line.length + 1;
      });
      memoArea.value = kept.join('\n');
      var position = Math.max(0, Math.min(memoArea.value.length, caret - removedBefore));
      memoArea.setSelectionRange(position, position);
    });
    notify(cleanedCount(done));
  }
  function clearMemoText() {
    if (!armMemoButton(memoClear, '再次点击清空')) return;
    scriptedEdit(function () { memoArea.value = ''; });
  }
  memoPrevItem.addEventListener('click', function () { selectOpenItem(-1); });
  memoNextItem.addEventListener('click', function () { selectOpenItem(1); });
  memoClean.addEventListener('click', cleanDoneItems);
  memoClear.addEventListener('click', clearMemoText);

  memoArea.addEventListener('keydown', function (event) {
    var mod = event.ctrlKey || event.metaKey;
    if (event.key === 'Enter' && mod && event.shiftKey) { event.preventDefault(); toggleCurrentLine(); return; }
    if (event.key === 'Enter' && mod) { event.preventDefault(); closeMemoDialog(); return; }
    if (event.key === 'Enter' && !mod && !event.shiftKey && !event.altKey && !event.isComposing) { continueItem(event); return; }
    if (event.altKey && !mod && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
      event.preventDefault();
      selectOpenItem(event.key === 'ArrowUp' ? -1 : 1);
      return;
    }
    if (event.altKey && !mod && event.code === 'KeyC') { event.preventDefault(); cleanDoneItems(); return; }
    if (mod && !event.altKey && event.code === 'KeyZ') {
      var record = memoEdits[data.activeFlowId];
      var redo = event.shiftKey;
      if (!record || !(redo ? record.redo : record.undo)) return;
      event.preventDefault();
      var current = memoSnapshot();
      if (redo) { restoreSnapshot(record.redo); memoEdits[data.activeFlowId] = { undo: current, redo: null }; }
      else { restoreSnapshot(record.undo); memoEdits[data.activeFlowId] = { undo: null, redo: current }; }
      saveMemo();
    }
  });

  function memoCounts() {
    var open = String(data.memo || '').split('\n').filter(function (line) { return line.trim().charAt(0) === '□'; }).length;
    return { open: open, names: newcomerNames(data.newcomers.text).length };
  }
  function renderMemoButton() {
    var counts = memoCounts();
    var total = counts.open + counts.names;
    memoBadge.hidden = total === 0;
    memoBadge.textContent = total > 99 ? '99+' : String(total);
    var blank = !String(data.memo || '').trim();
    memoButton.classList.toggle('lit', !blank || counts.names > 0);
    var title = withKey(blank ? '流程记事' : '流程记事（已有内容）', 'Shift+T');
    if (counts.open) title += ' · ' + counts.open + (english() ? ' ' : '') + T('项未完成');
    if (counts.names) title += ' · ' + counts.names + (english() ? ' ' : '') + T('新人');
    memoButton.title = title;
  }

  function readMemoViews() { var views = parseJson(storageGet('sessionStorage', MEMO_VIEW_KEY)); return isRecord(views) ? views : {}; }
  function rememberMemoView() {
    var views = readMemoViews();
    views[data.activeFlowId] = { start: memoArea.selectionStart, end: memoArea.selectionEnd, scrollTop: memoArea.scrollTop };
    storageSet('sessionStorage', MEMO_VIEW_KEY, JSON.stringify(views));
  }

  function renderMemoTitle() {
    memoDialog.heading.textContent = memoMode === 'newcomers' ? T('新人登记') : T('流程记事') + ' · ' + slotLabel(activeSlot());
  }
  function openMemoDialog(mode) {
    if (!enabled) return;
    closeMenu();
    closeNoticeDialog();
    closeEditor();
    disarmMemoButtons();
    closePasswordForm();
    memoMode = mode === 'newcomers' ? 'newcomers' : 'all';
    memoArea.value = data.memo;
    refreshNewcomerFields(true);
    memoPane.hidden = memoMode === 'newcomers';
    renderMemoTitle();
    memoDialog.backdrop.hidden = false;
    loadNewcomerAccess();
    if (memoMode === 'newcomers') {
      if (newcomerEditor && typeof newcomerEditor.focus === 'function') newcomerEditor.focus(); else newcomerArea.focus();
      return;
    }
    memoArea.focus();
    var view = readMemoViews()[data.activeFlowId];
    if (isRecord(view)) {
      memoArea.setSelectionRange(Number(view.start) || 0, Number(view.end) || 0);
      memoArea.scrollTop = Number(view.scrollTop) || 0;
    }
  }
  function closeMemoDialog() {
    if (!memoOpen()) return;
    rememberMemoView();
    disarmMemoButtons();
    closePasswordForm();
    saveMemo();
    saveNewcomers();
    memoDialog.backdrop.hidden = true;
    if (memoDialog.box.contains(document.activeElement)) document.activeElement.blur();
    if (enabled) memoButton.focus();
  }
  memoButton.addEventListener('click', function () { openMemoDialog('all'); });
  memoDone.addEventListener('click', closeMemoDialog);
  memoDialog.close.addEventListener('click', closeMemoDialog);
  memoDialog.backdrop.addEventListener('click', function (event) { if (event.target === memoDialog.backdrop) closeMemoDialog(); });

  // The bar's clear button in extras mode: the memo of this slot and the projected notice.
  function clearExtras() {
    if (busy) return null;
    setBusy(true);
    setNoticeBusy(true);
    clearTimeout(memoTimer);
    memoTimer = 0;
    memoSaveNumber += 1;
    var flowId = data.activeFlowId;
    return saveQueue.then(function () {
      return request('/api/flow', { body: memoBody('', flowId) });
    }).then(function (reply) {
      acceptView(reply);
      data.memo = '';
      memoArea.value = '';
      return request('/api/notice', { body: { action: 'clear' } });
    }).then(function () {
      noticeState = { projected: false, kind: 'text', title: '', text: '', endAt: 0, busy: false };
      noticeDraft = { title: '', text: '' };
      storageSet('localStorage', DRAFT_KEY, null);
      notify('已清空临时公告和流程待办');
    }, function (error) { notify(error.message, true); }).then(function () {
      setBusy(false);
      setNoticeBusy(false);
      afterView();
    });
  }

  // ---- newcomer panel ----------------------------------------------------------------------

  var newcomerDirty = false, newcomerSaveNumber = 0, newcomerTimer = 0, expiryTimer = 0, expiryCheckedFor = -1;
  var newcomerEditor = null;
  function newcomerNames(text) { return String(text || '').split('\n').map(function (line) { return line.trim(); }).filter(Boolean); }
  function newcomerText() { return Array.from(newcomerArea.value.replace(/\r/g, '')).slice(0, NEWCOMER_MAX_TEXT).join(''); }
  function renderNewcomerCount() {
    var count = newcomerNames(newcomerArea.value).length;
    newcomerCount.textContent = english() ? count + ' newcomer' + (count === 1 ? '' : 's') : count + ' ' + T('位新人');
    newcomerCopy.disabled = count === 0;
  }
  function refreshNewcomerFields(forced) {
    var held = data.newcomers;
    if (forced || (!newcomerDirty && newcomerText() !== held.text)) {
      newcomerArea.value = held.text;
      if (newcomerEditor && typeof newcomerEditor.render === 'function') newcomerEditor.render();
    }
    if (forced || !newcomerDirty) autoClearCheck.checked = held.autoClear;
    renderNewcomerCount();
    armExpiry();
  }
  // The list as the fields hold it: what a save sends.
  function newcomerFieldList() {
    var text = newcomerText();
    return { text: text.trim() ? text : '', autoClear: autoClearCheck.checked };
  }
  function newcomerBody(list) { return { action: 'newcomers', text: list.text, autoClear: list.autoClear }; }
  function saveNewcomers() {
    clearTimeout(newcomerTimer);
    newcomerTimer = 0;
    if (!newcomerDirty) return saveQueue;
    var list = newcomerFieldList();
    var number = ++newcomerSaveNumber;
    return enqueue(function () {
      return request('/api/flow', { body: newcomerBody(list) }).then(function (reply) {
        if (isNumber(reply.revision)) data.revision = reply.revision;
        if (number !== newcomerSaveNumber) return;
        if (isRecord(reply.newcomers)) data.newcomers = cleanNewcomers(reply.newcomers);
        // Names typed while this save was on its way stay on screen, unsaved, for the pending save.
        var now = newcomerFieldList();
        if (now.text === list.text && now.autoClear === list.autoClear) {
          newcomerDirty = false;
          refreshNewcomerFields(true);
        }
        renderMemoButton();
      }, function (error) { notify(error.message, true); });
    });
  }
  function newcomerChanged() {
    newcomerDirty = true;
    renderNewcomerCount();
    clearTimeout(newcomerTimer);
    newcomerTimer = setTimeout(saveNewcomers, SAVE_QUIET_MS);
  }
  newcomerArea.addEventListener('input', newcomerChanged);
  autoClearCheck.addEventListener('change', function () { newcomerDirty = true; saveNewcomers(); });

  // The server clears an old list on its own clock; the page only asks for a fresh view when it
  // thinks the time is up, so a wrong page clock never empties the list for every device.
  function armExpiry() {
    clearTimeout(expiryTimer);
    expiryTimer = 0;
    var held = data.newcomers;
    if (!held.autoClear || !held.text || !held.updatedAt || newcomerDirty) return;
    var wait = held.updatedAt + NEWCOMER_CLEAR_MS - Date.now();
    if (wait <= 0) { expiryCheck(held.updatedAt); return; }
    expiryTimer = setTimeout(function () { expiryCheck(held.updatedAt); }, Math.min(wait, MAX_TIMER_MS));
  }
  function expiryCheck(updatedAt) {
    if (expiryCheckedFor === updatedAt) return;
    expiryCheckedFor = updatedAt;
    dirty = true;
    load();
  }

  function copyNewcomerNames() {
    var names = (newcomerArea.value || data.newcomers.text).trim();
    if (!names) { notify('没有可复制的新人姓名'); return Promise.resolve(); }
    return Promise.resolve(window.copyCorvaleText(names)).catch(function () { return false; }).then(function (copied) {
      if (!copied) {
        newcomerArea.focus();
        newcomerArea.select();
        try { copied = document.execCommand('copy'); } catch (error) { copied = false; }
      }
      notify(copied ? '新人姓名已复制' : '复制失败', !copied);
    });
  }
  newcomerCopy.addEventListener('click', copyNewcomerNames);

  function mountRowEditor() {
    if (typeof window.mountNewcomerRowEditor !== 'function') return;
    newcomerEditor = window.mountNewcomerRowEditor(newcomerArea, Object.assign({
      maxLength: NEWCOMER_MAX_TEXT,
      className: 'mf-newcomer-rows',
      onChange: newcomerChanged,
      onDuplicate: function (names) { notify(T('已有同名') + colon() + names.join('、'), true); }
    }, rowEditorLabels()));
  }
  function rowEditorLabels() {
    return { placeholder: T('输入姓名；可一次粘贴多行'), addTitle: T('添加新人'), deleteTitle: T('删除新人'),
      clearAllTitle: T('Shift+点击删除全部'), rowLabel: T('新人'), emptyText: T('暂无新人') };
  }

  // ---- newcomer admin ------------------------------------------------------------------------

  var access = { enabled: true, password: '', path: '/newcomers' }, network = {}, accessBusy = false, qrAddress = '';
  function accessAddress() { return window.corvaleShareUrl(network, access.path || '/newcomers'); }
  function renderAccess() {
    accessCheck.checked = access.enabled;
    accessCheck.disabled = accessBusy;
    passwordEdit.disabled = accessBusy;
    passwordLabel.textContent = T('登记口令') + colon();
    passwordShown.textContent = access.password || '—';
    if (typeof window.updateCorvalePasswordCopy === 'function') window.updateCorvalePasswordCopy(passwordShown, access.password);
    addressLink.hidden = !access.enabled;
    addressOff.hidden = access.enabled;
    if (access.enabled) addressLink.textContent = accessAddress();
    if (!access.enabled) qrBox.hidden = true;
  }
  function takeAccess(reply) {
    if (isRecord(reply.newcomerAccess)) {
      access = { enabled: reply.newcomerAccess.enabled !== false, password: String(reply.newcomerAccess.password || ''),
        path: String(reply.newcomerAccess.path || '/newcomers') };
    }
    if (isRecord(reply.network)) network = reply.network;
    renderAccess();
  }
  function loadNewcomerAccess() {
    return request('/api/config').then(takeAccess, function (error) { notify(error.message, true); });
  }
  function saveAccess(change) {
    accessBusy = true;
    renderAccess();
    return request('/api/config', { body: { newcomerAccess: change } }).then(function (reply) {
      accessBusy = false;
      takeAccess(reply);
      return true;
    }, function (error) {
      accessBusy = false;
      renderAccess();
      notify(error.message, true);
      return false;
    });
  }
  accessCheck.addEventListener('change', function () { saveAccess({ enabled: accessCheck.checked }); });
  addressLink.addEventListener('click', function (event) {
    event.preventDefault();
    Promise.resolve(window.copyCorvaleText(accessAddress())).catch(function () { return false; }).then(function (copied) {
      notify(copied ? '新人登记地址已复制' : '复制失败', !copied);
    });
  });
  function showQr() {
    var address = accessAddress();
    if (address !== qrAddress) {
      qrAddress = address;
      qrImage.src = window.corvalePath('/api/qrcode?url=' + encodeURIComponent(address));
    }
    qrBox.hidden = false;
  }
  qrImage.addEventListener('error', function () { qrBox.hidden = true; notify('二维码生成失败', true); });
  addressLink.addEventListener('pointerenter', showQr);
  addressLink.addEventListener('focus', showQr);
  addressLink.addEventListener('pointerleave', function () { qrBox.hidden = true; });
  addressLink.addEventListener('blur', function () { qrBox.hidden = true; });

  function passwordRule() {
    return typeof window.corvalePasswordRuleText === 'function' ? window.corvalePasswordRuleText(T) : '';
  }
  function closePasswordForm() { passwordForm.hidden = true; passwordInput.value = ''; }
  passwordEdit.addEventListener('click', function () {
    passwordForm.hidden = false;
    passwordInput.value = '';
    passwordHint.textContent = passwordRule();
    passwordHint.classList.remove('error');
    passwordInput.focus();
  });
  passwordCancel.addEventListener('click', closePasswordForm);
  passwordInput.addEventListener('input', function () {
    var kept = passwordInput.value.replace(/[^!-~]/g, '');
    if (kept !== passwordInput.value) passwordInput.value = kept;
  });
  passwordInput.addEventListener('blur', function () {
    var length = passwordInput.value.length;
    if (length > 0 && length < 8) { passwordHint.textContent = T('口令至少 8 位'); passwordHint.classList.add('error'); }
  });
  passwordForm.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') { event.preventDefault(); closeMemoDialog(); }
  });
  passwordForm.addEventListener('submit', function (event) {
    event.preventDefault();
    var value = passwordInput.value.trim();
    var problem = typeof window.corvalePasswordValidationError === 'function' ? window.corvalePasswordValidationError(value) : '';
    if (problem) { passwordHint.textContent = T(problem); passwordHint.classList.add('error'); return; }
    saveAccess({ password: value, enabled: true }).then(function (saved) {
      if (!saved) return;
      closePasswordForm();
      notify('新人登记口令已保存');
    });
  });

  // ---- leaving the page ---------------------------------------------------------------------

  // Nothing can wait on the way out, and two requests sent together may arrive in either order:
  // the first one raises the revision, so with both pending neither carries it (the second would
  // meet a conflict and be lost); a lone pending save carries it.
  window.addEventListener('pagehide', function () {
    if (!memoOpen()) return;
    rememberMemoView();
    clearTimeout(memoTimer);
    clearTimeout(newcomerTimer);
    var memoPending = memoChanged();
    var both = memoPending && newcomerDirty;
    if (memoPending) {
      request('/api/flow', { body: memoBody(memoArea.value.slice(0, MEMO_MAX), data.activeFlowId), keepalive: true,
        revision: !both }).catch(function () {});
    }
    if (newcomerDirty) {
      request('/api/flow', { body: newcomerBody(newcomerFieldList()), keepalive: true, revision: !memoPending }).catch(function () {});
    }
  });

  // ---- address routes --------------------------------------------------------------------------

  function readRoute() {
    var hash = location.hash;
    if (hash === '#notes' || hash === '#notes-newcomers') {
      pendingRoute = hash === '#notes' ? 'all' : 'newcomers';
      if (!enabled) showBar(true);
      openPendingRoute();
    } else {
      pendingRoute = '';
    }
  }
  function openPendingRoute() {
    if (!pendingRoute || !viewCurrent()) return;
    var mode = pendingRoute;
    pendingRoute = '';
    openMemoDialog(mode);
  }
  window.addEventListener('hashchange', readRoute);

  // ---- undo dispatcher ------------------------------------------------------------------------

  function ownScope() { return window.corvaleRoute('/lyrics') ? 'lyrics' : 'favorites'; }
  var undoHandlers = window.corvaleUndoHandlers = window.corvaleUndoHandlers || {};
  var undoScope = ownScope();
  function setUndoScope(scope) { if (undoHandlers[scope]) undoScope = scope; }
  window.corvaleSetUndoScope = setUndoScope;
  function flowHistory(action) {
    return mutate(action).then(function (result) {
      if (result) notify(action === 'undo' ? '已撤消流程更改' : '已重做流程更改');
    });
  }
  undoHandlers.flow = {
    canUndo: function () { return enabled && !busy && !!data.canUndo; },
    canRedo: function () { return enabled && !busy && !!data.canRedo; },
    undo: function () { return flowHistory('undo'); },
    redo: function () { return flowHistory('redo'); }
  };
  function runUndo(redo) {
    var handler = undoHandlers[undoScope];
    if (!handler || !(redo ? handler.canRedo() : handler.canUndo())) {
      notify(redo ? '没有可重做的操作' : '没有可撤消的操作');
      return;
    }
    Promise.resolve().then(function () { return redo ? handler.redo() : handler.undo(); }).catch(function (error) {
      notify((error && error.message) || '请求失败', true);
    });
  }
  document.addEventListener('pointerdown', function (event) {
    var target = event.target;
    var inFlow = shell.contains(target) || noticeDialog.backdrop.contains(target) || menu.contains(target);
    setUndoScope(inFlow ? 'flow' : ownScope());
  }, true);

  // ---- keyboard --------------------------------------------------------------------------------

  function consume(event) { event.preventDefault(); event.stopImmediatePropagation(); }
  // The consoles keep their dialogs in the page while they are closed (the lyrics console its
  // conflict dialog), so only a dialog that is shown blocks the keys.
  function pageModalOpen() {
    var dialogs = document.querySelectorAll('.drawer.on, #lyricsDrawer.on, .help-overlay.on, dialog[open], [aria-modal="true"]:not(.mf-dialog)');
    return Array.prototype.some.call(dialogs, function (dialog) { return dialog.getClientRects().length > 0; });
  }
  function blocked() {
    return !!globalValue('jumpMode') || !!globalValue('pageJumpDigits') || !!globalValue('pageJumpTargetPromise') || pageModalOpen() ||
      !!editorMode || noticeOpen() || memoOpen() || menuOpen();
  }
  function ready() { return viewCurrent() && !busy; }
  function screenSharePanelOpen() { return !!document.querySelector('.screen-share-panel:not([hidden])'); }
  var heldArrows = new Set();
  var ARROWS = { ArrowLeft: true, ArrowRight: true, ArrowUp: true, ArrowDown: true };

  function onKey(event) {
    var code = event.code;
    var key = event.key;
    var mod = event.ctrlKey || event.metaKey;
    var plain = !mod && !event.altKey && !event.shiftKey;
    var shiftOnly = event.shiftKey && !mod && !event.altKey;
    var altOnly = event.altKey && !mod && !event.shiftKey;
    var typing = isTextField(event.target);
    var ordinary = !event.repeat && !event.isComposing && !typing;

    if (key === 'Alt') {
      if (!event.repeat) { if (typing) setAltMode(false); else { setAltMode(true); event.preventDefault(); } }
      return;
    }
    if (key === 'Escape' && memoOpen()) { consume(event); closeMemoDialog(); return; }
    if (key === 'Escape' && noticeOpen()) { consume(event); closeNoticeDialog(); return; }
    if (key === 'Escape' && menuOpen()) { consume(event); closeMenu(); return; }
    if (code === 'F2' && plain && ordinary && enabled && ready() && undoScope === 'flow' && !editorMode && !noticeOpen() &&
        !memoOpen()) {
      consume(event);
      openEditor('name');
      return;
    }
    if (code === 'KeyZ' && mod && !event.altKey) {
      if (event.repeat || event.isComposing || typing) return;
      consume(event);
      runUndo(event.shiftKey);
      return;
    }
    if (key === 'Escape' && noticeState.projected && data.projectionMode !== 'screen' && !screenSharePanelOpen() && !noticeState.busy &&
        plain && !event.repeat && !event.isComposing) {
      consume(event);
      endNotice();
      return;
    }
    if (!enabled) {
      if (code === 'KeyF' && shiftOnly && ordinary) { consume(event); toggleBar(); }
      return;
    }
    if ((code === 'BracketLeft' || code === 'BracketRight') && event.altKey && event.shiftKey && !mod && !typing) {
      consume(event);
      if (!blocked() && ready() && !event.repeat) moveSlot(code === 'BracketLeft' ? -1 : 1);
      return;
    }
    if ((code === 'BracketLeft' || code === 'BracketRight' || code === 'Backslash') && altOnly && !typing) {
      consume(event);
      if (blocked() || !ready() || event.repeat || data.flows.length < 2) return;
      if (code === 'Backslash') switchBack(); else switchBy(code === 'BracketLeft' ? -1 : 1);
      return;
    }
    if (ARROWS[key] && shiftOnly && !event.isComposing && !typing) {
      consume(event);
      var held = code || key;
      if (event.repeat || heldArrows.has(held)) return;
      heldArrows.add(held);
      if (key === 'ArrowLeft') step(-1);
      else if (key === 'ArrowRight') step(1);
      else jump(key === 'ArrowDown');
      return;
    }
    if (!ordinary) return;
    if ((key === 'Delete' || key === 'Backspace') && plain && ready() && undoScope === 'flow' && !blocked()) {
      var target = selectedMissingId || (projected(data.items[itemIndex(data.activeId)]) ? data.activeId : '');
      if (!target) return;
      consume(event);
      removeItem(target);
      return;
    }
    if (code === 'KeyF' && shiftOnly) { consume(event); toggleBar(); return; }
    if (code === 'KeyG' && shiftOnly) {
      if (!ready() || blocked()) return;
      consume(event);
      createSlot();
      return;
    }
    if (code === 'KeyL' && altOnly) {
      if (!ready() || blocked()) return;
      consume(event);
      toggleLock();
      return;
    }
    if (code === 'KeyT' && shiftOnly) { consume(event); openMemoDialog('all'); return; }
    if (code === 'KeyN' && shiftOnly) { consume(event); openNoticeDialog(); return; }
    if (code === 'KeyG' && altOnly) { consume(event); setAltMode(false); armOrConfirmClear(); return; }
    if (code === 'KeyG' && plain) { consume(event); toggleSelection(); }
  }
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('keyup', function (event) {
    heldArrows.delete(event.code || event.key);
    heldArrows.delete(event.key);
    if (event.key === 'Alt') setAltMode(false);
  }, true);
  function releaseKeys() { heldArrows.clear(); setAltMode(false); }
  window.addEventListener('blur', releaseKeys);
  document.addEventListener('visibilitychange', function () {
    if (document.hidden) releaseKeys();
    else armExpiry();
  });
  document.addEventListener('focusin', function (event) { if (isTextField(event.target)) setAltMode(false); });

  function setAltMode(on) {
    if (altMode === on) return;
    altMode = on;
    document.documentElement.classList.toggle('alt-remove-mode', on);
    renderClearButton();
  }

  // ---- visibility and the event stream ------------------------------------------------------

  function renderReserve() {
    var root = document.documentElement;
    if (!enabled) {
      root.classList.remove('meeting-flow-reserved');
      root.style.removeProperty('--meeting-flow-reserve');
      root.style.removeProperty('--meeting-flow-wrap-reserve');
      return;
    }
    var height = shell.offsetHeight;
    var wrapper = document.querySelector('main') || document.body;
    var zoom = Number(getComputedStyle(wrapper).zoom) || 1;
    root.classList.add('meeting-flow-reserved');
    root.style.setProperty('--meeting-flow-reserve', height + 'px');
    root.style.setProperty('--meeting-flow-wrap-reserve', (zoom > 0.1 ? height / zoom : height) + 'px');
  }

  function showBar(show) {
    enabled = !!show;
    window.corvaleSessionFlag.write(HIDDEN_FLAG, !enabled);
    if (enabled) {
      document.body.append(shell, menu, noticeDialog.backdrop, memoDialog.backdrop);
    } else {
      closeMenu();
      closeEditor();
      closeNoticeDialog();
      closeMemoDialog();
      [shell, menu, noticeDialog.backdrop, memoDialog.backdrop].forEach(function (node) { node.remove(); });
    }
    renderReserve();
    updateMarks();
    if (enabled) {
      render();
      if (!viewCurrent()) load();
    }
  }
  function toggleBar() { showBar(!enabled); }
  window.toggleMeetingFlowBar = toggleBar;

  function favouritesSidebarOpen() {
    var sidebar = window.scriptureFavoritesSidebar;
    return !!(sidebar && typeof sidebar.isOpen === 'function' && sidebar.isOpen());
  }

  window.meetingFlowStateChanged = function (state) {
    if (!isRecord(state)) return;
    syncNotice(state.notice);
    renderClearButton();
    var activeId = state.flowActiveId == null ? '' : String(state.flowActiveId);
    var page = null, total = 0;
    if (activeId && state.mode === 'lyrics') {
      var output = isRecord(state.lyrics) ? state.lyrics : {};
      page = isNumber(output.pageIndex) ? output.pageIndex : 0;
      total = isNumber(output.totalPages) ? output.totalPages : 0;
    }
    var mode = state.projectionMode == null ? '' : String(state.projectionMode);
    if (activeId !== data.activeId || page !== data.activePageIndex || total !== data.activeTotalPages || mode !== data.projectionMode) {
      data.activeId = activeId;
      data.activePageIndex = page;
      data.activeTotalPages = total;
      data.projectionMode = mode;
      refreshPlayback();
    }
    var flowRev = Number(state.flowRev);
    var held = window.__meetingFlowRevision;
    // The counter starts again from 0 in a new server run.
    if (isNumber(flowRev) && isNumber(held) && flowRev < held) newServerRun = true;
    var flowChanged = loaded && flowRev !== Number(data.revision);
    var lyricsChanged = loaded && data.items.some(function (item) { return item.type === 'lyrics'; }) &&
      Number(state.lyricsRev) !== Number(data.lyricsRevision);
    if (flowRev === held && !lyricsChanged) return;
    window.__meetingFlowRevision = flowRev;
    dirty = true;
    if (!enabled && !favouritesSidebarOpen()) return;
    // The lyrics console's own library writes count as this page's changes too.
    function ownWrites() { return writesInFlight + (Number(globalValue('lyricsWriteDepth')) || 0); }
    var quiet = ownWrites() === 0;
    var source = state.flowChangeSource || 'client';
    load().then(function (ok) {
      var now = Date.now();
      if (!ok || !flowChanged || !quiet || ownWrites() || source === 'lyrics' || now - lastOtherDeviceNoticeAt < OTHER_DEVICE_NOTICE_MS) return;
      lastOtherDeviceNoticeAt = now;
      notify('其他设备已更新流程，内容已同步');
    });
  };
  window.__meetingFlowRevision = window.__meetingFlowRevision;

  // ---- language -------------------------------------------------------------------------------

  var labelledLanguage = language();
  function relabel() {
    if (language() === labelledLanguage) return;
    labelledLanguage = language();
    [shell, noticeDialog.backdrop, memoDialog.backdrop].forEach(relabelStatic);
    relabelNoticeDialog();
    renderPresets();
    if (memoOpen()) renderMemoTitle();
    renderAccess();
    renderNewcomerCount();
    if (newcomerEditor && typeof newcomerEditor.setLabels === 'function') newcomerEditor.setLabels(rowEditorLabels());
    closeMenu();
    render();
  }
  new MutationObserver(relabel).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

  // ---- style --------------------------------------------------------------------------------

  var style = el('style');
  style.textContent = String.raw`
.meeting-flow-shell { position: fixed; left: 0; right: 0; bottom: 0; z-index: 85; background: var(--panel, #26282c);
  border-top: 1px solid var(--line, #3c3f45); color: var(--text, #e8eaed); font: 13px/1.3 system-ui, 'Noto Sans CJK SC', sans-serif; }
.mf-row { display: grid; grid-template-columns: 28px 222px 33px 33px minmax(0, 1fr) 38px 38px; height: 44px; align-items: center; }
.meeting-flow-shell button, .mf-backdrop button, .mf-menu button { font: inherit; color: inherit; background: transparent;
  border: 1px solid transparent; border-radius: 5px; cursor: pointer; }
.meeting-flow-shell button:disabled { opacity: .4; cursor: default; }
.mf-clear { height: 32px; width: 26px; padding: 0; margin-left: 2px; display: flex; align-items: center; justify-content: center; }
.mf-clear.armed { color: var(--danger, #e5484d); border-color: var(--danger, #e5484d); }
.mf-clear.lock-mode { color: var(--chorus, #ffb357); }
.mf-picker { display: flex; align-items: center; gap: 4px; padding: 0 6px; min-width: 0; }
.mf-prefix { color: var(--dim, #9aa0a6); cursor: pointer; white-space: nowrap; }
.mf-select { flex: 1; min-width: 0; height: 30px; background: var(--bg, #202124); color: inherit; border: 1px solid var(--line, #3c3f45);
  border-radius: 5px; }
.mf-editor { display: flex; flex: 1; min-width: 0; align-items: center; gap: 3px; }
.mf-editor[hidden], .mf-picker [hidden] { display: none; }
.mf-directory-editing .mf-row { grid-template-columns: 28px minmax(222px, 560px) 33px 33px minmax(0, 1fr) 38px 38px; }
.mf-editor-input { flex: 1; min-width: 0; height: 28px; background: var(--bg, #202124); color: inherit;
  border: 1px solid var(--accent, #4da3ff); border-radius: 5px; padding: 0 6px; }
.mf-notice-button, .mf-memo-button { position: relative; height: 32px; }
.mf-notice-button.draft { color: var(--chorus, #ffb357); }
.mf-notice-button.active { background: var(--live, #2e7d32); color: #fff; }
.mf-memo-button.lit { color: var(--accent, #4da3ff); }
.mf-badge { position: absolute; top: 1px; right: 0; min-width: 14px; padding: 0 3px; border-radius: 7px; background: var(--danger, #e5484d);
  color: #fff; font-size: 10px; line-height: 14px; }
.mf-badge[hidden] { display: none; }
.mf-list-box { position: relative; min-width: 0; height: 100%; }
.mf-list { display: flex; gap: 6px; align-items: center; height: 100%; overflow-x: auto; overflow-y: hidden; scrollbar-width: none;
  padding: 0 8px; box-sizing: border-box; }
.mf-list::-webkit-scrollbar { display: none; }
.mf-empty { color: var(--dim, #9aa0a6); white-space: nowrap; }
.mf-fade { position: absolute; top: 0; bottom: 0; width: 18px; display: flex; align-items: center; justify-content: center;
  color: var(--dim, #9aa0a6); opacity: 0; pointer-events: none; transition: opacity .15s; }
.mf-fade.on { opacity: 1; }
.mf-fade-start { left: 0; background: linear-gradient(90deg, var(--panel, #26282c), transparent); }
.mf-fade-end { right: 0; background: linear-gradient(270deg, var(--panel, #26282c), transparent); }
.mf-card { position: relative; flex: none; display: flex; align-items: center; gap: 6px; height: 36px; width: min(145px, 32vw);
  box-sizing: border-box; padding: 0 6px; border: 1px solid var(--line, #3c3f45); border-radius: 6px; background: var(--bg, #202124);
  cursor: pointer; user-select: none; }
.mf-card.active { background: var(--live, #2e7d32); border-color: var(--live, #2e7d32); color: #fff; }
.mf-card.missing { border-color: var(--danger, #e5484d); color: var(--danger, #e5484d); }
.mf-card.selected { outline: 2px solid var(--danger, #e5484d); }
.mf-card.dragging { opacity: .5; }
.mf-card.drop-before { box-shadow: inset 3px 0 0 var(--accent, #4da3ff); }
.mf-card.drop-after { box-shadow: inset -3px 0 0 var(--accent, #4da3ff); }
.mf-num { font-variant-numeric: tabular-nums; color: var(--dim, #9aa0a6); cursor: grab; touch-action: none; }
.mf-card.active .mf-num { color: #fff; }
.mf-card-body { display: flex; flex-direction: column; min-width: 0; }
.mf-card-title, .mf-card-meta { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.mf-card-meta { font-size: 11px; opacity: .75; }
.mf-card-remove { display: none; position: absolute; top: -6px; right: -6px; width: 18px; height: 18px; padding: 0; line-height: 14px;
  background: var(--danger, #e5484d) !important; color: #fff !important; border-radius: 9px !important; }
.alt-remove-mode .mf-card:hover .mf-card-remove { display: block; }
.mf-nav { grid-column: 6 / span 2; position: relative; display: grid; grid-template-columns: 38px 38px; height: 100%; }
.mf-prev, .mf-next { height: 100%; font-size: 20px; }
.mf-count { position: absolute; left: 0; right: 0; bottom: 2px; text-align: center; font-size: 10px; color: var(--dim, #9aa0a6);
  pointer-events: none; font-variant-numeric: tabular-nums; }
.mf-count.live { color: var(--live, #2e7d32); font-weight: 600; }
.mf-menu { position: fixed; z-index: 120; max-width: 180px; min-width: 150px; padding: 4px; background: var(--panel2, #2e3035);
  color: var(--text, #e8eaed); border: 1px solid var(--line, #3c3f45); border-radius: 7px; box-shadow: 0 6px 24px rgba(0,0,0,.4);
  font: 13px/1.3 system-ui, 'Noto Sans CJK SC', sans-serif; }
.mf-menu[hidden] { display: none; }
.mf-menu-entry { display: flex; width: 100%; justify-content: space-between; gap: 8px; padding: 5px 8px; text-align: left; }
.mf-menu-entry:hover { background: var(--line, #3c3f45); }
.mf-menu-entry.disabled { opacity: .45; cursor: default; }
.mf-menu-hint { color: var(--dim, #9aa0a6); font-size: 11px; white-space: nowrap; }
.mf-menu-separator { height: 1px; margin: 4px 2px; background: var(--line, #3c3f45); }
.mf-backdrop { position: fixed; inset: 0; z-index: 130; display: flex; align-items: center; justify-content: center; background: rgba(0,0,0,.45);
  font: 13px/1.4 system-ui, 'Noto Sans CJK SC', sans-serif; color: var(--text, #e8eaed); }
.mf-backdrop[hidden], .mf-backdrop [hidden] { display: none !important; }
.mf-dialog { width: min(560px, calc(100vw - 24px)); max-height: calc(100vh - 24px); overflow: auto; box-sizing: border-box; padding: 12px 14px;
  background: var(--panel, #26282c); border: 1px solid var(--line, #3c3f45); border-radius: 9px; display: flex; flex-direction: column; gap: 8px; }
.mf-dialog-head { display: flex; align-items: center; justify-content: space-between; }
.mf-dialog input:not([type=checkbox]):not([type=color]), .mf-dialog textarea { box-sizing: border-box; width: 100%; padding: 5px 7px;
  background: var(--bg, #202124); color: inherit; border: 1px solid var(--line, #3c3f45); border-radius: 5px; font: inherit; }
.mf-dialog textarea { resize: vertical; }
.mf-title-line { display: flex; gap: 4px; margin-bottom: 6px; }
.mf-choice-row { display: flex; flex-wrap: wrap; align-items: center; gap: 6px; }
.mf-choice-row .mf-choice-label { color: var(--dim, #9aa0a6); min-width: 56px; }
.mf-choices { display: inline-flex; gap: 3px; }
.mf-dialog button { padding: 3px 9px; border-color: var(--line, #3c3f45) !important; }
.mf-dialog button.on, .mf-dialog button.primary { background: var(--accent, #4da3ff); color: #fff; }
.mf-dialog button.armed { border-color: var(--danger, #e5484d) !important; color: var(--danger, #e5484d); }
.mf-dialog input.mf-minutes, .mf-dialog input.mf-seconds { width: 64px !important; }
.mf-chip-row { display: flex; flex-wrap: wrap; gap: 4px; }
.mf-dialog-actions { display: flex; justify-content: flex-end; gap: 6px; }
.mf-hint { color: var(--dim, #9aa0a6); font-size: 12px; white-space: pre-line; }
.mf-hint.error { color: var(--danger, #e5484d); }
.mf-memo-tools { display: flex; gap: 4px; }
.mf-newcomer-pane { display: flex; flex-direction: column; gap: 6px; border-top: 1px solid var(--line, #3c3f45); padding-top: 8px; }
.mf-newcomer-admin { display: flex; flex-direction: column; gap: 6px; }
.mf-password-form { display: flex; flex-wrap: wrap; gap: 4px; }
.mf-password-form input[type=password] { flex: 1; width: auto !important; }
.mf-address-line { position: relative; }
.mf-address { color: var(--accent, #4da3ff); word-break: break-all; }
.mf-qr { position: absolute; bottom: 100%; left: 0; padding: 6px; background: #fff; border-radius: 6px; }
.mf-qr img { display: block; width: 148px; height: 148px; }
.mf-check { display: inline-flex; align-items: center; gap: 4px; }
`.trim() + '\n' + ROW_EDITOR_CSS;
  document.head.appendChild(style);

  // ---- flow packages and backup folders ----------------------------------------------------------

  mergeCatalog({
    '备份流程': ['備份流程', 'Back up rundown'],
    '载入流程': ['載入流程', 'Load rundown'],
    '指定备份目录': ['指定備份目錄', 'Set backup folder'],
    '指定载入目录': ['指定載入目錄', 'Set load folder'],
    '删除备份': ['刪除備份', 'Delete backup'],
    '备份目录': ['備份目錄', 'Backup folder'],
    '载入目录': ['載入目錄', 'Load folder'],
    '输入子目录；留空取消指定': ['輸入子目錄；留空取消指定', 'Type a subfolder; leave empty to unassign'],
    '输入目录；留空使用默认目录': ['輸入目錄；留空使用預設目錄', 'Type a folder; leave empty for the default'],
    '备份目录已保存': ['備份目錄已儲存', 'Backup folder saved'],
    '载入目录已保存': ['載入目錄已儲存', 'Load folder saved'],
    '已更新同名流程备份': ['已更新同名流程備份', 'Rundown backup updated'],
    '流程备份已保存': ['流程備份已儲存', 'Rundown backup saved'],
    '流程为空，无需备份': ['流程為空，無需備份', 'The rundown is empty; nothing to back up'],
    '备份较旧，按 Enter 确认载入': ['備份較舊，按 Enter 確認載入', 'The backup is older; press Enter to load it'],
    '流程 ZIP 为空或过大': ['流程 ZIP 為空或過大', 'The rundown ZIP is empty or too large'],
    '备份已删除': ['備份已刪除', 'Backup deleted']
  });
  // The server's package and folder messages.
  mergeCatalog({
    '演出保护已开启': ['演出保護已開啟', 'Performance lock is on'],
    '不是澄岚投屏流程 ZIP': ['不是澄嵐投屏流程 ZIP', 'Not a Corvale Dock rundown ZIP'],
    '流程 ZIP 无效或已损坏': ['流程 ZIP 無效或已損壞', 'The rundown ZIP is invalid or damaged'],
    '流程 ZIP 的流程数据无效': ['流程 ZIP 的流程資料無效', 'The rundown data in the ZIP is invalid'],
    '流程 ZIP 的名称或备注过长': ['流程 ZIP 的名稱或備註過長', 'The name or note in the rundown ZIP is too long'],
    '流程 ZIP 的引用内容无效': ['流程 ZIP 的引用內容無效', 'The items the rundown ZIP refers to are invalid'],
    '流程 ZIP 的引用内容不完整': ['流程 ZIP 的引用內容不完整', 'The items the rundown ZIP refers to are incomplete'],
    '流程 ZIP的图片清单无效': ['流程 ZIP的圖片清單無效', 'The image list of the rundown ZIP is invalid'],
    '流程 ZIP的图片清单不完整': ['流程 ZIP的圖片清單不完整', 'The image list of the rundown ZIP is incomplete'],
    '流程 ZIP包含无效图片': ['流程 ZIP包含無效圖片', 'The rundown ZIP holds an invalid image'],
    '流程 ZIP 名称与目标流程不一致': ['流程 ZIP 名稱與目標流程不一致', 'The rundown ZIP is named for another rundown'],
    '当前歌单不能超过 300 项': ['目前歌單不能超過 300 項', 'The current playlist cannot hold more than 300 items'],
    '歌单复制后的诗歌总行数不能超过 20000': ['歌單複製後的詩歌總行數不能超過 20000', 'The copied playlist would exceed 20000 lyric lines'],
    '保存流程图片失败': ['儲存流程圖片失敗', 'Saving the rundown images failed'],
    '流程 ZIP 超过 512 MB，无法导出': ['流程 ZIP 超過 512 MB，無法匯出', 'The rundown ZIP is over 512 MB and cannot be exported'],
    '生成流程备份失败': ['產生流程備份失敗', 'Creating the rundown backup failed'],
    '更新同名流程备份失败': ['更新同名流程備份失敗', 'Updating the rundown backup failed'],
    '删除备份文件失败': ['刪除備份檔案失敗', 'Deleting the backup file failed'],
    '未找到备份文件': ['找不到備份檔案', 'Backup file not found'],
    '请先指定当前流程的备份目录': ['請先指定目前流程的備份目錄', 'Set a backup folder for this rundown first'],
    '当前流程未指定载入目录': ['目前流程未指定載入目錄', 'This rundown has no load folder'],
    '指定载入目录中没有同名流程备份': ['指定載入目錄中沒有同名流程備份', 'The load folder has no backup of this rundown'],
    '指定目录无效': ['指定目錄無效', 'Invalid folder'],
    '子目录无效或超出备份根目录': ['子目錄無效或超出備份根目錄', 'The subfolder is invalid or outside the backup folder'],
    '无法创建指定备份目录': ['無法建立指定備份目錄', 'The backup folder cannot be created'],
    '指定备份目录不可写': ['指定備份目錄不可寫入', 'The backup folder is not writable'],
    '指定载入目录不存在': ['指定載入目錄不存在', 'The load folder does not exist'],
    '指定载入目录不可读': ['指定載入目錄不可讀取', 'The load folder is not readable'],
    'macOS 路径必须是绝对路径': ['macOS 路徑必須是絕對路徑', 'A macOS path must be absolute'],
    'macOS 目录必须位于用户或挂载磁盘的子目录中': ['macOS 目錄必須位於使用者或掛載磁碟的子目錄中', 'A macOS folder must lie inside a user folder or a mounted disk'],
    'Windows 路径必须以盘符或网络共享开头': ['Windows 路徑必須以磁碟代號或網路共用開頭', 'A Windows path must start with a drive letter or a network share'],
    '系统盘目录必须位于用户目录的子目录中': ['系統磁碟目錄必須位於使用者目錄的子目錄中', 'A folder on the system drive must lie inside a user folder'],
    '不能使用系统目录作为流程目录': ['不能使用系統目錄作為流程目錄', 'A system folder cannot be a rundown folder']
  });

  var OLDER_CONFIRM_MS = 8000;
  var DIRECTORY_MAX = 1024;
  var flowDirectories = { backupDirectories: {}, importDirectories: {}, backupDisplayPaths: {}, importDisplayPaths: {} };
  // The page defines these after the bar's script, so they are read at each use.
  function directorySupported() { return window.CORVALE_FLOW_DIRECTORY_SUPPORTED === true; }
  function linuxDirectoryMode() { return window.CORVALE_LINUX_FLOW_DIRECTORY_MODE === true; }
  function backupRootDisplay() { return String(window.CORVALE_FLOW_BACKUP_ROOT || ''); }

  function takeDirectories(view) {
    if (!isRecord(view)) return;
    ['backupDirectories', 'importDirectories', 'backupDisplayPaths', 'importDisplayPaths'].forEach(function (key) {
      flowDirectories[key] = isRecord(view[key]) ? view[key] : {};
    });
  }
  function readDirectories() {
    return request('/api/config').then(function (reply) { takeDirectories(reply.flowBackup); });
  }
  function displayPath(kind, flowId) {
    var path = flowDirectories[kind + 'DisplayPaths'][flowId];
    if (!path) return '';
    return linuxDirectoryMode() ? backupRootDisplay() + '/' + path : String(path);
  }

  function openDirectoryEditor(mode) {
    var slot = activeSlot();
    if (!slot || busy) return;
    var kind = mode === 'backupDirectory' ? 'backup' : 'import';
    readDirectories().then(function () {
      editorMode = mode;
      editorPrefix.textContent = T(kind === 'backup' ? '备份目录' : '载入目录') + colon() +
        (linuxDirectoryMode() ? backupRootDisplay() + '/' : '');
      editorInput.maxLength = DIRECTORY_MAX;
      editorInput.placeholder = T(linuxDirectoryMode() ? '输入子目录；留空取消指定' : '输入目录；留空使用默认目录');
      editorInput.value = String(flowDirectories[kind + 'Directories'][slot.id] || '');
      shell.classList.add('mf-directory-editing');
      editor.hidden = false;
      picker.hidden = true;
      pickerPrefix.hidden = true;
      editorInput.focus();
      editorInput.select();
    }, function (error) { notify(error.message, true); });
  }
  function submitDirectory(mode, slot, text) {
    var section = { flowId: slot.id };
    section[mode] = text;
    return request('/api/config', { body: { flowBackup: section } }).then(function (reply) {
      takeDirectories(reply.flowBackup);
      notify(mode === 'backupDirectory' ? '备份目录已保存' : '载入目录已保存');
      closeEditor();
    }, function (error) {
      notify(error.message, true);
      editorInput.focus();
    });
  }

  // Runs one package action like a flow action: alone, after the queued memo saves.
  function packageAction(task) {
    if (busy) return Promise.resolve(null);
    setBusy(true);
    return saveQueue.then(task).then(function (result) {
      setBusy(false);
      return result;
    }, function (error) {
      setBusy(false);
      notify(error.message, true);
      return null;
    });
  }
  function takeLoadedView(reply) {
    if (!isRecord(reply.flow)) return;
    acceptView(reply.flow);
    loaded = true;
    dirty = false;
    afterView();
  }
  // An older backup loads only once the operator confirms with Enter.
  function confirmOlder(again) {
    notify('备份较旧，按 Enter 确认载入', false, OLDER_CONFIRM_MS);
    var timer = 0;
    function finish() { clearTimeout(timer); window.removeEventListener('keydown', onKey, true); }
    function onKey(event) {
      finish();
      if (event.key !== 'Enter') return;
      event.preventDefault();
      event.stopPropagation();
      again();
    }
    timer = setTimeout(finish, OLDER_CONFIRM_MS);
    window.addEventListener('keydown', onKey, true);
  }

  function backupFileName(slot) {
    var name = slotLabel(slot).replace(/[\\/:*?"<>|]+/g, '_');
    return (name.trim() ? name : slotLetter(slot.id)) + '.zip';
  }
  function backupFlow() {
    var slot = activeSlot();
    if (!slot) return null;
    if (!data.items.length) { notify('流程为空，无需备份', true); return null; }
    return packageAction(function () {
      return request('/api/flow/backup', { body: {} }).then(function (reply) {
        if (reply.saved) {
          slot.backupTime = reply.backupTime;
          notify(T('已更新同名流程备份') + colon() + String(reply.filename || ''));
          return;
        }
        var link = document.createElement('a');
        link.href = window.corvalePath('/api/flow/export');
        link.download = backupFileName(slot);
        document.body.appendChild(link);
        link.click();
        link.remove();
        notify('流程备份已保存');
      });
    });
  }

  var packageInput = document.createElement('input');
  packageInput.type = 'file';
  packageInput.accept = '.zip,application/zip';
  packageInput.hidden = true;
  packageInput.className = 'mf-package-input';
  packageInput.addEventListener('change', function () {
    var file = packageInput.files && packageInput.files[0];
    packageInput.value = '';
    if (!file) return;
    if (!file.size || file.size > MAX_TRANSFER_ZIP_BYTES) { notify('流程 ZIP 为空或过大', true); return; }
    uploadPackage(file, false);
  });
  function uploadPackage(file, forceOlder) {
    packageAction(function () {
      return request('/api/flow/import', { file: file, flowWrite: true, headers: {
        'X-Corvale-Backup-Time': String(file.lastModified || 0),
        'X-Corvale-Force-Older': forceOlder ? '1' : '0'
      } }).then(function (reply) {
        if (reply.older) { confirmOlder(function () { uploadPackage(file, true); }); return; }
        takeLoadedView(reply);
      });
    });
  }
  function loadAssigned(forceOlder) {
    packageAction(function () {
      return request('/api/flow/load-assigned', { body: { forceOlder: forceOlder }, flowWrite: true }).then(function (reply) {
        if (reply.older) { confirmOlder(function () { loadAssigned(true); }); return; }
        takeLoadedView(reply);
      });
    });
  }
  function loadFlow() {
    var slot = activeSlot();
    if (!slot) return;
    if (flowDirectories.importDirectories[slot.id]) loadAssigned(false);
    else packageInput.click();
  }
  function deleteBackup() {
    var slot = activeSlot();
    packageAction(function () {
      return request('/api/flow/delete-backup', { body: {} }).then(function () {
        if (slot) delete slot.backupTime;
        notify('备份已删除');
      });
    });
  }

  function directoryEntry(label, kind, mode) {
    var path = displayPath(kind, data.activeFlowId);
    return { icon: path ? '✓' : '▢', label: label, disabled: !directorySupported(), title: path,
      action: function () { openDirectoryEditor(mode); } };
  }
  menuGroups.packages.push(function () {
    return [
      { icon: '⤓', label: '备份流程', action: backupFlow },
      { icon: '⤒', label: '载入流程', action: loadFlow },
      directoryEntry('指定备份目录', 'backup', 'backupDirectory'),
      directoryEntry('指定载入目录', 'import', 'importDirectory')
    ];
  });
  menuGroups.backups.push(function () {
    var assigned = !!flowDirectories.backupDirectories[data.activeFlowId];
    return [{ icon: '⌫', label: '删除备份', disabled: !directorySupported() || !assigned, action: deleteBackup }];
  });
  shell.appendChild(packageInput);
  readDirectories().catch(function () {});

  // ---- start ----------------------------------------------------------------------------------

  window.corvaleMeetingFlowBar = {
    view: function () { return data; },
    busy: function () { return busy; },
    request: request,
    acceptView: function (reply) { var accepted = acceptView(reply); loaded = true; dirty = false; afterView(); return accepted; },
    menuGroups: menuGroups,
    maxTransferBytes: MAX_TRANSFER_ZIP_BYTES
  };
  mountRowEditor();
  renderNoticeStyle();
  relabelStatic(shell);
  relabelStatic(noticeDialog.backdrop);
  relabelStatic(memoDialog.backdrop);
  relabelNoticeDialog();
  renderPresets();
  renderRecent();
  showBar(!window.corvaleSessionFlag.read(HIDDEN_FLAG));
  readRoute();
})();

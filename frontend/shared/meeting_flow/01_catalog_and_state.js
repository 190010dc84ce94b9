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
      if (status === 401) throw failure(window.CorvaleSession.refused(reply));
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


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

// Saving the edited item in place, adding it to the playlist as a new item, and the file exports
// (the editor's TXT and the console's ZIP packages).
var HYMN_FILE_NAME_MAX = 120, HYMN_ZIP_NAME_MAX = 100;
var HYMN_UNNAMED = '未命名歌曲';
var hymnSaveBusy = false;

function setHymnSaveBusy(busy) {
  hymnSaveBusy = busy;
  renderHymnEditorChrome();
}

function hymnSaveFailed(error) {
  toast(errorText(error), true);
  selectHymnErrorLine(errorText(error));
  return '';
}

// Yields the saved item's id, or the empty text when nothing was saved.
function addEditedHymn(conflictPolicy) {
  if (!selectedHymn || hymnItemLocked() || hymnSaveBusy) return Promise.resolve('');
  var input = readHymnEditorInput(true, true);
  if (!input) return Promise.resolve('');
  var mode = hymnEditorMode;
  var item = selectedHymn;
  var song = { name: input.name, lines: input.content.split('\n'), linesPerPage: hymnInlinePreviewLines,
    sermonWrapChars: sermonEditorWrapChars() };
  setHymnSaveBusy(true);
  var saved = stopHymnPreview(true).then(function () {
    if (mode === 'playlist') return saveEditedPlaylistHymn(item, song);
    if (mode === 'server') return addEditedServerHymn(item, song, conflictPolicy);
    return waitForNewItemPlacement().then(function (stored) {
      return stored ? addEditedNewHymn(song) : '';
    });
  }).catch(hymnSaveFailed);
  return saved.then(function (id) {
    setHymnSaveBusy(false);
    return id;
  });
}

function saveEditedPlaylistHymn(item, song) {
  return post('/api/lyrics/edit', Object.assign({ songId: String(item.id) }, song)).then(function () {
    return refreshView().catch(function () {});
  }).then(function () {
    openHymnSearch(false, true);
    var done = '已保存《' + song.name + '》';
    toast(done);
    return String(item.id);
  });
}

function addEditedNewHymn(song) {
  return post('/api/lyrics/load', { append: true, songs: [song], preserveProjection: true, resolveConflicts: false,
    conflictPolicy: '' }).then(function (reply) {
    var ids = Array.isArray(reply.addedSongIds) ? reply.addedSongIds.map(String) : [];
    if (!(Number(reply.addedCount) > 0) || !ids.length) {
      toast('歌单中已有同名歌曲，请修改名称后再加入', true);
      $('hymnEditorName').focus();
      return '';
    }
    return refreshView().catch(function () {}).then(function () {
      openHymnSearch(false, true);
      var done = '已加入《' + song.name + '》';
      toast(done);
      activateNewPlaylistItem(ids[0]);
      return ids[0];
    });
  });
}

// A cloud song merges under the conflict policy; a pending choice asks first and saves again.
function addEditedServerHymn(item, song, conflictPolicy) {
  var body = { append: true, songs: [Object.assign({ serverSongId: String(item.id) }, song)], preserveProjection: false,
    resolveConflicts: true, conflictPolicy: conflictPolicy || '' };
  return post('/api/lyrics/load', body).then(function (reply) {
    if (reply.requiresChoice) {
      return showPlaylistTransferConflict(reply, function (policy) { return addEditedServerHymn(item, song, policy); })
        .then(function (id) { return id || ''; });
    }
    return refreshView().catch(function () {}).then(function () {
      openHymnSearch(false, true);
      toast(window.CorvaleLyricsImports.playlistImportSummary(reply));
      if (!(Number(reply.addedCount) + Number(reply.replacedCount) + Number(reply.renamedCount) > 0)) return '';
      var named = songs.find(function (entry) { return entry.type !== 'divider' && String(entry.name) === song.name; });
      return named ? String(named.id) : '';
    });
  });
}

function hymnSafeFileName(name, max, fallback) {
  var cleaned = String(name == null ? '' : name).replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_').trim().slice(0, max).trim();
  return cleaned || fallback;
}

function downloadTxt(name, content) {
  var base = hymnSafeFileName(name, HYMN_FILE_NAME_MAX, translateLyricsString(HYMN_UNNAMED));
  var text = String(content == null ? '' : content).replace(/\r/g, '');
  if (!text.endsWith('\n')) text += '\n';
  window.corvaleSaveBlob(new Blob([text], { type: 'text/plain;charset=utf-8' }), base + '.txt');
  toast('已导出 ' + base + '.txt');
  return base + '.txt';
}

function downloadZip(path, name, fallback) {
  var fileName = hymnSafeFileName(name, HYMN_ZIP_NAME_MAX, fallback) + '.zip';
  return window.corvaleDownloadFile({ url: window.corvalePath(path), filename: fileName })
    .catch(function (error) { toast(errorText(error), true); });
}

function exportEditedHymn() {
  var name = $('hymnEditorName').value.trim() || (selectedHymn && selectedHymn.name) || translateLyricsString(HYMN_UNNAMED);
  var content = hymnProjectionContent(hymnEditorText().value);
  if (!content.trim()) { toast('诗歌内容为空', true); return ''; }
  return downloadTxt(name, content);
}

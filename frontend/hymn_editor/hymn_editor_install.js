// Wires the hymn editor's panel once, hands its keys to the console's layer rule, adds its entries
// to the console's menus and publishes its entry points on one global.
installHymnLayout();
installHymnEditorState();
installHymnTools();
installHymnJianpuTools();
installHymnSyntaxHighlight();
installHymnTextHistory();
installHymnFind();
installHymnSermonTools();
installHymnInlinePreview();
installHymnLivePreview();
// Alt+J tidies anywhere in the editor; Ctrl or Command with F focuses the find field, with H the
// replace field.
$('hymnEditor').addEventListener('keydown', function (event) {
  if (event.defaultPrevented) return;
  if (event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey && event.code === 'KeyJ' && !event.repeat) {
    event.preventDefault();
    formatJianpuNow();
    return;
  }
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
  var key = event.key.toLowerCase();
  if (key !== 'f' && key !== 'h') return;
  event.preventDefault();
  var field = $(key === 'f' ? 'hymnFindInput' : 'hymnReplaceInput');
  field.focus();
  field.select();
});

$('hymnSearchInput').addEventListener('input', function () {
  if (!isHymnOverlayOpen()) openHymnSearch(true);
  onHymnSearchInput();
});
$('hymnSearchInput').addEventListener('click', function () { if (!isHymnOverlayOpen()) openHymnSearch(true); });
$('hymnSearchClose').addEventListener('click', function () { openHymnSearch(false); });
$('hymnSaveBtn').addEventListener('click', function () { addEditedHymn(); });
$('hymnExportBtn').addEventListener('click', exportEditedHymn);

// The overlay's keys while it is open (the console stops at this layer).
function handleHymnOverlayKey(event) {
  if (event.defaultPrevented) return;
  var command = (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey;
  var editing = isHymnEditorOpen();
  if (editing && command && event.key === 'Enter') { event.preventDefault(); addEditedHymn(); return; }
  if (editing && event.ctrlKey && !event.metaKey && !event.altKey && event.code === 'Semicolon') {
    event.preventDefault();
    setHymnSplitPreview(!hymnSplitPreviewEnabled, true);
    return;
  }
  if (editing && command && event.key.toLowerCase() === 'z' && hymnToolUndo) { event.preventDefault(); undoHymnToolEdit(); return; }
  if (event.key === 'Escape' && !event.repeat && !event.isComposing) {
    event.preventDefault();
    if (editing) $('hymnBackBtn').click();
    else if (!clearHymnSearchQuery()) openHymnSearch(false);
    return;
  }
  if (editing) return;
  if (event.key === '/' && noCommandKey(event) && !event.repeat && !isLyricsTypingTarget(event.target)) {
    event.preventDefault();
    window.dispatchEvent(new CustomEvent('corvale:open-server', { detail: { section: 'search' } }));
    return;
  }
  if (event.target === $('hymnSearchInput') || $('hymnSearchView').contains(event.target)) handleHymnSearchKey(event);
}

window.registerLyricsContextEntries('page-new', function (menu, context) {
  var disabled = context.locked || context.busy;
  context.entry(menu, '♪', '新建诗歌', openNewHymnEditor, { key: 'Shift+X', disabled: disabled });
  context.entry(menu, '✎', '新建讲章', openNewSermonEditor, { key: 'Shift+C', disabled: disabled });
});
window.registerLyricsContextEntries('item-edit', function (menu, context) {
  if (context.item.type === 'image') return;
  context.entry(menu, '✎', '编辑' + lyricsTypeWord(context.item), function () { openPlaylistSongEditor(context.item.id); },
    { disabled: context.disabled });
});
window.registerLyricsContextEntries('card', function (menu, context) {
  var card = context.card;
  context.entry(menu, '✎', '编辑此卡', function () { openPlaylistSongEditor(card.songId, currentPages()[card.pageIndex]); },
    { disabled: context.disabled });
});

// A new interface language redraws the texts the editor composes.
function renderHymnEditorTexts() {
  setHymnEditorLineNumbers(hymnEditorLineNumbersEnabled, false);
  renderHymnToolCollapse();
  renderHymnPreviewSwitch();
  if (!isHymnOverlayOpen()) return;
  if (isHymnEditorOpen()) {
    renderHymnEditorChrome();
    renderHymnEditorLanguage();
    inspectHymnEditor();
  } else if (hymnSearchData) renderHymnResults(hymnSearchData);
}

window.CorvaleHymnEditor = {
  isOpen: isHymnOverlayOpen,
  renderLanguage: renderHymnEditorTexts,
  isEditing: isHymnEditorOpen,
  handleKey: handleHymnOverlayKey,
  toggleSearch: function (options) {
    if (isHymnEditorOpen()) return false;
    if (options && options.clearQuery) clearHymnSearchQuery();
    return isHymnOverlayOpen() ? openHymnSearch(false) : openHymnSearch(true);
  },
  newItem: function (kind) { return kind === 'sermon' ? openNewSermonEditor() : openNewHymnEditor(); },
  openPlaylistItem: openPlaylistSongEditor,
  save: addEditedHymn,
  inspect: inspectHymnEditor,
  isDirty: isHymnEditorDirty,
  setBaseline: setHymnEditorBaseline,
  allowDiscard: allowHymnEditorDiscard,
  showSearchView: showHymnSearchView,
  setSearchAvailability: setHymnSearchAvailability,
  resetTools: resetHymnTools,
  formatJianpu: formatJianpuNow,
  undoTool: undoHymnToolEdit,
  regroup: applyHymnEditorPagination,
  findText: findHymnText,
  replaceAll: replaceAllHymnText,
};

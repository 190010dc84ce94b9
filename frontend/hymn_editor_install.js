// Wires the hymn editor's panel once and publishes its entry points on one global.
installHymnEditorState();
installHymnTools();
installHymnJianpuTools();
installHymnSyntaxHighlight();
installHymnTextHistory();
installHymnFind();
installHymnSermonTools();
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
window.CorvaleHymnEditor = {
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

// Wires the hymn editor's panel once and publishes its entry points on one global.
installHymnEditorState();
installHymnTools();
installHymnJianpuTools();
installHymnSyntaxHighlight();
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
};

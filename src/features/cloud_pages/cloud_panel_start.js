// Set-up of the cloud panel, in order: saved state, the card, the panel and the upload
// controls, their handlers, the saved query and section, the texts, and the first status read.
readSavedPanelState();
buildCard();
buildPanel();
buildUploadControls();
watchCard();
connectPanel();
connectUploads();
new MutationObserver(function () {
  localize();
  updateEditorUpload();
  if (isPanelOpen()) loadSection(false);
}).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
ui.input.value = panel.query;
setSection(panel.section, false);
localize();
refreshStatus(false);

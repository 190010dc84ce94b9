// The console's keyboard: one dispatch, the first rule that applies ends the handling.
var LYRICS_NAV_KEYS = { ArrowRight: 'next', ' ': 'next', ArrowLeft: 'prev', Home: 'home', End: 'end', PageDown: 'next_song',
  PageUp: 'prev_song', ArrowDown: 'chorus_next', ArrowUp: 'chorus_prev' };

function isLyricsTypingTarget(target) { return window.isCorvaleShortcutTypingTarget(target || document.activeElement); }
function plainKey(event) { return !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey; }
function noCommandKey(event) { return !event.ctrlKey && !event.metaKey && !event.altKey; }
function keypadDigit(event) { return /^Numpad[0-9]$/.test(event.code) ? event.code.slice(6) : null; }

// Units mounted in this console that take keys while open (the hymn search and editor): each
// is an object with `isOpen()` and `handleKey(event)`; the hymn unit also tells `isEditing()`,
// while which Tab stays the editor's.
function openUnitLayer(unit) { return !!(unit && typeof unit.isOpen === 'function' && unit.isOpen()); }

function hymnSearchShortcutAvailable() {
  return hymnsAvailable && !performanceLocked && !!window.CorvaleHymnEditor && typeof window.CorvaleHymnEditor.toggleSearch === 'function';
}
function toggleHymnSearchShortcut() {
  if (hymnSearchShortcutAvailable()) window.CorvaleHymnEditor.toggleSearch({ clearQuery: true });
}
function openNewLyricsEditor(kind) {
  if (lyricsEditingLocked() || playlistBusy) return;
  if (window.CorvaleHymnEditor && typeof window.CorvaleHymnEditor.newItem === 'function') window.CorvaleHymnEditor.newItem(kind);
}
// Shift+I, Shift+Q and Shift+W: the import units open their own file choosers.
function openLyricsImportChooser(kind) {
  var imports = window.CorvaleLyricsImports;
  if (!imports || typeof imports.open !== 'function') return false;
  if (typeof imports.isEnabled === 'function' && !imports.isEnabled(kind)) return false;
  imports.open(kind);
  return true;
}
function lyricsModalDialogOpen() { return !$('lyricsConflictDialog').hidden || lyricsHelpOpen(); }
function pdfPasswordField(target) { return !!(target && target.closest && target.closest('#lyricsPdfPassword')); }

function handleAudioPlayerLayer(event) {
  var player = window.CorvaleAudioPlayer;
  if (!openUnitLayer(player)) return false;
  if (event.key === 'Escape' && !player.closeLrcEditor()) player.cancelLyricsProjection();
  player.handleShortcut(event);
  return true;
}

// The cloud panel comes with the cloud song client, which may be switched off.
function cloudHymnsOpen() {
  var cloud = window.CorvaleCloudHymns;
  return !!(cloud && typeof cloud.isOpen === 'function' && cloud.isOpen());
}

function handleLayerKeys(event) {
  // Keys inside the playlist menu never reach here; with the focus outside it only Escape acts.
  if (playlistMenuOpen()) {
    if (event.key === 'Escape') { event.preventDefault(); setPlaylistMenu(false); }
    return true;
  }
  if (!$('lyrics-context-menu').hidden) {
    if (event.key === 'Escape') { event.preventDefault(); hideLyricsContextMenu(); }
    if (event.key === 'F2' && lyricsContextSongId) {
      event.preventDefault();
      var id = lyricsContextSongId;
      hideLyricsContextMenu();
      beginLyricsSongRename(id);
    }
    return true;
  }
  if (lyricsMediaPanelOpen() && event.key === 'Escape') {
    event.preventDefault();
    setLyricsMediaPanelOpen(false);
    return true;
  }
  if (cloudHymnsOpen()) {
    if (event.key === 'Escape') { event.preventDefault(); window.CorvaleCloudHymns.close(); }
    else window.CorvaleCloudHymns.handleShortcut(event);
    return true;
  }
  if ($('lyricsFormatPanel').classList.contains('open') && event.key === 'Escape') {
    event.preventDefault();
    setLyricsFormatPanelOpen(false);
    return true;
  }
  if (handleAudioPlayerLayer(event)) return true;
  // The gallery editor takes its own keys while it is open.
  if (window.CorvaleLyricsGallery && window.CorvaleLyricsGallery.isEditorOpen()) return true;
  if (openUnitLayer(window.CorvaleHymnEditor)) { window.CorvaleHymnEditor.handleKey(event); return true; }
  if (lyricsHelpOpen()) {
    // "?" typed into the help's search field is text, not the help key.
    if (event.key === 'Escape' || (event.key === '?' && !isLyricsTypingTarget(event.target))) { event.preventDefault(); closeLyricsHelp(); }
    return true;
  }
  if (lyricsDrawerOpen()) {
    if (event.key === 'Escape') { event.preventDefault(); closeLyricsSettings(); }
    return true;
  }
  return false;
}

function handlePageJumpKey(event) {
  var digit = keypadDigit(event);
  if (digit !== null && !lyricsScrollMode && noCommandKey(event) && !event.shiftKey && !event.repeat &&
      (activeProjectionMode !== 'verse' || pageJumpInProgress())) {
    event.preventDefault();
    inputPageDigit(digit);
    return true;
  }
  if (!pageJumpInProgress()) return false;
  if (event.key === 'Backspace' && pageJumpDigits) { event.preventDefault(); erasePageDigit(); return true; }
  if (event.key === 'Escape') { event.preventDefault(); cancelPageJump(); return true; }
  if (event.code === 'NumpadEnter') { event.preventDefault(); commitPageJump(); return true; }
  return false;
}

function handleSharedScrollKey(event) {
  if (!sharedScrollActive() || event.repeat || !noCommandKey(event)) return false;
  // Keypad keys count by their place, so they work whatever the Num Lock state.
  var key = keypadDigit(event) || event.key;
  if (key === '.' || key === '。' || event.code === 'NumpadDecimal') { event.preventDefault(); setSharedScrollSpeed(0, true); return true; }
  if (key === '0' || key === ' ') { event.preventDefault(); toggleSharedScroll(); return true; }
  if (/^[1-5]$/.test(key)) { event.preventDefault(); setSharedScrollSpeed(Number(key), false); return true; }
  return false;
}

function projectPointedOrSelectedLyricsItem() {
  var pointed = document.querySelector('#pages .page-card:hover, #pages .gallery-card:hover');
  if (pointed && current) return projectLyricsCard(Number(current.songIndex), Number(pointed.getAttribute('data-page-index')));
  var item = singleSelectedItem();
  if (!item) return Promise.resolve(false);
  var shown = current && String(current.songId) === String(item.id);
  return projectLyricsCard(songs.indexOf(item), shown ? Number(current.pageIndex) || 0 : 0);
}

function blackOutFromEscape() {
  lyricsProjecting = false;
  lyricsPreviewProjecting = false;
  renderCurrent();
  return post('/api/black', { on: true }).catch(function (error) { toast(errorText(error), true); });
}

// An item's action menu (the row's "⋯" button) keeps Enter and Space for its own buttons.
function handleItemMenuKey(event) {
  if (!songItemMenuTarget) return false;
  var menu = $('lyrics-context-menu');
  if (event.key === 'Escape') { event.preventDefault(); closeSongItemMenu(true); return true; }
  if ((event.key === 'Enter' || event.key === ' ') && menu.contains(event.target)) {
    if (event.repeat) event.preventDefault();
    return true;
  }
  return false;
}

// Escape asks the running import to stop (the import unit answers a pending choice or password
// prompt, or says the import is finishing); the import's own dialogs take their other keys.
function handleImportKeys(event) {
  var running = lyricsImportLockDepth > 0 || pdfPasswordRequest || mediaImageImportBusy || presentationImportBusy;
  if (event.key === 'Escape' && running) {
    event.preventDefault();
    cancelLyricsImport();
    return true;
  }
  var target = event.target;
  if (pdfPasswordField(target) || (target && target.closest && target.closest('.import-dialog'))) return true;
  if (lyricsImportLockDepth > 0) { event.preventDefault(); return true; }
  return false;
}

function tabOpensHymnSearch(event) {
  return event.key === 'Tab' && plainKey(event) && !event.repeat && !event.isComposing && hymnSearchShortcutAvailable() &&
    !window.CorvaleHymnEditor.isEditing() && !songRename && !playlistInlineAction && !lyricsDrawerOpen() && !lyricsModalDialogOpen() && !cloudHymnsOpen();
}

function dispatchLyricsKey(event) {
  var key = event.key;
  var typing = isLyricsTypingTarget(event.target);
  if (handleItemMenuKey(event)) return;
  if (handleImportKeys(event)) return;
  if (event.code === 'Comma' && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && !event.repeat) {
    event.preventDefault();
    toggleLyricsSettings();
    return;
  }
  if (window.isCorvaleNumpadEqual(event)) { event.preventDefault(); $('songFilter').focus(); $('songFilter').select(); return; }
  if (tabOpensHymnSearch(event)) { event.preventDefault(); toggleHymnSearchShortcut(); return; }
  if (handleLayerKeys(event)) return;
  if (typing && key === 'Escape' && plainKey(event) && !event.repeat && window.corvaleFeatureEscape(true)) { event.preventDefault(); return; }
  if (typing && !(key === 'Escape' && event.target === $('songFilter'))) return;
  if (window.isCorvaleUiLanguageShortcut(event)) { event.preventDefault(); cycleLyricsUiLanguage(); return; }
  var plain = plainKey(event);
  var lower = key.length === 1 ? key.toLowerCase() : key;
  if (plain && lower === 'h') {
    event.preventDefault();
    if (window.scriptureFavoritesSidebar) window.scriptureFavoritesSidebar.toggle();
    return;
  }
  if (plain && key === '/') {
    event.preventDefault();
    window.dispatchEvent(new CustomEvent('corvale:open-server', { detail: { section: 'search' } }));
    return;
  }
  var shiftOnly = event.shiftKey && noCommandKey(event);
  if (shiftOnly && lower === 'a') { event.preventDefault(); post('/api/version', { cycle: true }).catch(function (error) { toast(errorText(error), true); }); return; }
  if (shiftOnly && (lower === 'x' || lower === 'c')) { event.preventDefault(); openNewLyricsEditor(lower === 'x' ? 'hymn' : 'sermon'); return; }
  var importKind = shiftOnly ? { i: 'playlist', q: 'gallery', w: 'text' }[lower] : null;
  if (importKind) { event.preventDefault(); openLyricsImportChooser(importKind); return; }
  if (shiftOnly && lower === 'o') {
    event.preventDefault();
    if (!$('playlistExportBtn').disabled) exportActivePlaylist();
    return;
  }
  if (plain && lower === 'b') { event.preventDefault(); post('/api/black', {}).catch(function (error) { toast(errorText(error), true); }); return; }
  if (shiftOnly && lower === 'b') { event.preventDefault(); togglePlaylistLock(); return; }
  if (shiftOnly && lower === 'l') { event.preventDefault(); togglePerformanceLock(); return; }
  if (shiftOnly && lower === 'd') { event.preventDefault(); insertLyricsDivider(); return; }
  if (shiftOnly && lower === 'v' && window.CorvaleAudioPlayer && typeof window.CorvaleAudioPlayer.open === 'function') {
    event.preventDefault();
    window.CorvaleAudioPlayer.open();
    return;
  }
  if (key === 'F2' && noCommandKey(event) && !event.shiftKey) { event.preventDefault(); renameSelectedPlaylistItem(); return; }
  if ((event.ctrlKey || event.metaKey) && !event.shiftKey && lower === 'a') {
    event.preventDefault();
    selectAllPlaylistItems(event.altKey);
    return;
  }
  if ((key === '*' || event.code === 'NumpadMultiply') && !event.ctrlKey && !event.metaKey && !event.altKey) {
    event.preventDefault();
    armPageJump();
    return;
  }
  if (key === 'Enter' && plain && !event.target.closest('button, a, summary')) {
    event.preventDefault();
    projectPointedOrSelectedLyricsItem();
    return;
  }
  if (event.code === 'Backquote' && event.shiftKey && noCommandKey(event)) { event.preventDefault(); switchToVerseControl(false); return; }
  if (event.code === 'Backquote' && plain) {
    event.preventDefault();
    if (!currentLyricsWriteLocked()) toggleLyricsScrollMode();
    return;
  }
  if (key === '?') { event.preventDefault(); openLyricsHelp(); return; }
  if (handlePageJumpKey(event)) return;
  if ((key === 'Delete' || key === 'Backspace') && plain && deleteSelectedPlaylistItemsShortcut()) { event.preventDefault(); return; }
  if (key === 'Escape' && plain && !event.repeat) {
    event.preventDefault();
    if (window.corvaleFeatureEscape(false)) return;
    blackOutFromEscape();
    return;
  }
  if (handleSharedScrollKey(event)) return;
  if (plain && Object.prototype.hasOwnProperty.call(LYRICS_NAV_KEYS, key)) {
    event.preventDefault();
    navigate(LYRICS_NAV_KEYS[key]);
    return;
  }
  if ((key === '+' || key === '=' || key === '-' || key === '_') && !event.ctrlKey && !event.metaKey && !event.altKey) {
    event.preventDefault();
    cancelPageJump();
    if (!currentLyricsWriteLocked()) changeFont(key === '+' || key === '=' ? LYRICS_FONT_STEP : -LYRICS_FONT_STEP);
  }
}

function bindLyricsKeys() {
  document.addEventListener('keydown', dispatchLyricsKey);
}

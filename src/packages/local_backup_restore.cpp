/*
 * Replaces the settings, library and images of the running instance with those of a backup. The
 * package is first read into one staged value, then the present state is captured, and then the
 * replacement runs as a fixed series of named steps that set flags as they go. On a failure the
 * rollback reads those flags to decide which parts to put back, and the first error is passed on.
 * Once all steps have succeeded, unused gallery images are cleaned up and old console history is
 * dropped.
 */
#include "packages/local_backup_restore.h"

#include <filesystem>
#include <mutex>

#include "common/errors.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "core/revisions.h"
#include "lyrics/appearance_images.h"
#include "lyrics/library_file.h"
#include "lyrics/library_search.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/media_cleanup.h"
#include "lyrics/media_store.h"
#include "packages/local_backup.h"
#include "store/private_json.h"
#include "store/settings_file.h"
#include "store/settings_save.h"

namespace corvale::packages {

namespace {

// What _read_backup accepted, held in memory. The library is already normalized, while the
// settings are as the package had them, so their secret fields still have to be replaced before
// they are written.
struct _Staged {
  Json settings;
  Json library;
  StagedMedia media;
  AppearanceAssetSet appearance;
};

// Used for the backup's library and for the snapshot of the present one, so a library that fails
// the check stops the restore before anything is replaced.
Json _checked_library(const Json& value, const Json& font) {
  lyrics::CheckedJson checked = lyrics::norm_lyrics_library_file(value, font);
  if (!checked.ok()) throw ValueError(checked.error);
  return std::move(*checked.value);
}

_Staged _read_backup(const std::string& package_path, const Json& font) {
  PackageArchive archive(package_path);
  auto [manifest, infos] = _package_json(archive);
  // A missing version counts as 0 and is refused. The version must be equal, so older and newer
  // packages are refused alike.
  if (member(manifest, "format") != LOCAL_BACKUP_FORMAT ||
      safe_int(member(manifest, "version"), 0) != LOCAL_BACKUP_VERSION)
    throw ValueError("不是 CorvaleDock 本机备份");
  const Json& settings = member(manifest, "settings");
  const Json& library = member(manifest, "lyricsLibrary");
  if (!settings.is_object() || !library.is_object()) throw ValueError("本机备份清单无效");
  _Staged staged{settings, _checked_library(library, font), {}, {}};
  const Json& assets = member(manifest, "assets");
  if (!assets.is_object()) throw ValueError("本机备份清单无效");
  // The images are looked up for the items of the normalized library, which is why that is made
  // first.
  staged.media = _read_package_lyrics_media(archive, infos, library_items(staged.library), member(assets, "lyricsMedia"),
                                            "lyrics-media", "本机备份");
  staged.appearance = _read_package_appearance(archive, infos, member(assets, "appearance"));
  return staged;
}

void _step(const std::string& name) {
  if (LOCAL_BACKUP_RESTORE_STEP_HOOK) LOCAL_BACKUP_RESTORE_STEP_HOOK(name);
}

// Consoles still showing the favourites and flows from before the restore must not write them
// back: their next write meets a newer revision, and no undo step names a list that is gone.
void _retire_stale_console_state() {
  {
    // The inner block releases STORE_LOCK before STATE_LOCK is taken, so this function never holds
    // both.
    std::lock_guard guard(STORE_LOCK);
    MEETING_FLOW_UNDO = Json::object();
    MEETING_FLOW_REDO = Json::object();
    FAVORITE_HISTORY = Json{{"undo", nullptr}, {"redo", nullptr}};
  }
  std::lock_guard guard(STATE_LOCK);
  raise_revision_locked(STORE_REVISION);
  raise_revision_locked(FLOW_REVISION, ChangeSource::set("client"));
}

// What the restore has replaced so far, so that its rollback writes back only those files: on a
// full disk a rollback that rewrote untouched files would fail before memory was put back.
struct _Replaced {
  // The flags for library, appearance and settings are set before their step, because a step that
  // throws may have changed part of them. The two file flags are set after the write, so a write
  // that failed is not repeated by the rollback.
  bool library = false, library_file = false, settings_file = false, appearance = false, settings = false;
};

// The order follows the data: the library is back in memory before it is saved, and the settings
// file is back before load_data reads it. If "write settings" fails, only library and library_file
// are set, so the rollback applies and saves the old library and leaves the rest alone.
void _roll_back(const Json& settings, const AppearanceAssetSet& appearance, const Json& library, const _Replaced& replaced) {
  if (replaced.library) {
    _step("rollback: apply library");
    // A rollback raises no revision of its own; the search still reads again what came back.
    lyrics::note_lyrics_touched(lyrics::_apply_lyrics_library(library));
  }
  if (replaced.library_file) {
    _step("rollback: save library");
    lyrics::save_lyrics_library_file();
  }
  if (replaced.settings_file) {
    _step("rollback: write settings");
    store::_write_private_json(DATA_PATH, settings);
  }
  if (replaced.appearance) {
    _step("rollback: replace appearance");
    _replace_appearance_assets(appearance);
  }
  if (replaced.settings) {
    _step("rollback: reload settings");
    store::load_data();
    lyrics::_sync_lyrics_locked_names();
  }
  if (replaced.appearance) {
    _step("rollback: sync appearance");
    lyrics::_sync_appearance_state();
  }
  if (replaced.settings_file) {
    _step("rollback: save settings");
    store::save_data(true);
  }
}

// A copy of the library with every gallery reference rewritten to the stored images.
Json _remap_library_lyrics_media(const Json& library, const StagedMedia& staged_media, std::set<std::string>& created_paths) {
  Json copy = library;
  // These point into the copy's own arrays, so no playlist or song may be added or removed until
  // the remapping is done.
  std::vector<Json*> songs;
  if (copy.contains("playlists") && copy["playlists"].is_array())
    for (Json& playlist : copy["playlists"])
      if (playlist.is_object() && playlist.contains("songs") && playlist["songs"].is_array())
        for (Json& song : playlist["songs"]) songs.push_back(&song);
  _remap_lyrics_media(copy, songs, staged_media, &created_paths);
  return copy;
}

}  // namespace

LocalBackupRestoreResult restore_local_backup_package(const std::string& package_path) {
  // The font is copied under the lock, so that the slow reading of the package runs without
  // holding STATE_LOCK.
  Json font = DEFAULT_LYRICS_FONT;
  {
    std::lock_guard guard(STATE_LOCK);
    if (STATE.contains("lyricsFont")) font = STATE["lyricsFont"];
  }
  _Staged staged = _read_backup(package_path, font);

  // The snapshot on the next line reads the settings file, so what memory holds has to be written
  // out first.
  store::flush_save(true);
  Json settings_snapshot = _settings_file_data();
  AppearanceAssetSet appearance_snapshot = _appearance_snapshot();
  Json library_snapshot = _checked_library(lyrics::_lyrics_library_file_view(), font);
  Json restored_settings = _restore_local_backup_settings(staged.settings, settings_snapshot);
  // Declared outside the try block, so the handler can still see which images were stored when a
  // later step throws.
  std::set<std::string> created;

  Json library;
  _Replaced replaced;
  try {
    // The library goes to disk before the settings that may point into it.
    _step("store images");
    library = _remap_library_lyrics_media(staged.library, staged.media, created);
    _step("apply library");
    replaced.library = true;
    const LyricsTouched touched = lyrics::_apply_lyrics_library(library);
    _step("raise revision");
    lyrics::raise_restored_lyrics_rev(touched);
    _step("resume autosave");
    // Comes after the apply, so that what is saved from here on is the backup's library and not
    // the one it replaced.
    lyrics::resume_lyrics_library_autosave();
    _step("save library");
    lyrics::save_lyrics_library_file();
    replaced.library_file = true;
    _step("write settings");
    store::_write_private_json(DATA_PATH, restored_settings);
    replaced.settings_file = true;
    _step("replace appearance");
    replaced.appearance = true;
    _replace_appearance_assets(staged.appearance);
    _step("reload settings");
    replaced.settings = true;
    // Reads back the file written in "write settings"; until this step the settings in memory are
    // still the old ones.
    store::load_data();
    // The settings just read carry the backup's own names; the library's locked items decide.
    lyrics::_sync_lyrics_locked_names();
    _step("sync appearance");
    lyrics::_sync_appearance_state();
    _step("save settings");
    store::save_data(true);
  } catch (...) {
    // Kept before the rollback starts, since that has a handler of its own. If the rollback fails
    // too, its error is the one thrown.
    std::exception_ptr failure = std::current_exception();
    try {
      _roll_back(settings_snapshot, appearance_snapshot, library_snapshot, replaced);
    } catch (...) {
      lyrics::_discard_created_lyrics_media(created);
      throw;
    }
    // The new images are deleted after the rollback, because until then the library in memory may
    // still refer to them.
    lyrics::_discard_created_lyrics_media(created);
    std::rethrow_exception(failure);
  }

  lyrics::cleanup_unused_lyrics_media(true, 0);
  // No rollback step brings the undo histories back, so they are dropped only after the
  // replacement has succeeded.
  _retire_stale_console_state();
  LocalBackupRestoreResult result;
  const Json& playlists = member(library, "playlists");
  // The counts come from the library that was applied, after normalizing, and not from the
  // package's raw manifest.
  result.playlist_count = playlists.is_array() ? static_cast<std::int64_t>(playlists.size()) : 0;
  for (const Json& playlist : playlists.is_array() ? playlists : Json::array())
    if (const Json& songs = member(playlist, "songs"); songs.is_array()) result.song_count += static_cast<std::int64_t>(songs.size());
  result.appearance_count = static_cast<std::int64_t>(staged.appearance.size());
  return result;
}

}  // namespace corvale::packages

/*
 * Moves the playlists between memory and one JSON file. Loading checks size, encoding, format and
 * content before it replaces the shared state; a refused file stays on disk and blocks the
 * autosave. Saving copies the state under LYRICS_LOCK and then writes under SAVE_IO_LOCK, so disk
 * work does not hold up changes to the library. A numbered copy older than the last one written is
 * dropped. A regular file at the path that this run neither loaded nor wrote is renamed before it
 * could be replaced.
 */
#include "lyrics/library_file.h"

#include <ctime>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "common/random.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/appearance_images.h"
#include "lyrics/library_history.h"
#include "lyrics/library_search.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_format.h"

namespace corvale::lyrics {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t _MAX_STORED_ID = 80;

// Guarded by SAVE_IO_LOCK: the library file this run has loaded or written (so it may be
// replaced), and the newest copy written to it.
std::string _OWNED_LIBRARY_PATH;
std::string _LAST_WRITTEN_PATH;
std::uint64_t _LAST_WRITTEN_SEQUENCE = 0;
// Guarded by LYRICS_LOCK: the number of the last copy taken of the library.
std::uint64_t _COPY_SEQUENCE = 0;

std::string _kept_name(const fs::path& path) {
  std::time_t now = static_cast<std::time_t>(Clock::wall());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string base = path.string() + ".kept-" + stamp;
  std::string name = base;
  std::error_code error;
  // Names already taken get "-2", "-3" and so on, so two files kept within one second do not
  // collide. With symlink_status a dangling link counts as taken as well.
  for (int n = 2; fs::exists(fs::symlink_status(name, error)); ++n) name = base + "-" + std::to_string(n);
  return name;
}

// Moves a library file that this run never read or wrote out of the way of the first write.
void _keep_unowned_file_locked(const fs::path& path) {
  if (_OWNED_LIBRARY_PATH == path.string()) return;
  std::error_code error;
  // A symbolic link is not a regular file to symlink_status, so it is not renamed.
  if (!fs::is_regular_file(fs::symlink_status(path, error))) return;
  const std::string kept = _kept_name(path);
  // The throw ends the save before the new text is written, so a file that cannot be moved is not
  // replaced.
  if (::rename(path.c_str(), kept.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot keep " + path.string());
  // The copy holds the library like the file itself, whatever mode an older writer gave it.
  ::chmod(kept.c_str(), PRIVATE_FILE_MODE);
  sync_directory(path.parent_path());
  std::cout << "  [Notice] The hymn library file that this run had not loaded was kept as " << kept << std::endl;
}

// Every write of the library file holds SAVE_IO_LOCK, so an atomic writer's temporary file found
// while holding it was left by a write that never finished (the process died); it goes, as a
// fixed ".tmp" name would be overwritten, so a crash never leaves copies of the library piling
// up in the folder.
void _remove_stale_temporaries_locked(const fs::path& path) {
  std::error_code error;
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // Names are gathered first and removed afterwards, since it is unspecified whether a running
  // iteration sees changes to its folder. File errors are ignored here: a leftover that cannot be
  // deleted does not stop the save.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (is_atomic_write_temporary(path, it->path().filename().string())) stale.push_back(it->path());
  }
  for (const fs::path& file : stale)
    if (fs::is_regular_file(fs::symlink_status(file, error))) fs::remove(file, error);
}

// An id is cut to 80 code points before it is compared, so two ids that differ after that point
// become equal and the second gets a new one. An empty or missing id gets a new one as well. Ids
// that have to differ must share the same used set.
std::string _stored_id(const Json& stored, const std::string& prefix, std::unordered_set<std::string>& used) {
  std::string id = truthy(stored) ? cut_code_points(value_text(stored), _MAX_STORED_ID) : prefix + uuid4_hex();
  if (used.count(id)) id = prefix + uuid4_hex();
  used.insert(id);
  return id;
}

CheckedJson _invalid() { return refuse_checked("歌单库文件无效"); }

}  // namespace

std::string lyrics_library_path() { return (fs::path(instance_data_dir()) / LYRICS_LIBRARY_FILENAME).string(); }

// The text is built before the lock is taken, so a long serialisation does not block other
// writers. Sequence 0 marks a copy without a number, which skips the age check.
void _save_json_file_atomic(const std::string& path, const Json& payload, std::uint64_t sequence) {
  const std::string text = json_dumps(payload, {.indent = 2}) + "\n";
  const fs::path target(path);
  std::lock_guard io(SAVE_IO_LOCK);
  // If copy 7 is already written to this path, copy 6 arriving late returns here without an error,
  // because the file holds newer content.
  if (sequence != 0 && _LAST_WRITTEN_PATH == path && sequence < _LAST_WRITTEN_SEQUENCE) return;
  if (!target.parent_path().empty()) create_private_directories(target.parent_path());
  _keep_unowned_file_locked(target);
  _remove_stale_temporaries_locked(target);
  write_file_atomic(target, text);
  // Set after the write has succeeded, so a failed write does not make the path count as owned.
  _OWNED_LIBRARY_PATH = path;
  if (sequence != 0) {
    _LAST_WRITTEN_PATH = path;
    _LAST_WRITTEN_SEQUENCE = sequence;
  }
}

// Takes LYRICS_LOCK itself, and save_lyrics_library_file calls it with that lock held, so the lock
// has to stay recursive.
Json _lyrics_library_file_view() {
  std::lock_guard guard(LYRICS_LOCK);
  Json playlists = Json::array();
  const Json& live = member(LYRICS, "playlists");
  if (live.is_array()) {
    for (const Json& playlist : live) {
      const Json& songs = member(playlist, "songs");
      Json saved = std::move(_lyrics_playlist_payload(songs)["songs"]);
      // Ids are added by position, which relies on the payload keeping the songs in their order.
      for (std::size_t i = 0; i < saved.size(); ++i) saved[i]["id"] = lyrics_id_text(member(songs[i], "id"));
      playlists.push_back(Json{{"id", lyrics_id_text(member(playlist, "id"))},
                               {"name", lyrics_id_text(member(playlist, "name"))},
                               {"locked", truthy(member(playlist, "locked"))},
                               {"songs", std::move(saved)}});
    }
  }
  return Json{{"activePlaylistId", lyrics_id_text(member(LYRICS, "activePlaylistId"))},
              {"performanceLocked", truthy(member(LYRICS, "performanceLocked"))},
              {"playlists", std::move(playlists)}};
}

Json lyrics_library_document() {
  Json document{{"format", LYRICS_LIBRARY_FORMAT}, {"version", LYRICS_LIBRARY_VERSION}};
  Json view = _lyrics_library_file_view();  // kept in a variable: the loop must not outlive it
  for (auto& [key, value] : view.items()) document[key] = std::move(value);
  return document;
}

// One bad entry refuses the whole file instead of being dropped, so a load does not lose playlists
// unnoticed. Lock values must be real booleans when they are present.
CheckedJson norm_lyrics_library_file(const Json& value, const Json& default_font) {
  if (!value.is_object()) return _invalid();
  const Json& entries = member(value, "playlists");
  if (!entries.is_array() || entries.empty()) return _invalid();
  if (entries.size() > static_cast<std::size_t>(MAX_LYRICS_PLAYLISTS)) return refuse_checked(too_many_playlists_message());
  if (value.contains("performanceLocked") && !value["performanceLocked"].is_boolean()) return _invalid();

  Json playlists = Json::array();
  std::unordered_set<std::string> folded_names;
  std::unordered_set<std::string> playlist_ids;
  for (const Json& entry : entries) {
    if (!entry.is_object()) return _invalid();
    if (entry.contains("locked") && !entry["locked"].is_boolean()) return _invalid();
    std::string name = _lyrics_playlist_name(member(entry, "name"));
    if (name.empty() || code_point_count(name) > static_cast<std::size_t>(MAX_LYRICS_PLAYLIST_NAME)) return _invalid();
    // Names are compared after case folding, so "Hymns" and "HYMNS" in one file are refused.
    if (!folded_names.insert(case_fold(name)).second) return _invalid();
    const Json& stored_songs = member(entry, "songs");
    if (!stored_songs.is_array()) return _invalid();
    Json songs = Json::array();
    // The playlist check runs for a list with songs; an empty playlist is accepted without it.
    if (!stored_songs.empty()) {
      CheckedJson checked = _normalize_lyrics_playlist(
          Json{{"format", LYRICS_PLAYLIST_FORMAT}, {"version", LYRICS_PLAYLIST_VERSION}, {"performanceLocked", false},
               {"songs", stored_songs}},
          default_font);
      if (!checked.ok()) return checked;
      songs = std::move(*checked.value);
    }
    std::unordered_set<std::string> song_ids;
    // Song ids are unique within their playlist, playlist ids within the file. The id is read from
    // the stored song at the same index, so the normalised list must keep count and order.
    for (std::size_t i = 0; i < songs.size(); ++i) songs[i]["id"] = _stored_id(member(stored_songs[i], "id"), "song-", song_ids);
    playlists.push_back(Json{{"id", _stored_id(member(entry, "id"), "playlist-", playlist_ids)},
                             {"name", name},
                             {"locked", truthy(member(entry, "locked"))},
                             {"songs", std::move(songs)}});
  }
  const Json& stored_active = member(value, "activePlaylistId");
  std::string active = truthy(stored_active) ? value_text(stored_active) : std::string();
  // An active id that names no playlist falls back to the first one, which exists because an empty
  // list was refused above.
  if (!playlist_ids.count(active)) active = playlists[0]["id"].get<std::string>();
  return accept_checked(Json{{"activePlaylistId", active},
                      {"performanceLocked", truthy(member(value, "performanceLocked"))},
                      {"playlists", std::move(playlists)}});
}

LyricsTouched _apply_lyrics_library(const Json& library) {
  LyricsTouched touched;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The comparison needs the old playlists, so it comes before the assignment that replaces
    // them. The song and page positions return to 0 because they pointed into the old content.
    touched = lyrics_library_touched(member(LYRICS, "playlists"), member(library, "playlists"));
    LYRICS["playlists"] = member(library, "playlists");
    LYRICS["activePlaylistId"] = member(library, "activePlaylistId");
    LYRICS["songIndex"] = 0;
    LYRICS["pageIndex"] = 0;
    LYRICS["performanceLocked"] = truthy(member(library, "performanceLocked"));
  }
  // The same rebuild as after every lock change: dividers left out, one name per key.
  _sync_lyrics_locked_names();
  _set_lyrics_undo();
  return touched;
}

// Blocking the autosave keeps the next change from replacing a file that could not be read.
LyricsLibraryLoad _lyrics_library_load_error(const std::string& message) {
  {
    std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
    _LYRICS_LIBRARY_AUTOSAVE_BLOCKED = true;
  }
  return {0, 0, message};
}

void resume_lyrics_library_autosave() {
  std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
  _LYRICS_LIBRARY_AUTOSAVE_BLOCKED = false;
}

bool lyrics_library_autosave_blocked() {
  std::lock_guard guard(_LYRICS_LIBRARY_SAVE_LOCK);
  return _LYRICS_LIBRARY_AUTOSAVE_BLOCKED;
}

LyricsLibraryLoad load_lyrics_library_file() {
  const std::string path = lyrics_library_path();
  std::error_code error;
  // A missing file is not an error: zero counts come back and the autosave block is left as it
  // was.
  if (!fs::is_regular_file(path, error)) return {};
  std::uintmax_t size = fs::file_size(path, error);
  if (error) return _lyrics_library_load_error(error.message());
  // The size is checked before the read, so an oversized file is not pulled into memory.
  if (size > static_cast<std::uintmax_t>(MAX_PACKAGE_MANIFEST)) return _lyrics_library_load_error("文件超过大小上限");
  std::string text;
  try {
    text = read_file(path);
  } catch (const std::exception& failure) {
    return _lyrics_library_load_error(failure.what());
  }
  if (!valid_utf8(text)) return _lyrics_library_load_error("The library file is not valid UTF-8 text");
  JsonLoadResult parsed = json_loads(text);
  if (!parsed.value) return _lyrics_library_load_error(parsed.error.empty() ? "Invalid JSON" : parsed.error);
  const Json& value = *parsed.value;
  const Json& format = member(value, "format");
  if (!value.is_object() || !format.is_string() || format.get_ref<const std::string&>() != LYRICS_LIBRARY_FORMAT ||
      safe_int(member(value, "version"), 0) != LYRICS_LIBRARY_VERSION)
    return _lyrics_library_load_error("歌单库文件无效");
  CheckedJson library;
  try {
    library = norm_lyrics_library_file(value, lyrics_default_font());
  } catch (const std::exception& failure) {
    // A check that cannot run (a gallery without the media validator) must not end the start:
    // the file counts as unreadable, so it is kept and the autosave waits.
    return _lyrics_library_load_error(failure.what());
  }
  if (!library.ok()) return _lyrics_library_load_error(library.error);
  // The refusals above have returned by now, so a block set by an earlier failed load can be
  // lifted.
  resume_lyrics_library_autosave();
  const LyricsTouched touched = _apply_lyrics_library(*library.value);
  {
    std::lock_guard io(SAVE_IO_LOCK);
    // The loaded file now counts as owned, so the next save replaces it instead of keeping it
    // aside.
    _OWNED_LIBRARY_PATH = path;
  }
  raise_restored_lyrics_rev(touched);
  LyricsLibraryLoad loaded;
  for (const Json& playlist : (*library.value)["playlists"]) {
    ++loaded.playlists;
    loaded.songs += static_cast<std::int64_t>(playlist["songs"].size());
  }
  return loaded;
}

void load_lyrics_library_at_startup(Json& notice_items, std::ostream& out) {
  bool enabled;
  {
    std::lock_guard guard(CONFIG_LOCK);
    enabled = !CONFIG.contains("autoSaveLyricsLibrary") || truthy(CONFIG["autoSaveLyricsLibrary"]);
  }
  // With the setting off the file is not read at all. With it on, a load that finds no file passes
  // without a notice or a console line.
  if (!enabled) return;
  LyricsLibraryLoad loaded = load_lyrics_library_file();
  if (loaded.error) {
    notice_items.push_back(Json{{"type", "lyricsError"}, {"message", *loaded.error}});
    // With the notice's reason, so the console alone tells which limit or rule to mend.
    out << "  [Warning] Failed to auto-load the hymn library. The original file was kept and auto-save was paused: "
        << *loaded.error << std::endl;
  } else if (loaded.playlists != 0) {
    notice_items.push_back(Json{{"type", "lyricsLoaded"}, {"playlists", loaded.playlists}, {"songs", loaded.songs}});
    out << std::string(100, '=') << "\n"
        << "  Auto-loaded hymn library: " << loaded.playlists << " playlist(s), " << loaded.songs << " song(s)"
        << std::endl;
  }
}

void remove_interrupted_library_writes() {
  std::lock_guard io(SAVE_IO_LOCK);
  // The lock is what tells a leftover from the temporary file of a write still running in this
  // process.
  _remove_stale_temporaries_locked(lyrics_library_path());
}

void save_lyrics_library_file() {
  Json view;
  std::uint64_t sequence;
  {
    // The copy and its number are taken together, so numbers follow the age of the copies.
    std::lock_guard guard(LYRICS_LOCK);
    view = _lyrics_library_file_view();
    // The first copy gets number 1, so it cannot be confused with the 0 of an unnumbered write.
    sequence = ++_COPY_SEQUENCE;
  }
  Json document{{"format", LYRICS_LIBRARY_FORMAT}, {"version", LYRICS_LIBRARY_VERSION}};
  for (auto& [key, value] : view.items()) document[key] = std::move(value);
  // LYRICS_LOCK is already released here, so the two locks are not held together by this save.
  _save_json_file_atomic(lyrics_library_path(), document, sequence);
}

std::uint64_t lyrics_library_copies_taken_for_tests() {
  std::lock_guard guard(LYRICS_LOCK);
  return _COPY_SEQUENCE;
}

}  // namespace corvale::lyrics

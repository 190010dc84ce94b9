/*
 * Deletes stored images whose ids appear in neither the library nor the undo and redo steps. Both
 * the sweep by age and the start-up pass first gather the referenced ids under the library and
 * history locks, release these, then walk the image folder under SAVE_IO_LOCK and delete only
 * after the walk. The daily thread sleeps on a condition variable, runs the sweep with its own
 * lock released, and counts the run. Start, stop and the test helpers share that thread's state
 * through one mutex.
 */
#include "lyrics/media_cleanup.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/appearance_images.h"
#include "lyrics/library_file.h"
#include "lyrics/media_store.h"

namespace corvale::lyrics {

namespace fs = std::filesystem;

namespace {

constexpr double _BYTES_PER_MB = 1024.0 * 1024.0;

// Adds to the caller's set, so an id used by several playlists or steps is kept once.
void _add_playlist_ids(std::set<std::string>& ids, const Json& playlist) {
  for (const std::string& id : _lyrics_media_ids_from_songs(member(playlist, "songs"))) ids.insert(id);
}

// The two locks are taken one after the other, never nested, and the ids are copied out, so the
// folder walk holds neither. An image used only by a step that can still be undone or redone
// counts as referenced.
std::set<std::string> _referenced_ids() {
  std::set<std::string> ids;
  {
    std::lock_guard guard(LYRICS_LOCK);
    const Json& playlists = member(LYRICS, "playlists");
    if (playlists.is_array())
      for (const Json& playlist : playlists) _add_playlist_ids(ids, playlist);
  }
  std::lock_guard guard(LYRICS_UNDO_LOCK);
  for (const Json* snapshot : {&LYRICS_UNDO, &LYRICS_REDO}) _add_playlist_ids(ids, member(*snapshot, "playlist"));
  return ids;
}

// The stem of a file the store could have written: 32 hex digits and a known extension.
std::string _stored_image_stem(const fs::path& path) {
  // Lower case first, so a file with a capital extension or capital hex digits still matches the
  // ids in the reference set.
  std::string name = to_lower(path.filename().string());
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string extension = name.substr(dot);
  bool known = false;
  for (const auto& [type_extension, content_type] : LYRICS_BACKGROUND_IMAGE_TYPES) known = known || extension == type_extension;
  if (!known) return {};
  std::string stem = name.substr(0, dot);
  // The stem must already be in the form lyrics_media_id returns. A name it would alter or reject
  // is foreign to the store, and the empty result makes both passes leave that file alone.
  return lyrics_media_id(stem) == stem ? stem : std::string();
}

// An unset seam is an empty std::function and falls through to the real removal. Only
// cleanup_unused_lyrics_media goes through here; the start-up pass calls fs::remove itself.
bool _remove_file(const fs::path& path, std::error_code& error) {
  if (LYRICS_MEDIA_CLEANUP_SEAMS.remove) return LYRICS_MEDIA_CLEANUP_SEAMS.remove(path, error);
  return fs::remove(path, error);
}

// The mutex guards the other members. `changed` serves both directions: stop and wake notify the
// worker, and the worker notifies after each finished run.
struct _CleanupThread {
  std::mutex lock;
  std::condition_variable changed;
  std::thread worker;
  bool stopped = false;
  std::int64_t runs = 0;
};

_CleanupThread& _thread_state() {
  static _CleanupThread* state = new _CleanupThread;  // never destroyed: see the shutdown join
  return *state;
}

void _run_loop() {
  _CleanupThread& state = _thread_state();
  while (true) {
    {
      std::unique_lock guard(state.lock);
      // The due time is fixed once per round, so an early wake-up waits only for the remainder.
      // The first run comes a full interval after the start, not at once.
      const double due = Clock::monotonic() + AUTO_MEDIA_CLEANUP_INTERVAL_SECONDS;
      // The clock is read again after every wake-up, spurious ones included, which is what lets a
      // moved clock end the wait.
      while (!state.stopped && Clock::monotonic() < due)
        state.changed.wait_for(guard, std::chrono::duration<double>(due - Clock::monotonic()));
      if (state.stopped) return;
    }
    // Runs without the state lock, so a stop request can be set meanwhile; it takes effect when
    // the next round begins.
    run_lyrics_media_cleanup_once(std::cout);
    std::lock_guard guard(state.lock);
    ++state.runs;
    state.changed.notify_all();
  }
}

}  // namespace

std::set<std::string> _lyrics_media_ids_from_songs(const Json& songs) {
  std::set<std::string> ids;
  if (!songs.is_array()) return ids;
  for (const Json& song : songs) {
    if (!song.is_object() || member(song, "type") != "image") continue;
    const Json& media = member(song, "media");
    // The conditional yields a temporary Json, whose life the const reference extends to the end
    // of this iteration.
    const Json& images = media.is_object() ? member(media, "images") : Json::array();
    if (!images.is_array()) continue;
    for (const Json& image : images) {
      if (!image.is_object()) continue;
      std::string id = lyrics_media_id(member(image, "mediaId"));
      if (!id.empty()) ids.insert(id);
    }
  }
  return ids;
}

Json LyricsMediaCleanupResult::to_json() const {
  return Json{{"unusedCount", unused_count},
              {"unusedBytes", unused_bytes},
              {"removedCount", removed_count},
              {"removedBytes", removed_bytes},
              {"failedCount", failed_count}};
}

// With `remove` false this only counts. An age of 0, or a negative one raised to 0, turns the age
// test off altogether.
LyricsMediaCleanupResult cleanup_unused_lyrics_media(bool remove, const Json& min_age_seconds) {
  LyricsMediaCleanupResult result;
  // References are read before SAVE_IO_LOCK is taken, so the history lock is never requested while
  // holding it.
  std::set<std::string> referenced = _referenced_ids();
  if (LYRICS_MEDIA_CLEANUP_SEAMS.after_references) LYRICS_MEDIA_CLEANUP_SEAMS.after_references();
  fs::path folder = lyrics_media_images_dir();
  std::error_code error;
  if (!fs::is_directory(folder, error)) return result;
  std::int64_t min_age = std::max<std::int64_t>(safe_int(min_age_seconds, 0), 0);
  const double oldest_allowed = Clock::wall() - static_cast<double>(min_age);

  std::vector<std::pair<fs::path, std::int64_t>> unused;
  std::lock_guard guard(SAVE_IO_LOCK);
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code status_error;
    // symlink_status does not follow links, so a symbolic link is not a regular file here and
    // stays.
    fs::file_status status = entry->symlink_status(status_error);
    if (status_error || !fs::is_regular_file(status)) continue;
    std::string stem = _stored_image_stem(entry->path());
    if (stem.empty() || referenced.count(stem)) continue;
    auto modified = modification_time_ns(entry->path().string());
    std::error_code size_error;
    auto size = fs::file_size(entry->path(), size_error);
    // A file whose time or size cannot be read is kept and not counted as unused.
    if (!modified || size_error) continue;
    // Nanoseconds become seconds for the comparison. With the clock at 1,000,000 and an age of
    // 604,800, the limit is 395,200: a file written at 400,000 is too young and stays.
    if (min_age > 0 && static_cast<double>(*modified) / 1e9 > oldest_allowed) continue;
    unused.emplace_back(entry->path(), static_cast<std::int64_t>(size));
  }
  // Deleting waits until the walk is over, so the directory iterator never runs over entries being
  // removed.
  for (const auto& [path, size] : unused) {
    result.unused_count += 1;
    result.unused_bytes += size;
    if (!remove) continue;
    std::error_code remove_error;
    // fs::remove returns false without an error when the file is already gone; that counts as
    // failed too.
    if (_remove_file(path, remove_error) && !remove_error) {
      result.removed_count += 1;
      result.removed_bytes += size;
      drop_lyrics_media_sizes(to_lower(path.stem().string()));
    } else {
      result.failed_count += 1;
    }
  }
  return result;
}

std::int64_t remove_interrupted_lyrics_media() {
  {
    std::lock_guard guard(CONFIG_LOCK);
    // A missing setting counts as on; only a present, falsy value stops the pass.
    if (CONFIG.is_object() && CONFIG.contains("autoSaveLyricsLibrary") && !truthy(CONFIG["autoSaveLyricsLibrary"])) return 0;
  }
  if (lyrics_library_autosave_blocked()) return 0;
  // Stays empty when the library file's time cannot be read; every unreferenced image with a
  // readable time then qualifies.
  const std::optional<std::int64_t> library_written = modification_time_ns(lyrics_library_path());
  std::set<std::string> referenced = _referenced_ids();
  fs::path folder = lyrics_media_images_dir();
  std::int64_t removed = 0;
  std::error_code error;
  std::lock_guard guard(SAVE_IO_LOCK);
  std::vector<fs::path> leftovers;
  // A missing folder sets `error` at construction, so the loop is skipped and the result is 0.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code status_error;
    if (!fs::is_regular_file(entry->symlink_status(status_error)) || status_error) continue;
    const std::string name = entry->path().filename().string();
    // Temporary files are matched by the name they were to become, and go whatever their age or
    // references.
    if (!_stored_image_stem(atomic_write_temporary_target(name)).empty()) {
      leftovers.push_back(entry->path());
      continue;
    }
    std::string stem = _stored_image_stem(entry->path());
    if (stem.empty() || referenced.count(stem)) continue;
    auto modified = modification_time_ns(entry->path().string());
    // Equal times count as written after the library. For a library written at 500, images from
    // 500 and 620 go, while one from 499 is left to the sweep by age.
    if (modified && (!library_written || *modified >= *library_written)) leftovers.push_back(entry->path());
  }
  for (const fs::path& path : leftovers) {
    std::error_code remove_error;
    // Tells images from temporary files, which are deleted but neither counted nor passed on to
    // drop_lyrics_media_sizes.
    const bool image = !_stored_image_stem(path).empty();
    if (!fs::remove(path, remove_error) || remove_error || !image) continue;
    ++removed;
    drop_lyrics_media_sizes(to_lower(path.stem().string()));
  }
  return removed;
}

void run_lyrics_media_cleanup_once(std::ostream& out) {
  std::lock_guard guard(LOCAL_DATA_MUTATION_LOCK);
  LyricsMediaCleanupResult result;
  try {
    // Widened before multiplying, so days turned into seconds are computed in 64 bits. An
    // exception is printed and ends this run only, leaving the daily thread alive.
    result = cleanup_unused_lyrics_media(true, static_cast<std::int64_t>(AUTO_MEDIA_CLEANUP_MIN_AGE_DAYS) * 24 * 60 * 60);
  } catch (const std::exception& failure) {
    out << "  [Warning] Failed to check unused hymn media: " << failure.what() << std::endl;
    return;
  }
  if (result.removed_count > 0) {
    char megabytes[32];
    // The divisor is a double, so fractions survive: 1,572,864 bytes prints as 1.5.
    std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(result.removed_bytes) / _BYTES_PER_MB);
    out << "  Auto-cleaned hymn media: " << result.removed_count << " unused image(s), " << megabytes << " MB"
        << std::endl;
  }
  if (result.failed_count > 0)
    out << "  [Warning] Failed to remove " << result.failed_count << " unused hymn image(s)." << std::endl;
}

void start_lyrics_media_cleanup_thread() {
  _CleanupThread& state = _thread_state();
  std::lock_guard guard(state.lock);
  // A second start while a worker is held does nothing. After a stop the handle is empty, so
  // `stopped` is cleared and a new thread begins.
  if (state.worker.joinable()) return;
  state.stopped = false;
  state.worker = std::thread(_run_loop);
}

void stop_lyrics_media_cleanup_thread() {
  _CleanupThread& state = _thread_state();
  std::thread worker;
  {
    std::lock_guard guard(state.lock);
    state.stopped = true;
    state.changed.notify_all();
    // The handle is moved out and joined after the lock is released, because the worker needs that
    // lock to see `stopped`. A repeated stop finds an empty handle and returns; a run in progress
    // is waited for.
    worker = std::move(state.worker);
  }
  if (worker.joinable()) worker.join();
}

void wake_lyrics_media_cleanup_thread_for_tests() {
  _CleanupThread& state = _thread_state();
  std::lock_guard guard(state.lock);
  state.changed.notify_all();
}

std::int64_t lyrics_media_cleanup_runs_for_tests() {
  _CleanupThread& state = _thread_state();
  std::lock_guard guard(state.lock);
  return state.runs;
}

}  // namespace corvale::lyrics

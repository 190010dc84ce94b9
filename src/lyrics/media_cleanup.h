#pragma once
// Removal of gallery images that no playlist and no pending undo or redo step refers to: on
// request from the console (count, or remove when confirmed), after a backup restore, and once a
// day on the "lyrics-media-cleanup" thread for files older than seven days.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>

#include "common/json.h"

namespace corvale::lyrics {

std::set<std::string> _lyrics_media_ids_from_songs(const Json& songs);

struct LyricsMediaCleanupResult {
  std::int64_t unused_count = 0;
  std::int64_t unused_bytes = 0;
  std::int64_t removed_count = 0;
  std::int64_t removed_bytes = 0;
  std::int64_t failed_count = 0;
  // {"unusedCount", "unusedBytes", "removedCount", "removedBytes", "failedCount"}
  Json to_json() const;
};

// The caller may hold LYRICS_LOCK, never LYRICS_UNDO_LOCK or SAVE_IO_LOCK.
LyricsMediaCleanupResult cleanup_unused_lyrics_media(bool remove = false, const Json& min_age_seconds = 0);

// One daily run: holds LOCAL_DATA_MUTATION_LOCK, so no gallery write can reuse a picture between
// the reference scan and the removal, and prints the outcome lines.
void run_lyrics_media_cleanup_once(std::ostream& out);

// At start-up, before the first request: removes stored images that nothing references and that
// were written after the library file was (so no library ever saved named them: an import or a
// gallery save the process did not live to finish), and the temporary files of image writes cut
// short. Does nothing while the library is not in memory (its autosave off or blocked by a
// failed load), since its references are unknown then. Returns the number of images removed.
std::int64_t remove_interrupted_lyrics_media();

// The daily thread waits on the clock seam and ends when stopped; the shutdown joins it.
void start_lyrics_media_cleanup_thread();
void stop_lyrics_media_cleanup_thread();
// Makes the thread look at the clock again (tests that move a fake clock call it).
void wake_lyrics_media_cleanup_thread_for_tests();
// Number of daily runs finished since start-up (tests wait for it).
std::int64_t lyrics_media_cleanup_runs_for_tests();

// Test seams: a pause after the references are collected, and the removal of one file.
struct LyricsMediaCleanupSeams {
  std::function<void()> after_references;
  std::function<bool(const std::filesystem::path&, std::error_code&)> remove;
};
inline LyricsMediaCleanupSeams LYRICS_MEDIA_CLEANUP_SEAMS;

}  // namespace corvale::lyrics

/*
 * Passes each synchronisation request to the installed function or, when none is set, to a
 * fallback that empties the lyrics output and resets the scroll keys. The installed function is
 * shared state behind its own mutex.
 */
#include "projection/lyrics_output_link.h"

#include <mutex>

#include "core/limits.h"
#include "core/records.h"
#include "lyrics/appearance_images.h"
#include "projection/lyrics_output_sync.h"
#include "projection/projection_state.h"

namespace corvale::projection {

namespace {

std::mutex _SYNC_LOCK;
LyricsOutputSync _SYNC;

// What the synchronisation does when the library has no item to show.
Json _sync_without_items(const Json& set_mode, bool preserve_projection) {
  std::lock_guard projection_guard(PROJECTION_MUTATION_LOCK);
  // Returns before any write, so a preserved projection keeps its lyrics, scroll keys and mode.
  if (preserve_projection && !projection_mode().empty()) return nullptr;
  bool chosen = set_mode == "verse" || set_mode == "lyrics";
  if (chosen) screen_share_stop_projection();
  std::lock_guard guard(STATE_LOCK);
  STATE["lyricsScrollMode"] = false;
  STATE["lyricsScrollSpeed"] = DEFAULT_SCROLL_SPEED;
  STATE["scroll"] = 0;
  lyrics::_normalize_lyrics_background_slot_locked();
  store_lyrics_output_locked(nullptr);
  if (chosen) STATE["mode"] = set_mode;
  if (set_mode == "lyrics") STATE["black"] = false;
  return nullptr;
}

}  // namespace

void set_lyrics_output_sync(LyricsOutputSync sync) {
  std::lock_guard guard(_SYNC_LOCK);
  _SYNC = std::move(sync);
}

Json sync_lyrics_output(const Json& set_mode, bool preserve_projection) {
  LyricsOutputSync sync;
  {
    // The function is copied under _SYNC_LOCK and called after its release, so _SYNC_LOCK is not
    // held while it takes the projection and data locks.
    std::lock_guard guard(_SYNC_LOCK);
    sync = _SYNC;
  }
  return sync ? sync(set_mode, preserve_projection) : _sync_without_items(set_mode, preserve_projection);
}

}  // namespace corvale::projection

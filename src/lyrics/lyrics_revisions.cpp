#include "lyrics/lyrics_revisions.h"

#include "common/safe_int.h"
#include "core/records.h"
#include "core/revisions.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_state.h"
#include "store/setting_normalizers.h"

namespace corvale::lyrics {

long long touch_lyrics_rev(const std::string& source) { return raise_revision(LYRICS_REVISION, ChangeSource::set(source)); }

long long bump_lyrics_rev(Json undo_snapshot, Json redo_snapshot, const std::string& source) {
  long long revision = 0;
  {
    std::lock_guard guard(LYRICS_UNDO_LOCK);
    revision = touch_lyrics_rev(source);
    LYRICS_UNDO = std::move(undo_snapshot);
    LYRICS_REDO = std::move(redo_snapshot);
  }
  schedule_lyrics_library_save();
  return revision;
}

namespace {

// The names that _sync_lyrics_locked_names collects, before they are cleaned. The caller holds
// LYRICS_LOCK.
Json _lyrics_locked_item_names_locked() {
  Json names = Json::array();
  const Json& playlists = member(LYRICS, "playlists");
  if (!playlists.is_array()) return names;
  for (const Json& playlist : playlists) {
    const Json& songs = member(playlist, "songs");
    if (!songs.is_array()) continue;
    for (const Json& song : songs)
      if (member(song, "locked") == true && !lyrics_is_divider(song)) names.push_back(value_text(member(song, "name")));
  }
  return names;
}

}  // namespace

void _sync_lyrics_locked_names() {
  Json names;
  {
    std::lock_guard guard(LYRICS_LOCK);
    names = _lyrics_locked_item_names_locked();
  }
  Json cleaned = store::norm_lyrics_locked_names(names);
  std::lock_guard guard(STORE_LOCK);
  STORE["lyricsLockedNames"] = std::move(cleaned);
}

}  // namespace corvale::lyrics

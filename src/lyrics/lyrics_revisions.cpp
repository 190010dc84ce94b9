#include "lyrics/lyrics_revisions.h"

#include <utility>

#include "common/safe_int.h"
#include "core/records.h"
#include "core/revisions.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_search.h"
#include "lyrics/library_state.h"
#include "store/setting_normalizers.h"

namespace corvale::lyrics {

namespace {

// The revision and its note in one holding of LYRICS_LOCK, so that no search meets the one without
// the other.
long long _raise_noted(const LyricsTouched& touched, const ChangeSource& source) {
  std::lock_guard guard(LYRICS_LOCK);
  const long long revision = raise_revision(LYRICS_REVISION, source);
  note_lyrics_revision_locked(revision, touched);
  return revision;
}

}  // namespace

long long touch_lyrics_rev(const LyricsTouched& touched, const std::string& source) {
  return _raise_noted(touched, ChangeSource::set(source));
}

long long raise_restored_lyrics_rev(const LyricsTouched& touched) { return _raise_noted(touched, ChangeSource::kept()); }

long long bump_lyrics_rev(const LyricsTouched& touched, Json undo_snapshot, Json redo_snapshot, const std::string& source) {
  long long revision = 0;
  // The steps replaced are freed after the locks: a step holds a whole playlist.
  Json replaced_undo, replaced_redo;
  {
    std::lock_guard lyrics_guard(LYRICS_LOCK);
    std::lock_guard guard(LYRICS_UNDO_LOCK);
    revision = touch_lyrics_rev(touched, source);
    replaced_undo = std::exchange(LYRICS_UNDO, std::move(undo_snapshot));
    replaced_redo = std::exchange(LYRICS_REDO, std::move(redo_snapshot));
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

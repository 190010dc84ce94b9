/*
 * Collects notes of changed items at three levels, item, playlist and library, where a wider note
 * absorbs the narrower ones. The adding methods return the object itself, so calls can be chained.
 */
#include "core/lyrics_touched.h"

namespace corvale {

LyricsTouched LyricsTouched::everything() {
  LyricsTouched touched;
  touched.whole_library = true;
  return touched;
}

LyricsTouched& LyricsTouched::list(const std::string& playlist_id) {
  // Indexing alone creates the entry; one with no item ids still records a changed list.
  if (!whole_library) playlists[playlist_id];
  return *this;
}

LyricsTouched& LyricsTouched::item(const std::string& playlist_id, const std::string& item_id) {
  if (whole_library) return *this;
  Playlist& playlist = playlists[playlist_id];
  if (!playlist.every_item) playlist.item_ids.insert(item_id);
  return *this;
}

LyricsTouched& LyricsTouched::every_item(const std::string& playlist_id) {
  if (whole_library) return *this;
  Playlist& playlist = playlists[playlist_id];
  playlist.every_item = true;
  // The flag already covers these ids, and item() adds none while it is set.
  playlist.item_ids.clear();
  return *this;
}

void LyricsTouched::merge(const LyricsTouched& other) {
  if (whole_library) return;
  if (other.whole_library) {
    *this = everything();
    return;
  }
  for (const auto& [id, touched] : other.playlists) {
    if (touched.every_item) {
      every_item(id);
      continue;
    }
    list(id);
    for (const std::string& item_id : touched.item_ids) item(id, item_id);
  }
}

}  // namespace corvale

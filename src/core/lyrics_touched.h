#pragma once
// What one change of the lyrics library may have changed among its items, so that what is kept
// of them between changes (the library search index) reads again only those. A playlist's own
// fields (its name, its lock, its place in the list) need no note, nor do new playlists under new
// ids and deleted ones: they are read again after every change, and a playlist the keeper has not
// met is read whole. A playlist that comes back under an id met before (a restore) is noted with
// every_item.
#include <functional>
#include <map>
#include <set>
#include <string>

namespace corvale {

struct LyricsTouched {
  struct Playlist {
    bool every_item = false;
    // Its items that are new in it (added, moved in from another playlist, put back) or changed
    // in place. Any other item of it is as it was, though it may have moved within the playlist
    // or been removed.
    std::set<std::string, std::less<>> item_ids;
  };
  // By playlist id: the playlists whose item list changed.
  std::map<std::string, Playlist, std::less<>> playlists;
  bool whole_library = false;

  static LyricsTouched nothing() { return {}; }
  static LyricsTouched everything();
  // The playlist's list changed: items left it or moved within it.
  LyricsTouched& list(const std::string& playlist_id);
  // The item is new in the playlist or changed in it (which changes the playlist's list too).
  LyricsTouched& item(const std::string& playlist_id, const std::string& item_id);
  LyricsTouched& every_item(const std::string& playlist_id);
  void merge(const LyricsTouched& other);
  bool empty() const { return !whole_library && playlists.empty(); }
};

}  // namespace corvale

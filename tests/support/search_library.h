#pragma once
// The library of the search's size checks (the server test and the benchmark): `count` items,
// the active playlist of 270 first and then playlists of up to 300, so that at any size the
// active playlist is the same and has room for what is added to it.
#include <algorithm>
#include <functional>
#include <string>

#include "common/json.h"

namespace corvale::testing {

inline constexpr int SEARCH_ACTIVE_PLAYLIST_SIZE = 270;
inline constexpr int SEARCH_PLAYLIST_SIZE = 300;

// The "playlists" list, ids "list-0" (the active one) on; `item` makes the item of each number.
inline Json search_library_playlists(int count, const std::function<Json(int number)>& item) {
  Json playlists = Json::array();
  for (int first = 0; first < count;) {
    const int size = first == 0 ? SEARCH_ACTIVE_PLAYLIST_SIZE : SEARCH_PLAYLIST_SIZE;
    Json songs = Json::array();
    for (int number = first; number < std::min(count, first + size); ++number) songs.push_back(item(number));
    const std::string index = std::to_string(playlists.size());
    playlists.push_back(Json{{"id", "list-" + index}, {"name", "歌单 " + index}, {"locked", false}, {"songs", std::move(songs)}});
    first += size;
  }
  return playlists;
}

}  // namespace corvale::testing

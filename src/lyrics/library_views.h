#pragma once
// Read-only views of the library: the playlist list of the lyrics console, the jianpu test and
// the export of the active playlist or one gallery as a playlist object. The search by item name
// is in library_search.h.
#include "common/json.h"

namespace corvale::lyrics {

// [{"id", "name", "locked", "songCount"}] in playlist order. The caller holds LYRICS_LOCK.
Json _lyrics_library_view_locked();
// Whether one of the item's source lines, trimmed, is a jianpu header.
bool _lyrics_song_is_jianpu(const Json& song);
// The active playlist as a playlist object with the library's performance lock and its name.
Json lyrics_playlist_view();
// One gallery of the active playlist as a playlist object; throws ValueError("找不到要导出的图集").
Json lyrics_gallery_playlist_view(const Json& song_id);

}  // namespace corvale::lyrics

#pragma once
// Read-only views of the library: the playlist list of the lyrics console, the jianpu test, the
// search by item name across all playlists (its index brought up to date once per lyrics
// revision: the items an edit or a rename changed, or the whole library after any other change,
// folding only the names it has not met), and the export of the active playlist or one gallery as a
// playlist object.
#include <string>
#include <vector>

#include "common/json.h"

namespace corvale::lyrics {

inline constexpr int DEFAULT_LYRICS_SEARCH_LIMIT = 200;
inline constexpr int MAX_LYRICS_SEARCH_LIMIT = 300;

// [{"id", "name", "locked", "songCount"}] in playlist order. The caller holds LYRICS_LOCK.
Json _lyrics_library_view_locked();
// Whether one of the item's source lines, trimmed, is a jianpu header.
bool _lyrics_song_is_jianpu(const Json& song);
// Notes that the change that raised the lyrics revision to `revision` changed only the items of
// `ids`, each in its place (an edit or a rename), so the search reads only those again.
void note_lyrics_items_changed_in_place(long long revision, std::vector<std::string> ids);
// {"items": [...], "limited"}: items whose same-name key contains the query's, in library order.
Json lyrics_library_search(const Json& value, const Json& limit = DEFAULT_LYRICS_SEARCH_LIMIT);
// The active playlist as a playlist object with the library's performance lock and its name.
Json lyrics_playlist_view();
// One gallery of the active playlist as a playlist object; throws ValueError("找不到要导出的图集").
Json lyrics_gallery_playlist_view(const Json& song_id);

}  // namespace corvale::lyrics

#pragma once
// Everything the lyrics console draws, in one record: the items of the active playlist, the
// selected item's output, an optional prepared item, the projection mode, the lyrics display
// settings, the playlists, the undo and redo labels, the library revision and the scroll state.
#include <cstdint>
#include <string>

#include "common/json.h"

namespace corvale::projection {

// Takes STATE_LOCK, then LYRICS_LOCK, never both; the caller holds neither. The only writes are
// the library's own repairs and the clamped item settings and page that building outputs stores.
Json lyrics_view(const std::string& prepared_song_id = "", const Json& prepared_page_index = 0);

}  // namespace corvale::projection

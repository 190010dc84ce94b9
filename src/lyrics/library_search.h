#pragma once
// The search by item name across all playlists, answered from an index kept between searches
// (LYRICS_SEARCH_INDEX). Every change of the library tells what it touched: the change that
// raises the lyrics revision with that revision (lyrics_revisions.h does it for every raise), and
// a change that raises none on its own. The next search then reads again only the items touched
// and the playlists' own fields, folding only names it has not met; it builds the whole index
// again only when a revision was raised without a note, or when the library was replaced without
// one (LyricsTouched::everything()).
#include <string>

#include "common/json.h"
#include "core/lyrics_touched.h"

namespace corvale::lyrics {

inline constexpr int DEFAULT_LYRICS_SEARCH_LIMIT = 200;
inline constexpr int MAX_LYRICS_SEARCH_LIMIT = 300;

// {"items": [...], "limited"}: items whose same-name key contains the query's, in library order.
Json lyrics_library_search(const Json& value, const Json& limit = DEFAULT_LYRICS_SEARCH_LIMIT);

// What a change that gave the playlist `playlist_id` the item list `after` in place of `before`
// touched: the items of `after` that `before` lacks or held otherwise.
LyricsTouched lyrics_list_touched(const std::string& playlist_id, const Json& before, const Json& after);
// The same for a change that replaced the library's "playlists" list.
LyricsTouched lyrics_library_touched(const Json& before, const Json& after);

// The one item of a change's summary ({"id", "playlistId", ...}, as an edit or a saved gallery
// answers with).
LyricsTouched lyrics_summary_touched(const Json& summary);

// Notes what the change that raised the lyrics revision to `revision` touched. The caller holds
// LYRICS_LOCK since before it raised the revision, so that no search sees the revision without
// the note.
void note_lyrics_revision_locked(long long revision, const LyricsTouched& touched);
// Notes a change of the library that raises no revision; the next search reads what it touched.
// Takes LYRICS_LOCK.
void note_lyrics_touched(const LyricsTouched& touched);

}  // namespace corvale::lyrics

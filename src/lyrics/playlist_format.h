#pragma once
// The playlist object (format "corvale-playlist", version 1): the portable saved form of one
// playlist's items with their settings, without ids, parse trees or caches. The same item form
// is what the library file and the undo snapshots hold (with an "id" added).
#include "common/json.h"
#include "core/limits.h"
#include "lyrics/library_state.h"
#include "lyrics/playlist_items.h"

namespace corvale::lyrics {

// {"format", "version", "performanceLocked", "songs"[, "name"]}; "name" only for a non-empty name.
Json _lyrics_playlist_payload(const Json& songs, const Json& performance_locked = false, const Json& name = nullptr);
// The same, without a name, from records that are discarded afterwards: their lines are moved
// into the saved form instead of copied, and the records keep everything else.
Json lyrics_playlist_payload_taking(Json& songs, const Json& performance_locked);
// The saved form of one item, a new object.
Json _lyrics_song_payload(const Json& song);

// Reads a playlist object from outside: fresh records (new ids) with each item's own settings
// applied, or the first refusal. `name_scopes` (null, or one entry per item) lets items of
// different scopes share a name.
CheckedJson _normalize_lyrics_playlist(const Json& data, const Json& default_font = DEFAULT_LYRICS_FONT,
                                       const Json& name_scopes = nullptr);
// The same reader that also accepts an empty item list (an undo step may restore an empty
// playlist); `known` as for _normalize_lyrics_songs.
CheckedJson normalize_lyrics_playlist_allowing_empty(const Json& data, const Json& default_font,
                                                      KnownLyricsParses* known = nullptr);

}  // namespace corvale::lyrics

#pragma once
// One step of undo and one of redo for the item list of the active playlist. A snapshot holds
// the list in saved form (with item ids), the selection and the playlist it was taken on; the
// two slots LYRICS_UNDO and LYRICS_REDO are guarded by LYRICS_UNDO_LOCK and set together with
// the lyrics revision when a change is committed.
#include <string>

#include "common/json.h"
#include "lyrics/library_state.h"
#include "lyrics/playlist_items.h"

namespace corvale::lyrics {

// {"action", "playlist", "songIndex", "pageIndex", "playlistId"} of the active playlist, taken
// before a change. The caller holds LYRICS_LOCK.
Json _lyrics_undo_snapshot_locked(const std::string& action);
// The snapshot's items as fresh records under their old ids (an empty list is a valid step).
// Every item is checked again; `known` (see _normalize_lyrics_songs) spares the parse of texts
// that have not changed since.
CheckedJson _restore_lyrics_history_snapshot(const Json& snapshot, const Json& default_font,
                                             KnownLyricsParses* known = nullptr);

void _set_lyrics_history(const Json& undo_snapshot = nullptr, const Json& redo_snapshot = nullptr);
// Sets the undo step and always drops the redo; without an argument it clears both.
void _set_lyrics_undo(const Json& snapshot = nullptr);
// The labels of the pending steps; "" when none is pending for the active playlist.
std::string _lyrics_undo_action();
std::string _lyrics_redo_action();

struct LyricsRouteReply {
  int status = 200;
  Json body;  // {"ok": true, ...} or {"ok": false, "error": message}
};

// The undo and redo requests of the lyrics console ("/api/lyrics/undo" with the body's
// "undoToken", "/api/lyrics/redo"): restore, resync locked names and output, commit, broadcast.
LyricsRouteReply undo_lyrics_playlist(const Json& undo_token = nullptr);
LyricsRouteReply redo_lyrics_playlist();

}  // namespace corvale::lyrics

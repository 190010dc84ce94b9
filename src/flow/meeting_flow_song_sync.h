#pragma once
// Keeps the lyrics entries of every slot in step with library edits: a renamed or edited item,
// items renamed by a lyrics undo or redo, items moved to another playlist. Each commits what it
// changed with the change source "lyrics" and leaves the broadcast to the calling library route.
// Callers may hold LYRICS_LOCK, never STATE_LOCK.
#include <string>

#include "common/json.h"

namespace corvale::flow {

// Every entry of (playlist_id, song_id) gets `name` as song name and title, and the two flags.
bool meeting_flow_update_song(const std::string& playlist_id, const std::string& song_id, const std::string& name,
                              const Json& sermon, const Json& gallery = false);
// Items of the playlist whose name differs after a lyrics undo or redo (or that are new) update
// their entries, one commit per item.
void meeting_flow_sync_restored_song_names(const std::string& playlist_id, const Json& previous_songs,
                                           const Json& restored_songs);
// Entries of moved items point at the target playlist and the item's new id and name; the
// origin fields and the start page stay. `song_targets`: old id -> {"id", "name"}.
bool meeting_flow_retarget_songs(const std::string& source_playlist_id, const std::string& target_playlist_id,
                                 const std::string& target_playlist_name, const Json& song_targets);

}  // namespace corvale::flow

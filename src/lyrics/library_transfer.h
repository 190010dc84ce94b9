#pragma once
// Moving or copying selected items of the active playlist into another playlist, with the
// same-name conflict handling and the target's limits checked before anything changes.
#include <string>
#include <unordered_set>

#include "common/json.h"
#include "core/lyrics_touched.h"

namespace corvale::lyrics {

inline constexpr std::size_t MAX_LYRICS_TRANSFER_IDS = 500;

// The ids of a selection sent by the console: its first 500 entries as text, empty ones dropped.
std::unordered_set<std::string> lyrics_wanted_ids(const Json& song_ids);

struct LyricsTransferOutcome {
  Json result;          // the outcome or the choice request (status 200), else null
  std::string error;    // empty unless refused
  int status = 200;
  LyricsTouched touched;  // the items that left the source or landed in the target
};

// `action` is "move" or "copy", exactly. Never leaves two items of one name, or two items of
// one id, in the target. Takes LYRICS_LOCK; saves, revisions, history and broadcasts are the
// caller's.
LyricsTransferOutcome transfer_lyrics_playlist_items(const Json& song_ids, const Json& target_playlist_id,
                                                     const std::string& action, const Json& conflict_policy = "");

}  // namespace corvale::lyrics

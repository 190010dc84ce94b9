#pragma once
// Merging validated incoming items into a playlist's item list under the same-name rule and a
// conflict policy. The merge changes nothing itself: it returns the new list with its counts,
// or a choice request when duplicates are undecided, or a message.
#include "common/json.h"
#include "lyrics/library_state.h"

namespace corvale::lyrics {

// The merged form {"songs", "acceptedIndexes", "acceptedConflictPolicies", "importedCount",
// "duplicateCount", "replacedCount", "renamedCount", "skippedCount", "protectedCount"}, or the
// choice request {"requiresChoice": true, "duplicateCount", "duplicateNames", "protectedCount"}.
// The target is not changed (the incoming items are taken over: move them in when they are not
// needed afterwards); the caller holds LYRICS_LOCK while it reads the target and installs the
// result.
CheckedJson _merge_lyrics_import_items(const Json& target_songs, Json incoming_songs, const Json& conflict_policy = "");

}  // namespace corvale::lyrics

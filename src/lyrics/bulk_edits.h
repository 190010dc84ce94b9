#pragma once
// Replacing the text of several items of the active playlist in one step, all or nothing, with
// one undo step for the whole change (the console's find-and-replace across songs).
#include <string>

#include "common/json.h"
#include "core/limits.h"
#include "core/lyrics_touched.h"

namespace corvale::lyrics {

struct LyricsBulkEditOutcome {
  Json result;          // {"updatedCount", "updatedSongIds", "skippedLocked"}, else null
  std::string error;
  int status = 200;
  Json snapshot;        // the "bulk-edit" undo step when an item changed, else null
  LyricsTouched touched;  // the items changed
};

// `raw_changes`: [{"songId", "lines"}] as received. Locked items are counted and left alone.
LyricsBulkEditOutcome update_lyrics_songs(const Json& raw_changes, const Json& default_font = DEFAULT_LYRICS_FONT);

}  // namespace corvale::lyrics

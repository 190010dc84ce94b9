#pragma once
// Bringing one playlist object into the library by its name: merged into the playlist of that
// name (or the active one when the object has none) under a conflict policy, or added as a new
// playlist, then made active with its first item selected and the change published.
#include <string>

#include "common/json.h"

namespace corvale::lyrics {

struct LyricsRestoreOutcome {
  Json lyrics;          // the lyrics output after a restore, else null
  Json payload;         // the restored playlist object with the merge counts, or a choice request
  std::string error;    // empty unless refused
  int status = 200;
};

// Takes its locks one after another; the caller holds none of the library's locks.
LyricsRestoreOutcome restore_lyrics_playlist(const Json& data, const Json& conflict_policy = "");

}  // namespace corvale::lyrics

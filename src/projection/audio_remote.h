#pragma once
// The shared music player record (AUDIO_REMOTE): its expiry, the cleaning of what a player
// reports, and the one writer, the player endpoint's step under AUDIO_REMOTE_LOCK.
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::projection {

// A finite number from a number, a boolean (1 or 0) or a plain decimal text with blanks
// around it; `fallback` for everything else, non-finite values included.
double _audio_remote_number(const Json& value, double fallback = 0);
// At most 12 playlist summaries {"name", "trackIndex", "tracks"} of at most 200 tracks each
// {"name", "duration", "size", "hasLyrics", "available"}; anything else becomes the empty list.
Json _normalize_audio_remote_playlists(const Json& value);
// Empties the record when its player has been silent for more than AUDIO_REMOTE_TTL at `now`.
// The caller holds AUDIO_REMOTE_LOCK.
void _expire_audio_remote_locked(double now);

// The outcome of one endpoint request: the refusal (status and message), or the record as it
// stood when the lock was released.
struct AudioRemoteOutcome {
  int status = 200;
  std::string error;
  Json record;
  bool ok() const { return status == 200; }
};
// Checks and applies one request body to AUDIO_REMOTE at wall-clock time `now`, holding
// AUDIO_REMOTE_LOCK only inside; it never broadcasts. Takes no other lock.
AudioRemoteOutcome apply_audio_remote_request(const Json& body, const std::optional<std::string>& user_agent,
                                              double now);

}  // namespace corvale::projection

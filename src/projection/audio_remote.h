#pragma once
// The shared music player record (AUDIO_REMOTE): its expiry, the cleaning of what a player
// reports, and the one writer, the player endpoint's step under AUDIO_REMOTE_LOCK.
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::projection {

// Empties the record when its player has been silent for more than AUDIO_REMOTE_TTL at `now`.
// The caller holds AUDIO_REMOTE_LOCK.
void expire_audio_remote_locked(double now);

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

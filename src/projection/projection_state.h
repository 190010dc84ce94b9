#pragma once
// What is really projected at this moment (the black screen and a running screen share taken
// into account), and the link to the screen-share service that the snapshots and the projection
// routes use. Until the screen share is installed, the link reports an empty room.
#include <functional>
#include <string>

#include "common/json.h"

namespace corvale::projection {

// The screen-share service's operations these routes call; installed by the service at start-up.
struct ScreenShareLink {
  // {"source", "projecting", "hasAudio", "audioMuted", "audioVolume", "revision", "session"}
  std::function<Json()> state;
  // Ends a running screen-share projection; nothing when none runs.
  std::function<void()> stop_projection;
};
void set_screen_share_link(ScreenShareLink link);

// The room as the service reports it; without a service, a room nobody joined (its session id
// made once per process).
Json screen_share_state();
void screen_share_stop_projection();

// "", "screen", "verse", "lyrics" or "notice". Without `state` it copies STATE under STATE_LOCK
// (so never call it so while holding that lock); without `screen` it asks the screen share.
std::string projection_mode(const Json* state = nullptr, const Json* screen = nullptr);

// The current time in nanoseconds and in whole milliseconds since the epoch (stamps and notice times).
long long wall_ns();
long long wall_ms();

}  // namespace corvale::projection

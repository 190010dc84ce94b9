#pragma once
// The lyrics console's scroll control ("/api/lyrics/scroll": scroll mode and speed of the
// selected song, play, pause, restart; under LOCAL_DATA_MUTATION_LOCK) and the performance
// protection switch ("/api/lyrics/performance-lock"; also under the lyrics and flow mutation
// locks). The caller holds no data lock.
#include "common/json.h"
#include "projection/route_reply.h"

namespace corvale::projection {

// {"enabled", "speed", "playing", "reset"}, each optional.
Reply lyrics_scroll_route(const Json& body);
// {"locked": true | false}.
Reply lyrics_performance_lock_route(const Json& body);

}  // namespace corvale::projection

#pragma once
// Previews of lyrics that are not in the library: rendered into a lyrics output for the
// editor, or projected on every display under a preview session that gives the previous picture
// back when it ends. At most one session exists; the preview id names it for the client that
// started it and coordinates equally authorised consoles (it is no access check). Sessions live
// in memory only.
#include <string>

#include "common/json.h"
#include "projection/route_reply.h"

namespace corvale::projection {

inline constexpr std::size_t MAX_LYRICS_PREVIEW_ID = 96;

// {"id", "state": the nine saved STATE keys} or null; guarded by STATE_LOCK.
inline Json LYRICS_PREVIEW_SESSION;

// "/api/lyrics/preview" (render false) and "/api/lyrics/render" (render true).
Reply lyrics_preview_route(const Json& body, bool render);

}  // namespace corvale::projection

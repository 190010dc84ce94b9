#pragma once
// The lyrics projection routes: which item of the active playlist and which page the displays
// show ("/api/lyrics/select", "/api/lyrics/nav") and the page a scrolling display has reached
// ("/api/lyrics/progress"). The caller holds PROJECTION_MUTATION_LOCK and no data lock.
#include "common/json.h"
#include "projection/route_reply.h"

namespace corvale::projection {

// {"songIndex", "songId", "pageIndex", "project", "preserveProjection"}.
Reply lyrics_select_route(const Json& body);
// {"action": "prev" | "next" | "home" | "end" | "chorus_prev" | "chorus_next" | "prev_song" | "next_song"}.
Reply lyrics_nav_route(const Json& body);
// {"songId", "pageIndex"} from a display page.
Reply lyrics_progress_route(const Json& body);

// The page a chorus step goes to from `page` (kept when the pages have no chorus).
std::int64_t chorus_target(const Json& pages, std::int64_t page, bool forward);

}  // namespace corvale::projection

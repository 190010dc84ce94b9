#pragma once
// The scripture side of the live projection, as the POST routes drive it: showing verses,
// stepping through them, clearing, the black screen, the verse/lyrics mode, the verse history
// and the Bible version choice. Each takes the request's JSON object and returns the reply;
// the caller holds the route's mutation lock and no data lock.
#include "common/json.h"
#include "projection/route_reply.h"

namespace corvale::projection {

// "/api/show" {"ids" | "bcv" | "id" | "book", "chapter", "verse", "verseTo"; "v"; "source"}.
Reply show_route(const Json& body);
// "/api/nav" {"dir": "next" | "prev"}.
Reply nav_route(const Json& body);
// "/api/clear".
Reply clear_route(const Json& body);
// "/api/black" {"on"?}.
Reply black_route(const Json& body);
// "/api/mode" {"mode": "verse" | "lyrics"}.
Reply mode_route(const Json& body);
// "/api/history/clear".
Reply history_clear_route(const Json& body);
// "/api/version" {"v", "initialize", "cycle", "biln", "ver2", "bcv"}; runs under
// LOCAL_DATA_MUTATION_LOCK.
Reply version_route(const Json& body);

}  // namespace corvale::projection

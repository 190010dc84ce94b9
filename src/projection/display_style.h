#pragma once
// How the displays show scripture ("/api/style": sizes, fonts, weights, colours, text effects,
// animation, placement, margins, background and the automatic scroll) and the displays' own
// report that a scroll reached its end ("/api/display/scroll-stop"). Both run under
// LOCAL_DATA_MUTATION_LOCK, with no data lock held by the caller.
#include "common/json.h"
#include "projection/route_reply.h"

namespace corvale::projection {

Reply style_route(const Json& body);
Reply scroll_stop_route(const Json& body);

}  // namespace corvale::projection

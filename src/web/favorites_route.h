#pragma once
// POST "/api/fav": the edits of the favourites list (add verses, add and rename dividers, lock,
// remove, clear, move, undo and redo), each answered with the store view for the console's
// version. The request handler holds LOCAL_DATA_MUTATION_LOCK and FAVORITE_MUTATION_LOCK and has
// passed the store revision check.
#include "common/json.h"
#include "projection/route_reply.h"

namespace corvale::web {

projection::Reply favorites_route(const Json& body);

}  // namespace corvale::web

#pragma once
// POST "/api/fav": the edits of the favourites list (add verses, add and rename dividers, lock,
// remove, clear, move, undo and redo), each answered with the store view for the console's
// version. The request handler holds LOCAL_DATA_MUTATION_LOCK and FAVORITE_MUTATION_LOCK and has
// passed the store revision gate of the route's row.
#include <optional>
#include <string>

#include "common/json.h"
#include "projection/route_reply.h"
#include "store/favorites.h"

namespace corvale::web {

// A refusal, or the text of the store view with the action's counters after its own members.
struct FavoritesReply {
  std::optional<projection::Reply> refusal;
  store::StoreViewText view;
};
FavoritesReply favorites_route(const Json& body);

class Handler;
// The 200 reply of a store view, its kept rows sent from where they are kept.
void send_store_view(Handler& handler, const store::StoreViewText& view);

// Attaches favorites_route to "/api/fav".
void register_favorites_route();

}  // namespace corvale::web

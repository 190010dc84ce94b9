#pragma once
// Registration of the live-projection routes with the request handler: the scripture projection,
// notice, version, display style and scroll stop POST routes, and the state, history,
// favourites, OBS scene, settings and update GET reads. The start-up calls both once, before the
// server accepts requests (together with projection::install_broadcast_snapshots).
#include "common/json.h"
#include "web/handler.h"

namespace corvale::web {

void register_projection_post_routes();
void register_state_get_routes();

// The settings view of GET "/api/config" for one request.
Json config_view(Handler& handler);

}  // namespace corvale::web

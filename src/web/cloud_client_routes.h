#pragma once
// The cloud song client's entries in the request handler: its GET routes as a gated claim and
// its POST routes as the router's cloud delegation, both served only while the client is on.
#include <string>

#include "common/json.h"
#include "web/handler.h"

namespace corvale::web {

void register_cloud_client_routes();

}  // namespace corvale::web

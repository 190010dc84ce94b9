/*
 * Passes GET and POST requests to the cloud routers and sends their reply, once
 * register_cloud_client_routes has hooked both handlers in.
 */
#include "web/cloud_client_routes.h"

#include "core/load_phase.h"
#include "features/cloud_routes.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

bool _send(Handler& handler, const std::optional<features::cloud::CloudReply>& reply) {
  // An empty reply writes nothing and returns false, so the caller learns that the request was not
  // answered here.
  if (!reply) return false;
  handler._json(reply->body, reply->status);
  return true;
}

bool handle_cloud_get(Handler& handler, const std::string& path, const QueryParams& params) {
  // With the feature off, && stops before route_get runs.
  return CORVALE_SERVER_FEATURE && _send(handler, features::cloud::route_get(path, params));
}

bool handle_cloud_post(Handler& handler, const std::string& path, const Json& body) {
  return CORVALE_SERVER_FEATURE && _send(handler, features::cloud::route_post(path, body));
}

}  // namespace

void register_cloud_client_routes() {
  register_get_claim(GetAccess::Gated, handle_cloud_get);
  POST_DELEGATES.cloud = handle_cloud_post;
}

}  // namespace corvale::web

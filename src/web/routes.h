#pragma once
// How the routes of the other subsystems plug into the request handler. Routes are registered
// once at start-up, before the server accepts requests, by exact path (after the base path,
// without the query); a path has one route. What the pipeline decides for a path before its
// handler runs (who may call it, locks, limits, gates) is declared in the route table
// (route_table.h); a POST handler is attached to a declared path.
//
// GET: a Public route answers before the authorisation gate (it makes its own checks); a Gated
// route runs only once the gate has admitted the request (display authorisation or console
// authorisation for the display paths, console authorisation for every other path).
//
// POST: the route table runs its prologue, the login route and the authorisation gate, then
// the shared gates (settings administration, lyrics and flow revisions, read-only playlist);
// a BeforeJsonGate route reads its own body (or the staged upload); a JsonBody route is handed
// the request's JSON object after the body-limit and JSON-object gates. Every route sends
// exactly one reply; a failure that leaves it becomes the 500 reply.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "web/handler.h"

namespace corvale::web {

enum class GetAccess { Public, Gated };
using GetRoute = std::function<void(Handler&, const QueryParams&)>;
void register_get_route(std::string path, GetAccess access, GetRoute route);
// A component that serves a family of paths (feature pages): answers true when it handled it.
using GetClaim = std::function<bool(Handler&, const std::string& route, const QueryParams&)>;
void register_get_claim(GetAccess access, GetClaim claim);

enum class PostStage { BeforeJsonGate, JsonBody };
using PostRoute = std::function<void(Handler&, const std::string& route, const Json& body)>;
void register_post_route(std::string path, PostStage stage, PostRoute route);

// Delegations of the POST route table, each answering whether it handled the request.
struct PostDelegates {
  std::function<bool(Handler&, const std::string& route)> music_remote;  // every path, first
  std::function<bool(Handler&, const std::string& route)> newcomer;      // "/newcomers/api/..."
  std::function<bool(Handler&, const std::string& route, const Json& body)> cloud;  // after the JSON gate
};
inline PostDelegates POST_DELEGATES;

// The route that serves a settings alias (route_table.h); every other path is returned unchanged.
std::string settings_alias_target(std::string_view route);

// Look-ups of the dispatchers.
const GetRoute* find_get_route(const std::string& route, GetAccess access);
bool run_get_claims(Handler& handler, const std::string& route, const QueryParams& params, GetAccess access);
const PostRoute* find_post_route(const std::string& route, PostStage stage);

// The paths that POST handlers are registered for, so a test can hold them against the route
// table (route_table.h).
std::vector<std::string> registered_post_paths_for_tests();

// Empties the route tables (GET routes, claims, POST routes) so that a test starts from the
// table it expects whatever ran before it in the process; only while no request is handled.
void clear_routes_for_tests();

}  // namespace corvale::web

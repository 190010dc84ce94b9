#pragma once
// How the routes of the other subsystems plug into the request handler. Routes are registered
// once at start-up, before the server accepts requests, by exact path (after the base path,
// without the query); a path has one route. Everything the pipeline decides for a path before
// its handler runs (who may call it, locks, limits, gates, delegations) is its row in the route
// table (route_table.h); a registration only attaches a handler to a declared path, and
// check_routes_match_table refuses the start when the two disagree.
//
// GET: a route whose row is public answers before the authorisation gate (it makes its own
// checks); every other route runs only once the gate has admitted the request (display
// authorisation or console authorisation for the display rows, console authorisation otherwise).
//
// POST: the route table runs its prologue, the login route and the authorisation gate, then
// the shared gates (settings administration, lyrics and flow revisions, read-only playlist); a
// route whose row reads its own body is handed no body (it reads it, or the staged upload); any
// other is handed the request's JSON object after the body-limit and JSON-object gates and the
// revision gates that need the body. Every route sends exactly one reply; a failure that leaves
// it becomes the 500 reply.
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "web/handler.h"
#include "web/route_table.h"

namespace corvale::web {

using GetRoute = std::function<void(Handler&, const QueryParams&)>;
void register_get_route(std::string path, GetRoute route);
// A component that serves a family of paths (feature pages, install assets) and checks its own
// callers: answers true when it handled the path. A Public claim is asked before the
// authorisation gate, a Gated one after it.
enum class GetAccess { Public, Gated };
using GetClaim = std::function<bool(Handler&, const std::string& route, const QueryParams&)>;
void register_get_claim(GetAccess access, GetClaim claim);

using PostRoute = std::function<void(Handler&, const std::string& route, const Json& body)>;
void register_post_route(std::string path, PostRoute route);

// The feature services of the rows that delegate to them (RoutePolicy::delegate), each
// answering whether it handled the request.
struct PostDelegates {
  std::function<bool(Handler&, const std::string& route)> music_remote;
  std::function<bool(Handler&, const std::string& route)> newcomer;
  std::function<bool(Handler&, const std::string& route, const Json& body)> cloud;  // after the JSON gate
};
inline PostDelegates POST_DELEGATES;

// The route that serves a settings alias (route_table.h); every other path is returned unchanged.
std::string settings_alias_target(std::string_view route);

// Look-ups of the dispatchers.
const GetRoute* find_get_route(const std::string& route);
bool run_get_claims(Handler& handler, const std::string& route, const QueryParams& params, GetAccess access);
const PostRoute* find_post_route(const std::string& route);

// The paths handlers are registered for, in path order.
std::vector<std::string> registered_get_paths();
std::vector<std::string> registered_post_paths();

// The table and the handlers disagree: a handler of an undeclared path, or a declared path that
// nothing handles. The message names every such path.
struct RouteTableDrift : std::logic_error {
  using std::logic_error::logic_error;
};
// Throws RouteTableDrift unless every registered path is declared (exactly, for its method) and
// every exact row has a handler of its method, or is answered by the pipeline itself (a
// built-in), by the route it aliases or by the feature service it delegates to. Prefix rows
// give a family of paths its policy and need no handler.
void check_routes_match_table(std::span<const RouteDeclaration> declarations = route_declarations());

// Empties the route tables (GET routes, claims, POST routes) so that a test starts from the
// table it expects whatever ran before it in the process; only while no request is handled.
void clear_routes_for_tests();

}  // namespace corvale::web

// The GET dispatch, in its fixed order: the console-lock report; the feature components, which
// check their own access; the routes whose row is public; the authorisation gate; the key
// exchange of the page addresses; the routes behind the gate; the event stream; and the plain
// 404, which only a request that passed the gate can reach.
#include "security/console_lock.h"
#include "web/handler.h"
#include "web/page_routes.h"
#include "web/route_table.h"
#include "web/routes.h"

namespace corvale::web {

void Handler::_route_get() {
  std::string route = route_path();
  QueryParams params = _query_params();
  const RoutePolicy& policy = route_policy("GET", route);
  if (policy.built_in == BuiltIn::ConsoleLock) {
    _json(security::CONSOLE_LOCK.update(_console_token(), "status").json(), 200);
    return;
  }
  if (run_get_claims(*this, route, params, GetAccess::Public)) return;
  const GetRoute* registered = find_get_route(route);
  if (registered && policy.access == RouteAccess::Public) {
    (*registered)(*this, params);
    return;
  }
  bool display = _display_get_request(route, params);
  // The display check comes first, so a display with its own session never touches the lease.
  bool admitted = display ? (_display_authorized(&params) || _authorized(&params)) : _authorized(&params);
  // The exchange is the only reader of "key": a page address with its password passes where
  // the gate alone would refuse it.
  if (page_key_exchange(*this, route, params)) return;
  if (!admitted) {
    _unauthorized(page_path(route), display ? "display" : "access");
    return;
  }
  if (registered) {
    (*registered)(*this, params);
    return;
  }
  if (run_get_claims(*this, route, params, GetAccess::Gated)) return;
  if (policy.built_in == BuiltIn::EventStream) {
    auto page = params.find("page");
    _sse(page == params.end() ? std::nullopt : std::optional<std::string>(page->second));
    return;
  }
  _send(404, "not found", TEXT_CONTENT_TYPE);
}

}  // namespace corvale::web

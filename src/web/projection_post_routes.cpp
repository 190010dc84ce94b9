// The POST routes of the live projection, each a thin adapter from the request to its operation.
#include "projection/display_style.h"
#include "projection/notices.h"
#include "projection/scripture_projection.h"
#include "web/projection_routes.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

using Operation = projection::Reply (*)(const Json&);

// The operation is a plain function pointer copied into the lambda. It sees only the body, which
// the router has already checked to be a JSON object, and its reply supplies the status as well.
void _register_projection_route(std::string path, Operation operation) {
  register_post_route(std::move(path), [operation](Handler& handler, const std::string&, const Json& body) {
    projection::Reply reply = operation(body);
    handler._json(reply.body, reply.status);
  });
}

}  // namespace

// Adds handlers only; access, locks and limits come from the row of each path. "/api/show", for
// example, runs under the projection locks, while "/api/display/scroll-stop" also accepts display
// authorisation.
void register_projection_post_routes() {
  _register_projection_route("/api/show", projection::show_route);
  _register_projection_route("/api/nav", projection::nav_route);
  _register_projection_route("/api/clear", projection::clear_route);
  _register_projection_route("/api/black", projection::black_route);
  _register_projection_route("/api/mode", projection::mode_route);
  _register_projection_route("/api/history/clear", projection::history_clear_route);
  _register_projection_route("/api/version", projection::version_route);
  _register_projection_route("/api/notice", projection::notice_route);
  _register_projection_route("/api/style", projection::style_route);
  _register_projection_route("/api/display/scroll-stop", projection::scroll_stop_route);
}

}  // namespace corvale::web

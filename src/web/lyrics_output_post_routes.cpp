// The POST routes of the lyrics output, each a thin adapter from the request to its operation.
#include "projection/lyrics_preview.h"
#include "projection/lyrics_projection_routes.h"
#include "projection/lyrics_scroll_routes.h"
#include "web/lyrics_output_routes.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

// Ties a path to an operation that never sees the Handler: it gets the parsed body and returns a
// Reply, whose body and status are then sent as JSON.
void _register_lyrics_output_route(std::string path, std::function<projection::Reply(const Json&)> operation) {
  // The closure outlives this call, so the operation is moved into it and owned there.
  register_post_route(std::move(path),
                      [operation = std::move(operation)](Handler& handler, const std::string&, const Json& body) {
                        projection::Reply reply = operation(body);
                        handler._json(reply.body, reply.status);
                      });
}

}  // namespace

// The operations are registered under their own paths; two of them need a lambda to fix an extra
// argument.
void register_lyrics_output_post_routes() {
  _register_lyrics_output_route("/api/lyrics/select", projection::lyrics_select_route);
  _register_lyrics_output_route("/api/lyrics/nav", projection::lyrics_nav_route);
  _register_lyrics_output_route("/api/lyrics/progress", projection::lyrics_progress_route);
  _register_lyrics_output_route("/api/lyrics/scroll", projection::lyrics_scroll_route);
  _register_lyrics_output_route("/api/lyrics/performance-lock", projection::lyrics_performance_lock_route);
  // Preview and render share one operation and differ only in its flag: false here, true for the
  // render path.
  _register_lyrics_output_route("/api/lyrics/preview", [](const Json& body) { return projection::lyrics_preview_route(body, false); });
  _register_lyrics_output_route("/api/lyrics/render", [](const Json& body) { return projection::lyrics_preview_route(body, true); });
}

}  // namespace corvale::web

/*
 * Connects the Bible and hymn read paths to functions that know nothing of HTTP. Each request's
 * parameters become one JSON object, and the body and status that come back are sent as they are.
 */
#include "web/scripture_get_routes.h"

#include <utility>

#include "scripture/scripture_routes.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

// An absent parameter stays absent: the routes tell it from an empty one.
Json _query_object(const QueryParams& params) {
  Json query = Json::object();
  for (const auto& [key, value] : params) query[key] = value;
  return query;
}

}  // namespace

void register_scripture_routes() {
  using Route = scripture::RouteReply (*)(const Json&);
  const std::pair<const char*, Route> routes[] = {
      {"/api/display/bootstrap", scripture::get_display_bootstrap},
      {"/api/versions", scripture::get_versions},
      {"/api/books", scripture::get_books},
      {"/api/verses", scripture::get_verses},
      {"/api/search", scripture::get_search},
      {"/api/ref", scripture::get_ref},
      {"/api/hymns/search", scripture::get_hymns_search},
      {"/api/hymns/detail", scripture::get_hymns_detail},
  };
  // The table is gone once this function returns, so each handler captures its function pointer by
  // value; a reference to `entry` would dangle by the first request.
  for (const auto& entry : routes)
    register_get_route(entry.first, [route = entry.second](Handler& handler, const QueryParams& params) {
      scripture::RouteReply reply = route(_query_object(params));
      handler._json(reply.body, reply.status);
    });
}

}  // namespace corvale::web

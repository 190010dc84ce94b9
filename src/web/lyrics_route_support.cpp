#include "web/lyrics_route_support.h"

#include "projection/lyrics_output_link.h"
#include "web/routes.h"
#include "web/lyrics_library_routes.h"

namespace corvale::web {

namespace lyrics_routes {

void reply_error(Handler& handler, int status, std::string_view message) {
  handler._json(Json{{"ok", false}, {"error", message}}, status);
}

std::string request_id(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() && value != 0) return value.dump();
  return "";
}

Json sync_output(bool preserve_projection) { return projection::sync_lyrics_output(nullptr, preserve_projection); }

void seek_scroll_page(const Json& output) {
  if (LYRICS_CONSOLE_LINKS.seek_lyrics_scroll_page) LYRICS_CONSOLE_LINKS.seek_lyrics_scroll_page(output);
}

void register_json_route(std::string path, JsonRoute route) {
  register_post_route(std::move(path), PostStage::JsonBody,
                      [route](Handler& handler, const std::string&, const Json& body) { route(handler, body); });
}

}  // namespace lyrics_routes

void register_lyrics_library_routes() {
  lyrics_routes::register_playlist_library_route();
  lyrics_routes::register_song_import_route();
  lyrics_routes::register_song_edit_routes();
  lyrics_routes::register_playlist_item_routes();
  lyrics_routes::register_playlist_history_routes();
}

}  // namespace corvale::web

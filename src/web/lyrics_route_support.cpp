#include "web/lyrics_route_support.h"

#include "projection/lyrics_output_sync.h"
#include "web/lyrics_library_routes.h"
#include "web/routes.h"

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

Json sync_output(bool preserve_projection) {
  return projection::commit_lyrics_output(nullptr, preserve_projection).output;
}

Json sync_output_and_seek(const std::function<bool(const Json& output)>& seeks) {
  projection::CommittedLyricsOutput committed = projection::commit_lyrics_output();
  if (seeks(committed.output)) projection::seek_lyrics_scroll_page(committed);
  return std::move(committed.output);
}

void register_json_route(std::string path, JsonRoute route) {
  register_post_route(std::move(path),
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

#pragma once
// What the lyrics library routes share: their error reply, the readers of ids sent by the
// console, the output synchronisation and the registration of each group of routes.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/json.h"
#include "web/handler.h"

namespace corvale::web::lyrics_routes {

// A refused request: the status and message of its error reply.
struct Refusal {
  int status;
  std::string error;
};

// {"ok": false, "error": message}; the reply operation adds "lyricsRev".
void reply_error(Handler& handler, int status, std::string_view message);

// A playlist or item id sent by the console: a text as it stands, a non-zero integer as its
// decimal digits, anything else (0, null, false, numbers with a fraction, lists, objects) the
// empty text, which names nothing.
std::string request_id(const Json& value);

// The lyrics output rebuilt for the selected item; called with no data lock held.
Json sync_output(bool preserve_projection = false);
// The same, after an edit of item text: when `seeks` holds for the new output, displays that
// scroll it pause at its page. The seek is handed the very output committed here, so it does
// nothing when another synchronisation replaced it in between.
Json sync_output_and_seek(const std::function<bool(const Json& output)>& seeks);

// Registers a route that is handed the request's JSON object.
using JsonRoute = void (*)(Handler& handler, const Json& body);
void register_json_route(std::string path, JsonRoute route);

void register_playlist_library_route();
void register_song_import_route();
void register_song_edit_routes();
void register_playlist_item_routes();
void register_playlist_history_routes();

}  // namespace corvale::web::lyrics_routes

// Undo and redo of the last change of the active playlist, and the console's retry of a
// library save that failed.
#include "lyrics/library_autosave.h"
#include "lyrics/library_history.h"
#include "web/lyrics_route_support.h"

namespace corvale::web::lyrics_routes {

void register_playlist_history_routes() {
  register_json_route("/api/lyrics/undo", [](Handler& handler, const Json& body) {
    lyrics::LyricsRouteReply reply = lyrics::undo_lyrics_playlist(member(body, "undoToken"));
    handler._json(std::move(reply.body), reply.status);
  });
  register_json_route("/api/lyrics/redo", [](Handler& handler, const Json&) {
    lyrics::LyricsRouteReply reply = lyrics::redo_lyrics_playlist();
    handler._json(std::move(reply.body), reply.status);
  });
  register_json_route("/api/lyrics/save-retry", [](Handler& handler, const Json&) {
    lyrics::LyricsSaveRetryReply reply = lyrics::retry_lyrics_library_save();
    handler._json(reply.body, reply.status);
  });
}

}  // namespace corvale::web::lyrics_routes

// Undo and redo of the last change of the active playlist, and the console's retry of a
// library save that failed.
#include "lyrics/library_autosave.h"
#include "lyrics/library_history.h"
#include "web/lyrics_route_support.h"
#include "web/routes.h"

namespace corvale::web::lyrics_routes {

void register_playlist_history_routes() {
  register_post_route("/api/lyrics/undo", PostStage::JsonBody, [](Handler& handler, const std::string&, const Json& body) {
    lyrics::LyricsRouteReply reply = lyrics::undo_lyrics_playlist(member(body, "undoToken"));
    handler._json(reply.body, reply.status);
  });
  register_post_route("/api/lyrics/redo", PostStage::JsonBody, [](Handler& handler, const std::string&, const Json&) {
    lyrics::LyricsRouteReply reply = lyrics::redo_lyrics_playlist();
    handler._json(reply.body, reply.status);
  });
  register_post_route("/api/lyrics/save-retry", PostStage::JsonBody, [](Handler& handler, const std::string&, const Json&) {
    lyrics::LyricsSaveRetryReply reply = lyrics::retry_lyrics_library_save();
    handler._json(reply.body, reply.status);
  });
}

}  // namespace corvale::web::lyrics_routes

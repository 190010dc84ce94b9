/*
 * Applies a posted player request and answers once, pushing to the consoles in between only when
 * it was accepted.
 */
#include "web/audio_remote_route.h"

#include "common/clock.h"
#include "core/event_stream.h"
#include "projection/audio_remote.h"
#include "web/music_remote_service.h"
#include "web/routes.h"

namespace corvale::web {

void _handle_audio_remote(Handler& handler, const Json& body, bool remote_only) {
  projection::AudioRemoteOutcome outcome =
      projection::apply_audio_remote_request(body, handler.header("User-Agent"), Clock::wall());
  if (!outcome.ok()) return handler._json(Json{{"ok", false}, {"error", outcome.error}}, outcome.status);
  broadcast(false);
  // The phones' view is asked for only now, after the broadcast; the record is the one this
  // request's outcome carries.
  handler._json(Json{{"ok", true}, {"audioRemote", remote_only ? music_remote::remote_view() : outcome.record}});
}

void register_audio_remote_route() {
  // Leaves remote_only false, so this path answers with the record.
  register_post_route("/api/audio-remote",
                      [](Handler& handler, const std::string&, const Json& body) { _handle_audio_remote(handler, body); });
}

}  // namespace corvale::web

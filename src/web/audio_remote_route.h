#pragma once
// POST "/api/audio-remote": the music player endpoint. The player page claims the role and
// reports its state; other consoles and the music remote put commands into its mailbox.
#include "common/json.h"
#include "web/handler.h"

namespace corvale::web {

// Sends one reply: {"ok": true, "audioRemote": the record}, or with `remote_only` the phones'
// view; refusals as {"ok": false, "error"}. Broadcasts to the consoles after every accepted
// request, never while AUDIO_REMOTE_LOCK is held.
void _handle_audio_remote(Handler& handler, const Json& body, bool remote_only = false);

void register_audio_remote_route();

}  // namespace corvale::web

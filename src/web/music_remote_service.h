#pragma once
// The music remote's routes under "/music": the phone page, its login and logout, the reduced
// player state that phones see, the command route that hands phone commands to the player
// endpoint, and the settings route of the consoles.
#include <string>

#include "common/json.h"
#include "web/handler.h"

namespace corvale::web::music_remote {

// The player record as phones see it: "endpointId" only "player" or "", no page id, pending
// command, command number or report time, plus the console theme.
Json remote_view();
// Answers every request under "/music" that is one of its own and says whether it did.
bool handle(Handler& handler, const std::string& path, const QueryParams* params = nullptr, bool post = false);

// Registers the GET claim and the POST delegation.
void register_music_remote();

}  // namespace corvale::web::music_remote

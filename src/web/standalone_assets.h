#pragma once
// The public install assets of the phone apps (intercom, newcomers, music): two icons, a web
// app manifest and a service worker each, asked for no login, cookie or key.
#include <string>

#include "web/handler.h"

namespace corvale::web::standalone_pwa {

// True after answering one of the twelve asset paths (route path, base path removed); false,
// with nothing sent, for any other path. A "lang" parameter naming one of the three languages
// takes the place of the request's language.
bool handle_get(Handler& handler, const std::string& path, const QueryParams& params);

void register_standalone_assets();

}  // namespace corvale::web::standalone_pwa

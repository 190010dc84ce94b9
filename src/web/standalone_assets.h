#pragma once
// The public install assets of the phone apps (intercom, newcomers, music): two icons, a web
// app manifest and a service worker each, asked for no login, cookie or key.
#include <string>

#include "web/handler.h"

namespace corvale::web::standalone_pwa {

void register_standalone_assets();

}  // namespace corvale::web::standalone_pwa

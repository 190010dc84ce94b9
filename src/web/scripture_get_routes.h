#pragma once
// The Bible and hymn reads on the GET router.

namespace corvale::web {

// Registers the scripture routes, all behind the authorisation gate (the gate lets display
// sessions reach "/api/display/bootstrap" and needs the console for the rest).
void register_scripture_routes();

}  // namespace corvale::web

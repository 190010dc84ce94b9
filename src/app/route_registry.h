#pragma once
// Where every subsystem's routes and the seams of the request handler are plugged in.

namespace corvale {

// Registers every GET and POST route of the subsystems with the request handler, once, before
// the server accepts requests.
void register_all_routes();

// The favourites view reads its verses through the reference databases (part of
// register_all_routes; tests that serve favourites without every route install it alone).
void install_favorites_bible_lookup();

}  // namespace corvale

#pragma once
// Where every subsystem's routes and the seams of the request handler are plugged in.

namespace corvale {

// Registers every GET and POST route of the subsystems with the request handler, once, before
// the server accepts requests, and ends the start (EarlyExit) when the route table and the
// handlers disagree (web::check_routes_match_table).
void register_all_routes();

// The handler registrations alone, as register_all_routes makes them.
void attach_route_handlers();

// The favourites view reads its verses through the reference databases (part of
// register_all_routes; tests that serve favourites without every route install it alone).
void install_favorites_bible_lookup();

}  // namespace corvale

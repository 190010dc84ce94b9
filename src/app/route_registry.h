#pragma once
// Where every subsystem's routes and the seams of the request handler are plugged in.

namespace corvale {

// Registers every GET and POST route of the subsystems with the request handler, once, before
// the server accepts requests.
void register_all_routes();

}  // namespace corvale

#pragma once

namespace corvale {

// Registers every GET and POST route of the subsystems with the request handler, once, before
// the server accepts requests.
void register_all_routes();

}  // namespace corvale

#pragma once

namespace corvale::web {

// "/api/restart", "/api/quit", "/api/lyrics/presentation-cancel" and the Windows display-window
// routes, which answer that they need Windows.
void register_program_routes();

}  // namespace corvale::web

#pragma once
// The routes that stop or restart the program, cancel a presentation import, and the Windows
// display-window routes.
#include <functional>

namespace corvale::web {

// "/api/restart", "/api/quit", "/api/lyrics/presentation-cancel" and the Windows display-window
// routes, which answer that they need Windows. `stop_serving` stops the accept loop from another
// thread once the reply is on its way; the start-up that owns the server provides it.
void register_program_routes(std::function<void()> stop_serving);

}  // namespace corvale::web

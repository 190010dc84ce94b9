#pragma once
// The fullscreen display windows that the program opens itself. They exist only on Windows; on
// every other system the displays are the browser windows and OBS sources that load "/display",
// and opening them does nothing.
#include <functional>

namespace corvale::windows {

// Opens the display windows when automatic display is on; returns at once on this system.
void ensure_windows_fullscreen();

// Tests see every call through this hook (none by default).
void set_ensure_windows_fullscreen_hook(std::function<void()> hook);

}  // namespace corvale::windows

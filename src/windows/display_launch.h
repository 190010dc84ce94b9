#pragma once
// Opening the display page of one slot as a fullscreen Microsoft Edge kiosk window on one
// monitor. A start gives the slot a new generation and a new launch event and runs the launch
// on a thread of its own; the launch reports only through the slot record and the event, which
// it sets exactly once, last. A launch whose generation is no longer the slot's ends the browser
// it started and writes nothing more.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "windows/display_slots.h"

namespace corvale::windows {

inline constexpr double WINDOW_SEARCH_LIMIT = 8.0;
inline constexpr double WINDOW_SEARCH_PAUSE = 0.08;

// Starts a launch without waiting for it; false (and nothing changed) elsewhere than on Windows,
// without a monitor, or while the slot is open or opening. The default slot without a monitor
// opens on the selected one.
bool start_windows_fullscreen(std::string_view slot_name = "default",
                              std::optional<WindowsMonitor> monitor = std::nullopt);

}  // namespace corvale::windows

#pragma once
// Waiting for the launch of a slot to end and learning whether the slot has a window to show.
#include <string>
#include <string_view>
#include <utility>

namespace corvale::windows {

inline constexpr double DISPLAY_LAUNCH_WAIT = 9.0;  // one second beyond the launch's own search

struct LaunchOutcome {
  bool ready = false;
  std::string error;  // a display error code when not ready
};

// A launch still under way when the time is up is abandoned: the slot is stopped and its
// profile removed.
LaunchOutcome _wait_windows_fullscreen_launch(std::string_view slot_name, double timeout = DISPLAY_LAUNCH_WAIT);

}  // namespace corvale::windows

#pragma once
// The second display window walks over the monitors other than the default one: a press starts
// it on the first of them, and every further press moves it on to the next in list order, or
// brings it to the front when it already stands on the only one.
#include <optional>
#include <string>

#include "windows/display_platform.h"

namespace corvale::windows {

struct WindowsDisplayCycleResult {
  WindowsMonitor monitor;
  bool started = false;
  std::optional<bool> opening;  // present only while a launch was already under way
  bool moved = false;
  bool focused = false;
  std::optional<std::string> failure;  // present after a focus or a move: empty or its code
};

// None when there is no monitor besides the default one.
std::optional<WindowsDisplayCycleResult> cycle_windows_fullscreen();

}  // namespace corvale::windows

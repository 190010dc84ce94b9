/*
 * Turns one press into a start, a move or a focus of the "alternate" slot. It copies the slot's
 * state under WINDOWS_DISPLAY_LOCK and acts after releasing it, since the start and move functions
 * take that lock themselves. The result tells the caller which branch ran.
 */
#include "windows/display_cycle.h"

#include "windows/display_focus.h"
#include "windows/display_launch.h"
#include "windows/display_teardown.h"

namespace corvale::windows {

std::optional<WindowsDisplayCycleResult> cycle_windows_fullscreen() {
  std::vector<WindowsMonitor> monitors = _alternate_windows_monitors();
  if (monitors.empty()) return std::nullopt;
  bool running = false;
  bool starting = false;
  std::string current;
  {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    running = _windows_slot_running_locked("alternate");
    WindowsDisplaySlot& slot = windows_slot_locked("alternate");
    starting = slot.starting;
    current = slot.monitorId;
  }
  WindowsDisplayCycleResult result;
  if (!running) {
    result.monitor = monitors.front();
    result.started = start_windows_fullscreen("alternate", monitors.front());
    return result;
  }
  std::ptrdiff_t index = -1;
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].id == current) {
      index = static_cast<std::ptrdiff_t>(i);
      break;
    }
  // A current monitor that is not in the list leaves index at -1, so the target is entry 0; from
  // index 2 of three monitors, (2 + 1) % 3 wraps to 0 as well.
  const WindowsMonitor& target = monitors[static_cast<std::size_t>(index + 1) % monitors.size()];
  if (starting) {
    result.monitor = index >= 0 ? monitors[static_cast<std::size_t>(index)] : target;
    result.opening = true;
    return result;
  }
  result.monitor = target;
  // With a single monitor, (0 + 1) % 1 is 0 again, so there is nowhere to move.
  if (target.id == current) {
    result.focused = focus_windows_fullscreen("alternate");
    result.failure = result.focused ? "" : "focus_failed";
  } else {
    result.moved = move_windows_fullscreen("alternate", target);
    result.failure = result.moved ? "" : "move_failed";
  }
  return result;
}

}  // namespace corvale::windows

/*
 * Reads the slot under the lock, waits for its launch event without it, then reads the slot again
 * to derive the outcome. A slot that is not starting skips the wait and is judged by its stored
 * error and window.
 */
#include "windows/display_wait.h"

#include "windows/display_control.h"
#include "windows/display_focus.h"

namespace corvale::windows {

LaunchOutcome _wait_windows_fullscreen_launch(std::string_view slot_name, double timeout) {
  std::shared_ptr<Event> event;
  bool starting = false;
  {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    WindowsDisplaySlot& slot = windows_slot_locked(slot_name);
    // The shared pointer keeps this event alive while the thread waits unlocked, even if the slot
    // is given another.
    event = slot.launchEvent;
    starting = slot.starting;
  }
  if (starting && !display_platform()->wait(*event, timeout)) {
    stop_windows_fullscreen(true, slot_name);
    return {false, "launch_timeout"};
  }
  std::string error;
  {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    WindowsDisplaySlot& slot = windows_slot_locked(slot_name);
    error = slot.launchError;
    starting = slot.starting;
  }
  if (!error.empty()) return {false, error};
  if (starting) return {false, "launch_timeout"};
  if (!_windows_slot_window(slot_name)) return {false, "window_missing"};
  return {true, ""};
}

}  // namespace corvale::windows

/*
 * Turns each display request into a platform check, one serialized action and a JSON reply. The
 * action lock is held until the reply is ready, including the wait for a launch, so a second
 * request sees the finished result of the first. The opening request looks for the browser, then
 * goes to the alternate or the default slot; either branch starts a window where needed, waits for
 * that launch and turns a failure into an error code.
 */
#include "windows/display_requests.h"

#include "windows/display_control.h"
#include "windows/display_cycle.h"
#include "windows/display_launch.h"
#include "windows/display_teardown.h"
#include "windows/display_wait.h"

namespace corvale::windows {

namespace {

// The monitor's number as the settings page shows it: its position in the list, from 1.
Json _monitor_number(const WindowsMonitor& monitor) {
  std::vector<WindowsMonitor> monitors = windows_monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].id == monitor.id) return static_cast<int>(i + 1);
  // The list is read afresh, so a monitor detached since the cycle chose it is not found and the
  // reply carries null for its number.
  return nullptr;
}

DisplayReply _second_window_request() {
  std::optional<WindowsDisplayCycleResult> cycle = cycle_windows_fullscreen();
  if (!cycle) return _windows_display_error("alternate_monitor_missing");
  if (cycle->failure && !cycle->failure->empty()) return _windows_display_error(*cycle->failure);
  // An engaged but empty failure passes the test above and still makes this false, so it is not
  // answered as "launch_failed".
  bool began = !cycle->opening && !cycle->failure;  // the branch that asked for a start
  if (began && !cycle->started) return _windows_display_error("launch_failed");
  if (cycle->started) {
    LaunchOutcome outcome = _wait_windows_fullscreen_launch("alternate");
    if (!outcome.ready) return _windows_display_error(outcome.error);
  }
  return {Json{{"ok", true},
               {"alternate", true},
               {"monitorNumber", _monitor_number(cycle->monitor)},
               {"started", cycle->started},
               {"opening", cycle->opening.value_or(false)},
               {"moved", cycle->moved}}};
}

DisplayReply _default_window_request(bool toggle) {
  bool open = false;
  {
    // Held only for this look at the slot: choosing the monitor below takes CONFIG_LOCK, which
    // must not happen under this lock. The action lock, still held, keeps other requests out in
    // between.
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    open = _windows_slot_running_locked("default");  // a window still opening counts as open
  }
  if (open && toggle) {
    stop_windows_fullscreen(false, "default");
    return {Json{{"ok", true}, {"alternate", false}, {"closed", true}}};
  }
  // Without toggle an open window is left alone, so repeating the request does not start a second
  // browser.
  if (open) return {Json{{"ok", true}, {"alternate", false}, {"alreadyOpen", true}}};
  std::optional<WindowsMonitor> monitor = _selected_windows_monitor();
  if (!monitor) return _windows_display_error("monitor_missing");
  if (!start_windows_fullscreen("default", monitor)) return _windows_display_error("launch_failed");
  LaunchOutcome outcome = _wait_windows_fullscreen_launch("default");
  if (!outcome.ready) return _windows_display_error(outcome.error);
  return {Json{{"ok", true}, {"alternate", false}}};
}

}  // namespace

DisplayReply open_windows_fullscreen_request(bool alternate, bool toggle) {
  if (!windows_display_platform()) return _windows_display_error("windows_only", 400);
  std::lock_guard action(WINDOWS_DISPLAY_ACTION_LOCK);
  // Checked first, so that a slot left with "launch_failed" by a launch without a browser
  // reports the missing browser itself.
  if (_edge_path().empty()) return _windows_display_error("edge_missing");
  return alternate ? _second_window_request() : _default_window_request(toggle);
}

DisplayReply close_windows_fullscreen_request() {
  if (!windows_display_platform()) return _windows_display_error("windows_only", 400);
  std::lock_guard action(WINDOWS_DISPLAY_ACTION_LOCK);
  stop_windows_fullscreen(false);
  return {Json{{"ok", true}, {"closed", true}}};
}

}  // namespace corvale::windows

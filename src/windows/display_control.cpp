/*
 * Starts, stops and restarts the browser displays kept in the slots of WINDOWS_DISPLAY_SLOTS. Slot
 * state is read and cleared under WINDOWS_DISPLAY_LOCK, while processes are ended after its
 * release. A restart also holds WINDOWS_DISPLAY_ACTION_LOCK from start to end and takes it before
 * the slot lock; keep that order.
 */
#include "windows/display_control.h"

#include <mutex>
#include <tuple>
#include <vector>

#include "windows/display_focus.h"
#include "windows/display_launch.h"
#include "windows/display_teardown.h"

namespace corvale::windows {

namespace {

std::mutex _ENSURE_HOOK_LOCK;
std::function<void()> _ENSURE_HOOK;

bool _automatic_display_on() {
  std::lock_guard guard(CONFIG_LOCK);
  return CONFIG.is_object() && CONFIG.contains("windowsFullscreenEnabled") && truthy(CONFIG["windowsFullscreenEnabled"]);
}

// What is needed to end a display after its slot has been cleared.
struct ClosingDisplay {
  std::shared_ptr<DisplayProcess> process;
  WindowHandle window = 0;
  std::string profile;
};

}  // namespace

void ensure_windows_fullscreen() {
  std::function<void()> hook;
  {
    // The hook is copied and then called without the lock, so it may itself set another hook
    // without a deadlock.
    std::lock_guard guard(_ENSURE_HOOK_LOCK);
    hook = _ENSURE_HOOK;
  }
  if (hook) hook();
  // The hook has run by now even when the automatic display is off; the setting decides only about
  // the start.
  if (!_automatic_display_on()) return;
  start_windows_fullscreen();
}

void set_ensure_windows_fullscreen_hook(std::function<void()> hook) {
  std::lock_guard guard(_ENSURE_HOOK_LOCK);
  _ENSURE_HOOK = std::move(hook);
}

// An empty slot_name stops every slot.
void stop_windows_fullscreen(bool clean_profile, std::string_view slot_name) {
  std::vector<std::string_view> names;
  if (!slot_name.empty())
    names.push_back(slot_name);
  else
    for (const NamedDisplaySlot& entry : WINDOWS_DISPLAY_SLOTS) names.push_back(entry.name);
  std::vector<ClosingDisplay> closing;
  {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    for (std::string_view name : names) {
      WindowsDisplaySlot& slot = windows_slot_locked(name);
      // The copy keeps the browser's job alive until it is ended below, outside the lock.
      closing.push_back({slot.process, slot.window, slot.profile});
      // Done even for a slot without a process: the new generation marks the slot as changed, and
      // setting the event wakes whoever waits for a launch.
      ++slot.generation;
      slot.starting = false;
      slot.launchError.clear();
      slot.launchEvent->set();
      slot.process = nullptr;
      slot.window = 0;
      slot.monitorId.clear();
      if (clean_profile) slot.profile.clear();
    }
  }
  for (const ClosingDisplay& display : closing) {
    // The process is ended before its profile is removed, since Windows does not normally let
    // files be deleted while a program has them open.
    _terminate_windows_display_process(display.process, display.window);
    if (clean_profile && !display.profile.empty()) _remove_windows_display_profile(display.profile);
  }
}

void restart_windows_fullscreen() {
  std::lock_guard action(WINDOWS_DISPLAY_ACTION_LOCK);
  bool enabled = _automatic_display_on();
  bool was_running = false;
  bool alternate_running = false;
  std::string alternate_monitor_id;
  {
    // Read before the stop below, which clears these values.
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    was_running = _windows_slot_running_locked("default");
    alternate_running = _windows_slot_running_locked("alternate");
    alternate_monitor_id = windows_slot_locked("alternate").monitorId;
  }
  // The profile is removed only when the automatic display is off; otherwise the slot keeps it.
  stop_windows_fullscreen(!enabled, "default");
  if (alternate_running) {
    std::vector<WindowsMonitor> monitors = _alternate_windows_monitors();
    // The first monitor is the fallback, and the one the slot is on wins if still listed. A slot
    // on B with monitors A and B stays untouched; with A and C it moves to A; with none it is
    // stopped.
    const WindowsMonitor* target = monitors.empty() ? nullptr : &monitors.front();
    for (const WindowsMonitor& monitor : monitors)
      if (monitor.id == alternate_monitor_id) {
        target = &monitor;
        break;
      }
    if (!target)
      stop_windows_fullscreen(false, "alternate");
    else if (target->id != alternate_monitor_id)
      move_windows_fullscreen("alternate", *target);
  }
  // A default display that was not running stays off, even with the setting on.
  if (enabled && was_running) ensure_windows_fullscreen();
}

void restart_windows_fullscreen_thread() {
  try {
    restart_windows_fullscreen();
  } catch (...) {  // the settings request has been answered; the slots stay as far as they got
  }
}

}  // namespace corvale::windows

/*
 * Decides whether a slot still has a live display and takes displays down step by step. A window
 * handle is trusted only after the process object confirms that its owner belongs to the job.
 * Ending a display goes from the close message through a bounded wait to terminating the job and
 * releasing its handles.
 */
#include "windows/display_teardown.h"

#include <iostream>

namespace corvale::windows {

bool _windows_is_window(WindowHandle window) {
  if (!window) return false;
  try {
    return display_platform()->is_window(window);
  } catch (...) {
    return false;
  }
}

bool _windows_display_owns_window(const std::shared_ptr<DisplayProcess>& process, WindowHandle window) {
  if (!process || !_windows_is_window(window)) return false;
  return or_on_platform_failure(false, [&] {
    std::uint32_t pid = 0;
    display_platform()->window_thread_process_id(window, &pid);
    return process->contains_pid(pid);
  });
}

bool _windows_slot_running_locked(std::string_view slot_name) {
  WindowsDisplaySlot& slot = windows_slot_locked(slot_name);
  if (slot.window) {
    if (_windows_display_owns_window(slot.process, slot.window)) return true;
    // Forgetting the stale handle does not settle the answer: a launch under way or a live process
    // still counts as running.
    slot.window = 0;
  }
  return slot.starting || (slot.process && !slot.process->poll());
}

bool _close_windows_display_window(WindowHandle window) {
  if (!_windows_is_window(window)) return true;
  return or_on_platform_failure(false, [&] {
    std::shared_ptr<DisplayPlatform> platform = display_platform();
    platform->post_close_message(window);
    double deadline = platform->monotonic() + WINDOW_CLOSE_WAIT;
    // With 1.5 seconds and a pause of 0.05, this makes about 30 checks before giving up.
    while (platform->monotonic() < deadline) {
      if (!_windows_is_window(window)) return true;
      platform->sleep(WINDOW_CLOSE_POLL);
    }
    return !_windows_is_window(window);
  });
}

bool _terminate_windows_display_process(const std::shared_ptr<DisplayProcess>& process, WindowHandle window) {
  // Windows can reuse a handle value, so a window outside the job is dropped here and never
  // receives the close message.
  if (window && !_windows_display_owns_window(process, window)) window = 0;
  bool closed = _close_windows_display_window(window);
  if (!process) return closed;
  try {
    if (!process->poll()) {
      process->terminate();
      process->wait(DISPLAY_PROCESS_WAIT);
    }
  } catch (const std::system_error&) {
    closed = false;
  } catch (const ChildProcessError&) {
    closed = false;
  } catch (...) {
    process->close();
    throw;
  }
  // Reached after a time-out as well: closing the job ends browser children that outlived the
  // launched process.
  process->close();
  return closed;
}

void _remove_windows_display_profile(const std::string& profile) {
  if (profile.empty()) return;
  std::shared_ptr<DisplayPlatform> platform = display_platform();
  for (int attempt = 0; attempt < PROFILE_REMOVAL_ATTEMPTS; ++attempt) {
    platform->remove_tree(profile);
    std::error_code ignored;
    if (!std::filesystem::exists(profile, ignored)) return;
    // No pause follows the last attempt: 11 attempts have 10 pauses, about one second in all.
    if (attempt < PROFILE_REMOVAL_ATTEMPTS - 1) platform->sleep(PROFILE_REMOVAL_PAUSE);
  }
  std::cout << "[Warning] Unable to remove fullscreen profile: " << profile << std::endl;
}

}  // namespace corvale::windows

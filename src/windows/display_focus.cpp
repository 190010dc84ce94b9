/*
 * Looks up display windows and changes which window is in front or where it stands. Slot
 * operations first copy the process and window from the slot under WINDOWS_DISPLAY_LOCK, then make
 * their user32 calls without the lock. Platform failures become 0 or false there, while the
 * foreground restore lets them pass to its thread.
 */
#include "windows/display_focus.h"

#include "windows/display_teardown.h"

namespace corvale::windows {

namespace {

// Attaches this thread's input to `other` for as long as it lives, when that is possible.
class AttachedInput {
 public:
  AttachedInput(DisplayPlatform& platform, std::uint32_t own, std::uint32_t other)
      : platform_(platform), own_(own), other_(other) {
    // An id of 0 (no foreground window) or this thread's own id skips the call, and the destructor
    // then has nothing to detach.
    attached_ = other != 0 && other != own && platform.attach_thread_input(own, other, true);
  }
  ~AttachedInput() {
    if (!attached_) return;
    // A destructor that lets an exception out ends the whole program, so a failed detach is
    // swallowed.
    try {
      platform_.attach_thread_input(own_, other_, false);
    } catch (...) {
    }
  }
  AttachedInput(const AttachedInput&) = delete;
  AttachedInput& operator=(const AttachedInput&) = delete;

 private:
  DisplayPlatform& platform_;
  std::uint32_t own_;
  std::uint32_t other_;
  bool attached_ = false;
};

}  // namespace

WindowHandle _windows_process_window(const std::shared_ptr<DisplayProcess>& process) {
  if (!process) return 0;
  // A failed call gives the same 0 as a window that is not there yet, so the launch loop simply
  // looks again until its deadline.
  return or_on_platform_failure<WindowHandle>(0, [&]() -> WindowHandle {
    std::shared_ptr<DisplayPlatform> platform = display_platform();
    for (WindowHandle window : platform->top_level_windows()) {
      if (!platform->is_window_visible(window)) continue;
      std::uint32_t pid = 0;
      platform->window_thread_process_id(window, &pid);
      if (pid && process->contains_pid(pid)) return window;
    }
    return 0;
  });
}

WindowHandle _windows_slot_window(std::string_view slot_name) {
  std::shared_ptr<DisplayProcess> process;
  WindowHandle window = 0;
  {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    WindowsDisplaySlot& slot = windows_slot_locked(slot_name);
    process = slot.process;
    window = slot.window;
  }
  // Windows can reuse a handle value after a window is gone, so a recorded handle counts only
  // after the ownership check.
  return window && _windows_display_owns_window(process, window) ? window : 0;
}

bool _focus_windows_window(WindowHandle window) {
  if (!window) return false;
  return or_on_platform_failure(false, [&] {
    std::shared_ptr<DisplayPlatform> platform = display_platform();
    WindowHandle current = platform->foreground_window();
    std::uint32_t own_thread = platform->current_thread_id();
    std::uint32_t foreground_thread = current ? platform->window_thread_process_id(current, nullptr) : 0;
    // Lives until the lambda returns, so the three calls below run with the input attached, and a
    // throw among them still detaches it.
    AttachedInput attached(*platform, own_thread, foreground_thread);
    platform->show_window_restore(window);
    bool brought_forward = platform->bring_window_to_top(window);
    bool focused = platform->set_foreground_window(window);
    // One of the two calls succeeding is enough to report success.
    return brought_forward || focused;
  });
}

bool focus_windows_fullscreen(std::string_view slot_name) {
  return _focus_windows_window(_windows_slot_window(slot_name));
}

bool move_windows_fullscreen(std::string_view slot_name, const WindowsMonitor& monitor) {
  WindowHandle window = _windows_slot_window(slot_name);
  if (!window) return false;
  bool moved = or_on_platform_failure(false, [&] { return display_platform()->place_window(window, monitor); });
  // The monitor is recorded only after a successful move, so the next cycle step counts on from
  // where the window really is.
  if (moved) {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    windows_slot_locked(slot_name).monitorId = monitor.id;
  }
  return moved;
}

void _restore_windows_foreground(DisplayPlatform& platform, WindowHandle window) {
  if (!window) return;
  double deadline = platform.monotonic() + FOREGROUND_RESTORE_LIMIT;
  while (platform.monotonic() < deadline && platform.is_window(window)) {
    WindowHandle current = platform.foreground_window();
    // The previous window still has the focus, or nothing has it for the moment: the new window
    // has not come forward yet, so poll again, about 75 times at most (3.0 s / 0.04 s).
    if (!current || current == window) {
      platform.sleep(FOREGROUND_POLL);
      continue;
    }
    platform.sleep(FOREGROUND_SETTLE);
    // If the foreground changed again during the settling pause, something else took the focus,
    // and it is left there.
    if (platform.foreground_window() != current) return;
    if (!platform.is_window(window)) return;
    // The plain request comes first; input is attached to the foreground thread only when Windows
    // refuses it.
    if (platform.set_foreground_window(window)) return;
    std::uint32_t own_thread = platform.current_thread_id();
    std::uint32_t foreground_thread = platform.window_thread_process_id(current, nullptr);
    AttachedInput attached(platform, own_thread, foreground_thread);
    platform.set_foreground_window(window);
    return;
  }
}

}  // namespace corvale::windows

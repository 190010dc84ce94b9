#pragma once
// The fullscreen display windows that the program opens itself, as the projection and the
// settings see them: opening them after a projection, the monitors a window may be put on, and
// the restart that makes changed display settings take effect. They exist only on Windows; on
// every other system the displays are the browser windows and OBS sources that load "/display":
// there is no monitor, and opening or restarting does nothing. Tests install a fake.
#include <functional>
#include <memory>

#include "common/json.h"

namespace corvale::windows {

// Opens the display windows when automatic display is on; returns at once on this system.
void ensure_windows_fullscreen();

// Tests see every call through this hook (none by default).
void set_ensure_windows_fullscreen_hook(std::function<void()> hook);

class DisplayWindowPlatform {
 public:
  virtual ~DisplayWindowPlatform() = default;
  // Records with a stable "id" and the work-area coordinates.
  virtual Json monitors() = 0;
  virtual void restart_fullscreen() = 0;
};

// Replaces the platform (nullptr: the one of this system).
void set_display_window_platform(std::shared_ptr<DisplayWindowPlatform> platform);

// The monitor list, read afresh at each call; an empty list outside Windows.
Json windows_monitors();
// Restarts the open fullscreen display windows; does nothing outside Windows.
void restart_windows_fullscreen();

}  // namespace corvale::windows

#pragma once
// The fullscreen display windows as the settings see them: the monitors a window may be put
// on, and the restart that makes changed display settings take effect. Both go through one
// platform interface; on systems without display windows there is no monitor and nothing to
// restart, and tests install a fake.
#include <memory>

#include "common/json.h"

namespace corvale::windows {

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

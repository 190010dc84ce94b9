#include "windows/windows_fullscreen.h"

#include <mutex>

#include "common/json.h"
#include "core/records.h"

namespace corvale::windows {

namespace {
std::function<void()> _step;
}

void ensure_windows_fullscreen() {
  if (_step) {
    _step();
    return;
  }
  std::lock_guard guard(CONFIG_LOCK);
  // Display windows of their own exist only on Windows: the switch is read and nothing opens.
  (void)truthy(member(CONFIG, "windowsFullscreenEnabled"));
}

void set_windows_fullscreen_step(std::function<void()> step) { _step = std::move(step); }

}  // namespace corvale::windows

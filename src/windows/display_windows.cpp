/*
 * Forwards display calls to a replaceable platform object and a replaceable hook, each guarded by
 * its own mutex. Callers copy the pointer or the function under the lock and use it after release.
 */
#include "windows/display_windows.h"

#include <mutex>

namespace corvale::windows {

namespace {

std::mutex _HOOK_LOCK;
std::function<void()> _HOOK;

class NoDisplayWindows : public DisplayWindowPlatform {
 public:
  Json monitors() override { return Json::array(); }
  void restart_fullscreen() override {}
};

std::mutex _PLATFORM_LOCK;

std::shared_ptr<DisplayWindowPlatform>& _platform_locked() {
  // Built on first use, so the do-nothing platform is in place before anything is installed.
  static std::shared_ptr<DisplayWindowPlatform> platform = std::make_shared<NoDisplayWindows>();
  return platform;
}

std::shared_ptr<DisplayWindowPlatform> _platform() {
  std::lock_guard guard(_PLATFORM_LOCK);
  return _platform_locked();
}

}  // namespace

void ensure_windows_fullscreen() {
  std::function<void()> hook;
  {
    std::lock_guard guard(_HOOK_LOCK);
    // The mutex is not recursive; calling the copy unlocked lets a hook replace itself without
    // deadlock.
    hook = _HOOK;
  }
  if (hook) hook();
}

void set_ensure_windows_fullscreen_hook(std::function<void()> hook) {
  std::lock_guard guard(_HOOK_LOCK);
  _HOOK = std::move(hook);
}

void set_display_window_platform(std::shared_ptr<DisplayWindowPlatform> platform) {
  std::lock_guard guard(_PLATFORM_LOCK);
  _platform_locked() = platform ? std::move(platform) : std::make_shared<NoDisplayWindows>();
}

// The copied pointer keeps the platform alive through the call, even if another thread replaces
// it.
Json windows_monitors() { return _platform()->monitors(); }

void restart_windows_fullscreen() { _platform()->restart_fullscreen(); }

}  // namespace corvale::windows

#include "windows/display_windows.h"

#include <mutex>

namespace corvale::windows {

namespace {

std::mutex _HOOK_LOCK;
std::function<void()> _HOOK;

}  // namespace

void ensure_windows_fullscreen() {
  std::function<void()> hook;
  {
    std::lock_guard guard(_HOOK_LOCK);
    hook = _HOOK;
  }
  if (hook) hook();
}

void set_ensure_windows_fullscreen_hook(std::function<void()> hook) {
  std::lock_guard guard(_HOOK_LOCK);
  _HOOK = std::move(hook);
}

}  // namespace corvale::windows

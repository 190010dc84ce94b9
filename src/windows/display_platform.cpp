/*
 * Holds the process-wide platform object and supplies the default one for a system without display
 * windows. Callers fetch a shared pointer under a lock and use it after the lock is released, so a
 * swap affects later fetches only. On the default object the window calls throw MissingInterface,
 * which or_on_platform_failure turns into a plain negative answer. Clock, pauses and files work
 * for real.
 */
#include "windows/display_platform.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/clock.h"
#include "core/records.h"

namespace corvale::windows {

namespace {

// Being noreturn, it lets the overrides below that have a result type do without a return
// statement.
[[noreturn]] void _no_user32() { throw MissingInterface("user32 is not available on this system"); }

// This system has no display windows of its own: the projector runs the operator's browser.
class NoWindowsPlatform : public DisplayPlatform {
 public:
  bool is_windows() override { return false; }
  std::vector<WindowsMonitor> monitors() override { return {}; }
  std::string edge_path() override { return {}; }
  std::unique_ptr<KernelApi> open_kernel() override {
    throw MissingInterface("kernel32 is not available on this system");
  }
  bool is_window(WindowHandle) override { _no_user32(); }
  bool is_window_visible(WindowHandle) override { _no_user32(); }
  std::uint32_t window_thread_process_id(WindowHandle, std::uint32_t*) override { _no_user32(); }
  std::vector<WindowHandle> top_level_windows() override { _no_user32(); }
  bool post_close_message(WindowHandle) override { _no_user32(); }
  WindowHandle foreground_window() override { _no_user32(); }
  std::uint32_t current_thread_id() override { _no_user32(); }
  bool attach_thread_input(std::uint32_t, std::uint32_t, bool) override { _no_user32(); }
  void show_window_restore(WindowHandle) override { _no_user32(); }
  bool bring_window_to_top(WindowHandle) override { _no_user32(); }
  bool set_foreground_window(WindowHandle) override { _no_user32(); }
  bool place_window(WindowHandle, const WindowsMonitor&) override { _no_user32(); }

  double monotonic() override { return Clock::monotonic(); }
  void sleep(double seconds) override {
    // Zero or a negative time returns at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  bool wait(Event& event, double seconds) override { return event.wait_for(seconds); }
  std::filesystem::path temp_dir() override {
    const char* tmp = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both lead to "/tmp".
    return tmp && *tmp ? tmp : "/tmp";
  }
  void remove_tree(const std::filesystem::path& path) override {
    // With an error_code argument remove_all reports failures there and does not throw; the value
    // is dropped on purpose.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);  // removes links themselves, never their targets
  }
};

std::mutex _DISPLAY_PLATFORM_LOCK;

// Returns a reference to the shared pointer itself, so hold _DISPLAY_PLATFORM_LOCK for as long as
// the reference is used. The default platform is made on the first call.
std::shared_ptr<DisplayPlatform>& _display_platform_locked() {
  static std::shared_ptr<DisplayPlatform> platform = std::make_shared<NoWindowsPlatform>();
  return platform;
}

std::string _windows_error_text(std::uint32_t code) { return "[WinError " + std::to_string(code) + "]"; }

}  // namespace

// The base class takes a signed int, so code_ keeps the unsigned value for winerror(). Code 5
// gives a message starting with "[WinError 5]", to which std::system_error adds the system's own
// text.
WindowsError::WindowsError(std::uint32_t code)
    : std::system_error(static_cast<int>(code), std::system_category(), _windows_error_text(code)), code_(code) {}

namespace {

Json monitor_json(const WindowsMonitor& monitor) {
  return Json{{"id", monitor.id},     {"x", monitor.x},          {"y", monitor.y},
              {"width", monitor.width}, {"height", monitor.height}, {"primary", monitor.primary}};
}

}  // namespace

Json monitors_json(const std::vector<WindowsMonitor>& monitors) {
  // Starting from an explicit array makes an empty monitor list come out as [] and not as null.
  Json list = Json::array();
  for (const WindowsMonitor& monitor : monitors) list.push_back(monitor_json(monitor));
  return list;
}

std::shared_ptr<DisplayPlatform> display_platform() {
  std::lock_guard guard(_DISPLAY_PLATFORM_LOCK);
  return _display_platform_locked();
}

void set_display_platform(std::shared_ptr<DisplayPlatform> platform) {
  std::lock_guard guard(_DISPLAY_PLATFORM_LOCK);
  // The former platform lives on while a launch or focus thread still holds its pointer.
  _display_platform_locked() = platform ? std::move(platform) : std::make_shared<NoWindowsPlatform>();
}

// Asks the platform anew on each call, so a swapped platform shows at once.
bool windows_display_platform() { return display_platform()->is_windows(); }

}  // namespace corvale::windows

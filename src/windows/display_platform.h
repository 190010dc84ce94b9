#pragma once
// The one seam between the display-window logic and the operating system. Every step that only
// Windows can do (monitors, Microsoft Edge, kernel32 job objects, user32 windows) goes through
// `DisplayPlatform`, and so do the clock, the pauses and the temporary folder those steps use.
// This system's own side answers as a system without display windows: no monitors, no browser,
// and the Windows libraries cannot be opened. Tests install a fake that acts as Windows.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/errors.h"
#include "common/json.h"

namespace corvale {
class Event;
}

namespace corvale::windows {

// A window handle (HWND) or a kernel handle (HANDLE) by value; 0 stands for none.
using WindowHandle = std::uintptr_t;
using KernelHandle = std::uintptr_t;

// One monitor of the desktop: its device name and its work area.
struct WindowsMonitor {
  std::string id;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool primary = false;
  bool operator==(const WindowsMonitor&) const = default;
};
Json monitors_json(const std::vector<WindowsMonitor>& monitors);

// A platform function or library that this system does not have.
class MissingInterface : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed Windows call, with the error code that the calling thread saved right after it.
class WindowsError : public std::system_error {
 public:
  explicit WindowsError(std::uint32_t code);
  std::uint32_t winerror() const { return code_; }

 private:
  std::uint32_t code_;
};

// Runs `call` and answers `fallback` when it ends in one of the three failures that window
// operations turn into a plain "no": a missing function, an operating-system failure or a bad value.
template <class Result, class Call>
Result or_on_platform_failure(Result fallback, Call&& call) {
  try {
    return call();
  } catch (const MissingInterface&) {
  } catch (const std::system_error&) {
  } catch (const ValueError&) {
  }
  return fallback;
}

// What CreateProcessW fills in.
struct ProcessInformation {
  KernelHandle process = 0;
  KernelHandle thread = 0;
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
};

// The twelve kernel32 functions a display process needs, one binding set per process. Results
// are those of the Windows functions (0 / false for failure); each call saves the calling
// thread's last-error value, which `last_error` reads back.
class KernelApi {
 public:
  virtual ~KernelApi() = default;
  virtual KernelHandle create_job_object() = 0;
  // SetInformationJobObject with the extended limits whose basic limit flags are `limit_flags`.
  virtual bool set_job_limits(KernelHandle job, int information_class, std::uint32_t limit_flags) = 0;
  // With an empty `list` only `size` is reported (the call then answers false).
  virtual bool initialize_attribute_list(std::vector<unsigned char>* list, std::uint32_t count, std::size_t& size) = 0;
  virtual bool update_job_list_attribute(std::vector<unsigned char>& list, std::size_t attribute,
                                         const std::vector<KernelHandle>& jobs) = 0;
  virtual void delete_attribute_list(std::vector<unsigned char>& list) = 0;
  // CreateProcessW with the extended start-up record that carries `list`; `command_line` is
  // writable and `application` is used as given, without a search path.
  virtual bool create_process(const std::string& application, std::string& command_line, bool inherit_handles,
                              std::uint32_t creation_flags, std::vector<unsigned char>& list,
                              ProcessInformation& info) = 0;
  virtual bool close_handle(KernelHandle handle) = 0;
  virtual KernelHandle open_process(std::uint32_t access, bool inherit, std::uint32_t pid) = 0;
  virtual bool is_process_in_job(KernelHandle process, KernelHandle job, std::int32_t& result) = 0;
  virtual std::uint32_t wait_for_single_object(KernelHandle handle, std::uint32_t milliseconds) = 0;
  virtual bool get_exit_code_process(KernelHandle process, std::uint32_t& code) = 0;
  virtual bool terminate_job_object(KernelHandle job, std::uint32_t exit_code) = 0;
  virtual std::uint32_t last_error() = 0;
};

class DisplayPlatform {
 public:
  virtual ~DisplayPlatform() = default;

  // The one "on Windows / elsewhere" value: every such branch and the page flag read it.
  virtual bool is_windows() = 0;

  virtual std::vector<WindowsMonitor> monitors() = 0;
  // The full path of Microsoft Edge, or empty when it is not there.
  virtual std::string edge_path() = 0;
  // Opens a new kernel32 binding set; throws MissingInterface where there is none.
  virtual std::unique_ptr<KernelApi> open_kernel() = 0;

  // user32. Where the functions do not exist they throw MissingInterface.
  virtual bool is_window(WindowHandle window) = 0;
  virtual bool is_window_visible(WindowHandle window) = 0;
  // The creating thread's id (0 when `window` is no window); `pid`, when given, gets the owner.
  virtual std::uint32_t window_thread_process_id(WindowHandle window, std::uint32_t* pid) = 0;
  virtual std::vector<WindowHandle> top_level_windows() = 0;
  virtual bool post_close_message(WindowHandle window) = 0;
  virtual WindowHandle foreground_window() = 0;
  virtual std::uint32_t current_thread_id() = 0;
  virtual bool attach_thread_input(std::uint32_t own, std::uint32_t other, bool attach) = 0;
  virtual void show_window_restore(WindowHandle window) = 0;
  virtual bool bring_window_to_top(WindowHandle window) = 0;
  virtual bool set_foreground_window(WindowHandle window) = 0;
  // Puts the window onto the monitor's work area.
  virtual bool place_window(WindowHandle window, const WindowsMonitor& monitor) = 0;

  // Time and files, so that tests can scale or replace them.
  virtual double monotonic() = 0;
  virtual void sleep(double seconds) = 0;
  // Waits until `event` is set or `seconds` have passed; answers whether it was set.
  virtual bool wait(Event& event, double seconds) = 0;
  virtual std::filesystem::path temp_dir() = 0;
  // Removes a folder tree without following links, ignoring every error.
  virtual void remove_tree(const std::filesystem::path& path) = 0;
};

// The platform in use; a copy of the pointer, so a test that swaps it cannot pull it away.
std::shared_ptr<DisplayPlatform> display_platform();
// Tests install a fake; nullptr restores this system's own side.
void set_display_platform(std::shared_ptr<DisplayPlatform> platform);

// The platform value, as the pages and the capability information report it.
bool windows_display_platform();

}  // namespace corvale::windows

/*
 * Starts the browser for a slot and follows it until its window shows or the launch fails. The
 * starting call claims the slot under WINDOWS_DISPLAY_LOCK with a new generation, then hands over
 * to a detached thread. That thread releases the lock for slow work and compares generations each
 * time it takes it again, so a newer generation makes it give up. On the way out it hands the
 * focus back and sets the launch event, after the slot holds the outcome.
 */
#include "windows/display_launch.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "windows/display_focus.h"
#include "windows/display_teardown.h"

namespace corvale::windows {

namespace {

// The run-time failure of a launch whose window never shows.
class WindowDidNotAppear : public std::runtime_error {
 public:
  WindowDidNotAppear() : std::runtime_error("Microsoft Edge window did not appear") {}
};

// Names the failure for the log line only; a MissingInterface is reported as "OSError" too.
std::string _failure_kind(const std::exception& failure) {
  if (dynamic_cast<const ValueError*>(&failure)) return "ValueError";
  if (dynamic_cast<const WindowDidNotAppear*>(&failure)) return "RuntimeError";
  return "OSError";
}

// A new folder "corvale-display-<slot>-<unique>" that only this user may enter.
std::string _make_profile_dir(DisplayPlatform& platform, const std::string& slot_name) {
  std::string pattern = (platform.temp_dir() / ("corvale-display-" + slot_name + "-XXXXXX")).string();
  // mkdtemp replaces the six X characters inside pattern itself, so the same string is the
  // finished path.
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}

void _start_focus_thread(WindowHandle window) {
  try {
    std::thread([window, platform = display_platform()] {
      try {
        _restore_windows_foreground(*platform, window);
      } catch (...) {  // a failed Windows call ends only this focus thread
      }
    }).detach();
  } catch (const std::system_error&) {  // without a thread the focus simply stays where it went
  }
}

// The browser's fifteen arguments.
std::vector<std::string> _windows_display_command(const std::string& edge, const std::string& page,
                                                  const std::string& profile, const WindowsMonitor& monitor) {
  // The separate --user-data-dir keeps this browser from handing the page to an Edge that is
  // already running, whose windows would lie outside this process's job. Positions may be
  // negative: a monitor at x -1920, y 0 gives "--window-position=-1920,0".
  return {edge,
          "--kiosk",
          page,
          "--edge-kiosk-type=fullscreen",
          "--user-data-dir=" + profile,
          "--no-first-run",
          "--no-default-browser-check",
          "--force-dark-mode",
          "--disable-background-mode",
          "--disable-session-crashed-bubble",
          "--disable-application-cache",
          "--disk-cache-size=1",
          "--media-cache-size=1",
          "--window-position=" + std::to_string(monitor.x) + "," + std::to_string(monitor.y),
          "--window-size=" + std::to_string(monitor.width) + "," + std::to_string(monitor.height)};
}

void _launch_windows_fullscreen(const std::string& slot_name, long long generation,
                                const std::optional<WindowsMonitor>& monitor, const std::shared_ptr<Event>& launch_event) {
  std::shared_ptr<DisplayPlatform> platform = display_platform();
  std::string edge = _edge_path();
  std::optional<std::string> server = windows_display_server_url();
  std::string launch_error = "launch_failed";
  // Call only while holding WINDOWS_DISPLAY_LOCK, as the name says; the answer is good only until
  // the lock is released.
  auto stale_locked = [&] { return windows_slot_locked(slot_name).generation != generation; };

  if (edge.empty() || !monitor || monitor->id.empty() || !server) {
    {
      std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
      if (!stale_locked()) {
        WindowsDisplaySlot& slot = windows_slot_locked(slot_name);
        slot.starting = false;
        slot.launchError = launch_error;
      }
    }
    // FinalSteps does not exist yet on this path, so the event is set by hand.
    launch_event->set();
    return;
  }
  std::string page = *server + "/display?native=1&slot=" + slot_name;
  std::shared_ptr<DisplayProcess> process;
  WindowHandle window = 0;
  WindowHandle foreground = 0;

  // Every way out, failures of any kind included, starts the focus thread and then sets the event.
  struct FinalSteps {
    // A reference, because foreground is still 0 here and gets its value later; at 0 no focus
    // thread is started.
    const WindowHandle& foreground;
    const std::shared_ptr<Event>& event;
    ~FinalSteps() {
      if (foreground) _start_focus_thread(foreground);
      event->set();
    }
  } final_steps{foreground, launch_event};

  try {
    std::string profile;
    {
      std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
      // Checked before the folder is made, so an outdated launch creates no profile.
      if (stale_locked()) return;
      WindowsDisplaySlot& slot = windows_slot_locked(slot_name);
      // The folder stays recorded in the slot, and a later launch that finds it there uses it
      // again.
      if (slot.profile.empty()) slot.profile = _make_profile_dir(*platform, slot_name);
      profile = slot.profile;
    }
    std::vector<std::string> command = _windows_display_command(edge, page, profile, *monitor);
    // Must be read before the browser starts, since its new window is expected to take the
    // foreground.
    foreground = platform->foreground_window();
    process = std::make_shared<DisplayProcess>(std::move(command));
    bool stale = false;
    {
      std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
      // The slot may have moved on while the process was being created. It does not know this
      // process yet, so this launch has to end it itself.
      stale = stale_locked();
      if (!stale) {
        WindowsDisplaySlot& slot = windows_slot_locked(slot_name);
        slot.process = process;
        slot.monitorId = monitor->id;
      }
    }
    if (stale) {
      _terminate_windows_display_process(process);
      return;
    }
    // Allows about 100 looks (8.0 s / 0.08 s), fewer when the calls themselves take time.
    double deadline = platform->monotonic() + WINDOW_SEARCH_LIMIT;
    while (platform->monotonic() < deadline) {
      {
        std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
        // Checked in each round, so a stop or a newer start ends the browser after about one pause
        // and not after the full limit.
        stale = stale_locked();
      }
      if (stale) {
        _terminate_windows_display_process(process);
        return;
      }
      window = _windows_process_window(process);
      if (window) break;
      platform->sleep(WINDOW_SEARCH_PAUSE);
    }
    if (!window) {
      // Applies when poll has nothing to report; otherwise the code stays "launch_failed".
      if (!process->poll()) launch_error = "window_missing";
      throw WindowDidNotAppear();
    }
    {
      std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
      stale = stale_locked();
      if (!stale) {
        WindowsDisplaySlot& slot = windows_slot_locked(slot_name);
        // Window, starting flag and error change under one lock, so no reader holding it sees the
        // launch finished without its window.
        slot.window = window;
        slot.starting = false;
        slot.launchError = "";
      }
    }
    if (stale) _terminate_windows_display_process(process, window);
  } catch (const std::exception& failure) {
    bool handled = dynamic_cast<const ValueError*>(&failure) || dynamic_cast<const std::system_error*>(&failure) ||
                   dynamic_cast<const MissingInterface*>(&failure) || dynamic_cast<const WindowDidNotAppear*>(&failure);
    if (!handled) throw;
    std::cout << "[Warning] Failed to open Windows fullscreen display (" << _failure_kind(failure) << ": "
              << failure.what() << ")." << std::endl;
    _terminate_windows_display_process(process, window);
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    // An outdated launch leaves the slot alone, since the record now belongs to a newer
    // generation.
    if (!stale_locked()) {
      WindowsDisplaySlot& slot = windows_slot_locked(slot_name);
      slot.starting = false;
      slot.launchError = launch_error;
      // Clears only the process that this launch recorded; a different one in the slot is kept.
      if (slot.process == process) {
        slot.process = nullptr;
        slot.window = 0;
      }
    }
  }
}

}  // namespace

bool start_windows_fullscreen(std::string_view slot_name, std::optional<WindowsMonitor> monitor) {
  if (!windows_display_platform()) return false;
  // Only the default slot falls back to the selected monitor; another slot without one is refused
  // below.
  if (!monitor && slot_name == "default") monitor = _selected_windows_monitor();
  if (!monitor) return false;
  std::string name(slot_name);
  long long generation = 0;
  auto event = std::make_shared<Event>();
  {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    // The check and the claim below share one lock, so two callers at once cannot both start the
    // slot.
    if (_windows_slot_running_locked(name)) return false;
    WindowsDisplaySlot& slot = windows_slot_locked(name);
    // Outdates earlier launches: one that began with generation 4 now finds 5 and gives up.
    generation = ++slot.generation;
    slot.launchEvent = event;
    slot.starting = true;
  }
  try {
    // Everything is captured by value because the detached thread can outlive this call; name is
    // an owned string for the same reason, as slot_name only views the caller's text.
    std::thread([name, generation, monitor, event] {
      try {
        _launch_windows_fullscreen(name, generation, monitor, event);
      } catch (...) {  // a failure that the launch does not handle ends only its own thread
      }
    }).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
      WindowsDisplaySlot& slot = windows_slot_locked(name);
      // No thread took over, so the claim is undone, unless a newer generation already owns the
      // slot. Setting the event below then releases whoever waits on it.
      if (slot.generation == generation) slot.starting = false;
    }
    event->set();
    return false;
  }
  return true;
}

}  // namespace corvale::windows

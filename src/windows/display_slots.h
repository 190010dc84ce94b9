#pragma once
// The two display slots ("default" on the monitor chosen in the settings, "alternate" on any
// other monitor), the monitor choice for each, and where the display page is served. Every
// field of a slot is read and written under WINDOWS_DISPLAY_LOCK (core/records.h); only the
// launch event is waited on outside it. CONFIG_LOCK is never taken while that lock is held.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "windows/display_platform.h"
#include "windows/windows_display_process.h"

namespace corvale::windows {

struct WindowsDisplaySlot {
  std::shared_ptr<DisplayProcess> process;  // shared with the launch and a stop's closing list
  WindowHandle window = 0;
  bool starting = false;
  std::string launchError;
  std::shared_ptr<Event> launchEvent = std::make_shared<Event>();
  std::string profile;  // empty: none
  long long generation = 0;
  std::string monitorId;
};

struct NamedDisplaySlot {
  std::string_view name;
  WindowsDisplaySlot slot;
};

inline std::array<NamedDisplaySlot, 2> WINDOWS_DISPLAY_SLOTS{{{"default", {}}, {"alternate", {}}}};

// The slot of `name`; any other name than the two is a caller's fault and throws out_of_range.
WindowsDisplaySlot& windows_slot_locked(std::string_view name);

// The monitors attached now, in a stable order; empty where there are none to choose.
std::vector<WindowsMonitor> windows_monitors();
// The monitor of the default slot: the chosen one, else the first; none without monitors.
// Takes CONFIG_LOCK: the caller must not hold WINDOWS_DISPLAY_LOCK.
std::optional<WindowsMonitor> _selected_windows_monitor(const std::vector<WindowsMonitor>* monitors = nullptr);
// Every monitor but the selected one, from one fresh list.
std::vector<WindowsMonitor> _alternate_windows_monitors();
std::string _edge_path();

// The base address of the local server ("http://127.0.0.1:<port>" and the base path), which
// start-up sets once the server listens and clears at shutdown; none while no server runs.
void set_windows_display_server_url(std::optional<std::string> base_url);
std::optional<std::string> windows_display_server_url();

}  // namespace corvale::windows

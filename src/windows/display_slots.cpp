/*
 * Looks up slots by name, chooses the monitors for them and holds the local server's address. The
 * default slot gets the configured monitor or a fallback, and the alternates are whatever remains
 * of the same list. Configuration and address each have their own lock, held just long enough to
 * copy the value out.
 */
#include "windows/display_slots.h"

#include <stdexcept>

namespace corvale::windows {

namespace {

std::mutex _SERVER_URL_LOCK;
std::optional<std::string> _SERVER_URL;

std::string _chosen_monitor_id() {
  std::lock_guard guard(CONFIG_LOCK);
  // A missing key or a value that is not text must not throw here. As the other branch is a
  // temporary, the conditional yields a copy, which this reference keeps alive.
  const Json& value = CONFIG.is_object() && CONFIG.contains("windowsFullscreenMonitor")
                          ? CONFIG["windowsFullscreenMonitor"]
                          : Json();
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

WindowsDisplaySlot& windows_slot_locked(std::string_view name) {
  for (NamedDisplaySlot& entry : WINDOWS_DISPLAY_SLOTS)
    if (entry.name == name) return entry.slot;
  throw std::out_of_range("no display slot named " + std::string(name));
}

std::vector<WindowsMonitor> windows_monitors() { return display_platform()->monitors(); }

std::optional<WindowsMonitor> _selected_windows_monitor(const std::vector<WindowsMonitor>* monitors) {
  std::vector<WindowsMonitor> fresh;
  if (!monitors) {
    fresh = windows_monitors();
    monitors = &fresh;
  }
  if (monitors->empty()) return std::nullopt;
  std::string chosen = _chosen_monitor_id();
  for (const WindowsMonitor& monitor : *monitors)
    if (monitor.id == chosen) return monitor;
  // A configured monitor that is no longer attached ends here too.
  return monitors->front();
}

std::vector<WindowsMonitor> _alternate_windows_monitors() {
  std::vector<WindowsMonitor> monitors = windows_monitors();
  // Sharing one list keeps choice and filter consistent: with monitors A, B, C and B chosen, the
  // result is A, C.
  std::optional<WindowsMonitor> selected = _selected_windows_monitor(&monitors);
  std::vector<WindowsMonitor> others;
  if (!selected) return others;
  for (const WindowsMonitor& monitor : monitors)
    if (monitor.id != selected->id) others.push_back(monitor);
  return others;
}

std::string _edge_path() { return display_platform()->edge_path(); }

void set_windows_display_server_url(std::optional<std::string> base_url) {
  std::lock_guard guard(_SERVER_URL_LOCK);
  _SERVER_URL = std::move(base_url);
}

std::optional<std::string> windows_display_server_url() {
  std::lock_guard guard(_SERVER_URL_LOCK);
  return _SERVER_URL;
}

}  // namespace corvale::windows

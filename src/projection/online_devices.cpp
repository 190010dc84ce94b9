#include "projection/online_devices.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <tuple>

#include "common/ip_address.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "store/debounced_timer.h"

namespace corvale::projection {

namespace {

std::string _text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return json_text(value);
}

// IP addresses first (IPv4 before IPv6, by value), then other texts by the text itself.
std::tuple<int, std::array<std::uint8_t, 16>, std::string> _order_key(const std::string& ip) {
  std::optional<IpAddress> address = IpAddress::parse(ip);
  if (!address) return {2, {}, ip};
  return {address->v6 ? 1 : 0, address->bytes, ""};
}

// Only the consoles' streams count as devices; display pages are left out.
bool _console_page(const Json& record) {
  const Json& page = member(record, "page");
  if (!page.is_string()) return false;
  const std::string& name = page.get_ref<const std::string&>();
  return name == "control" || name == "lyrics";
}

store::DebouncedTimer& _devices_broadcast() {
  // Displays do not show the online devices.
  static store::DebouncedTimer timer([] { broadcast(false); });
  return timer;
}

}  // namespace

Json summarize_devices(const Json& records) {
  std::vector<Json> devices;
  for (const Json& record : records) {
    if (!_console_page(record)) continue;
    std::string ip = _text(member(record, "ip"));
    if (ip.empty()) continue;
    std::string system = _text(member(record, "system"));
    auto found = std::find_if(devices.begin(), devices.end(), [&](const Json& device) { return device["ip"] == ip; });
    if (found == devices.end()) {
      devices.push_back(Json{{"ip", ip}, {"system", system.empty() ? "Other" : system}, {"sessions", 0}});
      found = devices.end() - 1;
    } else if ((*found)["system"] == "Other" && !system.empty()) {
      (*found)["system"] = system;
    }
    (*found)["sessions"] = (*found)["sessions"].get<int>() + 1;
  }
  std::stable_sort(devices.begin(), devices.end(), [](const Json& a, const Json& b) {
    return _order_key(a["ip"].get<std::string>()) < _order_key(b["ip"].get<std::string>());
  });
  int sessions = 0;
  Json items = Json::array();
  for (Json& device : devices) {
    sessions += device["sessions"].get<int>();
    items.push_back(std::move(device));
  }
  int count = static_cast<int>(items.size());
  return Json{{"count", count}, {"sessions", sessions}, {"warning", count >= 2}, {"items", std::move(items)}};
}

Json online_devices_snapshot() {
  Json records = Json::array();
  {
    std::lock_guard guard(CLIENTS_LOCK);
    std::vector<std::pair<std::uint64_t, const Json*>> ordered;
    // A hundred displays add nothing to the list, and are not copied for it.
    for (const auto& [queue, info] : CLIENT_INFO)
      if (_console_page(info)) ordered.emplace_back(queue->serial(), &info);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : ordered) records.push_back(*entry.second);
  }
  return summarize_devices(records);
}

void online_devices_changed() {
  // The first change of a burst sets the time; the later ones go out with it, as the broadcast
  // reads the registry when it runs.
  store::DebouncedTimer& timer = _devices_broadcast();
  if (!timer.pending()) timer.schedule(ONLINE_DEVICES_BROADCAST_DELAY);
}

void stop_online_devices_broadcast() { _devices_broadcast().stop(); }

void wake_online_devices_broadcast_for_tests() { _devices_broadcast().wake(); }

void settle_online_devices_broadcast_for_tests() { _devices_broadcast().cancel_and_wait(); }

}  // namespace corvale::projection

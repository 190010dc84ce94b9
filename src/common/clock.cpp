/*
 * Reads time from the system clocks unless a replacement function is installed, and formats
 * moments as text. One mutex guards both replacement slots and is released before a source runs.
 */
#include "common/clock.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace corvale {

namespace {

std::mutex _source_lock;
std::shared_ptr<std::function<double()>> _monotonic_source;
std::shared_ptr<std::function<double()>> _wall_source;

// Takes the slot by reference so that the copy is made under the lock. The copy keeps the function
// alive if another thread replaces it during the call.
std::shared_ptr<std::function<double()>> _get(const std::shared_ptr<std::function<double()>>& source) {
  std::lock_guard guard(_source_lock);
  return source;
}

void _set(std::shared_ptr<std::function<double()>>& target, std::function<double()> source) {
  std::lock_guard guard(_source_lock);
  // An empty function stores null, which sends readers back to the system clock.
  target = source ? std::make_shared<std::function<double()>>(std::move(source)) : nullptr;
}

}  // namespace

double Clock::monotonic() {
  if (auto source = _get(_monotonic_source)) return (*source)();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double Clock::wall() {
  if (auto source = _get(_wall_source)) return (*source)();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

long long Clock::wall_ms() { return static_cast<long long>(std::floor(wall() * 1000.0)); }

void Clock::set_monotonic_source(std::function<double()> source) { _set(_monotonic_source, std::move(source)); }
void Clock::set_wall_source(std::function<double()> source) { _set(_wall_source, std::move(source)); }

std::string format_time(std::time_t when, const char* pattern, bool utc) {
  std::tm parts{};
  if (utc) gmtime_r(&when, &parts);
  else localtime_r(&when, &parts);
  char text[128];
  // strftime returns 0 when the text does not fit, which yields an empty string.
  std::size_t length = std::strftime(text, sizeof text, pattern, &parts);
  return std::string(text, length);
}

}  // namespace corvale

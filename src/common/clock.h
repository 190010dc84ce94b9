#pragma once
// The one clock seam: code that waits or expires reads time here, so tests can move time
// instead of sleeping.
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>

namespace corvale {

struct Clock {
  // Seconds on a clock that never goes back (for leases, deadlines and time-outs).
  static double monotonic();
  // Seconds since the Unix epoch (for stored times and expiries that survive restarts).
  static double wall();
  // Milliseconds since the Unix epoch, as stored in files and records.
  static long long wall_ms();

  // Tests replace the sources; an empty function restores the real clock.
  static void set_monotonic_source(std::function<double()> source);
  static void set_wall_source(std::function<double()> source);
};

// strftime of a moment in UTC or in the server's local time.
std::string format_time(std::time_t when, const char* pattern, bool utc);

}  // namespace corvale

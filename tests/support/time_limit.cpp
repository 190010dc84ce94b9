/*
 * Stretches test time limits by one factor and polls conditions against the stretched limit.
 */
#include "support/time_limit.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace corvale {

double time_limit(double seconds) {
  // Worked out once, on the first call. A value of 0.5, or text that atof reads as 0, becomes 1,
  // so limits never shrink.
  static const double scale = [] {
    const char* text = std::getenv("CORVALE_TEST_TIME_SCALE");
    double value = text ? std::atof(text) : 1.0;
    return std::max(1.0, value);
  }();
  return seconds * scale;
}

bool wait_until(const std::function<bool()>& done, double seconds, std::chrono::milliseconds pause) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(time_limit(seconds));
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace corvale

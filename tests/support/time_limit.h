#pragma once
// Limits for waiting on real processes and sockets. They stretch by one factor on slow machines:
// CORVALE_TEST_TIME_SCALE, which the test command sets from the number of cores.
#include <chrono>
#include <functional>

namespace corvale {

double time_limit(double seconds);

// Checks `done` every `pause` until it holds or the stretched limit of `seconds` has passed;
// whether it held. It is always checked at least once.
bool wait_until(const std::function<bool()>& done, double seconds,
                std::chrono::milliseconds pause = std::chrono::milliseconds(50));

}  // namespace corvale

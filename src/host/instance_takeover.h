#pragma once
// Taking over a port from an older instance of this program: ask it over 127.0.0.1 to quit,
// wait until it has released the port lock (which it does only after it stopped listening and
// saved its data), then take the lock.
#include <functional>

#include "common/json.h"

namespace corvale::host {

// True when this process now holds the port lock; false when the holder did not release it.
// Prints the HTTPS hint on standard output when the old instance's record names HTTPS and it
// could not be asked. Waits use Clock::monotonic and the pause below.
bool replace_existing_instance(const Json& port);

// True when an instance of this program on the port accepted the quit request. At most one
// probe of "<prefix>/api/update" and one POST "<prefix>/api/quit" per candidate prefix (the
// record's base path, this process's BASE_PATH, the root). Prints nothing, never throws.
bool _request_existing_instance_exit(const Json& port);

// Tests replace the pause between attempts (seconds) so that waits move a fake clock; an
// empty function restores the real sleep.
void set_takeover_pause_for_tests(std::function<void(double)> pause);

}  // namespace corvale::host

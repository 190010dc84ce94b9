#include "host/keynote_capability.h"

#include <mutex>

#include "common/clock.h"
#include "core/records.h"

namespace corvale::host {

namespace {

constexpr double KEYNOTE_CAPABILITY_MAX_AGE = 60.0;

KeynoteCapability _probe_keynote() {
  KeynoteCapability capability;
  capability.error = "找不到 macOS 自动化工具";
  return capability;
}

}  // namespace

KeynoteCapability keynote_import_capability(bool refresh) {
  // The clock is read before the lock, so a caller that waited for a running check is answered
  // from the result that check left behind.
  double now = Clock::monotonic();
  std::lock_guard guard(KEYNOTE_CAPABILITY_LOCK);
  const Json& cache = KEYNOTE_CAPABILITY_CACHE;
  if (!refresh && cache.is_object() && now - cache["checkedAt"].get<double>() < KEYNOTE_CAPABILITY_MAX_AGE)
    return {cache["supported"].get<bool>(), cache["target"].get<std::string>(), cache["error"].get<std::string>()};
  KeynoteCapability capability = _probe_keynote();
  KEYNOTE_CAPABILITY_CACHE =
      Json{{"checkedAt", now}, {"supported", capability.supported}, {"target", capability.target}, {"error", capability.error}};
  return capability;
}

}  // namespace corvale::host

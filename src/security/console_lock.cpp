/*
 * Grants the consoles to one token at a time through a single method, update, which first ends an
 * expired lease, then applies the action, then reports the result as seen by the given token.
 * Doing all of it under one lock lets only one of two simultaneous requests win.
 */
#include "security/console_lock.h"

#include "common/clock.h"
#include "common/random.h"
#include "common/text.h"

namespace corvale::security {

Json ConsoleLockState::json() const {
  return Json{{"enabled", enabled}, {"locked", locked}, {"mine", mine}, {"revision", revision}, {"instance", instance}};
}

ConsoleLock::ConsoleLock(std::function<double()> clock)
    : clock_(clock ? std::move(clock) : std::function<double()>([] { return Clock::monotonic(); })),
      instance_(random_hex(8)) {}

ConsoleLockState ConsoleLock::update(std::string_view token, std::string_view action,
                                     const std::optional<std::pair<std::string, std::int64_t>>& expected) {
  std::lock_guard guard(_lock);
  double now = clock_();
  if (!owner_.empty() && expires_ <= now) {
    owner_.clear();
    ++revision_;
  }
  // The expected revision is compared after the expiry step: a page that saw revision 5 fails if
  // the lease has just run out and made it 6.
  bool takeover = action == "takeover" && expected && expected->first == instance_ && expected->second == revision_;
  if (!token.empty() && ((action == "lock" && owner_.empty()) || takeover)) {
    owner_ = std::string(token);
    expires_ = now + TTL;
    ++revision_;
  } else if ((action == "lock" || action == "heartbeat") && !token.empty() && token == owner_) {
    expires_ = now + TTL;
  } else if (action == "release" && !token.empty() && token == owner_) {
    owner_.clear();
    ++revision_;
  }
  return ConsoleLockState{true, !owner_.empty(), !token.empty() && token == owner_, revision_, instance_};
}

// Even this check can end an expired lease and raise the revision. An empty token is allowed only
// while nobody holds the lease.
bool ConsoleLock::allowed(std::string_view token) { return !update(token, "status").busy(); }

namespace console_lock {

std::string new_token() { return random_hex(32); }

std::string cookie_header(std::string_view path, bool secure, std::string_view token) {
  std::string value = token.empty() ? new_token() : std::string(token);
  std::string header = concat({COOKIE, "=", value, "; Path=", path, "; HttpOnly; SameSite=Strict"});
  if (secure) header += "; Secure";
  return header;
}

}  // namespace console_lock

}  // namespace corvale::security

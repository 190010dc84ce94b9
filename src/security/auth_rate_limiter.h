#pragma once
// Failed password attempts counted per key (a client address, optionally prefixed by the kind
// of password); too many failures in a short window lock the key for a while. Everything lives
// in memory, on the wall clock (Clock::wall), so a restart forgets every count and lock.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace corvale::security {

class AuthRateLimiter {
 public:
  // Each value is cut toward zero and raised to at least 1.
  explicit AuthRateLimiter(double max_failures = 10, double window_seconds = 60, double lock_seconds = 3600,
                           double prune_interval_seconds = 300);

  bool is_locked(const Json& key);
  // Whole seconds left of the key's lock, 0 when it is free.
  long long retry_after(const Json& key);
  // ({"ok": false, "error", "retryAfter"}, 429 when locked else 401).
  std::pair<Json, int> error_response(const Json& key, const std::string& error, const std::string& rate_error = "rate");
  void note_failure(const Json& key);
  void note_success(const Json& key);

  long long max_failures() const { return max_failures_; }
  long long window_seconds() const { return window_seconds_; }
  long long lock_seconds() const { return lock_seconds_; }
  long long prune_interval_seconds() const { return prune_interval_seconds_; }
  // How many keys hold failures or a lock entry, for the tests of the clean-up.
  std::size_t tracked_keys();
  // Forgets every failure and lock, so that a test starts without the earlier tests' counts.
  void _forget_all();

 private:
  // The caller holds lock_.
  void _prune(double now);
  void _keep_window(const std::string& key, double now);

  long long max_failures_;
  long long window_seconds_;
  long long lock_seconds_;
  long long prune_interval_seconds_;
  std::map<std::string, std::vector<double>, std::less<>> failures_;
  std::map<std::string, double, std::less<>> locked_until_;
  double last_prune_ = 0.0;
  std::mutex lock_;
};

// The access and display logins ("access:" / "display:" + client address) and the
// administrator logins (the bare address) count apart.
inline AuthRateLimiter LAN_AUTH_LIMITER;
inline AuthRateLimiter ADMIN_AUTH_LIMITER;

}  // namespace corvale::security

#include "security/auth_rate_limiter.h"

#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "common/errors.h"
#include "common/safe_int.h"

namespace corvale::security {

namespace {

long long _setting(double value) {
  if (!std::isfinite(value)) throw ValueError("rate limiter settings must be whole numbers");
  double whole = std::trunc(value);
  if (whole < 1) return 1;
  return whole >= 9.2e18 ? static_cast<long long>(9.2e18) : static_cast<long long>(whole);
}

std::string _key(const Json& key) { return value_text(key); }

}  // namespace

AuthRateLimiter::AuthRateLimiter(double max_failures, double window_seconds, double lock_seconds,
                                 double prune_interval_seconds)
    : max_failures_(_setting(max_failures)),
      window_seconds_(_setting(window_seconds)),
      lock_seconds_(_setting(lock_seconds)),
      prune_interval_seconds_(_setting(prune_interval_seconds)) {}

void AuthRateLimiter::_keep_window(const std::string& key, double now) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return;
  auto& times = it->second;
  times.erase(std::remove_if(times.begin(), times.end(),
                             [&](double t) { return now - t >= static_cast<double>(window_seconds_); }),
              times.end());
  if (times.empty()) failures_.erase(it);
}

void AuthRateLimiter::_prune(double now) {
  if (now - last_prune_ < static_cast<double>(prune_interval_seconds_)) return;
  last_prune_ = now;
  std::erase_if(locked_until_, [&](const auto& entry) { return entry.second <= now; });
  std::vector<std::string> keys;
  for (const auto& entry : failures_) keys.push_back(entry.first);
  for (const auto& key : keys) _keep_window(key, now);
}

bool AuthRateLimiter::is_locked(const Json& raw_key) {
  std::string key = _key(raw_key);
  if (key.empty()) return false;
  double now = Clock::wall();
  std::lock_guard guard(lock_);
  _prune(now);
  auto lock = locked_until_.find(key);
  if (lock != locked_until_.end() && lock->second > now) return true;
  if (lock != locked_until_.end()) locked_until_.erase(lock);
  _keep_window(key, now);
  return false;
}

long long AuthRateLimiter::retry_after(const Json& raw_key) {
  std::string key = _key(raw_key);
  std::lock_guard guard(lock_);
  double now = Clock::wall();
  auto lock = locked_until_.find(key);
  double until = lock == locked_until_.end() ? 0.0 : lock->second;
  return std::max(0LL, static_cast<long long>(std::ceil(until - now)));
}

std::pair<Json, int> AuthRateLimiter::error_response(const Json& key, const std::string& error,
                                                     const std::string& rate_error) {
  long long seconds = retry_after(key);
  bool locked = seconds > 0;
  return {Json{{"ok", false}, {"error", locked ? rate_error : error}, {"retryAfter", seconds}}, locked ? 429 : 401};
}

void AuthRateLimiter::note_failure(const Json& raw_key) {
  std::string key = _key(raw_key);
  if (key.empty()) return;
  double now = Clock::wall();
  std::lock_guard guard(lock_);
  _prune(now);
  std::vector<double> times;
  if (auto it = failures_.find(key); it != failures_.end())
    for (double t : it->second)
      if (now - t < static_cast<double>(window_seconds_)) times.push_back(t);
  times.push_back(now);
  if (static_cast<long long>(times.size()) >= max_failures_) {
    failures_.erase(key);
    locked_until_[key] = now + static_cast<double>(lock_seconds_);
  } else {
    failures_[key] = std::move(times);
  }
}

void AuthRateLimiter::note_success(const Json& raw_key) {
  std::string key = _key(raw_key);
  if (key.empty()) return;
  std::lock_guard guard(lock_);
  failures_.erase(key);
  locked_until_.erase(key);
}

std::size_t AuthRateLimiter::tracked_keys() {
  std::lock_guard guard(lock_);
  std::size_t count = failures_.size();
  for (const auto& entry : locked_until_)
    if (!failures_.count(entry.first)) ++count;
  return count;
}

void AuthRateLimiter::_forget_all() {
  std::lock_guard guard(lock_);
  failures_.clear();
  locked_until_.clear();
}

}  // namespace corvale::security

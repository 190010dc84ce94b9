/*
 * Counts wrong passwords per key in two parallel tables, one for clients and one for their
 * networks, and turns a full count into a timed lock. A caller asks refuses_passwords or shuts_out
 * before checking a password, then reports the outcome through note_failure or note_success;
 * error_response builds the matching reply. The public methods take lock_ themselves and the
 * private helpers expect it held, so a helper must not call a public method. Old entries go either
 * when their key is looked up or in the periodic sweep of _prune.
 */
#include "security/auth_rate_limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/clock.h"
#include "common/errors.h"

namespace corvale::security {

namespace {

// NaN and infinity throw, while 0.5 or -3 becomes 1. The cap near 9.2e18 comes before the cast
// because converting a double outside the range of long long is undefined.
long long _setting(double value) {
  if (!std::isfinite(value)) throw ValueError("rate limiter settings must be whole numbers");
  double whole = std::trunc(value);
  if (whole < 1) return 1;
  return whole >= 9.2e18 ? static_cast<long long>(9.2e18) : static_cast<long long>(whole);
}

// Stops at the largest long long instead of overflowing; the default of 10 client failures gives
// 100 for the network.
long long _network_max_failures(long long client_max) {
  constexpr long long most = std::numeric_limits<long long>::max();
  return client_max > most / AuthRateLimiter::NETWORK_BUDGET ? most : client_max * AuthRateLimiter::NETWORK_BUDGET;
}

}  // namespace

LimitKey LimitKey::prefixed(std::string_view kind) const {
  auto with_kind = [&](const std::string& key) { return key.empty() ? key : std::string(kind) + key; };
  return {with_kind(client), with_kind(network)};
}

// networks_ is built from lock_seconds_ and clients_.max_failures, so both members must stay
// declared before it in the class: initialisation follows declaration order, not the order written
// here.
AuthRateLimiter::AuthRateLimiter(double max_failures, double window_seconds, double lock_seconds,
                                 double prune_interval_seconds)
    : lock_seconds_(_setting(lock_seconds)),
      prune_interval_seconds_(_setting(prune_interval_seconds)),
      clients_{_setting(max_failures), _setting(window_seconds), {}, {}},
      networks_{_network_max_failures(clients_.max_failures), lock_seconds_, {}, {}} {}

// A failure exactly as old as the window is dropped: with 60 seconds, one made at 100 no longer
// counts at 160. A key left without failures loses its map entry, so the map does not keep empty
// lists.
void AuthRateLimiter::_keep_window(_Counts& counts, const std::string& key, double now) {
  auto it = counts.failures.find(key);
  if (it == counts.failures.end()) return;
  auto& times = it->second;
  times.erase(std::remove_if(times.begin(), times.end(),
                             [&](double t) { return now - t >= static_cast<double>(counts.window_seconds); }),
              times.end());
  if (times.empty()) counts.failures.erase(it);
}

void AuthRateLimiter::_prune(double now) {
  if (now - last_prune_ < static_cast<double>(prune_interval_seconds_)) return;
  last_prune_ = now;
  for (_Counts* counts : {&clients_, &networks_}) {
    std::erase_if(counts->locked_until, [&](const auto& entry) { return entry.second <= now; });
    // The keys are copied first because _keep_window may erase the entry it is given, which would
    // invalidate an iterator walking the same map.
    std::vector<std::string> keys;
    for (const auto& entry : counts->failures) keys.push_back(entry.first);
    for (const auto& key : keys) _keep_window(*counts, key, now);
  }
}

bool AuthRateLimiter::_locked(_Counts& counts, const std::string& key, double now) {
  if (key.empty()) return false;
  auto lock = counts.locked_until.find(key);
  if (lock != counts.locked_until.end() && lock->second > now) return true;
  if (lock != counts.locked_until.end()) counts.locked_until.erase(lock);
  _keep_window(counts, key, now);
  return false;
}

double AuthRateLimiter::_lock_end(const _Counts& counts, const std::string& key) const {
  auto lock = counts.locked_until.find(key);
  return lock == counts.locked_until.end() ? 0.0 : lock->second;
}

// The new failure is counted before the comparison, so with a limit of 10 the tenth one inside the
// window sets the lock. The list is dropped at that moment, and counting starts from nothing
// afterwards.
void AuthRateLimiter::_fail(_Counts& counts, const std::string& key, double now) {
  if (key.empty()) return;
  std::vector<double> times;
  if (auto it = counts.failures.find(key); it != counts.failures.end())
    for (double t : it->second)
      if (now - t < static_cast<double>(counts.window_seconds)) times.push_back(t);
  times.push_back(now);
  if (static_cast<long long>(times.size()) >= counts.max_failures) {
    counts.failures.erase(key);
    counts.locked_until[key] = now + static_cast<double>(lock_seconds_);
  } else {
    counts.failures[key] = std::move(times);
  }
}

bool AuthRateLimiter::shuts_out(const std::string& client) { return refuses_passwords(LimitKey{client, ""}); }

bool AuthRateLimiter::refuses_passwords(const LimitKey& key) {
  if (key.client.empty() && key.network.empty()) return false;
  double now = Clock::wall();
  std::lock_guard guard(lock_);
  _prune(now);
  // Both look-ups run even when the client is locked, since _locked also clears expired entries of
  // the key it checks.
  bool client = _locked(clients_, key.client, now);
  return _locked(networks_, key.network, now) || client;
}

long long AuthRateLimiter::retry_after(const LimitKey& key) {
  std::lock_guard guard(lock_);
  double now = Clock::wall();
  double until = std::max(_lock_end(clients_, key.client), _lock_end(networks_, key.network));
  // Rounding up keeps the answer at 1 or more while a lock runs: 0.2 seconds left gives 1. A key
  // without a lock has the end 0.0, which yields a negative difference and so 0.
  return std::max(0LL, static_cast<long long>(std::ceil(until - now)));
}

std::pair<Json, int> AuthRateLimiter::error_response(const LimitKey& key, const std::string& error,
                                                     const std::string& rate_error) {
  // retry_after takes lock_, which is not recursive, so this method must not hold it. Status,
  // error text and seconds all follow from this single reading and cannot disagree.
  long long seconds = retry_after(key);
  bool locked = seconds > 0;
  return {Json{{"ok", false}, {"error", locked ? rate_error : error}, {"retryAfter", seconds}}, locked ? 429 : 401};
}

void AuthRateLimiter::note_failure(const LimitKey& key) {
  if (key.client.empty() && key.network.empty()) return;
  double now = Clock::wall();
  std::lock_guard guard(lock_);
  _prune(now);
  _fail(clients_, key.client, now);
  _fail(networks_, key.network, now);
}

void AuthRateLimiter::note_success(const LimitKey& key) {
  if (key.client.empty()) return;
  std::lock_guard guard(lock_);
  clients_.failures.erase(key.client);
  clients_.locked_until.erase(key.client);
}

std::size_t AuthRateLimiter::tracked_keys() {
  std::lock_guard guard(lock_);
  std::size_t count = 0;
  for (const _Counts* counts : {&clients_, &networks_}) {
    count += counts->failures.size();
    // A key can have new failures beside a lock entry; it is counted once.
    for (const auto& entry : counts->locked_until)
      if (!counts->failures.count(entry.first)) ++count;
  }
  return count;
}

void AuthRateLimiter::_forget_all() {
  std::lock_guard guard(lock_);
  for (_Counts* counts : {&clients_, &networks_}) {
    counts->failures.clear();
    counts->locked_until.clear();
  }
}

}  // namespace corvale::security

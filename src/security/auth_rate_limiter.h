#pragma once
// Failed password attempts counted per key (a client address, optionally prefixed by the kind
// of password); too many failures in a short window lock the key for a while. Everything lives
// in memory, on the wall clock (Clock::wall), so a restart forgets every count and lock.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace corvale::security {

// Whom a password try counts against: the client's own key and, for a device that may take any
// number of addresses of its network (IPv6 on the church's own network), that network's key;
// empty when the client has none.
struct LimitKey {
  std::string client;
  std::string network;

  // Both keys with `kind` ("access:", "display:") before them; an empty one stays empty.
  LimitKey prefixed(std::string_view kind) const;
};

class AuthRateLimiter {
 public:
  // A network's failures add up to this many times one key's before the network is locked, and
  // they are counted over the lock time rather than one key's window, so that spreading guesses
  // out gains nothing. Each device of a church's /64 has its own ten tries, so the network must
  // leave room for several people mistyping at once (a device whose own key is locked adds no
  // more); yet a device that makes up addresses gets at most this many times one address's ten
  // guesses in a lock time.
  static constexpr long long NETWORK_BUDGET = 10;

  // Each value is cut toward zero and raised to at least 1.
  explicit AuthRateLimiter(double max_failures = 10, double window_seconds = 60, double lock_seconds = 3600,
                           double prune_interval_seconds = 300);

  // Whether the client's own failures shut it out: its sessions are refused as well as its
  // passwords. Its network's failures never shut a client out (refuses_passwords).
  bool shuts_out(const std::string& client);
  // Whether a password try is refused: while the client is shut out or its network is locked, so
  // a network whose addresses together failed past their budget tries no password for the lock
  // time, while its other clients' sessions stay valid.
  bool refuses_passwords(const LimitKey& key);
  // Whole seconds until the key's password tries are taken again, 0 when they are.
  long long retry_after(const LimitKey& key);
  // ({"ok": false, "error", "retryAfter"}, 429 while its password tries are refused, else 401).
  std::pair<Json, int> error_response(const LimitKey& key, const std::string& error,
                                      const std::string& rate_error = "rate");
  // A wrong password counts for the client and its network; a right one clears the client only,
  // so that one device's login does not wipe what the network's guesses added up to.
  void note_failure(const LimitKey& key);
  void note_success(const LimitKey& key);

  long long max_failures() const { return clients_.max_failures; }
  long long window_seconds() const { return clients_.window_seconds; }
  long long lock_seconds() const { return lock_seconds_; }
  long long prune_interval_seconds() const { return prune_interval_seconds_; }
  long long network_max_failures() const { return networks_.max_failures; }
  // How many keys (clients and networks) hold failures or a lock entry, for the tests of the
  // clean-up.
  std::size_t tracked_keys();
  // Forgets every failure and lock, so that a test starts without the earlier tests' counts.
  void _forget_all();

 private:
  // The failures and locks of one kind of key, clients or networks.
  struct _Counts {
    long long max_failures;
    long long window_seconds;
    std::map<std::string, std::vector<double>, std::less<>> failures;
    std::map<std::string, double, std::less<>> locked_until;
  };

  // The caller holds lock_.
  void _prune(double now);
  void _keep_window(_Counts& counts, const std::string& key, double now);
  bool _locked(_Counts& counts, const std::string& key, double now);
  double _lock_end(const _Counts& counts, const std::string& key) const;
  void _fail(_Counts& counts, const std::string& key, double now);

  long long lock_seconds_;
  long long prune_interval_seconds_;
  _Counts clients_;
  _Counts networks_;
  double last_prune_ = 0.0;
  std::mutex lock_;
};

// The access and display logins ("access:" / "display:" + client address) and the
// administrator logins (the bare address) count apart.
inline AuthRateLimiter LAN_AUTH_LIMITER;
inline AuthRateLimiter ADMIN_AUTH_LIMITER;

}  // namespace corvale::security

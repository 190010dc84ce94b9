#pragma once
// The console lease: one browser at a time may hold the consoles. The holder is named by a
// random console token in a cookie, the lease lasts 30 s and is renewed while a console page
// of the holder stays connected. A revision counts changes of holder and an instance id
// changes at every start, so pages notice both.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace corvale::security {

struct ConsoleLockState {
  bool enabled = true;
  bool locked = false;
  bool mine = false;
  std::int64_t revision = 0;
  std::string instance;

  Json json() const;
  // Another browser holds the lease.
  bool busy() const { return locked && !mine; }
};

class ConsoleLock {
 public:
  static constexpr double TTL = 30;

  // The clock defaults to the process's monotonic clock seam.
  explicit ConsoleLock(std::function<double()> clock = {});

  // The one operation that reads and changes the lease: "status", "lock", "heartbeat",
  // "release" or "takeover" (with the expected instance and revision).
  ConsoleLockState update(std::string_view token = {}, std::string_view action = "status",
                          const std::optional<std::pair<std::string, std::int64_t>>& expected = std::nullopt);
  // The lease is free or held by this token.
  bool allowed(std::string_view token);

 private:
  std::function<double()> clock_;
  std::mutex _lock;
  std::string owner_;
  double expires_ = 0;
  std::int64_t revision_ = 0;
  std::string instance_;
};

namespace console_lock {
inline constexpr std::string_view COOKIE = "corvale_console";
inline constexpr std::int64_t MAX_BODY = 1024;

// 64 lowercase hexadecimal digits from the secure random source.
std::string new_token();
// The Set-Cookie value carrying a console token; an empty token makes a new one. No Max-Age:
// the cookie lives as long as the browser session.
std::string cookie_header(std::string_view path, bool secure, std::string_view token = {});
}  // namespace console_lock

// The one console lease of the process.
inline ConsoleLock CONSOLE_LOCK;

}  // namespace corvale::security

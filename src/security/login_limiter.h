#pragma once
// What the request handler needs of a login rate limiter, so the handler does not depend on
// the limiter's class. The start-up installs the two process limiters (access and display
// attempts; administrator attempts) before the server accepts requests.
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/json.h"

namespace corvale::security {

class LoginLimiter {
 public:
  virtual ~LoginLimiter() = default;
  virtual bool is_locked(std::string_view key) = 0;
  // Whole seconds left of the key's lock, 0 when it is free.
  virtual std::int64_t retry_after(std::string_view key) = 0;
  // {"ok": false, "error": rate_error while locked else error, "retryAfter": seconds} with 429 or 401.
  virtual std::pair<Json, int> error_response(std::string_view key, std::string_view error,
                                              std::string_view rate_error = "rate") = 0;
  virtual void note_failure(std::string_view key) = 0;
  virtual void note_success(std::string_view key) = 0;
};

void install_auth_limiters(LoginLimiter* lan, LoginLimiter* admin);
// The installed limiters; a request that needs one before the start-up installed it fails
// (std::logic_error) rather than going unthrottled.
LoginLimiter& lan_auth_limiter();
LoginLimiter& admin_auth_limiter();

}  // namespace corvale::security

/*
 * Keeps the two process limiters as atomic pointers that start null; installing stores them, and
 * each accessor loads its own and throws while it is null.
 */
#include "security/login_limiter.h"

#include <atomic>
#include <stdexcept>

namespace corvale::security {

namespace {
std::atomic<LoginLimiter*> _LAN{nullptr};
std::atomic<LoginLimiter*> _ADMIN{nullptr};

LoginLimiter& _installed(const std::atomic<LoginLimiter*>& slot) {
  LoginLimiter* limiter = slot.load();
  if (!limiter) throw std::logic_error("login rate limiter not installed");
  return *limiter;
}
}  // namespace

// Ownership stays with the caller, so both limiters must outlive the requests that use them.
void install_auth_limiters(LoginLimiter* lan, LoginLimiter* admin) {
  _LAN.store(lan);
  _ADMIN.store(admin);
}

LoginLimiter& lan_auth_limiter() { return _installed(_LAN); }
LoginLimiter& admin_auth_limiter() { return _installed(_ADMIN); }

}  // namespace corvale::security

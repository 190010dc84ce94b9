/*
 * Compares a proposed password with the stored digests of the other roles and charges a match to
 * the client's access key in LAN_AUTH_LIMITER. The check itself does not look at the lock, so
 * refusal() has to be asked first.
 */
#include "security/newcomer_password_check.h"

#include <mutex>

#include "core/records.h"
#include "security/auth_rate_limiter.h"
#include "security/network_settings.h"
#include "security/password_digest.h"
#include "security/session_cookies.h"

namespace corvale::security {

namespace {
constexpr const char* _LOCKED = "失败次数过多，已锁定 1 小时";
}  // namespace

bool password_conflicts(const std::string& password) {
  // Held through all the digest checks, so that they see one state of CONFIG and `network` stays
  // valid.
  std::lock_guard guard(CONFIG_LOCK);
  Json candidate(password);
  const Json& network = member(CONFIG, "network");
  if (access_password_matches(candidate, &network)) return true;
  if (display_password_matches(candidate, &network)) return true;
  Json admin = norm_admin_security(member(CONFIG, "adminSecurity"));
  return _verify_password(password, member(admin, "passwordHash"));
}

NewcomerPasswordCheck::NewcomerPasswordCheck(const LimitKey& client) : key_(client.prefixed("access:")) {}

std::optional<Json> NewcomerPasswordCheck::refusal() const {
  if (!LAN_AUTH_LIMITER.refuses_passwords(key_)) return std::nullopt;
  // Only the JSON body is passed on; the caller supplies the status.
  return LAN_AUTH_LIMITER.error_response(key_, NEWCOMER_PASSWORD_CONFLICT, _LOCKED).first;
}

bool NewcomerPasswordCheck::operator()(const std::string& password) const {
  bool conflict = password_conflicts(password);
  if (conflict) LAN_AUTH_LIMITER.note_failure(key_);
  return conflict;
}

}  // namespace corvale::security

#pragma once
// Whether a proposed newcomer-page password is already the password of another role (console
// access, public display, administrator). The settings route hands `password_conflicts` to the
// newcomer settings update; a conflict refuses the update with NEWCOMER_PASSWORD_CONFLICT.
//
// A true answer tells the asker that it guessed another role's password, so for a request that
// is not a direct local one each true answer counts as one failed access login of the client,
// and a locked client gets the limiter's 429 reply instead of an answer.
#include <optional>
#include <string>

#include "common/json.h"
#include "security/auth_rate_limiter.h"

namespace corvale::security {

inline constexpr const char* NEWCOMER_PASSWORD_CONFLICT = "新人登记口令不能与其他口令相同";

// Reads CONFIG under CONFIG_LOCK at each call (re-entrant: the route may hold it) and changes
// nothing. Up to three digest checks.
bool password_conflicts(const std::string& password);

// The check of one settings request. `client` is empty for a direct local request, which is
// never counted.
class NewcomerPasswordCheck {
 public:
  explicit NewcomerPasswordCheck(const LimitKey& client);
  // The 429 reply ({"ok": false, "error", "retryAfter"}) while the client's access key is locked.
  std::optional<Json> refusal() const;
  // password_conflicts, counting a true answer against the client.
  bool operator()(const std::string& password) const;

 private:
  LimitKey key_;  // "access:" + the client and its network, or empty
};

}  // namespace corvale::security

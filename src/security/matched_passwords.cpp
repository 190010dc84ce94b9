#include "security/matched_passwords.h"

#include <openssl/crypto.h>

#include "common/digest.h"
#include "common/random.h"
#include "security/password_digest.h"

namespace corvale::security {

MatchedPasswords::MatchedPasswords() : key_(random_bytes(32)) {}

bool MatchedPasswords::matches(std::string_view role, std::string_view password, const std::string& stored) {
  std::string mac = hmac_sha256(key_, password);
  {
    std::lock_guard guard(lock_);
    auto known = matches_.find(role);
    if (known != matches_.end()) {
      if (known->second.stored != stored)
        matches_.erase(known);
      else if (CRYPTO_memcmp(known->second.mac.data(), mac.data(), mac.size()) == 0)
        return true;
    }
  }
  // The slow digest runs outside the lock: other requests' checks never wait for it. The match is
  // kept before the digest's derivation ends, so that no display that opens just after pays its
  // own; one that shared the derivation keeps it again, the same.
  auto keep = [&] {
    std::lock_guard guard(lock_);
    matches_.insert_or_assign(std::string(role), Match{stored, mac});
  };
  if (!_verify_password(password, stored, keep)) return false;
  keep();
  return true;
}

}  // namespace corvale::security

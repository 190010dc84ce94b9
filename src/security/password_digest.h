#pragma once
// Salted, slow digests of the local passwords ("pbkdf2_sha256$240000$salt$digest"), so the
// settings never hold a password itself. Each one, new or checked, takes its turn in DIGEST_GATE
// (digest_gate.h).
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"

namespace corvale::security {

// A new digest; a fresh 16-byte salt when none (or an empty one) is given.
std::string _password_hash(std::string_view password, std::string_view salt = {});
// (salt, digest) of a well-formed current digest; throws ValueError "unsupported password hash"
// or "invalid password hash".
std::pair<std::string, std::string> _decode_password_hash(const Json& stored);
// The stored digest when it is complete and current, else the empty text.
std::string _norm_password_hash(const Json& stored);
// Never throws: false for a malformed or empty stored value. When this check makes the digest and
// it matches, `matched` runs before a check of the same password that comes later may start.
bool _verify_password(std::string_view candidate, const Json& stored, const std::function<void()>& matched = {});

}  // namespace corvale::security

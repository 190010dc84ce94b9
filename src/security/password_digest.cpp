/*
 * Makes, decodes and checks the stored digest strings. Making and checking both derive through
 * DIGEST_GATE, so either may wait for a place. Stored values are decoded in one function, whose
 * ValueError the normaliser turns into the empty text and the check into false.
 */
#include "security/password_digest.h"

#include <openssl/crypto.h>

#include "common/digest.h"
#include "common/errors.h"
#include "common/random.h"
#include "common/regex.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "security/digest_gate.h"

namespace corvale::security {

namespace {

const Regex& _hash_re() {
  static const Regex re(password_hash_pattern(), Regex::ASCII);
  return re;
}

}  // namespace

std::string _password_hash(std::string_view password, std::string_view salt) {
  // A given salt is used as it is, but decoding accepts only 16 bytes, so a digest made with
  // another length would not verify.
  std::string salt_bytes = salt.empty() ? random_bytes(16) : std::string(salt);
  return std::string(PASSWORD_HASH_SCHEME) + "$" + std::to_string(PASSWORD_HASH_ITERATIONS) + "$" +
         base64_url_encode(salt_bytes) + "$" + base64_url_encode(DIGEST_GATE.derive(password, salt_bytes));
}

std::pair<std::string, std::string> _decode_password_hash(const Json& stored) {
  std::string text = value_text(stored);
  if (!_hash_re().full_match(text)) throw ValueError("unsupported password hash");
  // In "pbkdf2_sha256$240000$salt$digest" a is 13 and b is 20, so the salt runs from 21 up to c.
  std::size_t a = text.find('$');
  std::size_t b = text.find('$', a + 1);
  std::size_t c = text.find('$', b + 1);
  auto salt = base64_url_decode(text.substr(b + 1, c - b - 1));
  auto digest = base64_url_decode(text.substr(c + 1));
  if (!salt || !digest || salt->size() != 16 || digest->size() != 32) throw ValueError("invalid password hash");
  return {*salt, *digest};
}

std::string _norm_password_hash(const Json& stored) {
  try {
    _decode_password_hash(stored);
    return value_text(stored);
  } catch (const ValueError&) {
    return "";
  }
}

bool _verify_password(std::string_view candidate, const Json& stored, const std::function<void()>& matched) {
  // A candidate that is not UTF-8 text cannot be the password a digest was made from.
  if (!valid_utf8(candidate)) return false;
  try {
    // Named apart: clang captures no structured binding in a lambda.
    const auto decoded = _decode_password_hash(stored);
    const std::string& salt = decoded.first;
    const std::string& expected = decoded.second;
    auto same = [&expected](const std::string& actual) {
      // The sizes are compared first because CRYPTO_memcmp reads the full length from both; its
      // time does not depend on where the bytes differ.
      return actual.size() == expected.size() && CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
    };
    DigestGate::Settle settle;
    if (matched)
      settle = [&](const std::string& actual) {
        if (same(actual)) matched();
      };
    // A call that joins a derivation under way does not have its own settle run, so the returned
    // digest is compared here in either case.
    return same(DIGEST_GATE.derive(candidate, salt, settle));
  } catch (const ValueError&) {
    return false;
  }
}

}  // namespace corvale::security

/*
 * Judges a password by turning its JSON value into text and returning the message of the first
 * rule it breaks, so a password is valid exactly when no message comes back. Password generation
 * and credential comparison stand apart from that check.
 */
#include "security/password_policy.h"

#include <algorithm>
#include <openssl/crypto.h>

#include "common/random.h"
#include "common/regex.h"
#include "common/safe_int.h"

namespace corvale::security {

namespace {

const Regex& _password_re() {
  static const Regex re("^" + std::string(PASSWORD_PATTERN) + "$", Regex::ASCII);
  return re;
}

bool _ascii_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string password_validation_error(const Json& value) {
  std::string text = value_text(value);
  if (text.empty()) return std::string(PASSWORD_EMPTY_ERROR);
  if (!_password_re().full_match(text)) return std::string(PASSWORD_FORMAT_ERROR);
  return "";
}

bool valid_password(const Json& value) { return password_validation_error(value).empty(); }

std::string random_password(int length) {
  std::string out;
  // A shorter request is raised to the minimum: 5 gives 8 characters, 20 stays 20.
  int count = std::max(PASSWORD_MIN_LENGTH, length);
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out += PASSWORD_ALPHABET[random_below(PASSWORD_ALPHABET.size())];
  return out;
}

bool keys_equal(const Json& left, const Json& right) {
  std::string a = value_text(left);
  std::string b = value_text(right);
  if (!_ascii_only(a) || !_ascii_only(b)) return false;
  // The time depends only on the length of the stored side.
  std::string padded = a.size() == b.size() ? a : std::string(b.size(), '\0');
  bool same = b.empty() || CRYPTO_memcmp(padded.data(), b.data(), b.size()) == 0;
  // The size test must stay: with an empty right side no bytes are compared, so it alone rejects a
  // non-empty left side.
  return same && a.size() == b.size();
}

}  // namespace corvale::security

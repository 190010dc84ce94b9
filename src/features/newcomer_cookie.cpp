#include "features/newcomer_cookie.h"

#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/random.h"
#include "common/safe_int.h"

namespace corvale::features::newcomer_registration {

namespace {

constexpr std::size_t _KEY_BYTES = 32;
// Fixed for good: a new label refuses every cookie issued before, like a password change.
constexpr std::string_view _TOKEN_LABEL = "corvale-newcomer-cookie:";

std::mutex _KEY_LOCK;

std::string& _key() {
  static std::string key = random_bytes(_KEY_BYTES);
  return key;
}

std::string _current_key() {
  std::lock_guard guard(_KEY_LOCK);
  return _key();
}

}  // namespace

void load_cookie_key(const std::filesystem::path& file) {
  std::string key;
  try {
    key = read_file(file);
  } catch (const std::system_error&) {
    key.clear();
  }
  if (key.size() != _KEY_BYTES) {
    key = random_bytes(_KEY_BYTES);
    try {
      write_file_atomic(file, key, PRIVATE_FILE_MODE);
    } catch (const std::system_error&) {
      // Kept in memory only: cookies then last until the next start.
    }
  }
  std::lock_guard guard(_KEY_LOCK);
  _key() = std::move(key);
}

std::string cookie_token(const Json& password) {
  std::string message = std::string(_TOKEN_LABEL) + value_text(password);
  return hex_lower(hmac_sha256(_current_key(), message));
}

std::string cookie_header(const Json& password, std::string_view path, bool secure, bool clear) {
  std::string header = std::string(COOKIE_NAME) + "=" + (clear ? std::string() : cookie_token(password));
  header += "; Path=" + std::string(path);
  header += "; Max-Age=" + std::to_string(clear ? 0 : COOKIE_MAX_AGE);
  header += "; SameSite=Strict; HttpOnly";
  if (secure) header += "; Secure";
  return header;
}

}  // namespace corvale::features::newcomer_registration

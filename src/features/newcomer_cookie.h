#pragma once
// The newcomer page's long-lived cookie. Its value is derived from the page password alone, so
// every device logged in with one password carries the same value, the cookie survives restarts
// and a new password refuses every older cookie. The derivation is keyed with a secret of the
// instance, so a captured cookie cannot be tested against password guesses offline.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale::features::newcomer_registration {

inline constexpr std::string_view COOKIE_NAME = "corvale_newcomer_key";
inline constexpr long long COOKIE_MAX_AGE = 315360000;  // 3650 days
// The key file beside the settings file.
inline constexpr std::string_view COOKIE_KEY_FILE_SUFFIX = ".newcomer-cookie.key";

// Reads the 32-byte key from `file`; a missing or unreadable one is replaced by a new key,
// written atomically with mode 0600. A key that cannot be written is kept in memory. Until
// this runs the process uses a random key of its own.
void load_cookie_key(const std::filesystem::path& file);

// 64 lowercase hexadecimal digits: HMAC-SHA256 of the token label followed by the password.
std::string cookie_token(const Json& password);

// One Set-Cookie value; `clear` gives the empty value with Max-Age 0.
std::string cookie_header(const Json& password, std::string_view path, bool secure = false, bool clear = false);

}  // namespace corvale::features::newcomer_registration

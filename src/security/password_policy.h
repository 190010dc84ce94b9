#pragma once
// The one password rule of the system, generated passwords and the constant-time comparison
// of plain-text credentials.
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale::security {

inline constexpr int PASSWORD_MIN_LENGTH = 8;
inline constexpr int PASSWORD_MAX_LENGTH = 128;
inline constexpr std::string_view PASSWORD_PATTERN = "[!-~]{8,128}";
inline constexpr std::string_view PASSWORD_EMPTY_ERROR = "密码不能为空";
inline constexpr std::string_view PASSWORD_FORMAT_ERROR = "口令必须为 8–128 位英文字母、数字或英文符号";
inline constexpr std::string_view PASSWORD_ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The empty text for a valid password, else the message to show.
std::string password_validation_error(const Json& value);
bool valid_password(const Json& value);
// Letters and digits only, at least PASSWORD_MIN_LENGTH long.
std::string random_password(int length = 20);
// Equal plain-text credentials; false whenever either holds a character outside ASCII.
bool keys_equal(const Json& left, const Json& right);

}  // namespace corvale::security

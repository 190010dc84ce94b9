#pragma once
// The settings sections of the phone pages and staff services, as the settings loader, the
// saver and the services clean them. Each normaliser accepts any value and never fails.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::features {

namespace music_remote {
// 8 random letters and digits, made once per process: the password of a missing or invalid section.
const std::string& INITIAL_PASSWORD();
// {"enabled", "password"}: disabled only by a stored false.
Json normalize_config(const Json& value = nullptr);
}  // namespace music_remote

namespace newcomer_registration {
const std::string& INITIAL_PASSWORD();
// {"enabled", "password"}: "enabled" the stored boolean, true otherwise.
Json normalize_config(const Json& value = nullptr);
// Whether a stored section already carries a valid password.
bool password_configured(const Json& value);

inline constexpr std::size_t MAX_TEXT = 4000;
inline constexpr std::int64_t AUTO_CLEAR_MS = 86400000;
// The meeting's newcomer list {"text", "updatedAt", "autoClear"}, cleaned, with the 24-hour
// expiry applied at `now_ms` (the wall clock when it is 0).
Json normalize_state(const Json& value, std::int64_t now_ms = 0);
// The list after an edit of `current` (cleaned and expired first): the text without carriage returns,
// the switch when `auto_clear` is not null, "updatedAt" moved on by at least 1 ms when the text
// changed. Nullopt when the text is longer than MAX_TEXT.
std::optional<Json> updated_state(const Json& current, const Json& text, const Json& auto_clear = nullptr,
                                  std::int64_t now_ms = 0);
}  // namespace newcomer_registration

namespace screen_share {
const std::string& INITIAL_PASSWORD();
// {"password"}.
Json normalize_config(const Json& value = nullptr);
}  // namespace screen_share

namespace intercom {
// {"enabled", "passwordHash", "password"}: enabled only by a stored true; the plain password only
// when it satisfies the password rule. The loader repairs a missing password afterwards.
Json normalize_config(const Json& value = nullptr);
}  // namespace intercom

}  // namespace corvale::features

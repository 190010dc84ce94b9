#pragma once
// Password checks of the two network roles (console access and public display) against their
// stored digests, login durations, and the Set-Cookie values that carry browser sessions.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale::security {

// With no network record, the digest in force now; with one, that record's digest. A password
// that has matched a digest costs its slow digest once (matched_passwords.h).
bool access_password_matches(const Json& password, const Json* network = nullptr);
bool display_password_matches(const Json& password, const Json* network = nullptr);

// The credential access sessions are bound to: the current access digest.
std::string access_cookie_credential();
// One of "12h", "7d", "30d", "permanent"; anything else gives "7d".
std::string access_session_duration(const Json& value = nullptr);

// name=token; Path=<app_path(path)>; Max-Age=<seconds>; SameSite=Strict; HttpOnly[; Secure].
// Without `clear` it issues a session in AUTH_SESSIONS (and throws what the store throws).
std::string credential_cookie_header(std::string_view name, std::string_view scope, std::string_view credential,
                                     std::int64_t max_age, bool secure = false, bool clear = false,
                                     std::string_view path = "/");
std::string login_cookie_header(std::string_view credential, const Json& duration = nullptr, bool secure = false,
                                bool clear = false);
std::string display_cookie_header(std::string_view credential, bool secure = false, bool clear = false);
std::string admin_cookie_header(std::string_view password_hash, bool secure = false, bool clear = false);

// The token of a finished session cookie: the text between the first "=" and the first ";".
std::string cookie_token(std::string_view header);

}  // namespace corvale::security

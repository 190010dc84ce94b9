/*
 * Checks role passwords against stored digests and builds the cookies that carry browser sessions.
 * Both password checks go through one helper that picks the digest and hands the comparison to
 * MATCHED_PASSWORDS. The login, display and admin headers differ in cookie name, scope and
 * lifetime but share one builder, which obtains a token from AUTH_SESSIONS unless the cookie is
 * being cleared.
 */
#include "security/session_cookies.h"

#include "common/safe_int.h"
#include "core/app_path.h"
#include "core/limits.h"
#include "core/records.h"
#include "security/auth_sessions.h"
#include "security/matched_passwords.h"
#include "security/network_settings.h"
#include "security/password_policy.h"

namespace corvale::security {

namespace {

bool _network_password_matches(const Json& password, std::string_view field, const std::string& active_hash,
                               const Json* network) {
  // The type test has to come before the comparison: get_ref below throws on a value that is not a
  // string.
  if (!password.is_string() || !valid_password(password)) return false;
  std::string digest = active_hash;
  // A given record replaces the active digest entirely; if its field is not a string, the digest
  // becomes empty rather than falling back to the active one.
  if (network) {
    Json normalized = norm_network_config(*network);
    const Json& stored = member(normalized, field);
    digest = stored.is_string() ? stored.get<std::string>() : std::string();
  }
  return MATCHED_PASSWORDS.matches(field, password.get_ref<const std::string&>(), digest);
}

}  // namespace

bool access_password_matches(const Json& password, const Json* network) {
  std::string active = ACCESS_PASSWORD_HASH.load();
  return _network_password_matches(password, "passwordHash", active, network);
}

bool display_password_matches(const Json& password, const Json* network) {
  std::string active = DISPLAY_PASSWORD_HASH.load();
  return _network_password_matches(password, "displayPasswordHash", active, network);
}

std::string access_cookie_credential() { return ACCESS_PASSWORD_HASH.load(); }

std::string access_session_duration(const Json& value) {
  std::string text = truthy(value) ? value_text(value) : std::string("7d");
  return access_session_seconds(text) > 0 ? text : std::string("7d");
}

std::string credential_cookie_header(std::string_view name, std::string_view scope, std::string_view credential,
                                     std::int64_t max_age, bool secure, bool clear, std::string_view cookie_path) {
  std::string path = app_path(cookie_path);
  // Clearing issues no session: the token is empty and Max-Age is 0, which makes the browser drop
  // the cookie at once.
  std::string token = clear ? std::string() : AUTH_SESSIONS.issue(scope, credential, static_cast<double>(max_age));
  std::string header = std::string(name) + "=" + token + "; Path=" + path +
                       "; Max-Age=" + std::to_string(clear ? 0 : max_age) + "; SameSite=Strict; HttpOnly";
  if (secure) header += "; Secure";
  return header;
}

std::string login_cookie_header(std::string_view credential, const Json& duration, bool secure, bool clear) {
  return credential_cookie_header(COOKIE_NAME, "access", credential,
                                  access_session_seconds(access_session_duration(duration)), secure, clear);
}

std::string display_cookie_header(std::string_view credential, bool secure, bool clear) {
  return credential_cookie_header(DISPLAY_COOKIE_NAME, "display", credential, PERMANENT_SESSION_SECONDS, secure, clear);
}

std::string admin_cookie_header(std::string_view password_hash, bool secure, bool clear) {
  return credential_cookie_header(ADMIN_COOKIE_NAME, "admin", password_hash, ADMIN_SESSION_SECONDS, secure, clear);
}

std::string cookie_token(std::string_view header) {
  // Cutting at the first semicolon keeps the search from finding the equals sign of an attribute:
  // "sid=abc; Path=/" gives "abc", while "sid; Path=/" gives an empty text.
  std::string_view segment = header.substr(0, header.find(';'));
  std::size_t equals = segment.find('=');
  return equals == std::string_view::npos ? std::string() : std::string(segment.substr(equals + 1));
}

}  // namespace corvale::security

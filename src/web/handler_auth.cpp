// Authorisation checks: access authentication (password header or access session), console
// authorisation (plus the console lease), display authorisation, the console login cookies and
// the administrator checks of this edition.
#include <mutex>

#include "core/app_path.h"
#include "core/event_stream.h"
#include "core/records.h"
#include "security/auth_rate_limiter.h"
#include "security/auth_sessions.h"
#include "security/console_lock.h"
#include "security/network_settings.h"
#include "security/session_cookies.h"
#include "web/handler.h"

namespace corvale::web {

using security::AUTH_SESSIONS;
using security::CONSOLE_LOCK;

namespace {

// Accepts exactly 64 lowercase hexadecimal digits; a 63-character value or one with an uppercase
// "A" fails.
bool _console_token_form(std::string_view value) {
  if (value.size() != 64) return false;
  for (char c : value)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
}  // namespace

// Tells the router which login applies: display routes and the event stream opened with
// page=display accept the display login. A stream with another page value, or none, needs console
// authorisation.
bool Handler::_display_get_request(std::string_view route, const QueryParams& params) const {
  const RoutePolicy& policy = route_policy("GET", route);
  if (policy.access == RouteAccess::Display) return true;
  if (policy.built_in != BuiltIn::EventStream) return false;
  auto page = params.find("page");
  return page != params.end() && page->second == "display";
}

bool Handler::_access_authenticated(const QueryParams*) {
  // The address waivers hold only while the Host names this computer (DNS rebinding).
  if (!_requires_key() && _host_is_loopback()) return true;
  if (_loopback_waiver()) return true;
  // The prefix keeps these failures apart from the "display:" ones, since both logins count in the
  // same limiter.
  security::LimitKey key = _client_limit_key().prefixed("access:");
  security::AuthRateLimiter& limiter = security::LAN_AUTH_LIMITER;
  // A client that is shut out is refused even with a valid cookie, unlike the password lock below.
  if (limiter.shuts_out(key.client)) return false;
  // A locked network tries no password; the cookie may still pass.
  std::string password = limiter.refuses_passwords(key) ? "" : header_value("X-Access-Key");
  std::string token = _access_cookie_token().value_or("");
  // The session is checked against the current credential; when that is empty, no cookie can pass.
  std::string credential = security::access_cookie_credential();
  if (!password.empty() && security::access_password_matches(Json(password))) {
    limiter.note_success(key);
    return true;
  }
  // A valid cookie passes without clearing the key, so a stream's re-checks cannot wipe the
  // failures of someone guessing passwords from the same address.
  if (!credential.empty() && !token.empty() && AUTH_SESSIONS.valid(token, "access", credential)) return true;
  // Reached only when the password and the cookie both failed. A request without a password is
  // never counted, so an expired cookie alone locks nobody out.
  if (!password.empty()) limiter.note_failure(key);
  return false;
}

// Access is proven first and the lease asked second; a request needs both.
bool Handler::_authorized(const QueryParams* params) {
  if (!_access_authenticated(params)) return false;
  return CONSOLE_LOCK.allowed(_console_token());
}

// Follows the same steps as _access_authenticated with its own waiver, header, cookie and
// credential, but asks for no console lease: a display works whoever holds the console.
bool Handler::_display_authorized(const QueryParams*) {
  if (_local_network_display_exempt()) return true;
  security::LimitKey key = _client_limit_key().prefixed("display:");
  security::AuthRateLimiter& limiter = security::LAN_AUTH_LIMITER;
  if (limiter.shuts_out(key.client)) return false;
  std::string password = limiter.refuses_passwords(key) ? "" : header_value("X-Display-Key");
  std::string token = _display_cookie_token().value_or("");
  std::string credential = DISPLAY_PASSWORD_HASH.load();
  if (!password.empty() && security::display_password_matches(Json(password))) {
    limiter.note_success(key);
    return true;
  }
  if (!credential.empty() && !token.empty() && AUTH_SESSIONS.valid(token, "display", credential)) return true;
  if (!password.empty()) limiter.note_failure(key);
  return false;
}

// A missing and a malformed cookie both give "", so callers need only one test for a browser
// without a token.
std::string Handler::_console_token() const {
  std::optional<std::string> value = _cookie_value(security::console_lock::COOKIE);
  return value && _console_token_form(*value) ? *value : std::string();
}

// The lease is asked twice: first to refuse early, then through update, whose answer decides,
// because another browser may take the lease between the two.
std::optional<std::vector<std::string>> Handler::_console_login_cookies(const Json& duration) {
  std::string current = _console_token();
  if (!CONSOLE_LOCK.allowed(current)) return std::nullopt;
  bool secure = _https_request();
  std::string access_cookie =
      security::login_cookie_header(security::access_cookie_credential(), duration, secure);
  // A browser that already has a token keeps it, so logging in again continues its own lease
  // instead of competing with it.
  std::string lease_token = current.empty() ? security::console_lock::new_token() : current;
  bool automatic = security::console_auto_lock_enabled();
  // With automatic locking the login takes the lease; otherwise "status" only asks about it.
  security::ConsoleLockState state = CONSOLE_LOCK.update(lease_token, automatic ? "lock" : "status");
  if (state.busy()) {
    // The access cookie was made before the lease answered, so its session must be revoked here or
    // it would outlive the refused login.
    AUTH_SESSIONS.revoke({security::cookie_token(access_cookie)});
    return std::nullopt;
  }
  std::vector<std::string> cookies;
  if (automatic && state.mine) {
    if (current.empty()) cookies.push_back(security::console_lock::cookie_header(app_path("/"), secure, lease_token));
    // Open event streams must learn that console rights changed, as the lease may now exclude
    // them.
    wake_open_event_streams(RightsChange::console);
  }
  cookies.push_back(access_cookie);
  return cookies;
}

bool Handler::_admin_authorized() const { return false; }

bool Handler::_settings_admin_allowed() const { return true; }

// Sends the 403 itself, so a caller that gets false must return without another reply.
bool Handler::_require_settings_admin() {
  if (_settings_admin_allowed()) return true;
  _json(Json{{"ok", false}, {"error", "需要管理员口令"}}, 403);
  return false;
}

void Handler::_unauthorized(bool html, std::string_view scope) {
  // Only a console refusal can be "busy": it then answers 423 instead of 401. A display refusal is
  // always 401 in its JSON form.
  bool busy = scope == "access" && !CONSOLE_LOCK.allowed(_console_token());
  if (html && HANDLER_HOOKS.unauthorized_page) {
    HANDLER_HOOKS.unauthorized_page(*this, scope, busy);
    return;
  }
  if (busy) _json(Json{{"ok", false}, {"error", "控制台已被占用"}}, 423);
  else _json(Json{{"ok", false}, {"error", "unauthorized"}}, 401);
}

}  // namespace corvale::web

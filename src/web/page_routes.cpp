/*
 * Registers the console, display and lyrics pages with the QR code reply, and lets a password in a
 * page address be traded for cookies. page_key_exchange checks the key under the rate limiter,
 * then answers with cookies and a redirect to the same page. register_page_routes checks the
 * templates before it registers anything, so a bad template throws before a page can be sent.
 */
#include "web/page_routes.h"

#include "common/errors.h"
#include "core/app_path.h"
#include "core/records.h"
#include "features/qr_codes.h"
#include "security/auth_rate_limiter.h"
#include "security/session_cookies.h"
#include "web/login_page.h"
#include "web/page_delivery.h"
#include "web/page_templates.h"
#include "web/public_routes.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

void _send_redirect(Handler& handler, const std::string& route, const std::vector<std::string>& cookies) {
  // One request per connection, closed after the reply, so the 303 needs no length.
  handler.send_response(303);
  handler.send_header("Location", app_path(route));
  handler._send_no_cache_headers();
  for (const std::string& cookie : cookies) handler.send_header("Set-Cookie", cookie);
  handler.end_headers();
}

}  // namespace

bool page_path(const std::string& route) {
  return route == "/" || route == "/control" || route == "/display" || route == "/lyrics";
}

// Wider than page_path: the feature pages count here, but a key in their address is not exchanged.
bool serves_page(std::string_view route) {
  for (std::string_view page : {"/", "/control", "/display", "/lyrics", "/intercom", "/music", "/screen", "/newcomers"})
    if (route == page) return true;
  return false;
}

// True means the request has been answered and nothing more may be sent; false means no reply was
// made, also after a wrong key.
bool page_key_exchange(Handler& handler, const std::string& route, const QueryParams& params) {
  if (!page_path(route) || handler._forwarded_request()) return false;
  auto key = params.find("key");
  if (key == params.end() || key->second.empty()) return false;
  bool display = route == "/display";
  // The prefix counts display and console failures apart, so wrong display keys do not use up the
  // console's tries.
  security::LimitKey limiter_key = handler._client_limit_key().prefixed(display ? "display:" : "access:");
  security::AuthRateLimiter& limiter = security::LAN_AUTH_LIMITER;
  // Asked before the comparison, so while the limiter refuses, even a right key is not tested.
  if (limiter.refuses_passwords(limiter_key)) return false;
  Json password(key->second);
  bool matches = display ? security::display_password_matches(password) : security::access_password_matches(password);
  if (!matches) {
    // A computer on this very machine needs no password, so its stale key proves nothing; a
    // page whose name was rebound to this computer does need one, so its guesses count.
    if (!handler._loopback_waiver()) limiter.note_failure(limiter_key);
    return false;
  }
  limiter.note_success(limiter_key);
  std::vector<std::string> cookies;
  if (display) {
    cookies.push_back(security::display_cookie_header(DISPLAY_PASSWORD_HASH.load(), handler._https_request()));
  } else {
    std::optional<std::vector<std::string>> login = handler._console_login_cookies();
    if (!login) {
      // The key was right but no login cookies came back; this reply answers the request, hence
      // true.
      handler._unauthorized(true, "access");
      return true;
    }
    cookies = std::move(*login);
  }
  // Only the route goes into Location, so "/display?key=..." leads to the display page without the
  // key in its address.
  _send_redirect(handler, route, cookies);
  return true;
}

void register_page_routes() {
  check_page_body_markers();
  HANDLER_HOOKS.unauthorized_page = send_unauthorized_page;
  register_public_routes();

  register_get_route("/api/qrcode", [](Handler& handler, const QueryParams& params) {
    auto url = params.find("url");
    std::string png;
    try {
      // A missing url is passed on as a null Json; only a ValueError becomes a 400, any other
      // exception leaves the handler.
      png = features::qr_png(url == params.end() ? Json() : Json(url->second));
    } catch (const ValueError& error) {
      handler._json(Json{{"ok", false}, {"error", error.what()}}, 400);
      return;
    }
    handler._send(200, png, "image/png");
  });
  for (const char* path : {"/", "/control"})
    register_get_route(path, [](Handler& handler, const QueryParams&) { send_page(handler, CONTROL_HTML); });
  register_get_route("/display", [](Handler& handler, const QueryParams&) { send_page(handler, DISPLAY_HTML); });
  register_get_route("/lyrics", [](Handler& handler, const QueryParams&) { send_page(handler, LYRICS_HTML); });

}

}  // namespace corvale::web

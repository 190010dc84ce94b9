// The POST route table: prologue (path cut, settings aliases, feature delegations), the login
// route, the authorisation gate, logout and the administrator routes of this edition, the
// shared gates, the JSON gate and the gates that read the body, the registered routes and the
// final plain 404. Every decision is read from the route's row (route_table.h).
#include <mutex>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/app_path.h"
#include "core/event_stream.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "features/intercom.h"
#include "features/newcomer_cookie.h"
#include "lyrics/library_state.h"
#include "security/auth_rate_limiter.h"
#include "security/auth_sessions.h"
#include "security/console_lock.h"
#include "security/session_cookies.h"
#include "web/handler.h"
#include "web/route_table.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

constexpr std::string_view _WRONG_KEY = "口令错误";
constexpr std::string_view _LOCKED = "失败次数过多，已锁定 1 小时";

// The limiter gets both texts and returns body and status together, so it decides between "wrong
// key" and "locked". The login calls this for a client refused up front and for a key that has
// just failed.
void _reply_limiter(Handler& handler, security::AuthRateLimiter& limiter, const security::LimitKey& key) {
  auto [body, status] = limiter.error_response(key, std::string(_WRONG_KEY), std::string(_LOCKED));
  handler._json(body, status);
}

// Answers the login in a fixed order: body shape (400), limiter, missing password (409),
// comparison, cookies. Only a failed comparison is noted as a failure; a malformed body or an
// unset password costs the client no attempt.
void _console_login(Handler& handler) {
  std::optional<Json> body = handler._read_json();
  if (!body || !body->is_object()) {
    handler._json(Json{{"ok", false}, {"error", "请求格式无效"}}, 400);
    return;
  }
  // A scope other than "display", or none, means the access login. The key prefix keeps the
  // limiter's entries for the two logins of one client apart, so wrong display keys do not lock
  // the access login.
  bool display = member(*body, "scope") == "display";
  security::LimitKey key = handler._client_limit_key().prefixed(display ? "display:" : "access:");
  security::AuthRateLimiter& limiter = security::LAN_AUTH_LIMITER;
  // Asked before the key is looked at, so a locked client does not learn whether its key would
  // have matched.
  if (limiter.refuses_passwords(key)) {
    _reply_limiter(handler, limiter, key);
    return;
  }
  const Json& given = member(*body, "key");
  // A null key becomes the empty string and a string passes unchanged. Anything else, such as the
  // number 1234, goes through value_text, so the comparison is handed text.
  Json password = given.is_null() ? Json("") : given.is_string() ? given : Json(value_text(given, ""));
  // One copy of the hash serves both the check for an unset password and the display cookie below.
  std::string configured = (display ? DISPLAY_PASSWORD_HASH : ACCESS_PASSWORD_HASH).load();
  if (configured.empty()) {
    handler._json(Json{{"ok", false}, {"error", "请先在本机设置口令"}}, 409);
    return;
  }
  bool matches = display ? security::display_password_matches(password) : security::access_password_matches(password);
  if (!matches) {
    limiter.note_failure(key);
    _reply_limiter(handler, limiter, key);
    return;
  }
  std::vector<std::string> cookies;
  if (display) {
    cookies.push_back(security::display_cookie_header(configured, handler._https_request()));
  } else {
    // The access login can still fail after a matching key: without issued cookies the answer is
    // 423, and the return comes before note_success, so the limiter records neither outcome.
    std::optional<std::vector<std::string>> issued = handler._console_login_cookies(member(*body, "duration"));
    if (!issued) {
      handler._json(Json{{"error", "控制台已被占用"}}, 423);
      return;
    }
    cookies = std::move(*issued);
  }
  limiter.note_success(key);
  handler._json_with_cookie(Json{{"ok", true}}, cookies);
}

void _logout(Handler& handler) {
  // The display token is kept by itself because it later decides how far the wake-up reaches. A
  // missing cookie becomes an empty token in the list.
  std::string display_token = handler._cookie_value(DISPLAY_COOKIE_NAME).value_or("");
  std::vector<std::string> tokens{display_token};
  for (std::string_view name : {COOKIE_NAME, ADMIN_COOKIE_NAME, features::intercom::COOKIE})
    tokens.push_back(handler._cookie_value(name).value_or(""));
  security::AUTH_SESSIONS.revoke(tokens);
  security::CONSOLE_LOCK.update(handler._console_token(), "release");
  // The display pages that stood on the display session just ended leave at once too.
  wake_open_event_streams(display_token.empty() ? RightsChange::console : RightsChange::all);
  bool secure = handler._https_request();
  // The reply carries one header with an empty value per cookie. The newcomer cookie names its own
  // path because a browser drops a cookie only when the path matches too.
  handler._json_with_cookie(
      Json{{"ok", true}},
      std::vector<std::string>{security::login_cookie_header("", nullptr, secure, true),
                               security::display_cookie_header("", secure, true),
                               security::admin_cookie_header("", secure, true),
                               security::credential_cookie_header(features::intercom::COOKIE, "intercom", "", 0, secure, true),
                               features::newcomer_registration::cookie_header("", BASE_PATH + "/newcomers", secure, true)});
}

// The router reads at most the JSON limit unless the route declares one of the larger JSON
// limits: a route with an upload limit that reaches this gate has no handler to take the upload.
std::int64_t _router_json_limit(const Handler& handler, BodyLimit limit) {
  if (limit == BodyLimit::Background || limit == BodyLimit::GalleryJson || limit == BodyLimit::LyricsText)
    return handler._body_limit(limit);
  return MAX_JSON_BODY;
}

}  // namespace

void Handler::_route_post() {
  // For an alias such as "/api/settings/style" two rows matter: the requested row says who may
  // call, and the row of the target "/api/style" says how the request is handled.
  std::string requested = route_path();
  const RoutePolicy& requested_policy = post_route_policy(requested);
  std::string route = settings_alias_target(requested);
  const RoutePolicy& policy = post_route_policy(route);

  // Runs ahead of the authorisation gate because these services check their own callers. A
  // delegate that returns false has not taken the request, which then goes on to the gate.
  if (policy.delegate == Delegate::MusicRemote && POST_DELEGATES.music_remote && POST_DELEGATES.music_remote(*this, route))
    return;
  if (policy.delegate == Delegate::Newcomer && POST_DELEGATES.newcomer && POST_DELEGATES.newcomer(*this, route)) return;
  if (policy.built_in == BuiltIn::Login) return _console_login(*this);

  // Only Display rows are relaxed here. A Public row that gets this far falls into the other
  // branch and needs console authorisation like the rest.
  if (policy.access == RouteAccess::Display) {
    if (!_display_authorized() && !_authorized()) return _unauthorized(false, "display");
  } else if (!_authorized()) {
    return _unauthorized();
  }

  if (policy.built_in == BuiltIn::Logout) return _logout(*this);
  // Reads the requested row, since the target of an alias does not carry the administrator
  // requirement.
  if (requested_policy.access == RouteAccess::SettingsAdmin && !_require_settings_admin()) return;
  if (policy.built_in == BuiltIn::LinuxOnly) {
    _json(Json{{"ok", false}, {"error", "仅 Linux 版支持"}}, 404);
    return;
  }
  // These two gates need only a header, so a stale write is refused before its body is read. They
  // also cover the routes that read their own body.
  if (policy.gate == RevisionGate::Lyrics && _revision_conflict("X-Corvale-Lyrics-Revision", "lyricsRev", "歌单")) return;
  if (policy.gate == RevisionGate::Flow && _revision_conflict("X-Corvale-Flow-Revision", "flowRev", "流程")) return;
  // Skipped while the ACTIVE_PLAYLIST_FACTS hook is unset, and for rows that turn
  // active_playlist_write off.
  if (policy.active_playlist_write && lyrics::ACTIVE_PLAYLIST_FACTS) {
    std::lock_guard guard(LYRICS_LOCK);
    if (lyrics::ACTIVE_PLAYLIST_FACTS().readonly) {
      _json(Json{{"ok", false}, {"error", "歌单已锁定"}}, 423);
      return;
    }
  }
  const PostRoute* registered = find_post_route(route);
  // The handler gets an empty object in place of a body and must read the request itself. The
  // gates further down do not run for such a route.
  if (registered && policy.reads_own_body) {
    (*registered)(*this, route, Json::object());
    return;
  }

  std::optional<Json> body = _read_json(_router_json_limit(*this, policy.limit));
  if (!body || !body->is_object()) {
    _json(Json{{"ok", false}, {"error", "请求体必须是 JSON 对象"}}, 400);
    return;
  }
  // A body without "playlistId" passes. The active id is copied under the lock and compared after
  // its release.
  if (policy.active_playlist_id && body->contains("playlistId") && lyrics::ACTIVE_PLAYLIST_FACTS) {
    Json active;
    {
      std::lock_guard guard(LYRICS_LOCK);
      active = lyrics::ACTIVE_PLAYLIST_FACTS().id;
    }
    if ((*body)["playlistId"] != active) {
      _json(Json{{"ok", false}, {"conflict", true}, {"error", "其他设备刚刚修改了歌单，已同步最新内容，请重试"}}, 409);
      return;
    }
  }
  // Has to wait for the body because the action decides: "rename" needs the current flow revision,
  // "activate" does not.
  if (policy.gate == RevisionGate::FlowActions && flow_action_checks_revision(value_text(member(*body, "action"))) &&
      _revision_conflict("X-Corvale-Flow-Revision", "flowRev", "流程"))
    return;
  if (policy.gate == RevisionGate::Store && _revision_conflict("X-Corvale-Store-Revision", "storeRev", "收藏夹")) return;
  // Comes after the JSON gate because this delegate takes the parsed body. When it returns false,
  // a registered handler or the final 404 answers.
  if (policy.delegate == Delegate::Cloud && CORVALE_SERVER_FEATURE && POST_DELEGATES.cloud &&
      POST_DELEGATES.cloud(*this, route, *body))
    return;
  if (registered) {
    (*registered)(*this, route, *body);
    return;
  }
  _send(404, "not found", TEXT_CONTENT_TYPE);
}

}  // namespace corvale::web

// The screen share's HTTP side: the page, the status and password views, the sharing device's
// login and the command route, which tells consoles, the sharing device and display pages
// apart before it takes any lock beyond the service's own. Refusals are {"error": code}.
#include <exception>
#include <mutex>

#include "core/event_stream.h"
#include "core/records.h"
#include "features/intercom.h"
#include "security/password_policy.h"
#include "security/session_cookies.h"
#include "web/page_delivery.h"
#include "web/screen_share_service.h"
#include "windows/display_control.h"

namespace corvale::web::screen_share {

using features::screen_share::COOKIE;
using features::screen_share::SESSION_SECONDS;

// The result tells whether the path was claimed, not whether the request succeeded: a 401 or 403
// has been answered here, so it returns true as well.
bool Service::get(Handler& handler, const std::string& path, const QueryParams& params) {
  if (path == "/screen") {
    send_page(handler, load_frontend_resource("screen.html"));
    return true;
  }
  if (path == "/screen/api/config") {
    // config() carries the share's password in plain form, so the console check has to come before
    // it is read into a reply.
    if (!handler._authorized()) {
      handler._json(Json{{"error", "forbidden"}}, 403);
      return true;
    }
    Json reply = config();
    reply["admin"] = handler._settings_admin_allowed();
    handler._json(reply);
    return true;
  }
  if (path != "/screen/api/status") return false;
  auto client = params.find("client");
  if (client != params.end() && client->second == "source") {
    // A sharing device without a valid session gets {"authenticated": false} as a normal reply,
    // not a 401, and state() is not run for it. With a session, the summary's keys are merged in
    // beside "authenticated".
    Json reply{{"authenticated", source_authorized(handler)}};
    if (reply["authenticated"].get<bool>()) reply.update(state());
    handler._json(reply);
    return true;
  }
  if (!handler._authorized() && !handler._display_authorized()) {
    handler._json(Json{{"error", "login"}}, 401);
    return true;
  }
  handler._json(state());
  return true;
}

void Service::post(Handler& handler) {
  std::string path = handler.route_path();
  std::optional<Json> body = handler._read_json(static_cast<std::int64_t>(features::intercom::MAX_BODY));
  try {
    if (!body || !body->is_object()) throw RoomError("message");
    // Commands branch off before the guard below because _command_route takes `settings_lock`
    // itself and lets go of it before it broadcasts. Held from here, the lock would stay taken
    // through the broadcast and the reply.
    if (path == "/screen/api/command") return _command_route(handler, *body);
    std::lock_guard settings_guard(settings_lock);
    if (path == "/screen/api/login") return login(handler, *body);
    save_config(handler, *body);
  } catch (const RoomError& error) {
    // For a refused login the limiter, not the exception, decides payload and status, from the
    // client's key and the error code.
    if (path == "/screen/api/login" && (error.status == 401 || error.status == 429)) {
      auto [payload, status] = limiter.error_response(handler._client_limit_key(), error.code);
      handler._json(payload, status);
      return;
    }
    handler._json(Json{{"error", error.code}}, error.status);
  }
}

void Service::login(Handler& handler, const Json& body) {
  security::LimitKey key = handler._client_limit_key();
  // The rate check comes before the password is looked at, so a blocked client is refused even
  // with the right one and learns nothing from the answer.
  if (limiter.refuses_passwords(key)) throw RoomError("rate", 429);
  const Json& password = member(body, "password");
  Json settings = config();
  if (!password.is_string() || !security::valid_password(password) || !security::keys_equal(password, settings["password"])) {
    limiter.note_failure(key);
    throw RoomError("passwordInvalid", 401);
  }
  limiter.note_success(key);
  // The credential comes from the same settings copy the password was compared with;
  // source_authorized() later derives it afresh from the current settings.
  std::string cookie = security::credential_cookie_header(COOKIE, "screen", features::screen_share::credential(settings),
                                                          SESSION_SECONDS, handler._https_request(), false, "/screen");
  handler._json_with_cookie(Json{{"ok", true}}, cookie);
}

void Service::_command_route(Handler& handler, const Json& body) {
  Json result;
  bool changed = false;
  std::exception_ptr late_failure;
  {
    std::lock_guard settings_guard(settings_lock);
    // Saying "client": "source" gives up console rights: a logged-in console that sends it without
    // a screen session gets 401. Otherwise the roles are tried in the order console, source,
    // display, and the first match excludes the others.
    bool as_source = member(body, "client") == "source";
    bool console = !as_source && handler._authorized();
    bool source = !console && source_authorized(handler);
    if (as_source && !source) throw RoomError("login", 401);
    bool display = !console && !source && handler._display_authorized();
    if (!console && !source && !display) throw RoomError("login", 401);
    // The prefix keeps the three roles apart as owners even if their tokens were equal. Consoles
    // and displays let in without a cookie are told apart by address instead.
    std::string owner;
    if (console) {
      std::string access = handler._access_cookie_token().value_or("");
      owner = "control:" + (access.empty() ? handler._client_ip() : access);
    } else if (source) {
      owner = "source:" + handler._cookie_value(COOKIE).value_or("");
    } else {
      std::string session = handler._display_cookie_token().value_or("");
      owner = "display:" + (session.empty() ? handler._client_ip() : session);
    }
    // Only a console's actions on the share wait for the projection routes; nobody else may
    // hold up the live projection.
    std::unique_lock projection_guard(PROJECTION_MUTATION_LOCK, std::defer_lock);
    // Declared outside the room's block, this guard stays held through the full-screen step below,
    // after the room lock is released.
    if (console && console_action(member(body, "action"))) projection_guard.lock();
    {
      std::lock_guard room_guard(room.lock);
      // Comparing revisions under one hold of the room lock ties the difference to this command: 7
      // before and 8 after broadcasts, 7 and 7 does not. If command() throws, nothing below runs.
      long long before = room.revision;
      result = command(body, owner, console, source);
      changed = room.revision != before;
    }
    try {
      if (member(body, "action") == "project" && member(body, "enabled") == true) {
        {
          std::lock_guard state_guard(STATE_LOCK);
          STATE["black"] = false;
        }
        windows::ensure_windows_fullscreen();
      }
    } catch (...) {
      // The failure is kept until the block has released its locks and the broadcast is out;
      // thrown on at once, it would skip both the broadcast and the order of locks before it.
      late_failure = std::current_exception();
    }
  }
  // The room has changed even when a later step failed: the pages must see it.
  if (changed) broadcast();
  if (late_failure) std::rethrow_exception(late_failure);
  handler._json(result);
}

}  // namespace corvale::web::screen_share

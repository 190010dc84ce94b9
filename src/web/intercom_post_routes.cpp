// The intercom's POST routes: the consoles' settings, the staff devices' login, joining the
// room and member commands. Every refusal is a RoomError, answered once the locks are released.
#include <mutex>

#include "core/records.h"
#include "features/intercom.h"
#include "security/password_digest.h"
#include "security/password_policy.h"
#include "security/session_cookies.h"
#include "store/settings_save.h"
#include "web/intercom_service.h"

namespace corvale::web::intercom {

namespace {

// Handles the intercom's POST requests: body and transport are checked first, then the path picks
// one of four routes. Settings and login send their own replies, while join and command return
// JSON that is sent after their locks are released. Where both are needed, settings_lock is taken
// before the room's lock. Failures travel as RoomError to one handler, which lets the limiter word
// refused logins.
constexpr std::int64_t _SESSION_SECONDS = 43200;

}  // namespace

void Service::post(Handler& handler) {
  std::string path = handler.route_path();
  // Read ahead of every check, with MAX_BODY as its limit; a missing or non-object body is refused
  // inside the try, so it gets the usual JSON error.
  std::optional<Json> body = handler._read_json(static_cast<std::int64_t>(features::intercom::MAX_BODY));
  try {
    if (!handler._https_request()) throw RoomError("https", 426);
    if (!body || !body->is_object()) throw RoomError("message");
    if (path == "/intercom/api/config") return _settings(handler, *body);
    if (path == "/intercom/api/login") return _login(handler, *body);
    Json reply;
    if (path == "/intercom/api/join")
      reply = _join(handler, *body);
    else if (path == "/intercom/api/command")
      reply = _command(handler, *body);
    else
      throw RoomError("route", 404);
    handler._json(reply);
  } catch (const RoomError& error) {
    if (path == "/intercom/api/login" && (error.status == 401 || error.status == 429)) {
      // The limiter supplies both payload and status here, so the status sent is its own and not
      // necessarily the error's. _login has noted a wrong password before throwing, so that
      // failure is already counted.
      auto [payload, status] = limiter.error_response(handler._client_limit_key(), error.code);
      handler._json(payload, status);
      return;
    }
    handler._json(Json{{"ok", false}, {"error", error.code}}, error.status);
  }
}

void Service::_settings(Handler& handler, const Json& body) {
  if (!handler._authorized()) throw RoomError("login", 403);
  if (!handler._settings_admin_allowed()) throw RoomError("settingsLocked", 403);
  {
    // Held until the room is cleared. _join takes the same lock, so nobody can join between the
    // change of settings and the clearing.
    std::lock_guard settings_guard(settings_lock);
    std::lock_guard data_guard(LOCAL_DATA_MUTATION_LOCK);
    Json changed = config();
    const Json& enabled = member(body, "enabled");
    if (!enabled.is_boolean()) throw RoomError("message");
    Json password = body.contains("password") ? body["password"] : Json("");
    if (!password.is_string()) throw RoomError("message");
    // An empty or absent password keeps the stored one, so a console can switch the intercom on or
    // off without sending it again.
    if (!password.get_ref<const std::string&>().empty()) {
      if (!security::valid_password(password)) throw RoomError("passwordInvalid");
      changed["passwordHash"] = security::_password_hash(password.get_ref<const std::string&>());
      changed["password"] = password;
    }
    changed["enabled"] = enabled;
    Json previous;
    {
      // CONFIG_LOCK covers just the swap and is released before the save. The old value is kept so
      // that an expected save failure can put it back; the room is then left uncleared.
      std::lock_guard guard(CONFIG_LOCK);
      previous = member(CONFIG, "intercom");
      CONFIG["intercom"] = changed;
    }
    try {
      store::save_data(true);
    } catch (const std::exception& failure) {
      if (!store::save_failure_expected(failure)) throw;
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG["intercom"] = previous;
      throw RoomError("saveFailed", 500);
    }
    room.clear();
  }
  handler._json(Json{{"ok", true}});
}

void Service::_login(Handler& handler, const Json& body) {
  Json settings = config();
  if (!settings["enabled"].get<bool>()) throw RoomError("disabled", 409);
  security::LimitKey key = handler._client_limit_key();
  // Asked before the password is verified, so a client over its limit costs no digest work.
  if (limiter.refuses_passwords(key)) throw RoomError("rate", 429);
  const Json& password = member(body, "password");
  const Json& digest = settings["passwordHash"];
  // The order matters: the type is tested before the string is read, and an empty stored hash
  // refuses every password before verification.
  bool right = password.is_string() && security::valid_password(password) &&
               !digest.get_ref<const std::string&>().empty() &&
               security::_verify_password(password.get_ref<const std::string&>(), digest);
  if (!right) {
    limiter.note_failure(key);
    throw RoomError("passwordInvalid", 401);
  }
  limiter.note_success(key);
  std::string cookie = security::credential_cookie_header(features::intercom::COOKIE, "intercom",
                                                          digest.get_ref<const std::string&>(), _SESSION_SECONDS, true);
  handler._json_with_cookie(Json{{"ok", true}}, cookie);
}

Json Service::_join(Handler& handler, const Json& body) {
  std::lock_guard settings_guard(settings_lock);
  std::lock_guard room_guard(room.lock);
  // Settles the caller's identity first; if it throws, no member has been added.
  std::string identity = owner(handler);
  Json result = room.join(member(body, "name"), identity, handler._loopback_waiver());
  result["ok"] = true;
  // The room lock is still held, so the member that just joined can be looked up by its new id.
  add_ice_config(result, *room.find(result["id"].get_ref<const std::string&>()));
  return result;
}

Json Service::_command(Handler& handler, const Json& body) {
  std::lock_guard room_guard(room.lock);
  Json result = room.command(body, owner(handler));
  if (member(body, "action") == "heartbeat" && !turn_config["turnServers"].empty()) {
    MemberPtr sender = room.find(body["id"].get_ref<const std::string&>());
    // A member without a refresh time counts as 0 and is due at once. With a refresh time of 500,
    // a heartbeat at 499 adds nothing and one at 500 adds the configuration.
    if (sender && room.clock() >= sender->turn_refresh_at.value_or(0)) add_ice_config(result, *sender);
  }
  return result;
}

}  // namespace corvale::web::intercom

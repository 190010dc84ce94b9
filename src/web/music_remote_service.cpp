#include "web/music_remote_service.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/app_path.h"
#include "core/records.h"
#include "core/ui_language.h"
#include "features/music_remote.h"
#include "features/standalone_pwa.h"
#include "projection/snapshots.h"
#include "security/auth_sessions.h"
#include "security/password_policy.h"
#include "security/session_cookies.h"
#include "store/settings_save.h"
#include "web/audio_remote_route.h"
#include "web/page_delivery.h"
#include "web/routes.h"

namespace corvale::web::music_remote {

using namespace features::music_remote;

namespace {

constexpr std::int64_t _MAX_BODY = 16384;
constexpr std::int64_t _SESSION_SECONDS = 2592000;
constexpr const char* _REMOTE_ENDPOINT = "music-remote-client";

bool _music_error(Handler& handler, const char* code, int status) {
  handler._json(Json{{"ok", false}, {"error", code}}, status);
  return true;
}

Json _config() {
  std::lock_guard guard(CONFIG_LOCK);
  return normalize_config(member(CONFIG, "musicAccess"));
}

std::string _token(const Handler& handler) { return handler._cookie_value(COOKIE).value_or(""); }

bool _serve_page(Handler& handler) {
  std::optional<std::string> accept = handler.header("Accept-Language");
  std::string language = current_ui_language(accept ? std::optional<std::string_view>(*accept) : std::nullopt);
  std::string html = replace_all(load_frontend_resource("music.html"), "__STANDALONE_PWA__",
                                 features::standalone_pwa::page_tags("music", BASE_PATH, language));
  send_page(handler, html);
  return true;
}

Json _settings_answer(const Json& config, bool admin) {
  return Json{{"ok", true}, {"enabled", config["enabled"]}, {"password", config["password"]}, {"admin", admin}};
}

bool _settings_route(Handler& handler, const Json& config, bool post) {
  if (!handler._authorized()) return _music_error(handler, "login", 403);
  bool admin = handler._settings_admin_allowed();
  if (!post) {
    handler._json(_settings_answer(config, admin));
    return true;
  }
  if (!admin) return _music_error(handler, "settingsLocked", 403);
  std::optional<Json> body = handler._read_json(_MAX_BODY);
  if (!body || !body->is_object() || !member(*body, "enabled").is_boolean()) return _music_error(handler, "invalid", 400);
  Json password = body->contains("password") ? (*body)["password"] : Json("");
  if (!password.is_string() || (!password.get_ref<const std::string&>().empty() && !security::valid_password(password)))
    return _music_error(handler, "passwordInvalid", 400);

  std::lock_guard settings_guard(SETTINGS_LOCK);
  std::lock_guard data_guard(LOCAL_DATA_MUTATION_LOCK);
  Json previous;
  Json changed;
  {
    std::lock_guard guard(CONFIG_LOCK);
    previous = member(CONFIG, "musicAccess");
    changed = normalize_config(previous);
    changed["enabled"] = (*body)["enabled"];
    if (!password.get_ref<const std::string&>().empty()) changed["password"] = password;
    CONFIG["musicAccess"] = changed;
  }
  try {
    store::save_data(true);
  } catch (const std::exception& failure) {
    if (!store::save_failure_expected(failure)) throw;
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["musicAccess"] = previous;
    return _music_error(handler, "saveFailed", 500);
  }
  handler._json(_settings_answer(changed, admin));
  return true;
}

bool _send_limiter_reply(Handler& handler, const security::LimitKey& key, const char* code) {
  auto [payload, status] = LIMITER.error_response(key, code);
  handler._json(payload, status);
  return true;
}

bool _login_route(Handler& handler, const Json& config) {
  if (!config["enabled"].get<bool>()) return _music_error(handler, "disabled", 403);
  security::LimitKey key = handler._client_limit_key();
  if (LIMITER.refuses_passwords(key)) return _send_limiter_reply(handler, key, "rate");
  std::optional<Json> body = handler._read_json(_MAX_BODY);
  Json password = body && body->is_object() && body->contains("password") ? (*body)["password"] : Json("");
  bool right = password.is_string() && security::valid_password(password) &&
               security::keys_equal(password, config["password"]);
  if (!right) {
    LIMITER.note_failure(key);
    return _send_limiter_reply(handler, key, "passwordInvalid");
  }
  LIMITER.note_success(key);
  std::string cookie = security::credential_cookie_header(COOKIE, "music", credential(config), _SESSION_SECONDS,
                                                          handler._https_request(), false, "/music");
  handler._json_with_cookie(Json{{"ok", true}}, cookie);
  return true;
}

bool _logout_route(Handler& handler) {
  std::optional<std::string> token = handler._cookie_value(COOKIE);
  std::vector<std::string> tokens;
  if (token) tokens.push_back(*token);
  security::AUTH_SESSIONS.revoke(tokens);
  std::string clearing = std::string(COOKIE) + "=; Path=" + app_path("/music") + "; Max-Age=0; HttpOnly; SameSite=Strict";
  handler._json_with_cookie(Json{{"ok", true}}, clearing);
  return true;
}

bool _unit_number(const Json& value) {
  if (!value.is_number()) return false;
  double number = value.get<double>();
  return std::isfinite(number) && number >= 0 && number <= 1;
}

bool _index_refused(const Json& body, const char* key) {
  if (!body.contains(key)) return false;
  const Json& value = body[key];
  return !value.is_number_integer() || (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0);
}

bool _command_route(Handler& handler) {
  std::optional<Json> body = handler._read_json(_MAX_BODY);
  if (!body || !body->is_object()) return _music_error(handler, "invalid", 400);
  const Json& name = member(*body, "command");
  if (!name.is_string() || !COMMANDS.contains(name.get_ref<const std::string&>())) return _music_error(handler, "invalid", 400);
  const std::string& command = name.get_ref<const std::string&>();
  const Json& value = member(*body, "value");
  if ((command == "volume" || command == "seek") && !_unit_number(value)) return _music_error(handler, "invalid", 400);
  if (command == "mute" && !value.is_boolean()) return _music_error(handler, "invalid", 400);
  if (command == "mode" && !is_playback_mode(value)) return _music_error(handler, "invalid", 400);
  if (_index_refused(*body, "playlistIndex") || _index_refused(*body, "trackIndex")) return _music_error(handler, "invalid", 400);
  Json forwarded{{"action", "command"}, {"endpointId", _REMOTE_ENDPOINT}};
  for (const char* key : {"command", "value", "playlistIndex", "trackIndex"})
    if (body->contains(key)) forwarded[key] = (*body)[key];
  _handle_audio_remote(handler, forwarded, true);
  return true;
}

// Whether the request may use the protected routes: the remote is on and the request is a
// direct loopback request or carries a music session bound to the current password.
bool authorized(Handler& handler, const Json& config) {
  if (!config["enabled"].get<bool>()) return false;
  if (handler._loopback_waiver()) return true;
  return security::AUTH_SESSIONS.valid(_token(handler), "music", credential(config));
}

}  // namespace

Json remote_view() {
  Json state = projection::audio_remote_snapshot();
  Json theme;
  {
    std::lock_guard guard(CONFIG_LOCK);
    theme = member(CONFIG, "theme");
  }
  std::string text = theme.is_string() ? theme.get<std::string>() : "";
  state["theme"] = text == "gray" || text == "dark" || text == "light" ? text : "gray";
  state["endpointId"] = value_text(member(state, "endpointId")).empty() ? "" : "player";
  for (const char* key : {"pageId", "command", "commandSeq", "updatedAt"}) state.erase(key);
  return state;
}

bool handle(Handler& handler, const std::string& path, const QueryParams*, bool post) {
  if (path == "/music" && !post) return _serve_page(handler);
  if (!starts_with(path, "/music/api/")) return false;
  Json config = _config();
  if (path == "/music/api/config") return _settings_route(handler, config, post);
  if (path == "/music/api/login" && post) return _login_route(handler, config);
  if (path == "/music/api/logout" && post) return _logout_route(handler);
  if (!authorized(handler, config))
    return config["enabled"].get<bool>() ? _music_error(handler, "login", 401) : _music_error(handler, "disabled", 403);
  if (path == "/music/api/state" && !post) {
    handler._json(Json{{"ok", true}, {"audioRemote", remote_view()}});
    return true;
  }
  if (path != "/music/api/command" || !post) return _music_error(handler, "invalid", 404);
  return _command_route(handler);
}

void register_music_remote() {
  register_get_claim(GetAccess::Public, [](Handler& handler, const std::string& route, const QueryParams& params) {
    return handle(handler, route, &params, false);
  });
  POST_DELEGATES.music_remote = [](Handler& handler, const std::string& route) {
    return handle(handler, route, nullptr, true);
  };
}

}  // namespace corvale::web::music_remote

// POST "/api/config" and "/api/security/update": each change is made under CONFIG_LOCK, saved at
// once and put back when the save fails, so what the console shows is what the file holds.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "host/lan_address.h"
#include "security/network_settings.h"
#include "security/password_digest.h"
#include "security/password_policy.h"
#include "security/session_cookies.h"
#include "store/setting_normalizers.h"
#include "store/settings_save.h"
#include "web/projection_routes.h"
#include "web/routes.h"
#include "web/settings_routes.h"

namespace corvale::web {

namespace {

// Settings that only a request from this computer may change.
const std::vector<std::string>& _local_admin_config_keys() {
  static const std::vector<std::string> keys{"autoOpen", "autoStart", "loadAssignedFlowsOnStartup",
                                             "autoSaveLyricsLibrary", "windowsFullscreenEnabled",
                                             "windowsFullscreenMonitor", "network"};
  return keys;
}

// Settings whose features are not part of this build yet: refused, never stored unchecked.
const std::vector<std::string>& _unbuilt_config_keys() {
  static const std::vector<std::string> keys{"obsScene", "resetScriptureSettings", "windowsFullscreenEnabled",
                                             "windowsFullscreenMonitor", "flowBackup", "autoStart", "newcomerAccess",
                                             "autoSaveLyricsLibrary"};
  return keys;
}

void _refuse(Handler& handler, int status, const std::string& message) {
  handler._json(Json{{"ok", false}, {"error", message}}, status);
}

std::string _value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return json_dumps(value);
}

void _config_route(Handler& handler, const std::string&, const Json& body) {
  for (const std::string& key : _unbuilt_config_keys())
    if (body.contains(key)) {
      handler._send(404, "not found", "text/plain; charset=utf-8");
      return;
    }
  const Json network_in = member(body, "network");
  if (body.contains("lyricsNewItemsFirst") && !body["lyricsNewItemsFirst"].is_boolean())
    return _refuse(handler, 400, "项目位置设置无效");
  if (body.contains("network") && !network_in.is_object()) return _refuse(handler, 400, "network 必须是 JSON 对象");
  if (network_in.is_object() && network_in.contains("displayLanPasswordless") &&
      !network_in["displayLanPasswordless"].is_boolean())
    return _refuse(handler, 400, "局域网展示屏免密码状态无效");
  bool local = handler._local_exempt();
  for (const std::string& key : _local_admin_config_keys())
    if (body.contains(key) && !local) return _refuse(handler, 403, "Local access required");

  bool language_changed = false, lyrics_language_changed = false, theme_changed = false, order_changed = false;
  std::optional<int> history_cut;
  Json previous;
  {
    std::lock_guard guard(CONFIG_LOCK);
    previous = CONFIG;
    if (body.contains("autoOpen")) CONFIG["autoOpen"] = truthy(body["autoOpen"]);
    if (body.contains("loadAssignedFlowsOnStartup"))
      CONFIG["loadAssignedFlowsOnStartup"] = truthy(body["loadAssignedFlowsOnStartup"]);
    if (body.contains("lyricsNewItemsFirst")) {
      order_changed = member(CONFIG, "lyricsNewItemsFirst") != body["lyricsNewItemsFirst"];
      CONFIG["lyricsNewItemsFirst"] = body["lyricsNewItemsFirst"];
    }
    if (body.contains("histLimit")) {
      int limit = store::norm_hist_limit(body["histLimit"]);
      CONFIG["histLimit"] = limit;
      history_cut = limit;
    }
    if (body.contains("uiLanguage")) {
      std::string mode = store::norm_ui_language(body["uiLanguage"]);
      language_changed = member(CONFIG, "uiLanguage") != Json(mode);
      CONFIG["uiLanguage"] = mode;
    }
    if (body.contains("lyricsUiLanguage")) {
      std::string mode = store::norm_ui_language(body["lyricsUiLanguage"]);
      lyrics_language_changed = member(CONFIG, "lyricsUiLanguage") != Json(mode);
      CONFIG["lyricsUiLanguage"] = mode;
    }
    if (body.contains("theme")) {
      std::string theme = _value_text(body["theme"]);
      theme_changed = member(CONFIG, "theme") != Json(theme);
      CONFIG["theme"] = theme;
    }
    for (const char* key : {"autoFav", "clearOnLoad", "clearHistOnLoad", "showFavoriteActions"})
      if (body.contains(key)) CONFIG[key] = truthy(body[key]);
    if (network_in.is_object()) {
      Json network = member(CONFIG, "network").is_object() ? CONFIG["network"] : Json::object();
      if (network_in.contains("lan")) network["lan"] = truthy(network_in["lan"]);
      if (network_in.contains("port")) network["port"] = security::norm_port(network_in["port"]);
      if (network_in.contains("displayLanPasswordless"))
        network["displayLanPasswordless"] = network_in["displayLanPasswordless"];
      CONFIG["network"] = security::norm_network_config(network);
    }
  }
  bool saved = store::save_data();
  if (!saved) {
    {
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG = previous;
    }
    return _refuse(handler, 500, "设置保存失败，请重试");
  }
  if (history_cut) {
    std::lock_guard guard(HISTORY_LOCK);
    if (HISTORY.is_array() && HISTORY.size() > static_cast<std::size_t>(*history_cut))
      HISTORY.erase(HISTORY.begin() + *history_cut, HISTORY.end());
  }
  if (language_changed || lyrics_language_changed || theme_changed)
    broadcast(true);
  else if (order_changed)
    broadcast(false);
  handler._json(config_view(handler));
}

void _security_update_route(Handler& handler, const std::string&, const Json&) {
  std::optional<Json> body = handler._read_json(MAX_JSON_BODY);
  if (!body || !body->is_object()) return _refuse(handler, 400, "请求格式无效");
  const Json& action_value = member(*body, "action");
  std::string action = action_value.is_null() || action_value == Json(false) ? "" : _value_text(action_value);
  bool password_action = action == "accessPassword" || action == "displayPassword";
  bool linux_only = action == "settingsProtection" || action == "administratorPassword";
  if (!password_action && !linux_only && action != "consoleLockEnabled") return _refuse(handler, 400, "未知安全设置操作");
  if (linux_only) return _refuse(handler, 404, "仅 Linux 版支持");
  if (!handler._local_exempt()) return _refuse(handler, 403, "仅限本机操作");

  Json previous_network, previous_security, previous_exclusive;
  bool had_exclusive = false;
  std::string previous_access_hash, previous_display_hash;
  {
    std::lock_guard guard(CONFIG_LOCK);
    previous_network = member(CONFIG, "network");
    previous_security = member(CONFIG, "adminSecurity");
    had_exclusive = CONFIG.contains("consoleLockEnabled");
    if (had_exclusive) previous_exclusive = CONFIG["consoleLockEnabled"];
    previous_access_hash = ACCESS_PASSWORD_HASH;
    previous_display_hash = DISPLAY_PASSWORD_HASH;
    Json network = security::norm_network_config(previous_network);
    if (password_action) {
      const Json& raw = member(*body, "newPassword");
      std::string password = raw.is_null() || raw == Json(false) ? "" : _value_text(raw);
      std::string error = security::password_validation_error(Json(password));
      if (!error.empty()) return _refuse(handler, 400, error);
      bool access = action == "accessPassword";
      bool clashes = access ? security::display_password_matches(Json(password), &network)
                            : security::access_password_matches(Json(password), &network);
      if (clashes) return _refuse(handler, 400, access ? "访问口令不能与展示屏口令相同" : "展示屏口令不能与访问口令相同");
      std::string digest = security::_password_hash(password);
      network[access ? "passwordHash" : "displayPasswordHash"] = digest;
      CONFIG["network"] = network;
      (access ? ACCESS_PASSWORD_HASH : DISPLAY_PASSWORD_HASH) = digest;
    } else {
      const Json& enabled = member(*body, "enabled");
      if (!enabled.is_boolean()) return _refuse(handler, 400, "独占控制台状态无效");
      CONFIG["consoleLockEnabled"] = enabled;
    }
  }
  bool saved = store::save_data();
  if (!saved) {
    {
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG["adminSecurity"] = previous_security;
      CONFIG["network"] = previous_network;
      if (had_exclusive)
        CONFIG["consoleLockEnabled"] = previous_exclusive;
      else
        CONFIG.erase("consoleLockEnabled");
      ACCESS_PASSWORD_HASH = previous_access_hash;
      DISPLAY_PASSWORD_HASH = previous_display_hash;
    }
    return _refuse(handler, 500, "安全设置保存失败，请重试");
  }
  Json network;
  {
    std::lock_guard guard(CONFIG_LOCK);
    network = member(CONFIG, "network");
  }
  Json reply{{"ok", true},
             {"reauthenticate", false},
             {"network", security::network_config_view(network, host::lan_ip().value_or(""))},
             {"security", security::security_settings_view(true)}};
  bool secure = handler._https_request();
  std::vector<std::string> cookies;
  if (action == "accessPassword") cookies.push_back(security::login_cookie_header("", nullptr, secure, true));
  if (action == "displayPassword") cookies.push_back(security::display_cookie_header("", secure, true));
  handler._json_with_cookie(reply, cookies);
}

}  // namespace

void register_settings_post_routes() {
  register_post_route("/api/config", PostStage::JsonBody, _config_route);
  register_post_route("/api/security/update", PostStage::BeforeJsonGate, _security_update_route);
}

}  // namespace corvale::web

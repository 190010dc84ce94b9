// POST "/api/security/update": the access and display passwords and automatic console locking,
// changed from this computer only, saved at once and put back when the save fails.
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "core/event_stream.h"
#include "core/limits.h"
#include "core/records.h"
#include "features/newcomer_access.h"
#include "host/lan_address.h"
#include "security/network_settings.h"
#include "security/newcomer_password_check.h"
#include "security/password_digest.h"
#include "security/password_policy.h"
#include "security/session_cookies.h"
#include "store/settings_save.h"
#include "web/routes.h"
#include "web/settings_routes.h"
#include "web/settings_view.h"

namespace corvale::web {

namespace {

void _security_update_route(Handler& handler, const std::string&, const Json&) {
  std::optional<Json> body = handler._read_json(MAX_JSON_BODY);
  if (!body || !body->is_object()) return refuse_setting(handler, 400, "请求格式无效");
  const Json& action_value = member(*body, "action");
  // Null, false and a missing action all become "", which is then refused as unknown.
  std::string action = action_value.is_null() || action_value == Json(false) ? "" : setting_text(action_value);
  bool password_action = action == "accessPassword" || action == "displayPassword";
  bool linux_only = action == "settingsProtection" || action == "administratorPassword";
  if (!password_action && !linux_only && action != "consoleLockEnabled") return refuse_setting(handler, 400, "未知安全设置操作");
  // These two actions are known but not offered here, so they get a 404 of their own rather than
  // the 400 for an unknown action, whichever computer asks.
  if (linux_only) return refuse_setting(handler, 404, "仅 Linux 版支持");
  if (!handler._local_exempt()) return refuse_setting(handler, 403, "仅限本机操作");

  std::string password, digest;
  if (password_action) {
    const Json& raw = member(*body, "newPassword");
    // Null and false count as an empty password, so that the validator judges that and not their
    // textual form.
    password = raw.is_null() || raw == Json(false) ? "" : setting_text(raw);
    std::string error = security::password_validation_error(Json(password));
    if (!error.empty()) return refuse_setting(handler, 400, error);
    // The slow digest is made before CONFIG_LOCK, so readers of the settings never wait for it.
    digest = security::_password_hash(password);
  }

  // Everything the undo needs is copied under the same lock hold that makes the change, so no
  // other holder of CONFIG_LOCK can alter it in between.
  Json previous_network, previous_security, previous_exclusive;
  bool had_exclusive = false;
  std::string previous_access_hash, previous_display_hash;
  {
    std::lock_guard guard(CONFIG_LOCK);
    previous_network = member(CONFIG, "network");
    previous_security = member(CONFIG, "adminSecurity");
    // Whether the key existed is kept apart from its value: the undo erases a key that was absent
    // instead of storing null under it.
    had_exclusive = CONFIG.contains("consoleLockEnabled");
    if (had_exclusive) previous_exclusive = CONFIG["consoleLockEnabled"];
    previous_access_hash = ACCESS_PASSWORD_HASH;
    previous_display_hash = DISPLAY_PASSWORD_HASH;
    // Edits go to this normalised copy. CONFIG stays untouched until every check has passed, which
    // is why the refusals below can return without an undo.
    Json network = security::norm_network_config(previous_network);
    if (password_action) {
      if (features::newcomer_registration::conflicts_with_password(member(CONFIG, "newcomerAccess"), password))
        return refuse_setting(handler, 400, security::NEWCOMER_PASSWORD_CONFLICT);
      bool access = action == "accessPassword";
      // The new password is tested against the other role's: a new access password against the
      // display password, and the reverse. Either role is also tested against the newcomer
      // password above.
      bool clashes = access ? security::display_password_matches(Json(password), &network)
                            : security::access_password_matches(Json(password), &network);
      if (clashes) return refuse_setting(handler, 400, access ? "访问口令不能与展示屏口令相同" : "展示屏口令不能与访问口令相同");
      // The digest lives in CONFIG, which is saved, and in a global beside it. Both change under
      // one lock hold, so that nobody holding CONFIG_LOCK finds them different.
      network[access ? "passwordHash" : "displayPasswordHash"] = digest;
      CONFIG["network"] = network;
      (access ? ACCESS_PASSWORD_HASH : DISPLAY_PASSWORD_HASH) = digest;
    } else {
      const Json& enabled = member(*body, "enabled");
      // Only a JSON true or false is taken; the text "true" is refused with 400 and changes
      // nothing.
      if (!enabled.is_boolean()) return refuse_setting(handler, 400, "独占控制台状态无效");
      CONFIG["consoleLockEnabled"] = enabled;
    }
  }
  // Saving runs without CONFIG_LOCK, so the new values are already in force in memory while they
  // are written. A failure therefore has to take them back.
  bool saved = store::save_data();
  if (!saved) {
    {
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG["adminSecurity"] = previous_security;
      // Puts back the section as it was before normalising, not just the one digest. The globals
      // follow under the same lock, or logins would go on against a password that was never
      // stored.
      CONFIG["network"] = previous_network;
      if (had_exclusive)
        CONFIG["consoleLockEnabled"] = previous_exclusive;
      else
        CONFIG.erase("consoleLockEnabled");
      ACCESS_PASSWORD_HASH = previous_access_hash;
      DISPLAY_PASSWORD_HASH = previous_display_hash;
    }
    return refuse_setting(handler, 500, "安全设置保存失败，请重试");
  }
  // The sessions of the old password have ended: their pages' streams end now, not at their
  // next keep-alive.
  if (password_action)
    wake_open_event_streams(action == "accessPassword" ? RightsChange::console : RightsChange::display);
  // Read again after the save, so the reply shows the section as CONFIG now holds it; the edited
  // copy ended with its block.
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
  // The browser that changed a password gets an empty cookie for that role only. A change of
  // "consoleLockEnabled" leaves the list empty, and both logins stay as they are.
  if (action == "accessPassword") cookies.push_back(security::login_cookie_header("", nullptr, secure, true));
  if (action == "displayPassword") cookies.push_back(security::display_cookie_header("", secure, true));
  handler._json_with_cookie(reply, cookies);
}

}  // namespace

void register_settings_post_routes() {
  register_config_route();
  register_post_route("/api/security/update", _security_update_route);
}

}  // namespace corvale::web

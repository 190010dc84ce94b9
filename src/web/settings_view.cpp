/*
 * Turns CONFIG into the JSON that the settings routes send, by copying it, erasing some sections
 * and putting views in place of others. The two helpers refuse a setting and read a request value
 * as text.
 */
#include "web/settings_view.h"

#include "core/app_path.h"
#include "core/records.h"
#include "features/newcomer_access.h"
#include "flow/flow_backup_settings.h"
#include "security/network_settings.h"

namespace corvale::web {

Json settings_view_locked(bool local_access, bool admin_authenticated, const std::string& lan_address) {
  // A CONFIG that is not an object becomes an empty one, so the steps below still work.
  Json view = CONFIG.is_object() ? CONFIG : Json::object();
  for (const char* key : {"intercom", "adminSecurity", "consoleLockEnabled", "musicAccess", "screenAccess", "obsScene"})
    view.erase(key);
  view["network"] = security::network_config_view(member(view, "network"), lan_address);
  view["newcomerAccess"] =
      features::newcomer_registration::config_view(member(view, "newcomerAccess"), app_path("/newcomers"), true);
  view["flowBackup"] = flow::flow_backup_config_view(member(view, "flowBackup"), local_access);
  view["security"] = security::security_settings_view(admin_authenticated);
  return view;
}

void refuse_setting(Handler& handler, int status, const std::string& message) {
  handler._json(Json{{"ok", false}, {"error", message}}, status);
}

std::string setting_text(const Json& value) {
  // Strings return early because json_dumps would add quotes around them.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return json_dumps(value);
}

}  // namespace corvale::web

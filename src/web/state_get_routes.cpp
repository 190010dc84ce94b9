// The GET reads of the consoles: the live state, the verse history, the favourites view, the OBS
// link settings, the settings view and the update information.
#include <mutex>

#include "common/safe_int.h"
#include "core/app_path.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "features/feature_configs.h"
#include "flow/flow_backup_settings.h"
#include "host/autostart.h"
#include "host/lan_address.h"
#include "projection/snapshots.h"
#include "projection/verse_history.h"
#include "security/network_settings.h"
#include "store/favorites.h"
#include "web/projection_routes.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

// The newcomer page's settings as the consoles show them, its password included.
Json _newcomer_config_view(const Json& stored) {
  Json config = features::newcomer_registration::normalize_config(stored);
  return Json{{"enabled", config["enabled"]}, {"path", app_path("/newcomers")}, {"password", config["password"]}};
}

// The flow folders; only a request from this computer learns the folders it may write to.
Json _flow_backup_config_view(const Json& stored, bool local) {
  Json config = flow::norm_flow_backup_config(stored);
  Json view{{"backupDirectories", local ? config["backupDirectories"] : Json::object()},
            {"importDirectories", local ? config["importDirectories"] : Json::object()},
            {"backupDisplayPaths", config["backupDirectories"]},
            {"importDisplayPaths", config["importDirectories"]}};
  return view;
}

void _get(std::string path, std::function<Json(Handler&, const QueryParams&)> read) {
  register_get_route(std::move(path), GetAccess::Gated, [read = std::move(read)](Handler& handler, const QueryParams& params) {
    handler._json(read(handler, params));
  });
}

}  // namespace

Json config_view(Handler& handler) {
  std::string lan = host::lan_ip().value_or("");
  bool local = handler._local_exempt();
  bool admin = handler._admin_authorized();
  Json view;
  {
    std::lock_guard guard(CONFIG_LOCK);
    view = CONFIG.is_object() ? CONFIG : Json::object();
    for (const char* key : {"intercom", "musicAccess", "screenAccess", "obsScene", "adminSecurity", "consoleLockEnabled"})
      view.erase(key);
    view["network"] = security::network_config_view(member(view, "network"), lan);
    view["newcomerAccess"] = _newcomer_config_view(member(view, "newcomerAccess"));
    view["flowBackup"] = _flow_backup_config_view(member(view, "flowBackup"), local);
    view["security"] = security::security_settings_view(admin);
  }
  view["startupLoadNotice"] = truthy(STARTUP_LOAD_NOTICE) ? STARTUP_LOAD_NOTICE : Json();
  host::_attach_autostart_info(view);
  return view;
}

void register_state_get_routes() {
  _get("/api/state", [](Handler&, const QueryParams&) { return projection::snapshot(); });
  _get("/api/history", [](Handler&, const QueryParams&) { return projection::history_copy(); });
  _get("/api/store", [](Handler&, const QueryParams& params) {
    auto version = params.find("v");
    return store::store_view(version == params.end() ? Json() : Json(version->second));
  });
  _get("/api/config", [](Handler& handler, const QueryParams&) { return config_view(handler); });
  _get("/api/update", [](Handler&, const QueryParams&) {
    std::shared_ptr<const Json> info = update_info();
    return info ? *info : initial_update_info();
  });
  register_get_route("/api/obs-scene", GetAccess::Gated, [](Handler& handler, const QueryParams&) {
    if (!handler._require_settings_admin()) return;
    Json reply;
    {
      std::lock_guard guard(CONFIG_LOCK);
      reply = Json{{"config", security::norm_obs_scene_config(member(CONFIG, "obsScene"))},
                   {"revision", value_text(member(CONFIG, "obsSceneRevision"), "")}};
    }
    handler._json(reply);
  });
}

}  // namespace corvale::web

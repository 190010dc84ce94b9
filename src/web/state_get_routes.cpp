// The GET reads of the consoles: the live state, the verse history, the favourites view, the OBS
// link settings, the settings view and the update information.
#include <mutex>

#include "common/safe_int.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "host/autostart.h"
#include "host/lan_address.h"
#include "projection/snapshots.h"
#include "projection/verse_history.h"
#include "security/network_settings.h"
#include "store/favorites.h"
#include "web/favorites_route.h"
#include "web/projection_routes.h"
#include "web/routes.h"
#include "web/settings_view.h"

namespace corvale::web {

namespace {

// Wraps a read that returns its JSON into a route that sends it. Routes that may refuse, or that
// send their reply another way, use register_get_route directly.
void _register_state_get(std::string path, std::function<Json(Handler&, const QueryParams&)> read) {
  register_get_route(std::move(path), [read = std::move(read)](Handler& handler, const QueryParams& params) {
    handler._json(read(handler, params));
  });
}

}  // namespace

Json config_view(Handler& handler) {
  // The address and the request's rights are found before CONFIG_LOCK is taken, so the lock is
  // held only while the view is built.
  std::string lan = host::lan_ip().value_or("");
  bool local = handler._local_exempt();
  bool admin = handler._admin_authorized();
  Json view;
  {
    std::lock_guard guard(CONFIG_LOCK);
    view = settings_view_locked(local, admin, lan);
  }
  // The view is a copy, so it can be completed without the lock. An empty notice is sent as null,
  // which keeps the key present.
  view["startupLoadNotice"] = truthy(STARTUP_LOAD_NOTICE) ? STARTUP_LOAD_NOTICE : Json();
  host::_attach_autostart_info(view);
  return view;
}

void register_state_get_routes() {
  _register_state_get("/api/state", [](Handler&, const QueryParams&) { return projection::snapshot(); });
  _register_state_get("/api/history", [](Handler&, const QueryParams&) { return projection::history_copy(); });
  register_get_route("/api/store", [](Handler& handler, const QueryParams& params) {
    auto version = params.find("v");
    // The version is handed on as text, or as null when the request has no "v".
    send_store_view(handler, store::store_view_pieces(version == params.end() ? Json() : Json(version->second)));
  });
  _register_state_get("/api/config", [](Handler& handler, const QueryParams&) { return config_view(handler); });
  register_get_route("/api/update",
                     [](Handler& handler, const QueryParams&) { handler._json(update_info()); });
  register_get_route("/api/obs-scene", [](Handler& handler, const QueryParams&) {
    // On false nothing more is sent from here, and CONFIG is not read.
    if (!handler._require_settings_admin()) return;
    Json reply;
    {
      // Settings and revision are read under one lock, so the revision belongs to the settings
      // sent with it.
      std::lock_guard guard(CONFIG_LOCK);
      reply = Json{{"config", security::norm_obs_scene_config(member(CONFIG, "obsScene"))},
                   {"revision", value_text(member(CONFIG, "obsSceneRevision"), "")}};
    }
    handler._json(reply);
  });
}

}  // namespace corvale::web

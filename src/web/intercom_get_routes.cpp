// The intercom's GET side: the page that phones install, the status views of the standalone
// page and the consoles, the loopback-only diagnostics, and the members' event streams.
#include <optional>

#include "common/text.h"
#include "core/app_path.h"
#include "core/records.h"
#include "core/ui_language.h"
#include "features/standalone_pwa.h"
#include "web/intercom_service.h"
#include "web/page_delivery.h"

namespace corvale::web::intercom {

// Answers the intercom's GET requests and returns false for a path that is not its own, so that
// the caller can try elsewhere. The page itself is sent without the HTTPS check that every API
// path must pass first. Below that check, each route either replies or throws RoomError, which
// becomes a JSON error with the status it carries. A refusal to open an event stream takes the
// same way, as the member is claimed before the stream starts.
bool Service::get(Handler& handler, const std::string& path, const QueryParams& params) {
  if (path == "/intercom") {
    std::optional<std::string> accept = handler.header("Accept-Language");
    std::string language = current_ui_language(accept ? std::optional<std::string_view>(*accept) : std::nullopt);
    send_page(handler, replace_all(load_frontend_resource("intercom.html"), "__STANDALONE_PWA__",
                                   features::standalone_pwa::page_tags("intercom", BASE_PATH, language)));
    return true;
  }
  if (!starts_with(path, "/intercom/api/")) return false;
  try {
    if (!handler._https_request()) throw RoomError("https", 426);
    if (path == "/intercom/api/status" || path == "/intercom/api/config")
      _status(handler, path);
    else if (path == "/intercom/api/events")
      events(handler, params);
    else if (path == "/intercom/api/diagnostics")
      _diagnostics(handler);
    else
      throw RoomError("route", 404);
  } catch (const RoomError& error) {
    handler._json(Json{{"ok", false}, {"error", error.code}}, error.status);
  }
  return true;
}

void Service::_status(Handler& handler, const std::string& path) {
  Json settings = config();
  bool console = handler._authorized();
  // Both paths share this view; the password and the admin flag need the config path and an
  // authorized console together.
  bool console_access = path == "/intercom/api/config" && console;
  bool authorized = true;
  try {
    // Called for its refusal alone: a caller without rights still gets a status, with "authorized"
    // false, instead of an error.
    owner(handler, &settings, console);
  } catch (const RoomError&) {
    authorized = false;
  }
  std::string room_name = ACTIVE_INSTANCE_NAME.empty() ? std::to_string(ACTIVE_PORT_INSTANCE) : ACTIVE_INSTANCE_NAME;
  Json status{{"ok", true},
              {"enabled", settings["enabled"]},
              {"authorized", authorized},
              {"admin", console_access && handler._settings_admin_allowed()},
              {"roomName", room_name},
              {"local", handler._loopback_waiver()},
              {"limit", room.LIMIT}};
  if (console_access) status["password"] = settings["password"];
  handler._json(status);
}

void Service::_diagnostics(Handler& handler) {
  // A page whose own name was rebound to 127.0.0.1 must not read the members' reports.
  if (!handler._loopback_waiver()) throw RoomError("login", 403);
  Json list = Json::array();
  {
    // The list is built under the room lock and sent after its release, so a slow reply does not
    // hold up the room. A report made at clock 100 and read at 112 has age 12; a member without a
    // report has null.
    std::lock_guard guard(room.lock);
    room.tick();
    for (const MemberPtr& m : room.members)
      list.push_back(Json{{"name", m->name},
                          {"age", m->diagnosed ? Json(room.clock() - *m->diagnosed) : Json(nullptr)},
                          {"diagnostics", m->diagnostics}});
  }
  handler._json(Json{{"ok", true}, {"members", std::move(list)}});
}

}  // namespace corvale::web::intercom

/*
 * Keeps the share's password in CONFIG and answers for the room's projection, through one service
 * object that the server's hooks call. The session check and the password change both start from
 * the copy config() returns. CONFIG_LOCK guards the settings and the room's own lock its members
 * and projection flag. A password change goes through memory, then storage, then the room, and is
 * undone in memory when storage fails.
 */
#include "web/screen_share_service.h"

#include <optional>

#include "core/event_stream.h"
#include "core/records.h"
#include "features/feature_configs.h"
#include "projection/projection_state.h"
#include "security/auth_sessions.h"
#include "security/password_policy.h"
#include "store/settings_save.h"
#include "web/routes.h"

namespace corvale::web::screen_share {

using features::intercom::MemberPtr;
using features::screen_share::COOKIE;
using features::screen_share::credential;
using features::screen_share::member_role;

Json Service::config() const {
  std::lock_guard guard(CONFIG_LOCK);
  return features::screen_share::normalize_config(member(CONFIG, "screenAccess"));
}

bool Service::source_authorized(const Handler& handler) const {
  // A missing cookie counts as an empty token. The credential is computed on each call, so a
  // changed password counts from the next request on.
  std::string token = handler._cookie_value(COOKIE).value_or("");
  return security::AUTH_SESSIONS.valid(token, "screen", credential(config()));
}

Json Service::state() {
  std::lock_guard guard(room.lock);
  // The tick comes first, so that the summary and its revision already reflect the members it
  // dropped.
  room.tick();
  Json full = room._state();
  Json summary = Json::object();
  for (const char* key : {"source", "projecting", "hasAudio", "audioMuted", "audioVolume", "revision", "session"})
    summary[key] = full[key];
  return summary;
}

bool Service::stop_projection() {
  std::lock_guard guard(room.lock);
  if (!room.projecting) return false;
  room.projecting = false;
  // Flag and members change before _publish() and under the same lock, so what is published never
  // shows displays in an ended projection.
  std::erase_if(room.members, [](const MemberPtr& m) { return member_role(*m) == "display"; });
  room._publish();
  return true;
}

void Service::save_config(Handler& handler, const Json& body) {
  if (!handler._authorized() || !handler._settings_admin_allowed()) throw RoomError("forbidden", 403);
  const Json& password = member(body, "password");
  if (!password.is_string() || !security::valid_password(password)) throw RoomError("passwordInvalid");
  Json answer{{"password", password}, {"admin", true}};
  // Saving the same password again is answered as a success but leaves the room alone: a running
  // share goes on.
  if (security::keys_equal(password, config()["password"])) {
    handler._json(answer);
    return;
  }
  {
    std::lock_guard data_guard(LOCAL_DATA_MUTATION_LOCK);
    // Empty when the section did not exist, so that the undo erases it instead of leaving a null
    // behind.
    std::optional<Json> previous;
    {
      std::lock_guard guard(CONFIG_LOCK);
      if (CONFIG.contains("screenAccess")) previous = CONFIG["screenAccess"];
      CONFIG["screenAccess"] = Json{{"password", password}};
    }
    try {
      store::save_data(true);
    } catch (const std::exception& failure) {
      {
        std::lock_guard guard(CONFIG_LOCK);
        if (previous) CONFIG["screenAccess"] = *previous;
        else CONFIG.erase("screenAccess");
      }
      // Memory is restored for either kind of failure; only an expected one becomes the
      // "saveFailed" reply, the rest travels on unchanged.
      if (!store::save_failure_expected(failure)) throw;
      throw RoomError("saveFailed", 500);
    }
    room.clear();
  }
  broadcast();
  handler._json(answer);
}

void register_screen_share() {
  HANDLER_HOOKS.screen_share_post = [](Handler& handler) { SCREEN_SHARE.post(handler); };
  // Public because get() makes its own access checks, which differ by path and by client.
  register_get_claim(GetAccess::Public, [](Handler& handler, const std::string& route, const QueryParams& params) {
    return SCREEN_SHARE.get(handler, route, params);
  });
  projection::set_screen_share_link(projection::ScreenShareLink{[] { return SCREEN_SHARE.state(); },
                                                                [] { SCREEN_SHARE.stop_projection(); }});
}

}  // namespace corvale::web::screen_share

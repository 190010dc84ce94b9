#pragma once
// The screen-share service: the one room of the process, the login limiter and the lock that
// serialises its POST requests, and the HTTP entries that put the room behind the screen
// share's own access rules (consoles, a sharing device with a screen session bound to the
// password, display pages). Its summary is part of every live-state snapshot.
#include <mutex>
#include <string>

#include "common/json.h"
#include "features/screen_share.h"
#include "security/auth_rate_limiter.h"
#include "web/handler.h"

namespace corvale::web::screen_share {

using features::intercom::RoomError;
using features::screen_share::ScreenRoom;

class Service {
 public:
  ScreenRoom room;
  // Held around every screen-share POST, before PROJECTION_MUTATION_LOCK and the room lock.
  std::recursive_mutex settings_lock;
  security::AuthRateLimiter limiter;

  // The normalised "screenAccess" section of CONFIG, a copy.
  Json config() const;
  // The request carries a screen session issued under the current password.
  bool source_authorized(const Handler& handler) const;
  // {"source", "projecting", "hasAudio", "audioMuted", "audioVolume", "revision", "session"},
  // after the room dropped its silent members.
  Json state();
  // Ends a running projection: the display members leave, the source and previews stay.
  // False when nothing was projected.
  bool stop_projection();

  // The page and the two read routes; false for every other path.
  bool get(Handler& handler, const std::string& path, const QueryParams& params);
  // "/screen/api/login", "/screen/api/config" and "/screen/api/command": answers them.
  void post(Handler& handler);
  // The sharing device's login; the caller holds `settings_lock`. Throws RoomError.
  void login(Handler& handler, const Json& body);
  // The consoles' password change; the caller holds `settings_lock`. Throws RoomError.
  void save_config(Handler& handler, const Json& body);
  // One join, console action or member action; the caller holds the room lock. Throws RoomError.
  Json command(const Json& body, const std::string& owner, bool console, bool source_authorized = false);

 private:
  void _command_route(Handler& handler, const Json& body);
  Json _join(const Json& body, const std::string& owner, bool console, bool source_authorized, const Json& state);
  Json _console_action(const std::string& action, const Json& body, bool console, const Json& state);
  Json _member_action(const std::string& action, const Json& body, const std::string& owner);
};

inline Service SCREEN_SHARE;

// "project", "disconnect", "mute" and "volume": the actions a console takes on the share.
bool console_action(const Json& action);

// Installs the GET claim (register it before every other claim), the POST hook and the link
// through which the live state reads the summary and the projection routes stop a projection.
void register_screen_share();

}  // namespace corvale::web::screen_share

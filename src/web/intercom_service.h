#pragma once
// The intercom service: the one room of the process, the login limiter, the settings lock and
// the TURN relays loaded at start-up, and the HTTP entries that put them behind the intercom's
// own access rules (console authorisation, or an intercom session bound to the password).
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "features/intercom_room.h"
#include "security/auth_rate_limiter.h"
#include "web/handler.h"

namespace corvale::web::intercom {

using features::intercom::MemberPtr;
using features::intercom::Room;
using features::intercom::RoomError;
using features::intercom::RoomMember;

class Service {
 public:
  Service();
  Room room;
  security::AuthRateLimiter limiter;
  // Serialises settings saves with joins; taken before LOCAL_DATA_MUTATION_LOCK and the room lock.
  std::mutex settings_lock;
  // Set once by the start-up before requests arrive; only read afterwards.
  Json turn_config;

  // The normalised "intercom" section of CONFIG, a copy.
  Json config() const;
  // "control:..." or "intercom:..." for the request; throws RoomError "disabled" or "login".
  std::string owner(Handler& handler, const Json* config = nullptr, std::optional<bool> console_authorized = {});
  // {"iceServers", "iceTransportPolicy"} with fresh TURN credentials; the caller holds the room lock.
  Json ice_config(RoomMember& member);
  // The same, put into a reply as its "iceServers" and "iceTransportPolicy".
  void add_ice_config(Json& reply, RoomMember& member);

  // Every POST under "/intercom/api/": answers it.
  void post(Handler& handler);
  // The page and the GET API; false when the path is not the intercom's.
  bool get(Handler& handler, const std::string& path, const QueryParams& params);
  // The member's event stream; throws RoomError only before its head is written.
  void events(Handler& handler, const QueryParams& params);

 private:
  void _settings(Handler& handler, const Json& body);
  void _login(Handler& handler, const Json& body);
  Json _join(Handler& handler, const Json& body);
  Json _command(Handler& handler, const Json& body);
  void _status(Handler& handler, const std::string& path);
  void _diagnostics(Handler& handler);
};

inline Service INTERCOM;

// The coturn REST credential: Base64 of the HMAC-SHA1 of the user name keyed with the secret.
std::string turn_credential(std::string_view secret, std::string_view username);

// Installs the GET claim and the POST hook.
void register_intercom();

}  // namespace corvale::web::intercom

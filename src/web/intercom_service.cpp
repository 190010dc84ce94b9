/*
 * Works out which owner key an intercom request acts under, and issues the TURN relay credentials
 * for a room member. Access rests on one reading of the settings: console authorisation is tried
 * first, then an intercom session checked against the password digest. Credentials are derived on
 * demand from a relay's secret and a user name that carries its own expiry, so this code stores
 * none.
 */
#include "web/intercom_service.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>

#include "common/clock.h"
#include "common/digest.h"
#include "core/records.h"
#include "features/feature_configs.h"
#include "features/intercom.h"
#include "features/intercom_turn.h"
#include "security/auth_sessions.h"
#include "web/routes.h"

namespace corvale::web::intercom {

using features::intercom::COOKIE;
using features::intercom::TURN_TTL;

Service::Service() : turn_config(features::intercom::empty_turn_config()) {}

Json Service::config() const {
  std::lock_guard guard(CONFIG_LOCK);
  return features::intercom::normalize_config(member(CONFIG, "intercom"));
}

// A caller that already has the settings or the console verdict passes them in, which keeps its
// whole decision on one reading. Refusals leave as exceptions, so a returned key stands for an
// accepted request.
std::string Service::owner(Handler& handler, const Json* given, std::optional<bool> console_authorized) {
  Json read;
  if (!given) {
    read = config();
    given = &read;
  }
  if (!(*given)["enabled"].get<bool>()) throw RoomError("disabled", 409);
  bool console = console_authorized ? *console_authorized : handler._authorized();
  if (console) {
    std::string access = handler._access_cookie_token().value_or("");
    return "control:" + (access.empty() ? handler._client_ip() : access);
  }
  std::string cookie = handler._cookie_value(COOKIE).value_or("");
  const std::string& digest = (*given)["passwordHash"].get_ref<const std::string&>();
  // With no password digest set, no intercom session is accepted and the request ends in the login
  // refusal.
  if (!cookie.empty() && !digest.empty() && security::AUTH_SESSIONS.valid(cookie, "intercom", digest))
    return "intercom:" + cookie;
  throw RoomError("login", 401);
}

std::string turn_credential(std::string_view secret, std::string_view username) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(username.data()),
       username.size(), digest, &size);
  // SHA-1 yields 20 bytes, so only that part of the larger buffer is encoded: 28 Base64 characters
  // with padding.
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

Json Service::ice_config(RoomMember& target) {
  // Whole seconds, rounded down: at 1000.7 and a TURN_TTL of, say, 600 the user name begins with
  // 1600.
  auto expiry = static_cast<long long>(std::floor(Clock::wall())) + TURN_TTL;
  std::string username = std::to_string(expiry) + ":" + target.id;
  Json servers = Json::array();
  for (const Json& server : turn_config["turnServers"])
    servers.push_back(Json{{"urls", server["urls"]},
                           {"username", username},
                           {"credential", turn_credential(server["secret"].get_ref<const std::string&>(), username)}});
  // Due at half the lifetime, so a refresh can come while the old credentials still work. This
  // uses the room's clock, not the wall clock of the expiry.
  target.turn_refresh_at = room.clock() + TURN_TTL / 2.0;
  return Json{{"iceServers", std::move(servers)}, {"iceTransportPolicy", turn_config["iceTransportPolicy"]}};
}

void Service::add_ice_config(Json& reply, RoomMember& target) {
  Json ice = ice_config(target);
  reply["iceServers"] = std::move(ice["iceServers"]);
  reply["iceTransportPolicy"] = std::move(ice["iceTransportPolicy"]);
}

void register_intercom() {
  HANDLER_HOOKS.intercom_post = [](Handler& handler) { INTERCOM.post(handler); };
  register_get_claim(GetAccess::Public, [](Handler& handler, const std::string& route, const QueryParams& params) {
    return INTERCOM.get(handler, route, params);
  });
}

}  // namespace corvale::web::intercom

/*
 * Turns settings sections of any JSON shape into complete ones: missing or unusable values become
 * defaults, and unknown keys are dropped. The views build on these normalisers, and the network
 * view swaps the digests for flags. The functions that read CONFIG take CONFIG_LOCK themselves;
 * the others work on their arguments alone.
 */
#include "security/network_settings.h"

#include "common/ip_address.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "security/password_digest.h"

namespace corvale::security {

namespace {

constexpr std::size_t _OBS_TEXT_LIMIT = 4096;

// The fallback is a static object, so the returned reference stays valid and lookups in a
// non-object simply find nothing.
const Json& _object(const Json& value) {
  static const Json empty = Json::object();
  return value.is_object() ? value : empty;
}

bool _same_type(const Json& stored, const Json& fallback) {
  if (fallback.is_boolean()) return stored.is_boolean();
  if (fallback.is_string()) return stored.is_string();
  // A boolean passes for an integer here: a stored true for sourceId gets through and is set to -1
  // by the later plain-integer test.
  if (fallback.is_number_integer()) return stored.is_number_integer() || stored.is_boolean();
  return false;
}

}  // namespace

int norm_port(const Json& value) { return norm_port(value, DEFAULT_PORT); }

int norm_port(const Json& value, int fallback) {
  auto port = safe_int(value);
  // A stored 0 or 65536 gives the fallback, as does a value that safe_int cannot read.
  return port && *port >= 1 && *port <= 65535 ? static_cast<int>(*port) : fallback;
}

bool is_loopback_host(const Json& value) {
  // With case, outer spaces and brackets gone, "[::1]" is parsed as ::1 and " LOCALHOST " meets
  // the comparison below.
  std::string text = to_lower(trim(value_text(value)));
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.erase(text.begin());
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.pop_back();
  if (text == "localhost") return true;
  auto address = IpAddress::parse(text);
  return address && address->is_loopback();
}

Json norm_obs_scene_config(const Json& value) {
  // The defaults are also the schema: the loop walks these keys only, and the type of each default
  // decides which stored values are accepted.
  Json out = {{"enabled", false},     {"address", "ws://127.0.0.1"}, {"port", "4455"},
              {"password", ""},       {"scene", ""},                 {"destination", "preview"},
              {"showSource", false},  {"source", ""},                {"sourceId", -1}};
  const Json& source = _object(value);
  for (auto& [key, fallback] : out.items()) {
    const Json& stored = member(source, key);
    if (stored.is_null() || !_same_type(stored, fallback)) continue;
    // Overlong text is shortened, not refused; counting code points keeps a multi-byte character
    // from being split.
    fallback = stored.is_string() ? Json(cut_code_points(stored.get<std::string>(), _OBS_TEXT_LIMIT)) : stored;
  }
  const std::string& destination = out["destination"].get_ref<const std::string&>();
  // The comparison is exact, so "Program" also becomes "preview".
  if (destination != "preview" && destination != "program") out["destination"] = "preview";
  const Json& source_id = out["sourceId"];
  // The unsigned test comes first, so a number above the signed 64-bit range is accepted without a
  // conversion that could make it negative. 7 stays, -5 becomes -1.
  bool plain_integer = source_id.is_number_unsigned() || (source_id.is_number_integer() && source_id.get<std::int64_t>() >= 0);
  if (!plain_integer) out["sourceId"] = -1;
  return out;
}

Json norm_network_config(const Json& value) {
  const Json& source = _object(value);
  // The two switches are read differently: a lan key that is present counts by its truthiness,
  // while displayLanPasswordless takes only a real boolean and is otherwise true.
  const Json& display_lan = member(source, "displayLanPasswordless");
  return Json{{"port", norm_port(member(source, "port"), DEFAULT_PORT)},
              {"lan", source.contains("lan") ? truthy(source["lan"]) : DEFAULT_LAN_ENABLED},
              {"displayLanPasswordless", display_lan.is_boolean() ? display_lan.get<bool>() : true},
              {"passwordHash", _norm_password_hash(member(source, "passwordHash"))},
              {"displayPasswordHash", _norm_password_hash(member(source, "displayPasswordHash"))}};
}

Json norm_admin_security(const Json& value) {
  const Json& source = _object(value);
  return Json{{"passwordHash", _norm_password_hash(member(source, "passwordHash"))},
              {"settingsProtection", truthy(member(source, "settingsProtection"))}};
}

Json network_config_view(const Json& network, const std::string& lan_address) {
  Json view = norm_network_config(network);
  // Read before the digests are erased. A malformed digest has already become the empty text, so
  // it shows as not configured.
  bool access = !view["passwordHash"].get_ref<const std::string&>().empty();
  bool display = !view["displayPasswordHash"].get_ref<const std::string&>().empty();
  view.erase("passwordHash");
  view["accessPasswordConfigured"] = access;
  view.erase("displayPasswordHash");
  view["displayPasswordConfigured"] = display;
  view["ip"] = lan_address.empty() ? "127.0.0.1" : lan_address;
  return view;
}

bool console_auto_lock_enabled() {
  std::lock_guard guard(CONFIG_LOCK);
  const Json& value = member(CONFIG, "consoleLockEnabled");
  return value.is_null() ? false : truthy(value);
}

Json security_settings_view(bool /*authenticated*/) {
  Json admin;
  {
    // Only the copy is made under this lock; console_auto_lock_enabled takes it for itself
    // afterwards.
    std::lock_guard guard(CONFIG_LOCK);
    admin = norm_admin_security(member(CONFIG, "adminSecurity"));
  }
  return Json{{"linuxManaged", false},
              {"settingsProtection", admin["settingsProtection"]},
              {"consoleLockEnabled", console_auto_lock_enabled()},
              {"administratorAuthenticated", false}};
}

}  // namespace corvale::security

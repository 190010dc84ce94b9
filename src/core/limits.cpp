/*
 * Holds the limits that need code at run time: table lookups, the password hash pattern and
 * default JSON objects. The key lists form a chain from defaults to setting keys to package keys,
 * so a setting added to the defaults reaches both lists. The lists and the secret-field table are
 * built on first call and then shared by reference.
 */
#include "core/limits.h"

namespace corvale {

bool is_meeting_flow_slot_id(std::string_view id) {
  for (std::string_view slot : MEETING_FLOW_SLOT_IDS)
    if (slot == id) return true;
  return false;
}

std::int64_t access_session_seconds(std::string_view duration) {
  for (const auto& [name, seconds] : ACCESS_SESSION_SECONDS)
    if (name == duration) return seconds;
  // "7d" gives 604800, while an unlisted "24h" ends here with 0.
  return 0;
}

std::string password_hash_pattern() {
  // Each "\\$" puts \$ in the pattern, a literal dollar sign rather than an end anchor. The
  // iteration count must match exactly, so a hash stored with another count does not match.
  return "^" + std::string(PASSWORD_HASH_SCHEME) + "\\$" + std::to_string(PASSWORD_HASH_ITERATIONS) +
         "\\$[A-Za-z0-9_-]{22}\\$[A-Za-z0-9_-]{43}$";
}

Json lyrics_media_defaults() {
  return Json{{"template", "full"},    {"title", ""},          {"body", ""},          {"textAlign", "center"},
              {"titleFontFamily", ""}, {"bodyFontFamily", ""}, {"titleScale", 100},   {"bodyScale", 100},
              {"bgColor", "#000000"},  {"textColor", "#ffffff"}};
}

const std::vector<std::string>& lyrics_media_setting_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    const Json defaults = lyrics_media_defaults();
    for (const auto& item : defaults.items()) out.push_back(item.key());
    return out;
  }();
  return keys;
}

const std::vector<std::string>& lyrics_media_package_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out{"label"};
    for (const auto& key : lyrics_media_setting_keys()) out.push_back(key);
    return out;
  }();
  return keys;
}

const Json& local_backup_secret_fields() {
  static const Json fields = {{"network", Json::array({"passwordHash", "displayPasswordHash"})},
                              {"adminSecurity", Json::array({"passwordHash"})},
                              {"intercom", Json::array({"passwordHash", "password"})},
                              {"newcomerAccess", Json::array({"password"})},
                              {"musicAccess", Json::array({"password"})},
                              {"screenAccess", Json::array({"password"})},
                              {"obsScene", Json::array({"password"})}};
  return fields;
}

}  // namespace corvale

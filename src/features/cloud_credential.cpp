/*
 * Keeps one cleaned credential record in memory, backed by the private file. Loading fills it on
 * first use, saving replaces file and memory together under _LOCK, and both run the data through
 * _normalize_config. The owner hash decides whether a submission cache still belongs to the
 * record, so a new address, device or token makes the old cache drop out.
 */
#include "features/cloud_credential.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "features/cloud_client_state.h"
#include "store/private_json.h"

namespace corvale::features::cloud {

namespace {

// Empty until the first load and again after forget_config_locked; read and written under _LOCK.
std::optional<Json> _CONFIG;

std::string _clean_text(const Json& object, const char* key, std::size_t limit) {
  return cut_code_points(trim(value_text(member(object, key))), limit);
}

// Accepts an array or a comma-separated string; another kind of value, or a missing key, gives the
// default, while an empty array stays empty. The result follows the order of CONTENT_TYPES without
// duplicates: "Sermon, lyrics,lyrics" becomes ["lyrics", "sermon"]. A guest gets none.
Json _clean_content_types(const Json& object, const std::string& role) {
  Json out = Json::array();
  if (role == "guest") return out;
  Json given = object.contains("contentTypes") ? object["contentTypes"] : Json(DEFAULT_CONTENT_TYPES);
  Json elements = Json::array();
  if (given.is_string()) {
    std::string text = given.get<std::string>();
    for (std::size_t start = 0;;) {
      std::size_t comma = text.find(',', start);
      elements.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (given.is_array()) {
    elements = given;
  } else {
    elements = Json(DEFAULT_CONTENT_TYPES);
  }
  std::set<std::string> wanted;
  for (const Json& element : elements)
    if (element.is_string()) wanted.insert(to_lower(trim(element.get<std::string>())));
  for (std::string_view type : CONTENT_TYPES)
    if (wanted.count(std::string(type))) out.push_back(type);
  return out;
}

// A cache is kept only with a token present, a matching owner, an array of statuses and a
// well-formed revision; if one of these fails, the whole cache is left out.
bool _cache_fits(const Json& record, const Json& cache) {
  return !record["uploadToken"].get<std::string>().empty() && cache.is_object() &&
         member(cache, "owner") == Json(_submission_owner(record)) && member(cache, "submissionStatuses").is_array() &&
         is_lower_hex64(value_text(member(cache, "revision")));
}

// A missing path, bad UTF-8, bad JSON or a read error all give an empty object, which
// _normalize_config then turns into a guest record.
Json _read_file() {
  std::error_code error;
  if (_STORAGE_PATH.empty() || !std::filesystem::is_regular_file(_STORAGE_PATH, error)) return Json::object();
  try {
    std::string text = read_file(_STORAGE_PATH);
    if (!valid_utf8(text)) return Json::object();
    return json_parse(text, {.allow_nan = false}).value_or(Json::object());
  } catch (const std::exception&) {
    return Json::object();
  }
}

}  // namespace

bool is_lower_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool has_credential(const Json& config) {
  return !value_text(member(config, "uploadToken")).empty() && !value_text(member(config, "deviceId")).empty();
}

std::string _submission_owner(const Json& config) {
  // A missing key is hashed as null, which differs from an empty string. Compare owners of
  // normalized records, which carry both keys.
  auto element = [&](const char* key) { return config.contains(key) ? config[key] : Json(nullptr); };
  Json identity = Json::array({API_URL, element("deviceId"), element("uploadToken")});
  return sha256_hex(json_dumps(identity, {.ascii = true}));
}

Json _normalize_config(const Json& value) {
  const Json source = value.is_object() ? value : Json::object();
  std::string role = to_lower(trim(value_text(member(source, "role"), "guest")));
  if (!ROLES.count(role)) role = "guest";
  std::string token = _clean_text(source, "uploadToken", 1024);
  std::string device = _clean_text(source, "deviceId", 120);
  // Token and device count only as a pair. Clearing both and falling back to guest means that a
  // stored token implies a device, so callers can test the token alone.
  if (token.empty() || device.empty()) {
    token.clear();
    device.clear();
    role = "guest";
  }
  Json record;
  record["nickname"] = _clean_text(source, "nickname", 40);
  record["church"] = _clean_text(source, "church", 80);
  record["deviceId"] = device;
  record["uploadToken"] = token;
  record["role"] = role;
  record["contentTypes"] = _clean_content_types(source, role);
  const Json& cache = member(source, "submissionCache");
  // Checked last because the owner is computed from the cleaned device and token already in the
  // record. The role is not part of the owner, so a role change keeps the cache.
  if (_cache_fits(record, cache)) record["submissionCache"] = cache;
  return record;
}

Json _load_config() {
  std::lock_guard guard(_LOCK);
  if (!_CONFIG) _CONFIG = _normalize_config(_read_file());
  return *_CONFIG;
}

Json _save_config(const Json& value, const std::optional<Json>& submission_cache) {
  Json record = _normalize_config(value);
  if (_STORAGE_PATH.empty()) throw CorvaleServerError("云诗歌本机配置尚未初始化", 503);
  std::lock_guard guard(_LOCK);
  // Takes _LOCK a second time on the same thread, which works because the mutex is recursive.
  Json current = _load_config();
  std::optional<Json> cache = submission_cache;
  // Without an explicit cache, the stored one replaces whatever cache the passed value carried, so
  // a caller holding an older copy does not roll it back.
  if (!cache && _submission_owner(current) == _submission_owner(record) && current.contains("submissionCache"))
    cache = current["submissionCache"];
  if (!record["uploadToken"].get<std::string>().empty() && cache) {
    record["submissionCache"] = *cache;
    // The second pass drops a given cache that does not fit the new owner.
    record = _normalize_config(record);
  }
  create_private_directories(std::filesystem::path(_STORAGE_PATH).parent_path());
  try {
    store::_write_private_json(_STORAGE_PATH, record);
  } catch (const std::system_error&) {
    // The system error stays nested inside the 500, where cloud_log_error can print it as the
    // cause.
    std::throw_with_nested(CorvaleServerError("无法保存云诗歌本机授权", 500));
  }
  // Set only after the write succeeded, so a failed save leaves the previous record in force in
  // memory.
  _CONFIG = record;
  return record;
}

void forget_config_locked() { _CONFIG.reset(); }

}  // namespace corvale::features::cloud

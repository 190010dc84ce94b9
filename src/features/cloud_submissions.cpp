#include "features/cloud_submissions.h"

#include <list>
#include <map>
#include <mutex>
#include <set>

#include "common/digest.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "features/cloud_client_state.h"
#include "features/cloud_credential.h"
#include "features/cloud_payload.h"
#include "features/cloud_request.h"

namespace corvale::features::cloud {

namespace {

struct _HashEntry {
  std::string signature;
  std::string content_hash;
};

// Insertion order kept beside the map, oldest first.
std::map<std::string, _HashEntry> _PLAYLIST_HASH_CACHE;
std::list<std::string> _hash_order;

std::string _mapped_status(const Json& summary) {
  std::string status = value_text(member(summary, "status"));
  if (status == "approved" || status == "merged")
    return member(summary, "publishedAvailable") == Json(false) ? "removed" : "approved";
  return status;
}

}  // namespace

std::string summaries_revision(const Json& summaries) {
  return sha256_hex(json_dumps(summaries, {.ascii = true, .sort_keys = true}));
}

Json _sync_submission_cache(const Json& config, const Json& revision, bool full) {
  const std::string owner = _submission_owner(config);
  std::lock_guard sync(_SUBMISSION_SYNC_LOCK);
  Json current = _load_config();
  if (_submission_owner(current) != owner) throw CorvaleServerError("本机授权已变更", 409);
  Json stored = current.contains("submissionCache") ? current["submissionCache"] : Json::object();
  if (!full && truthy(revision) && member(stored, "revision") == revision) return stored;

  CloudRequest request{.method = "GET", .endpoint = "/submissions/mine", .token = value_text(member(config, "uploadToken"))};
  if (!full) request.query = {{"statusOnly", "true"}};
  Json answer = _request(request);
  const Json& summaries = member(answer, "submissionStatuses");
  const Json& sent = member(answer, "submissionRevision");
  std::string new_revision = truthy(sent) ? value_text(sent) : summaries_revision(summaries);
  if (!summaries.is_array() || !is_lower_hex64(new_revision)) throw CorvaleServerError("云诗歌审核状态无效", 502);
  Json cache{{"owner", owner}, {"revision", new_revision}, {"submissionStatuses", summaries}};
  {
    std::lock_guard guard(_LOCK);
    Json latest = _load_config();
    if (_submission_owner(latest) != owner) throw CorvaleServerError("本机授权已变更", 409);
    if (member(latest, "submissionCache") != cache) _save_config(latest, cache);
  }
  return full ? answer : cache;
}

namespace {

// The identity of what a hash was computed from: SHA-256 of [name, contentType, content, syntax].
std::string _playlist_song_signature(const Json& exported) {
  auto part = [&](const char* key) { return exported.contains(key) ? exported[key] : Json(nullptr); };
  return sha256(json_dumps(Json::array({part("name"), part("contentType"), part("content"), _SYNTAX_VERSION})));
}

}  // namespace

std::string _playlist_song_hash(const std::string& song_id) {
  if (!_EXPORT_SONG) return "";
  Json exported = _EXPORT_SONG(song_id);
  if (!exported.is_object()) return "";
  std::string signature = _playlist_song_signature(exported);
  {
    std::lock_guard guard(_LOCK);
    auto found = _PLAYLIST_HASH_CACHE.find(song_id);
    if (found != _PLAYLIST_HASH_CACHE.end() && found->second.signature == signature) return found->second.content_hash;
  }
  PayloadResult built = _song_payload(song_id, "", exported);
  std::string content_hash = built.payload && built.error.empty() ? (*built.payload)["contentHash"].get<std::string>() : "";
  std::lock_guard guard(_LOCK);
  if (_PLAYLIST_HASH_CACHE.erase(song_id)) _hash_order.remove(song_id);
  if (_PLAYLIST_HASH_CACHE.size() >= PLAYLIST_HASH_CACHE_SIZE) {
    _PLAYLIST_HASH_CACHE.erase(_hash_order.front());
    _hash_order.pop_front();
  }
  _PLAYLIST_HASH_CACHE[song_id] = {signature, content_hash};
  _hash_order.push_back(song_id);
  return content_hash;
}

Json _playlist_submission_statuses(const Json& song_ids, const Json& submissions) {
  std::map<std::string, std::string> newest;
  if (submissions.is_array())
    for (const Json& summary : submissions) {
      if (!summary.is_object()) continue;
      std::string hash = to_lower(trim(value_text(member(summary, "contentHash"))));
      if (!is_lower_hex64(hash)) continue;
      newest.emplace(hash, _mapped_status(summary));
    }
  Json result = Json::object();
  if (newest.empty() || !song_ids.is_array()) return result;
  std::set<std::string> taken;
  for (const Json& element : song_ids) {
    if (taken.size() >= MAX_PLAYLIST_STATUS_IDS) break;
    std::string id = cut_code_points(trim(value_text(element)), 120);
    if (id.empty() || !taken.insert(id).second) continue;
    std::string hash = _playlist_song_hash(id);
    if (hash.empty()) continue;
    auto found = newest.find(hash);
    if (found != newest.end() && PLAYLIST_SUBMISSION_STATUSES.count(found->second)) result[id] = found->second;
  }
  return result;
}

void forget_playlist_hashes_locked() {
  _PLAYLIST_HASH_CACHE.clear();
  _hash_order.clear();
}

}  // namespace corvale::features::cloud

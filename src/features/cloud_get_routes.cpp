/*
 * Answers the local GET routes from one copy of the stored credential. route_get filters unknown
 * paths, deals with the status and the token-less counts itself, and hands the rest to
 * _guarded_get, which checks rights and parameters before calling the cloud. Failures of the
 * client's own type come back as replies. The counts route is special: it may also rewrite the
 * stored record, and its failures are answered with empty counts.
 */
#include <mutex>

#include "common/safe_int.h"
#include "common/text.h"
#include "features/cloud_client_state.h"
#include "features/cloud_credential.h"
#include "features/cloud_request.h"
#include "features/cloud_route_replies.h"
#include "features/cloud_routes.h"
#include "features/cloud_status.h"
#include "features/cloud_submissions.h"

namespace corvale::features::cloud {

namespace {

std::optional<std::string> _param(const std::map<std::string, std::string>& params, const char* name) {
  auto found = params.find(name);
  if (found == params.end()) return std::nullopt;
  return found->second;
}

Json _get(const std::string& endpoint, const Json& config, CloudQuery query = {}) {
  return _request({.method = "GET", .endpoint = endpoint, .query = std::move(query),
                   .token = value_text(member(config, "uploadToken"))});
}

// The counts route brings the stored role and content types up to date with what the cloud
// reports, then the submission cache with the cloud's revision.
Json _counts(Json config) {
  Json answer = _get("/counts", config);
  bool changed = false;
  std::string role = to_lower(trim(value_text(member(answer, "role"))));
  // Only a role that may upload is taken over; a reported "guest" or an unknown role leaves the
  // stored one as it was.
  if (UPLOAD_ROLES.count(role) && role != config["role"]) {
    config["role"] = role;
    changed = true;
  }
  const Json& types = member(answer, "contentTypes");
  if (types.is_array() && types != config["contentTypes"]) {
    config["contentTypes"] = types;
    changed = true;
  }
  if (changed) {
    std::lock_guard guard(_LOCK);
    // The cloud call ran without _LOCK, so the credential may have been replaced meanwhile. Saving
    // the old copy would then overwrite the new one, hence the owner comparison. The lock is held
    // from this check through the save so that nothing changes in between.
    if (_submission_owner(_load_config()) != _submission_owner(config)) throw CorvaleServerError("本机授权已变更", 409);
    config = _save_config(config);
  }
  Json cache = _sync_submission_cache(config, member(answer, "submissionRevision"));
  answer["submissionRevision"] = member(cache, "revision");
  return answer;
}

std::optional<CloudReply> _guarded_get(const std::string& path, const std::map<std::string, std::string>& params,
                                       const Json& config) {
  const bool has_token = !value_text(member(config, "uploadToken")).empty();
  if (path == "/api/corvale-server/search") {
    if (!has_token) return cloud_refusal(401, NO_CLOUD_CREDENTIAL);
    // Blank text counts as no search: the route then reads random songs with a default limit of
    // 10, against 50 for a real search.
    std::string text = cut_code_points(trim(_param(params, "q").value_or("")), 80);
    int limit = _safe_limit(_param(params, "limit"), text.empty() ? 10 : 50);
    CloudQuery query;
    if (!text.empty()) query.emplace_back("q", text);
    query.emplace_back("limit", limit);
    return cloud_success(_get(text.empty() ? "/songs/random" : "/songs/search", config, std::move(query)));
  }
  if (path == "/api/corvale-server/detail") {
    if (!has_token) return cloud_refusal(401, NO_CLOUD_CREDENTIAL);
    std::string id = _valid_id(_param(params, "id").value_or(""));
    if (id.empty()) return cloud_refusal(400, MISSING_CLOUD_ID);
    return cloud_success(_get("/songs/" + id, config));
  }
  if (path == "/api/corvale-server/counts") {
    CloudReply reply = cloud_success(_counts(config));
    if (!reply.body.contains("available")) reply.body["available"] = true;
    return reply;
  }
  if (path == "/api/corvale-server/submissions") {
    if (!has_token) return cloud_refusal(401, NO_UPLOAD_RIGHT);
    return cloud_success(_sync_submission_cache(config, nullptr, true));
  }
  // Paths that get this far are the review ones from REVIEW_GET_ENDPOINTS. A route added to
  // GET_ROUTES by other means needs its own branch above, or the lookup below throws
  // std::out_of_range, which route_get does not catch.
  if (!REVIEW_ROLES.count(value_text(member(config, "role"))) || !has_token) return cloud_refusal(403, NO_REVIEW_RIGHT);
  std::string endpoint = REVIEW_GET_ENDPOINTS.at(path);
  if (std::size_t marker = endpoint.find("{id}"); marker != std::string::npos) {
    std::string id = _valid_id(_param(params, "id").value_or(""));
    if (id.empty()) return cloud_refusal(400, MISSING_CLOUD_ID);
    // The 4 is the length of "{id}": with id "rec-7", "/reviews/songs/{id}" becomes
    // "/reviews/songs/rec-7".
    endpoint.replace(marker, 4, id);
  }
  return cloud_success(_get(endpoint, config));
}

}  // namespace

int _safe_limit(const std::optional<std::string>& value, int fallback) {
  if (!value) return fallback;
  std::optional<std::int64_t> number = safe_int_text(*value);
  if (!number) return fallback;
  // Clamped as a 64-bit number before narrowing, so a huge value becomes 100 instead of wrapping;
  // 0 and negative numbers become 1.
  return static_cast<int>(std::clamp<std::int64_t>(*number, 1, 100));
}

// The result is pasted into endpoint paths, so it has to remain a single segment: "/", "?" and "%"
// are refused, as are "." and "..". An empty string means invalid.
std::string _valid_id(const Json& value) {
  std::string id = trim(value_text(value));
  if (id.empty() || id.size() > 120 || id == "." || id == "..") return "";
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-')) return "";
  return id;
}

std::optional<CloudReply> route_get(const std::string& path, const std::map<std::string, std::string>& params) {
  // No value means that the path is not one of these routes, which differs from a refusal.
  if (!GET_ROUTES.count(path)) return std::nullopt;
  if (path == "/api/corvale-server/status") return CloudReply{200, _status_view()};
  Json config = _load_config();
  if (path == "/api/corvale-server/counts" && value_text(member(config, "uploadToken")).empty())
    return CloudReply{200, _empty_counts()};
  try {
    return _guarded_get(path, params, config);
  } catch (const CorvaleServerError& failure) {
    // The counts route still answers 200 when the cloud fails, passing on only whether the status
    // was 401.
    if (path == "/api/corvale-server/counts") return CloudReply{200, _empty_counts(failure.status() == 401)};
    return cloud_refusal(failure.status(), failure.what());
  }
}

}  // namespace corvale::features::cloud

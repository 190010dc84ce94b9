/*
 * Answers the local POST routes. route_post picks a handler by path; the handler validates the
 * body, loads the stored credential, checks the right it needs and, apart from the playlist
 * statuses, forwards one request to the cloud. Refusals are ordinary replies, while a
 * CorvaleServerError thrown on the way is turned into one at the end.
 */
#include "common/safe_int.h"
#include "common/text.h"
#include "features/cloud_client_state.h"
#include "features/cloud_credential.h"
#include "features/cloud_payload.h"
#include "features/cloud_request.h"
#include "features/cloud_route_replies.h"
#include "features/cloud_routes.h"
#include "features/cloud_submissions.h"

namespace corvale::features::cloud {

namespace {

std::string _token(const Json& config) { return value_text(member(config, "uploadToken")); }

// Needs both a role and a token. The role alone would not do for calling the cloud, since the
// token is what _post sends along.
bool _upload_credential(const Json& config) {
  return UPLOAD_ROLES.count(value_text(member(config, "role"))) && !_token(config).empty();
}

bool _review_credential(const Json& config) {
  return REVIEW_ROLES.count(value_text(member(config, "role"))) && !_token(config).empty();
}

std::string _lower_text(const Json& body, const char* key) { return to_lower(trim(value_text(member(body, key)))); }

std::string _reason(const Json& body) { return cut_code_points(trim(value_text(member(body, "reason"))), 500); }

CloudReply _post(const std::string& endpoint, const Json& payload, const Json& config) {
  return cloud_success(_request({.method = "POST", .endpoint = endpoint, .payload = payload, .token = _token(config)}));
}

CloudReply _submit(const Json& body) {
  const Json& confirmed = member(body, "confirmedRights");
  // Only the JSON value true counts as consent; the string "true" or the number 1 is refused.
  if (!(confirmed.is_boolean() && confirmed.get<bool>()))
    return cloud_refusal(400, "上传前必须确认拥有分享该内容的权利");
  Json config = _load_config();
  if (!_upload_credential(config)) return cloud_refusal(401, NO_UPLOAD_RIGHT);
  std::string type = _lower_text(body, "contentType");
  bool allowed = false;
  // The type must be among those stored for this credential. A missing contentType becomes an
  // empty string, matches nothing and is refused with 403.
  for (const Json& granted : config["contentTypes"]) allowed = allowed || granted == Json(type);
  if (!allowed) return cloud_refusal(403, CONTENT_TYPE_NOT_ALLOWED);
  // Passing the type on lets _song_payload refuse a song whose type has changed since the console
  // offered it.
  PayloadResult built = _song_payload(trim(value_text(member(body, "songId"))), type);
  if (!built.payload) return cloud_refusal(400, built.error);
  return _post("/submissions", *built.payload, config);
}

CloudReply _playlist_statuses(const Json& body) {
  Json config = _load_config();
  if (!_upload_credential(config)) return cloud_refusal(401, NO_UPLOAD_RIGHT);
  const Json& cache = member(config, "submissionCache");
  Json answer;
  // Statuses and revision are taken from the same loaded copy, so the revision describes the cache
  // that the statuses came from.
  answer["statuses"] = _playlist_submission_statuses(member(body, "songIds"), member(cache, "submissionStatuses"));
  answer["submissionRevision"] = value_text(member(cache, "revision"));
  return cloud_success(std::move(answer));
}

CloudReply _withdraw(const Json& body) {
  std::string id = _valid_id(member(body, "submissionId"));
  if (id.empty()) return cloud_refusal(400, "撤回操作无效");
  Json config = _load_config();
  // Withdrawing asks for a token but not for an upload role, unlike submitting.
  if (_token(config).empty()) return cloud_refusal(401, NO_UPLOAD_RIGHT);
  return _post("/submissions/" + id + "/withdraw", Json::object(), config);
}

CloudReply _review(const Json& body) {
  std::string id = _valid_id(member(body, "submissionId"));
  std::string action = _lower_text(body, "action");
  std::string reason = _reason(body);
  // The action becomes part of the endpoint path, so only these fixed words may pass. The body is
  // checked before the credential: a malformed request gets 400 even without review rights.
  if (id.empty() || (action != "approve" && action != "return" && action != "reject"))
    return cloud_refusal(400, "审核操作无效");
  // The reason is already trimmed, so one made of blanks counts as missing. Approving needs none
  // and may send an empty reason.
  if (action != "approve" && reason.empty()) return cloud_refusal(400, "退回或拒绝时必须填写原因");
  Json config = _load_config();
  if (!_review_credential(config)) return cloud_refusal(403, NO_REVIEW_RIGHT);
  // With id "ab12" and action "return" the endpoint is "/reviews/ab12/return".
  return _post("/reviews/" + id + "/" + action, Json{{"reason", reason}}, config);
}

CloudReply _moderate(const Json& body) {
  std::string id = _valid_id(member(body, "songId"));
  std::string action = _lower_text(body, "action");
  std::string reason = _reason(body);
  if (id.empty() || (action != "remove" && action != "restore")) return cloud_refusal(400, "云诗歌管理操作无效");
  // Only removal needs a reason; restoring goes through without one.
  if (action == "remove" && reason.empty()) return cloud_refusal(400, "下架时必须填写原因");
  Json config = _load_config();
  if (!_review_credential(config)) return cloud_refusal(403, NO_REVIEW_RIGHT);
  return _post("/songs/" + id + "/" + action, Json{{"reason", reason}}, config);
}

}  // namespace

std::optional<CloudReply> route_post(const std::string& path, const Json& body) {
  if (!POST_ROUTES.count(path)) return std::nullopt;
  try {
    if (path == "/api/corvale-server/submit") return _submit(body);
    if (path == "/api/corvale-server/playlist-statuses") return _playlist_statuses(body);
    if (path == "/api/corvale-server/withdraw") return _withdraw(body);
    if (path == "/api/corvale-server/review") return _review(body);
    // The remaining path is the moderate one. A path added to POST_ROUTES without its own branch
    // above would end up here.
    return _moderate(body);
  } catch (const CorvaleServerError& failure) {
    // Other exception types are not caught here and pass to the caller.
    return cloud_refusal(failure.status(), failure.what());
  }
}

}  // namespace corvale::features::cloud

// The local cloud routes against a scripted fake cloud: the gates in their order, the exact
// cloud request of each route, the counts poll that adopts role and types, and the playlist
// status query that never waits for the cloud.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "cloud_fixture.h"
#include "features/cloud_routes.h"
#include "features/cloud_submissions.h"
#include "support/server_process.h"

using namespace corvale;
using namespace corvale::features::cloud;
using namespace corvale::testing_cloud;

namespace {

// Parentheses, not braces: braces would make a string of two characters. A revision is 64
// characters long, and a later test shows that capitals in it are refused.
const std::string ROUTE_REVISION(64, 'd');

// Answers by path; everything else is {"echo": true}.
class ScriptedCloud {
 public:
  // The query is cut off before the lookup, so one scripted answer serves a path with whatever
  // parameters. Without a question mark, find gives npos and substr keeps the whole target.
  ScriptedCloud()
      : listener_([this](const SeenRequest& request) {
          std::string path = request.target.substr(0, request.target.find('?'));
          // The listener runs this handler while the test thread may be changing the script
          // through answer.
          std::lock_guard guard(lock_);
          auto found = replies_.find(path);
          return found == replies_.end() ? http_reply(200, R"({"echo": true})") : found->second;
        }) {}
  // A second call for the same path replaces the first, which lets one test play a cloud whose
  // answers change over time.
  void answer(const std::string& path, const std::string& reply) {
    std::lock_guard guard(lock_);
    replies_[path] = reply;
  }
  TestListener& listener() { return listener_; }
  std::vector<std::string> targets() { return listener_.targets(); }

 private:
  std::mutex lock_;
  std::map<std::string, std::string> replies_;
  // Declared last on purpose: the handler uses the lock and the table, so both must exist before
  // the listener starts and remain until it has been destroyed.
  TestListener listener_;
};

// An empty optional means that the route function does not know the path, which differs from a
// reply that carries an error.
std::string reply_text(const std::optional<CloudReply>& reply) {
  return reply ? std::to_string(reply->status) + " " + reply->body.dump() : "<not handled>";
}

}  // namespace

TEST(CloudRouteValidators, LimitsAndIds) {
  // Whole numbers are trimmed and held between 1 and 100, so "-3" gives 1 and "250" gives 100.
  // Text that is no whole number gives the default: "2.5" becomes 50 and is not cut to 2.
  for (auto [value, expected] : std::initializer_list<std::pair<std::optional<std::string>, int>>{
           {"0", 1}, {"250", 100}, {" 20 ", 20}, {"+7", 7}, {"-3", 1}, {"abc", 50}, {"2.5", 50}, {"", 50},
           {std::nullopt, 50}}) {
    EXPECT_EQ(_safe_limit(value), expected) << value.value_or("<none>");
  }
  EXPECT_EQ(_safe_limit(std::nullopt, 10), 10);
  // An id becomes a segment of the cloud path, so slashes, blanks and the segments "." and ".."
  // are refused, while "..." is an ordinary name. The limit is 120 characters after trimming, a
  // number is taken as its text, and an empty result means refused.
  for (auto [id, expected] : std::initializer_list<std::pair<Json, std::string>>{
           {" a-B_1.x ", "a-B_1.x"}, {std::string(120, 'i'), std::string(120, 'i')}, {std::string(121, 'i'), ""},
           {"a/b", ""}, {"a b", ""}, {".", ""}, {"..", ""}, {"...", "..."}, {nullptr, ""}, {"é", ""}, {7, "7"}}) {
    EXPECT_EQ(_valid_id(id), expected) << id.dump();
  }
}

TEST_F(CloudClient, GetRoutesGatesAndCloudRequests) {
  ScriptedCloud cloud_service;
  point_at(cloud_service.listener());
  struct Case {
    const char* name;
    // Null removes the file left by the case before, so each row starts from its own credential
    // state.
    Json stored;  // null: no credential file
    std::string path;
    std::map<std::string, std::string> params;
    std::string reply;          // status and body of the local reply
    std::string cloud_target;   // "" when the cloud must not be asked
  };
  // The route adds "ok" behind the cloud's own members, and the text comparison fixes that order.
  const std::string echo = R"(200 {"echo":true,"ok":true})";
  // The credential is checked before the id, so a detail request that lacks both gets 401 and not
  // 400. A missing credential gives 401, while one with too low a role gives 403 on the review
  // routes. Counts without a credential are no error: the reply is all zeros and the cloud is not
  // asked.
  for (const Case& c : std::vector<Case>{
           {"not a cloud GET path", credential(), "/api/corvale-server/submit", {}, "<not handled>", ""},
           {"search without credential", nullptr, "/api/corvale-server/search", {{"q", "x"}},
            R"(401 {"ok":false,"error":"缺少设备凭证"})", ""},
           {"blank query asks random songs", credential(), "/api/corvale-server/search", {{"q", "  "}}, echo,
            "GET /songs/random?limit=10"},
           {"search text and bounded limit", credential(), "/api/corvale-server/search", {{"q", "a b/c"}, {"limit", "250"}},
            echo, "GET /songs/search?q=a+b%2Fc&limit=100"},
           {"fraction gives the default", credential(), "/api/corvale-server/search", {{"q", "a"}, {"limit", "2.5"}}, echo,
            "GET /songs/search?q=a&limit=50"},
           {"query cut to 80", credential(), "/api/corvale-server/search", {{"q", std::string(100, 'q')}}, echo,
            "GET /songs/search?q=" + std::string(80, 'q') + "&limit=50"},
           {"detail without credential and id", nullptr, "/api/corvale-server/detail", {},
            R"(401 {"ok":false,"error":"缺少设备凭证"})", ""},
           {"detail with a slash", credential(), "/api/corvale-server/detail", {{"id", "a/b"}},
            R"(400 {"ok":false,"error":"缺少云诗歌 ID"})", ""},
           {"detail", credential(), "/api/corvale-server/detail", {{"id", " s-1 "}}, echo, "GET /songs/s-1"},
           {"submissions without credential", nullptr, "/api/corvale-server/submissions", {},
            R"(401 {"ok":false,"error":"当前设备没有上传权限"})", ""},
           {"reviews as contributor", credential(), "/api/corvale-server/reviews", {},
            R"(403 {"ok":false,"error":"当前设备没有审核权限"})", ""},
           {"reviews as reviewer ignore the id", credential("reviewer"), "/api/corvale-server/reviews", {{"id", "z"}}, echo,
            "GET /reviews/pending"},
           {"published", credential("admin"), "/api/corvale-server/published", {}, echo, "GET /reviews/published"},
           {"history", credential("admin"), "/api/corvale-server/history", {}, echo, "GET /reviews/history"},
           {"review detail", credential("reviewer"), "/api/corvale-server/review-detail", {{"id", "s1"}}, echo,
            "GET /reviews/submissions/s1"},
           {"published detail without id", credential("reviewer"), "/api/corvale-server/published-detail", {},
            R"(400 {"ok":false,"error":"缺少云诗歌 ID"})", ""},
           {"published detail", credential("reviewer"), "/api/corvale-server/published-detail", {{"id", "p.2"}}, echo,
            "GET /reviews/songs/p.2"},
           {"counts without credential", nullptr, "/api/corvale-server/counts", {},
            R"(200 {"ok":true,"available":true,"submissionCount":0,"pendingSubmissionCount":0,)"
            R"("returnedSubmissionCount":0,"rejectedSubmissionCount":0,"pendingReviewCount":0})",
            ""},
       }) {
    SCOPED_TRACE(c.name);
    if (c.stored.is_null()) std::filesystem::remove(path());
    else store(c.stored);
    configure_here();
    // One fake cloud serves all the cases and its list keeps growing, so only what was added after
    // this point belongs to the current case.
    std::size_t before = cloud_service.targets().size();
    EXPECT_EQ(reply_text(route_get(c.path, c.params)), c.reply);
    auto targets = cloud_service.targets();
    // Comparing the whole added part also catches a second request that nobody expected.
    if (c.cloud_target.empty()) EXPECT_EQ(targets.size(), before);
    else EXPECT_EQ(std::vector<std::string>(targets.begin() + static_cast<long>(before), targets.end()),
                   std::vector<std::string>{c.cloud_target});
  }
}

TEST_F(CloudClient, StatusViewFollowsTheCredential) {
  // With no credential file the view is that of a guest. "configured" speaks of the server address
  // alone and is therefore true already.
  EXPECT_EQ(json_text(route_get("/api/corvale-server/status", {})->body),
            R"({"ok": true, "configured": true, "nickname": "", "church": "", "role": "guest", "canUpload": false, )"
            R"("canReview": false, "contentTypes": []})");
  store(credential("reviewer", Json::array({"sermon", "lyrics"})));
  Json view = route_get("/api/corvale-server/status", {})->body;
  // The types were stored as sermon, lyrics and come back as lyrics, sermon: the order is the
  // client's and not the file's.
  EXPECT_EQ(view, (Json{{"ok", true}, {"configured", true}, {"nickname", "测试"}, {"church", "Grace"},
                        {"role", "reviewer"}, {"canUpload", true}, {"canReview", true},
                        {"contentTypes", {"lyrics", "sermon"}}}));
  // The view goes to the local page, which needs neither the token nor the device id.
  EXPECT_EQ(view.dump().find("tok-abc"), std::string::npos);
  EXPECT_EQ(view.dump().find("dev-1"), std::string::npos);
  store(credential("contributor", Json::array()));
  API_URL.clear();
  view = route_get("/api/corvale-server/status", {})->body;
  EXPECT_EQ(view["configured"], false);
  EXPECT_EQ(view["role"], "contributor");
  // The role alone would allow uploads, but with an empty list of types there is nothing this
  // device may send.
  EXPECT_EQ(view["canUpload"], false);
}

TEST_F(CloudClient, CountsAdoptRoleAndTypesAndSyncOncePerRevision) {
  ScriptedCloud cloud_service;
  point_at(cloud_service.listener());
  // The role has blanks and a capital on purpose: the reply passes it on as it came, while the
  // stored record gets "reviewer".
  cloud_service.answer("/counts", http_reply(200, Json{{"role", " Reviewer "}, {"contentTypes", {"sermon"}},
                                                       {"submissionRevision", ROUTE_REVISION}, {"submissionCount", 3}}
                                                      .dump()));
  cloud_service.answer("/submissions/mine",
                       http_reply(200, Json{{"submissionStatuses", Json::array()}, {"submissionRevision", ROUTE_REVISION}}.dump()));
  store(credential());
  // Nothing is cached yet, so the new revision makes this first poll fetch the summaries as well.
  Json reply = route_get("/api/corvale-server/counts", {})->body;
  EXPECT_EQ(reply, (Json{{"role", " Reviewer "}, {"contentTypes", {"sermon"}}, {"submissionRevision", ROUTE_REVISION},
                         {"submissionCount", 3}, {"ok", true}, {"available", true}}));
  // Reads the file itself and not the client's view, to show that the role and types taken over
  // were really saved.
  Json stored = json_parse(file_text(path())).value();
  EXPECT_EQ(stored["role"], "reviewer");
  EXPECT_EQ(stored["contentTypes"], Json::array({"sermon"}));
  EXPECT_EQ(stored["submissionCache"]["revision"], ROUTE_REVISION);
  struct stat before {};
  ::stat(path().c_str(), &before);
  // The revision now equals the cached one, so this poll should neither fetch the summaries nor
  // write the file.
  route_get("/api/corvale-server/counts", {});
  struct stat after {};
  ::stat(path().c_str(), &after);
  EXPECT_EQ(cloud_service.targets(), (std::vector<std::string>{"GET /counts", "GET /submissions/mine?statusOnly=true",
                                                               "GET /counts"}));
  // Replacing a file by renaming a new one over it changes the inode, and writing in place changes
  // the time. Both staying equal shows that nothing was written.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  // A guest role from the cloud is no demotion; a bad revision of the summaries is no count.
  cloud_service.answer("/counts", http_reply(200, Json{{"role", "guest"}, {"submissionRevision", std::string(64, 'e')}}.dump()));
  cloud_service.answer("/submissions/mine",
                       http_reply(200, Json{{"submissionStatuses", Json::array()}, {"submissionRevision", std::string(64, 'E')}}.dump()));
  // The counts announce a new revision, so the client fetches the summaries, whose revision in
  // capitals is invalid. The poll then reports the counts as unavailable.
  EXPECT_EQ(route_get("/api/corvale-server/counts", {})->body["available"], false);
  // The same bad summaries reach the user as a 502 when the submissions are asked for directly,
  // whereas the poll stays a quiet 200.
  EXPECT_EQ(reply_text(route_get("/api/corvale-server/submissions", {})), R"(502 {"ok":false,"error":"云诗歌审核状态无效"})");
  EXPECT_EQ(_load_config()["role"], "reviewer");
  // A refused set of summaries leaves the earlier cache in place.
  EXPECT_EQ(_load_config()["submissionCache"]["revision"], ROUTE_REVISION);
  // A 401 is an answer: available, and the credential is gone.
  cloud_service.answer("/counts", http_reply(401, "{}"));
  EXPECT_EQ(route_get("/api/corvale-server/counts", {})->body["available"], true);
  // The poll runs through the same request core, so a 401 here clears the stored token as it does
  // for any other request.
  EXPECT_EQ(_load_config()["uploadToken"], "");
}

TEST_F(CloudClient, CloudDownCountsUnavailableAndSearch503) {
  // Nothing listens on a port that was just found free, so the connection is refused at once and
  // no time limit has to run out.
  API_URL = "http://127.0.0.1:" + std::to_string(free_port());
  store(credential());
  ::testing::internal::CaptureStderr();
  Json counts = route_get("/api/corvale-server/counts", {})->body;
  std::string search = reply_text(route_get("/api/corvale-server/search", {{"q", "x"}}));
  std::string log = ::testing::internal::GetCapturedStderr();
  // The poll hides the outage behind available: false and zeros, while a search, which the user
  // waits for, reports it as 503.
  EXPECT_EQ(counts["available"], false);
  EXPECT_EQ(counts["submissionCount"], 0);
  EXPECT_EQ(search, R"(503 {"ok":false,"error":"暂时无法连接云服务，请稍后重试"})");
  EXPECT_EQ(log.find("tok-abc"), std::string::npos);
}

TEST_F(CloudClient, PostRoutesGatesAndCloudRequests) {
  ScriptedCloud cloud_service;
  point_at(cloud_service.listener());
  add_song("amen", "Amen", "Amen\n");
  add_song("score", "Score", SCORE_TEXT, "score");
  struct Case {
    const char* name;
    Json stored;
    std::string path;
    Json body;
    std::string reply;
    // The body is compared as text, so the order of its members and its blanks count too.
    std::string cloud;  // "METHOD target body", or "" when the cloud must not be asked
  };
  const std::string echo = R"(200 {"echo":true,"ok":true})";
  // Withdrawing checks the id first and then asks only for a token. A guest who still holds one
  // may take back a submission, though a guest may not submit.
  const std::string no_upload = R"(401 {"ok":false,"error":"当前设备没有上传权限"})";
  // Review actions and reasons are checked before the role: a contributor with an unknown action
  // gets 400, and 403 only once the request itself is valid.
  const std::string no_review = R"(403 {"ok":false,"error":"当前设备没有审核权限"})";
  // The request that passes every gate with the default credential. The submit cases below change
  // one member of it each, so a refusal can be put down to that member or to the stored
  // credential.
  const Json submit{{"songId", "amen"}, {"contentType", "lyrics"}, {"confirmedRights", true}};
  // Takes the body by value, so the shared request stays unchanged from case to case.
  auto with = [](Json body, const char* key, Json value) {
    body[key] = std::move(value);
    return body;
  };
  // Longer than the 500 characters a reason may have. It is cut and sent, not refused.
  const std::string long_reason(600, 'r');
  // For submit, the confirmation of rights comes first and must be the JSON value true: "true" and
  // 1 are refused, even where the credential is missing too. Then come the upload right, the
  // content type allowed to the device, and the song itself. Actions are matched without regard to
  // case. Rejecting or returning a submission and removing a song need a reason that is not blank,
  // while approving and restoring send an empty one.
  for (const Case& c : std::vector<Case>{
           {"not a cloud POST path", credential(), "/api/corvale-server/search", Json::object(), "<not handled>", ""},
           {"rights as text", credential(), "/api/corvale-server/submit", with(submit, "confirmedRights", "true"),
            R"(400 {"ok":false,"error":"上传前必须确认拥有分享该内容的权利"})", ""},
           {"rights as one, no credential", nullptr, "/api/corvale-server/submit", with(submit, "confirmedRights", 1),
            R"(400 {"ok":false,"error":"上传前必须确认拥有分享该内容的权利"})", ""},
           {"guest", credential("guest"), "/api/corvale-server/submit", submit, no_upload, ""},
           {"type outside the credential", credential("contributor", {"score"}), "/api/corvale-server/submit", submit,
            R"(403 {"ok":false,"error":"当前设备无权上传此类内容"})", ""},
           {"no type", credential(), "/api/corvale-server/submit", with(submit, "contentType", nullptr),
            R"(403 {"ok":false,"error":"当前设备无权上传此类内容"})", ""},
           {"song outside the playlist", credential(), "/api/corvale-server/submit", with(submit, "songId", "gone"),
            R"(400 {"ok":false,"error":"找不到要上传的内容"})", ""},
           {"type other than the song's", credential(), "/api/corvale-server/submit", with(submit, "contentType", " Score "),
            R"(400 {"ok":false,"error":"内容类型已改变，请重新打开菜单"})", ""},
           {"valid submit", credential(), "/api/corvale-server/submit", with(submit, "songId", " amen "), echo,
            R"(POST /submissions {"format": "corvale-server-content", "formatVersion": 1, "contentType": "lyrics", )"
            R"("notationType": null, "syntaxVersion": "1.2", "name": "Amen", "lines": ["Amen", ""], "scoreCount": 0, )"
            R"("contentHash": "df03cdce52b74bc6b11aba3d9c09d29387880d86f76a5ef0ee8dfd93137ad5df", "clientVersion": "12.0.0"})"},
           {"withdraw with an inner blank", nullptr, "/api/corvale-server/withdraw", {{"submissionId", "a b"}},
            R"(400 {"ok":false,"error":"撤回操作无效"})", ""},
           {"withdraw without token", nullptr, "/api/corvale-server/withdraw", {{"submissionId", "s1"}}, no_upload, ""},
           {"withdraw by a guest with a token", credential("guest"), "/api/corvale-server/withdraw",
            {{"submissionId", " s1 "}}, echo, "POST /submissions/s1/withdraw {}"},
           {"review with blank reason", credential("reviewer"), "/api/corvale-server/review",
            {{"submissionId", "s1"}, {"action", "Reject"}, {"reason", "  "}},
            R"(400 {"ok":false,"error":"退回或拒绝时必须填写原因"})", ""},
           {"review action unknown, contributor", credential(), "/api/corvale-server/review",
            {{"submissionId", "s1"}, {"action", "x"}}, R"(400 {"ok":false,"error":"审核操作无效"})", ""},
           {"review by a contributor", credential(), "/api/corvale-server/review",
            {{"submissionId", "s1"}, {"action", "approve"}}, no_review, ""},
           {"approve without reason", credential("reviewer"), "/api/corvale-server/review",
            {{"submissionId", "s1"}, {"action", "Approve"}}, echo, R"(POST /reviews/s1/approve {"reason": ""})"},
           {"reason cut to 500", credential("admin"), "/api/corvale-server/review",
            {{"submissionId", "s1"}, {"action", "return"}, {"reason", long_reason}}, echo,
            "POST /reviews/s1/return {\"reason\": \"" + std::string(500, 'r') + "\"}"},
           {"moderate hide", credential("reviewer"), "/api/corvale-server/moderate", {{"songId", "s1"}, {"action", "hide"}},
            R"(400 {"ok":false,"error":"云诗歌管理操作无效"})", ""},
           {"remove without reason", credential("reviewer"), "/api/corvale-server/moderate",
            {{"songId", "s1"}, {"action", "remove"}}, R"(400 {"ok":false,"error":"下架时必须填写原因"})", ""},
           {"restore without reason", credential("reviewer"), "/api/corvale-server/moderate",
            {{"songId", "s1"}, {"action", "restore"}}, echo, R"(POST /songs/s1/restore {"reason": ""})"},
           {"moderate by a contributor", credential(), "/api/corvale-server/moderate",
            {{"songId", "s1"}, {"action", "restore"}}, no_review, ""},
           {"statuses without credential", nullptr, "/api/corvale-server/playlist-statuses", {{"songIds", {"a"}}},
            no_upload, ""},
           {"statuses without cache", credential(), "/api/corvale-server/playlist-statuses",
            {{"songIds", {"a", " a ", 0}}}, R"(200 {"statuses":{},"submissionRevision":"","ok":true})", ""},
       }) {
    SCOPED_TRACE(c.name);
    if (c.stored.is_null()) std::filesystem::remove(path());
    else store(c.stored);
    configure_here();
    std::size_t before = cloud_service.listener().requests().size();
    EXPECT_EQ(reply_text(route_post(c.path, c.body)), c.reply);
    auto seen = cloud_service.listener().requests();
    if (c.cloud.empty()) {
      // A refusal must come from the local gates alone, before anything is sent.
      EXPECT_EQ(seen.size(), before);
    } else if (seen.size() == before + 1) {
      // Looked at only when exactly one request was added, so the last entry is surely this
      // case's.
      const SeenRequest& request = seen.back();
      EXPECT_EQ(request.method + " " + request.target + " " + request.body, c.cloud);
      EXPECT_EQ(request.header("authorization"), "Bearer tok-abc");
      EXPECT_EQ(request.header("content-type"), "application/json; charset=utf-8");
    } else {
      ADD_FAILURE() << "expected one cloud request";
    }
  }
}

TEST_F(CloudClient, PlaylistStatusesComeFromTheCacheWhileASubmitWaits) {
  std::promise<void> release;
  // The handler must be copyable to be stored, which a plain future is not.
  std::shared_future<void> released = release.get_future().share();
  TestListener stalled([released](const SeenRequest&) {
    // Bounded, so a test that fails before the release cannot hang for ever. The client itself
    // gives up after 4 seconds.
    released.wait_for(std::chrono::seconds(5));
    return http_reply(200, R"({"duplicate": false, "status": "pending"})");
  });
  point_at(stalled);
  add_song("amen", "Amen", "Amen\n");
  Json record = credential();
  // The owner is computed by the client's own function from the normalised record, so the cache
  // counts as belonging to this very credential. The content hash is that of the lyrics "Amen\n"
  // and ties the entry to the song added above.
  record["submissionCache"] = Json{{"owner", _submission_owner(_normalize_config(record))}, {"revision", ROUTE_REVISION},
                                   {"submissionStatuses", {{{"contentHash", "df03cdce52b74bc6b11aba3d9c09d29387880d86f76a5ef0ee8dfd93137ad5df"},
                                                            {"status", "merged"}, {"publishedAvailable", false}}}}};
  store(record);
  // Runs on its own thread, because the submit blocks until the stalled cloud answers.
  auto submit = std::async(std::launch::async, [] {
    return route_post("/api/corvale-server/submit", {{"songId", "amen"}, {"contentType", "lyrics"}, {"confirmedRights", true}});
  });
  while (stalled.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The submit is still waiting at this point, so an answer here shows that the query needs
  // neither the cloud nor a lock held during the request. An entry that was merged but is no
  // longer published shows as "removed".
  EXPECT_EQ(reply_text(route_post("/api/corvale-server/playlist-statuses", {{"songIds", {"amen"}}})),
            R"(200 {"statuses":{"amen":"removed"},"submissionRevision":")" + ROUTE_REVISION + R"(","ok":true})");
  // Released only after the status query has returned. Earlier, the query could pass by simply
  // waiting for the submit.
  release.set_value();
  EXPECT_EQ(reply_text(submit.get()), R"(200 {"duplicate":false,"status":"pending","ok":true})");
}

TEST_F(CloudClient, TwoCountsPollsDuringOneSlowSyncAskOnce) {
  // Counted by the handler, which may run for two connections at the same time.
  std::atomic<int> summaries{0};
  TestListener cloud_service([&](const SeenRequest& request) {
    if (starts_with(request.target, "/submissions/mine")) {
      ++summaries;
      // Holds the first sync open long enough for the second poll to arrive while it is still
      // running.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      return http_reply(200, Json{{"submissionStatuses", Json::array()}, {"submissionRevision", ROUTE_REVISION}}.dump());
    }
    return http_reply(200, Json{{"submissionRevision", ROUTE_REVISION}}.dump());
  });
  point_at(cloud_service);
  store(credential());
  // The explicit launch policy matters: by default a call may be put off until get, and the two
  // polls would then run one after the other.
  auto first = std::async(std::launch::async, [] { return route_get("/api/corvale-server/counts", {}); });
  auto second = std::async(std::launch::async, [] { return route_get("/api/corvale-server/counts", {}); });
  EXPECT_EQ(first.get()->body["submissionRevision"], ROUTE_REVISION);
  EXPECT_EQ(second.get()->body["submissionRevision"], ROUTE_REVISION);
  // Both polls saw a revision that was not cached, yet one fetch has to serve them both.
  EXPECT_EQ(summaries.load(), 1);
}

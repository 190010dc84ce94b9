// The cloud song client through the real executable and a fake cloud on loopback: the switch,
// no service address, the requests the routes make with the private credential, a revoked
// token, and that no reply or log line ever carries the token.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/test_listener.h"

using namespace corvale;
using testing_host::SeenRequest;
using testing_host::TestListener;
using testing_host::http_reply;
namespace fs = std::filesystem;

namespace {

// The folder comes from the home and the port together, so the server must be started with the
// same pair or it finds no credential.
void place_credential(const fs::path& home, int port, const std::string& role = "contributor") {
  fs::path file = instance_data_folder(home, port) / "corvale-server.json";
  fs::create_directories(file.parent_path());
  write_file_atomic(file, Json{{"nickname", "测试"}, {"church", "Grace"}, {"deviceId", "dev-1"},
                               {"uploadToken", "tok-abc"}, {"role", role}, {"contentTypes", {"lyrics"}}}
                              .dump());
  // The mode is narrowed to owner read and write, and the revocation test checks that the server's
  // own rewrite of the file still has it.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

HttpReply get(int port, const std::string& path) { return http_request("GET", server_base_url(port) + path); }

HttpReply post(int port, const std::string& path, const std::string& body) {
  // The Origin header names the server's own address, so the request looks like one sent by a page
  // of this server.
  return http_request("POST", server_base_url(port) + path, body,
                      {"Origin: " + server_base_url(port), "Content-Type: application/json"});
}

// The plain-text body tells a path that is not served from a cloud route that refuses, since the
// latter answers JSON with "ok" set to false.
void expect_plain_not_found(const HttpReply& reply) {
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.headers.at("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.body, "not found");
}

// The executable on a fresh home with a contributor's credential placed before the start and
// the cloud address as given; the client stays switched on.
struct StartedWithCredential {
  // No address leaves the variable unset.
  explicit StartedWithCredential(const std::optional<std::string>& cloud_address)
      : enabled("CORVALE_SERVER_ENABLED", nullptr),
        address("CORVALE_SERVER_API_URL", cloud_address ? cloud_address->c_str() : nullptr) {
    // All members are initialised before this body runs: the variables are set, and the home and
    // port exist. The credential is written first so that the process finds it at its start.
    place_credential(home.path(), port);
    server = std::make_unique<ServerProcess>(std::vector<std::string>{"--no-open", "--port", std::to_string(port)},
                                             home.path());
  }
  // Members are built in this order and destroyed in reverse, so the server goes before its home
  // folder is removed and the variables are restored.
  ScopedEnv enabled;
  ScopedEnv address;
  TempDir home;
  int port = free_port();
  std::unique_ptr<ServerProcess> server;
};

}  // namespace

TEST(CloudClientServer, SwitchedOffServesNoCloudPath) {
  // The outer spaces and the capital letter are deliberate: the value must still be read as off.
  ScopedEnv enabled("CORVALE_SERVER_ENABLED", " Off ");
  TempDir home;
  int port = free_port();
  ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path());
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  expect_plain_not_found(get(port, "/api/corvale-server/status"));
  expect_plain_not_found(post(port, "/api/corvale-server/submit", "{}"));
  quit_server(server, port);
}

// With no service address nothing of the client could work: it is off, as if switched off,
// though a credential is in place.
TEST(CloudClientServer, WithoutAnAddressTheClientIsOff) {
  TestListener cloud_service([](const SeenRequest&) { return http_reply(200, "{}"); });
  // Once outer spaces and trailing slashes are dropped, nothing is left of " // ", so it must
  // count as no address.
  std::vector<std::optional<std::string>> addresses{"", " // "};
  // Unset, the build's own address is used; this build may have none.
  if (std::string_view(CORVALE_SERVER_DEFAULT_API_URL).empty()) addresses.push_back(std::nullopt);
  for (const std::optional<std::string>& address : addresses) {
    SCOPED_TRACE(address ? "\"" + *address + "\"" : "unset");
    // Each round gets its own home, port and process, so no state passes from one address to the
    // next.
    StartedWithCredential started(address);
    ServerProcess& server = *started.server;
    int port = started.port;
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    expect_plain_not_found(get(port, "/api/corvale-server/status"));
    expect_plain_not_found(get(port, "/api/corvale-server/search?q=x"));
    expect_plain_not_found(post(port, "/api/corvale-server/playlist-statuses", R"({"songIds": ["a"]})"));
    for (const char* page : {"/lyrics", "/control"}) {
      HttpReply reply = get(port, page);
      EXPECT_EQ(reply.status, 200) << page;
      // The pages still load, but must carry neither the client's style marker nor a link to its
      // routes.
      EXPECT_EQ(reply.body.find("corvaleServerStatusStyles"), std::string::npos) << page;
      EXPECT_EQ(reply.body.find("corvale-server"), std::string::npos) << page;
    }
    quit_server(server, port);
  }
  EXPECT_TRUE(cloud_service.requests().empty());
}

TEST(CloudClientServer, RoutesAskTheCloudWithThePrivateCredential) {
  // A target that begins with "/songs/revoked" gets the 401; every other request gets the same
  // one-song result.
  TestListener cloud_service([](const SeenRequest& request) {
    if (request.target.rfind("/songs/revoked", 0) == 0) return http_reply(401, R"({"error": "设备凭证无效或已撤销"})");
    return http_reply(200, R"({"results": [{"id": "s1", "name": "奇异恩典"}]})");
  });
  // The spaces and trailing slashes must be cut off before a path is appended, or the targets seen
  // below would not begin with a single slash.
  StartedWithCredential started(" http://127.0.0.1:" + std::to_string(cloud_service.port()) + "/// ");
  ServerProcess& server = *started.server;
  int port = started.port;
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();

  HttpReply status = get(port, "/api/corvale-server/status");
  // This reply is built from the stored credential alone. A contributor may upload but not review.
  EXPECT_EQ(status.body, R"({"ok": true, "configured": true, "nickname": "测试", "church": "Grace", "role": "contributor", )"
                         R"("canUpload": true, "canReview": false, "contentTypes": ["lyrics"]})");
  HttpReply search = get(port, "/api/corvale-server/search?q=a%20b%2Fc&limit=250");
  EXPECT_EQ(search.status, 200);
  // The cloud's members come first and "ok" is added after them.
  EXPECT_EQ(search.body, R"({"results": [{"id": "s1", "name": "奇异恩典"}], "ok": true})");
  auto seen = cloud_service.requests();
  // One request after two calls shows that the status route did not ask the cloud.
  ASSERT_EQ(seen.size(), 1u);
  // The query is decoded and encoded anew: "a%20b%2Fc" becomes "a+b%2Fc", and the limit of 250 is
  // cut to 100.
  EXPECT_EQ(seen[0].target, "/songs/search?q=a+b%2Fc&limit=100");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-abc");
  EXPECT_EQ(seen[0].header("user-agent"), "CorvaleDock/12.0.0");

  // The router's own gates and the paths that are no cloud route.
  expect_plain_not_found(post(port, "/api/corvale-server/search", "{}"));
  expect_plain_not_found(get(port, "/api/corvale-server/submit"));
  HttpReply array_body = post(port, "/api/corvale-server/playlist-statuses", "[]");
  EXPECT_EQ(array_body.status, 400);
  EXPECT_EQ(array_body.body, R"({"ok": false, "error": "请求体必须是 JSON 对象"})");
  HttpReply statuses = post(port, "/api/corvale-server/playlist-statuses", R"({"songIds": ["a"]})");
  EXPECT_EQ(statuses.body, R"({"statuses": {}, "submissionRevision": "", "ok": true})");
  // The count is still 1, so the two unserved paths, the refused array and the playlist statuses
  // were all answered without the cloud.
  EXPECT_EQ(cloud_service.requests().size(), 1u);

  // A revoked token ends the stored credential, and the file says so.
  HttpReply revoked = get(port, "/api/corvale-server/detail?id=revoked");
  // The id sends the request to the fake's 401 branch, and both the status and the error text are
  // passed on to the page.
  EXPECT_EQ(revoked.status, 401);
  EXPECT_EQ(revoked.body, R"({"ok": false, "error": "设备凭证无效或已撤销"})");
  fs::path file = instance_data_folder(started.home.path(), port) / "corvale-server.json";
  // The text is compared exactly, so key order and indentation count too. Every value is emptied
  // and the role falls back to "guest".
  EXPECT_EQ(read_file(file), "{\n \"nickname\": \"\",\n \"church\": \"\",\n \"deviceId\": \"\",\n \"uploadToken\": \"\",\n"
                             " \"role\": \"guest\",\n \"contentTypes\": []\n}");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Json::parse(get(port, "/api/corvale-server/status").body)["role"], "guest");
  // This 401 is the server's own: with no token left it does not ask, so the total below stays at
  // 2, one search and one detail.
  EXPECT_EQ(get(port, "/api/corvale-server/search?q=x").status, 401);
  EXPECT_EQ(cloud_service.requests().size(), 2u);
  quit_server(server, port);
  EXPECT_EQ(server.output().find("tok-abc"), std::string::npos) << server.output();
}

TEST(CloudClientServer, CloudDownIsLoggedAndCountsStayAnswered) {
  // The port was free a moment ago and nothing is started on it, so connecting fails.
  StartedWithCredential started("http://127.0.0.1:" + std::to_string(free_port()));
  ServerProcess& server = *started.server;
  int port = started.port;
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  HttpReply counts = get(port, "/api/corvale-server/counts");
  // The counts stay a successful reply with "available" false and zeros, while the search below
  // reports the same outage as a 503.
  EXPECT_EQ(counts.body, R"({"ok": true, "available": false, "submissionCount": 0, "pendingSubmissionCount": 0, )"
                         R"("returnedSubmissionCount": 0, "rejectedSubmissionCount": 0, "pendingReviewCount": 0})");
  HttpReply search = get(port, "/api/corvale-server/search?q=x");
  EXPECT_EQ(search.status, 503);
  EXPECT_EQ(search.body, R"({"ok": false, "error": "暂时无法连接云服务，请稍后重试"})");
  quit_server(server, port);
  // The log is read after the quit, so lines written while shutting down are covered as well.
  EXPECT_NE(server.output().find("Corvale Server connection failed: "), std::string::npos) << server.output();
  EXPECT_EQ(server.output().find("tok-abc"), std::string::npos);
}

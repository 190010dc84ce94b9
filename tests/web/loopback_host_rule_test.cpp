// DNS rebinding through the real program: a page whose own name was rebound to 127.0.0.1 reaches
// the server from the loopback address, but with its own name in the Host header. The phone-page
// services, their install assets and the cloud routes must give it no more than a client from
// outside without a password gets, and none of its posts may change anything.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "host/test_certificates.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

// Where two bodies first differ, with a little of each around it; "" when they are equal.
std::string difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::size_t from = at < 40 ? 0 : at - 40;
  return "at byte " + std::to_string(at) + ": \"" + a.substr(from, 120) + "\" vs \"" + b.substr(from, 120) + "\"";
}

Json body_json(const HttpReply& reply) { return json_parse(reply.body).value_or(Json("<not JSON: " + reply.body + ">")); }

class RebindingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_host::TestCertificate pair = testing_host::make_certificate("IP:127.0.0.1");
    write_file_atomic(files.path() / "server.pem", pair.cert_pem);
    write_file_atomic(files.path() / "server-key.pem", pair.key_pem);
    server = std::make_unique<ServerProcess>(std::vector<std::string>{
        "--no-open", "--port", std::to_string(port), "--ssl-cert", (files.path() / "server.pem").string(),
        "--ssl-key", (files.path() / "server-key.pem").string()}, std::filesystem::path(), std::filesystem::path(), Start::first);
    bool serving = wait_until([&] { return local("GET", "/api/console-lock").status == 200 || server->wait_for_exit(0) >= 0; },
                              60, std::chrono::milliseconds(100));
    ASSERT_TRUE(serving && server->wait_for_exit(0) < 0) << server->output();
  }
  void TearDown() override {
    ::kill(server->pid(), SIGTERM);
    EXPECT_EQ(server->wait_for_exit(60), 0) << server->output();
  }

  std::string base() const { return server_base_url(port, "https"); }
  std::string rebound_origin() const { return "https://evil.example:" + std::to_string(port); }
  // The operator at this computer: the loopback Host that curl sends for 127.0.0.1.
  HttpReply local(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return http_request(method, base() + path, body.is_null() ? "" : body.dump(), {"Origin: " + base()});
  }
  // The rebound page: loopback peer, its own name as Host and Origin.
  HttpReply rebound(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return http_request(method, base() + path, body.is_null() ? "" : body.dump(),
                        {"Host: evil.example:" + std::to_string(port), "Origin: " + rebound_origin()});
  }
  // A client from outside without any password or cookie, through the trusted HTTPS proxy.
  HttpReply outsider(const std::string& path) {
    return http_request("GET", base() + path, "", {"X-Forwarded-For: 198.51.100.70", "X-Forwarded-Proto: https"});
  }

  TempDir files;
  int port = free_port();
  std::unique_ptr<ServerProcess> server;
};

TEST_F(RebindingServer, AForeignHostFromLoopbackGetsNoDataAndChangesNothing) {
  // What there is to steal: a visitor's name and phone number, the feature passwords, the
  // intercom room and the music player's state.
  const std::string visitor = "Zhang Wei 13800001111";
  Json stamp = body_json(local("GET", "/newcomers/api/list"))["newcomers"]["updatedAt"];
  ASSERT_EQ(local("POST", "/newcomers/api/save", Json{{"text", visitor}, {"updatedAt", stamp}}).status, 200);
  ASSERT_EQ(local("POST", "/intercom/api/config", Json{{"enabled", true}, {"password", "intercom-pw1"}}).status, 200);
  auto settings_snapshot = [&] {
    return Json{{"newcomers", body_json(local("GET", "/newcomers/api/list"))},
                {"music", body_json(local("GET", "/music/api/config"))},
                {"intercom", body_json(local("GET", "/intercom/api/config"))},
                {"screen", body_json(local("GET", "/screen/api/config"))}};
  };
  const Json before = settings_snapshot();
  ASSERT_NE(before["newcomers"].dump().find(visitor), std::string::npos) << before.dump();
  const std::vector<std::string> secrets{visitor, "13800001111", "intercom-pw1",
                                         before["music"]["password"].get<std::string>(),
                                         before["screen"]["password"].get<std::string>()};

  // The control rows: with a loopback Host the same computer is still trusted where it was.
  HttpReply state = local("GET", "/music/api/state");
  EXPECT_EQ(state.status, 200) << state.body;
  EXPECT_TRUE(body_json(state).contains("audioRemote")) << state.body;
  EXPECT_EQ(body_json(local("GET", "/intercom/api/status"))["local"], true);
  EXPECT_EQ(local("GET", "/intercom/api/diagnostics").status, 200);

  // Every GET path answers the rebound page what a client from outside without a password gets.
  struct GetCase {
    const char* path;
    long status;
  };
  for (const GetCase& c : std::initializer_list<GetCase>{
           {"/music", 200},
           {"/music/api/state", 401},
           {"/music/api/config", 403},
           {"/music/api/command", 401},
           {"/newcomers", 200},
           {"/newcomers/api/list", 401},
           {"/intercom", 200},
           {"/intercom/api/status", 200},
           {"/intercom/api/config", 200},
           {"/intercom/api/events", 401},
           {"/intercom/api/diagnostics", 403},
           {"/screen", 200},
           {"/screen/api/status", 401},
           {"/screen/api/status?client=source", 200},
           {"/screen/api/config", 403},
           {"/music.webmanifest", 200},
           {"/music-sw.js", 200},
           {"/music-icon-192.png", 200},
           {"/intercom.webmanifest", 200},
           {"/intercom-sw.js", 200},
           {"/intercom-icon-512.png", 200},
           {"/newcomers.webmanifest?lang=en", 200},
           {"/newcomers-sw.js", 200},
           {"/newcomers-icon-192.png", 200},
           {"/api/corvale-server/status", 401},
           {"/api/corvale-server/search?q=grace", 401},
           {"/api/corvale-server/detail?id=1", 401},
           {"/api/corvale-server/counts", 401},
           {"/api/corvale-server/submissions", 401},
       }) {
    SCOPED_TRACE(std::string("GET ") + c.path);
    HttpReply reply = rebound("GET", c.path);
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 300);
    HttpReply outside = outsider(c.path);
    EXPECT_EQ(reply.status, outside.status);
    // Pages differ only in how they were reached (direct HTTPS or through the proxy).
    if (reply.headers["content-type"].find("text/html") == std::string::npos) {
      EXPECT_EQ(difference(reply.body, outside.body), "");
    }
    EXPECT_TRUE(reply.set_cookies.empty());
    for (const std::string& secret : secrets) EXPECT_EQ(reply.body.find(secret), std::string::npos) << secret;
  }

  // Every POST path is refused before its route runs, even with the right feature password.
  const Json refused{{"ok", false}, {"error", "forbidden: bad origin"}};
  struct PostCase {
    const char* path;
    Json body;
  };
  for (const PostCase& c : std::initializer_list<PostCase>{
           {"/music/api/login", {{"password", secrets[3]}}},
           {"/music/api/logout", Json::object()},
           {"/music/api/command", {{"command", "pause"}}},
           {"/music/api/config", {{"enabled", false}, {"password", "taken-over1"}}},
           {"/newcomers/api/login", {{"password", "whatever1"}}},
           {"/newcomers/api/logout", Json::object()},
           {"/newcomers/api/save", {{"text", ""}, {"updatedAt", before["newcomers"]["newcomers"]["updatedAt"]}}},
           {"/intercom/api/config", {{"enabled", false}, {"password", "taken-over1"}}},
           {"/intercom/api/login", {{"password", "intercom-pw1"}}},
           {"/intercom/api/join", {{"name", "主控"}}},
           {"/intercom/api/command", {{"action", "leave"}, {"id", "x"}}},
           {"/screen/api/login", {{"password", secrets[4]}}},
           {"/screen/api/command", {{"action", "join"}, {"role", "display"}}},
           {"/screen/api/config", {{"password", "taken-over1"}}},
           {"/api/corvale-server/submit", Json::object()},
           {"/api/corvale-server/playlist-statuses", Json::object()},
           {"/api/corvale-server/withdraw", Json::object()},
           {"/api/corvale-server/review", Json::object()},
       }) {
    SCOPED_TRACE(std::string("POST ") + c.path);
    HttpReply reply = rebound("POST", c.path, c.body);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(body_json(reply), refused);
    EXPECT_TRUE(reply.set_cookies.empty());
  }
  EXPECT_EQ(settings_snapshot(), before);

  // A wrong page key from the rebound name counts like one from the LAN, so ten of them lock the
  // address and the right key no longer opens a console session.
  const std::string access = printed_password(server->output(), "Access password (consoles)");
  ASSERT_FALSE(access.empty()) << server->output();
  for (int attempt = 0; attempt < 10; ++attempt) EXPECT_EQ(rebound("GET", "/lyrics?key=not-the-password").status, 401);
  HttpReply locked = rebound("GET", "/lyrics?key=" + access);
  EXPECT_EQ(locked.status, 401);
  for (const std::string& cookie : locked.set_cookies) EXPECT_EQ(cookie.find("corvale_dock_key="), std::string::npos) << cookie;
  // The operator at this computer is not locked out by it.
  EXPECT_EQ(local("GET", "/api/versions").status, 200);
}

}  // namespace

// How the real executable's routes answer callers of each kind: a LAN client without a
// session, with display authorisation and with console authorisation (through the trusted
// HTTPS proxy), for representative GET and POST routes of every access, gate and delegation
// the route table declares. The answers are the ones the server gave before the route policy
// moved wholly into the table; a route whose row changes its access or gates shows here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace corvale;

namespace {

enum class Caller { Nobody, Display, Console };

const char* caller_name(Caller caller) {
  switch (caller) {
    case Caller::Nobody: return "nobody";
    case Caller::Display: return "display";
    case Caller::Console: return "console";
  }
  return "?";
}

struct RouteCase {
  const char* method;
  const char* path;
  Caller caller;
  const char* body;                 // POST body
  std::vector<std::string> extra;   // more request headers
  long status;
  const char* content_type;         // the reply's Content-Type
  const char* reply;                // the whole body, or when it ends in "*" its beginning
};

constexpr const char* JSON = "application/json; charset=utf-8";
constexpr const char* HTML = "text/html; charset=utf-8";
constexpr const char* TEXT = "text/plain; charset=utf-8";
constexpr const char* UNAUTHORIZED = R"({"ok": false, "error": "unauthorized"})";
constexpr const char* NOT_OBJECT = R"({"ok": false, "error": "请求体必须是 JSON 对象"})";

const std::vector<RouteCase>& route_cases() {
  static const std::vector<RouteCase> cases{
      // Public GET routes and the families their components serve.
      {"GET", "/health", Caller::Nobody, "", {}, 200, JSON, "{\"ok\": true, \"version\": *"},
      {"GET", "/icon.svg", Caller::Nobody, "", {}, 200, "image/svg+xml; charset=utf-8", "<svg xmlns=\"http://www.w*"},
      {"GET", "/manifest_ctrl.json", Caller::Nobody, "", {}, 200, "application/manifest+json; charset=utf-8", "{\"name\": \"Corvale Dock C*"},
      {"GET", "/api/console-lock", Caller::Nobody, "", {}, 200, JSON, "{\"enabled\": true, \"locke*"},
      {"GET", "/music", Caller::Nobody, "", {}, 200, HTML, "<!DOCTYPE html>*"},
      {"GET", "/music/api/state", Caller::Nobody, "", {}, 401, JSON, "{\"ok\": false, \"error\": \"login\"}"},
      {"GET", "/newcomers", Caller::Nobody, "", {}, 200, HTML, "<!doctype html>*"},
      // Console GET routes.
      {"GET", "/api/state", Caller::Nobody, "", {}, 401, JSON, UNAUTHORIZED},
      {"GET", "/api/state", Caller::Display, "", {}, 401, JSON, UNAUTHORIZED},
      {"GET", "/api/state", Caller::Console, "", {}, 200, JSON, "{\"verse\": null, \"verse2\"*"},
      {"GET", "/api/lyrics", Caller::Display, "", {}, 401, JSON, "{\"ok\": false, \"error\": \"unauthorized\", \"lyricsRev\": 0}"},
      {"GET", "/api/lyrics", Caller::Console, "", {}, 200, JSON, "{\"songs\": [], \"current\":*"},
      {"GET", "/api/flow", Caller::Console, "", {}, 200, JSON, "{\"items\": [], \"activeId\"*"},
      {"GET", "/api/store", Caller::Console, "", {}, 200, JSON, "{\"favorites\": [], \"versi*"},
      {"GET", "/api/versions", Caller::Console, "", {}, 200, JSON, "{\"versions\": [{\"code\": \"*"},
      {"GET", "/api/flow/export", Caller::Display, "", {}, 401, JSON, "{\"ok\": false, \"error\": \"unauthorized\", \"revision\": 0}"},
      {"GET", "/api/corvale-server/status", Caller::Nobody, "", {}, 401, JSON, UNAUTHORIZED},
      {"GET", "/api/corvale-server/status", Caller::Console, "", {}, 404, TEXT, "not found"},
      {"GET", "/control", Caller::Nobody, "", {}, 401, HTML, "<!DOCTYPE html>*"},
      {"GET", "/control", Caller::Console, "", {}, 200, HTML, "<!DOCTYPE html>*"},
      {"GET", "/api/none", Caller::Console, "", {}, 404, TEXT, "not found"},
      {"GET", "/api/none", Caller::Nobody, "", {}, 401, JSON, UNAUTHORIZED},
      // Display GET routes admit either authorisation.
      {"GET", "/display", Caller::Nobody, "", {}, 401, HTML, "<!DOCTYPE html>*"},
      {"GET", "/display", Caller::Display, "", {}, 200, HTML, "<!DOCTYPE html>*"},
      {"GET", "/display", Caller::Console, "", {}, 200, HTML, "<!DOCTYPE html>*"},
      {"GET", "/api/display/bootstrap", Caller::Nobody, "", {}, 401, JSON, UNAUTHORIZED},
      {"GET", "/api/display/bootstrap", Caller::Display, "", {}, 200, JSON, "{\"uiLanguage\": \"auto\", \"*"},
      {"GET", "/api/lyrics/media-image?name=none.png", Caller::Display, "", {}, 404, TEXT, "not found"},
      {"GET", "/api/lyrics/media-image?name=none.png", Caller::Nobody, "", {}, 401, JSON, "{\"ok\": false, \"error\": \"unauthorized\", \"lyricsRev\": 0}"},
      // POST: access, the JSON gate and the routes that read their own body.
      {"POST", "/api/show", Caller::Nobody, "{}", {}, 401, JSON, UNAUTHORIZED},
      {"POST", "/api/show", Caller::Display, "{}", {}, 401, JSON, UNAUTHORIZED},
      {"POST", "/api/show", Caller::Console, "[]", {}, 400, JSON, NOT_OBJECT},
      {"POST", "/api/windows-display/toggle", Caller::Console, "[]", {}, 400, JSON, NOT_OBJECT},
      {"POST", "/api/lyrics/presentation-cancel", Caller::Console, "[]", {}, 200, JSON, "{\"ok\": true, \"cancelled\": true, \"lyricsRev\": 0}"},
      {"POST", "/api/flow/backup", Caller::Console, "[]", {}, 200, JSON, "{\"ok\": true, \"download\": true, \"revision\": 0}"},
      {"POST", "/api/nonexistent", Caller::Console, "{}", {}, 404, TEXT, "not found"},
      {"POST", "/api/nonexistent", Caller::Console, "[]", {}, 400, JSON, NOT_OBJECT},
      {"POST", "/api/display/scroll-stop", Caller::Nobody, "{}", {}, 401, JSON, UNAUTHORIZED},
      {"POST", "/api/display/scroll-stop", Caller::Display, "{}", {}, 200, JSON, "{\"ok\": true, \"changed\": false}"},
      {"POST", "/api/lyrics/progress", Caller::Display, "[]", {}, 400, JSON, "{\"ok\": false, \"error\": \"请求体必须是 JSON 对象\", \"lyricsRev\": 0}"},
      // The settings administrator, and the settings aliases.
      {"POST", "/api/settings/style", Caller::Console, "{}", {}, 200, JSON, "{\"ok\": true}"},
      {"POST", "/api/style", Caller::Console, "[]", {}, 400, JSON, NOT_OBJECT},
      {"POST", "/api/settings/lyrics/config", Caller::Nobody, "{}", {}, 401, JSON, UNAUTHORIZED},
      // Revision gates: the lyrics library's before the body, the flow's per action, the store's.
      {"POST", "/api/lyrics/rename", Caller::Console, "[]", {"X-Corvale-Lyrics-Revision: 999999"}, 409, JSON, "{\"ok\": false, \"conflict\": true, \"error\": \"其他设备刚刚修改了歌单，已同步最新内容，请重试\", \"lyricsRev\": 0}"},
      {"POST", "/api/flow/load-assigned", Caller::Console, "[]", {"X-Corvale-Flow-Revision: 999999"}, 409, JSON, "{\"ok\": false, \"conflict\": true, \"error\": \"其他设备刚刚修改了流程，已同步最新内容，请重试\", \"revision\": 0}"},
      {"POST", "/api/flow", Caller::Console, R"({"action": "rename"})", {"X-Corvale-Flow-Revision: 999999"}, 409, JSON, "{\"ok\": false, \"conflict\": true, \"error\": \"其他设备刚刚修改了流程，已同步最新内容，请重试\", \"revision\": 0}"},
      {"POST", "/api/flow", Caller::Console, R"({"action": "undo"})", {"X-Corvale-Flow-Revision: 999999"}, 409, JSON, "{\"ok\": false, \"conflict\": true, \"error\": \"其他设备刚刚修改了流程，已同步最新内容，请重试\", \"revision\": 0}"},
      {"POST", "/api/flow", Caller::Console, R"({"action": "step"})", {"X-Corvale-Flow-Revision: 999999"}, 400, JSON, "{\"ok\": false, \"error\": \"已经到达流程边界\", \"revision\": 0}"},
      {"POST", "/api/flow", Caller::Console, "[]", {"X-Corvale-Flow-Revision: 999999"}, 400, JSON, "{\"ok\": false, \"error\": \"请求体必须是 JSON 对象\", \"revision\": 0}"},
      {"POST", "/api/fav", Caller::Console, R"({"action": "list"})", {"X-Corvale-Store-Revision: 999999"}, 409, JSON, "{\"ok\": false, \"conflict\": true, \"error\": \"其他设备刚刚修改了收藏夹，已同步最新内容，请重试\", \"revision\": 0}"},
      {"POST", "/api/fav", Caller::Console, "[]", {"X-Corvale-Store-Revision: 999999"}, 400, JSON, "{\"ok\": false, \"error\": \"请求体必须是 JSON 对象\", \"revision\": 0}"},
      {"POST", "/api/fav", Caller::Nobody, "{}", {}, 401, JSON, "{\"ok\": false, \"error\": \"unauthorized\", \"revision\": 0}"},
      // Delegations: the music remote, the newcomer service, the cloud song service.
      {"POST", "/music/api/command", Caller::Nobody, "{}", {}, 401, JSON, "{\"ok\": false, \"error\": \"login\"}"},
      {"POST", "/music/api/other", Caller::Console, "{}", {}, 401, JSON, "{\"ok\": false, \"error\": \"login\"}"},
      {"POST", "/newcomers/api/save", Caller::Nobody, "{}", {}, 401, JSON, "{\"ok\": false, \"error\": \"请先登录\"}"},
      {"POST", "/newcomers/api/other", Caller::Nobody, "{}", {}, 401, JSON, UNAUTHORIZED},
      {"POST", "/api/corvale-server/withdraw", Caller::Console, "[]", {}, 400, JSON, NOT_OBJECT},
      {"POST", "/api/corvale-server/withdraw", Caller::Console, "{}", {}, 404, TEXT, "not found"},
      {"POST", "/api/corvale-server/other", Caller::Console, "{}", {}, 404, TEXT, "not found"},
      // The pipeline's own routes.
      {"POST", "/api/security/login", Caller::Console, "{}", {}, 404, JSON, "{\"ok\": false, \"error\": \"仅 Linux 版支持\"}"},
      {"POST", "/api/login", Caller::Nobody, "[]", {}, 400, JSON, "{\"ok\": false, \"error\": \"请求格式无效\"}"},
  };
  return cases;
}

std::vector<std::string> answers_lan_client(const std::string& ip, std::vector<std::string> more = {}) {
  std::vector<std::string> headers{"X-Real-IP: " + ip, "X-Forwarded-Proto: https"};
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

std::string answers_session(int port, const std::string& body) {
  HttpReply login = http_request("POST", server_base_url(port) + "/api/login", body, answers_lan_client("198.51.100.7"));
  if (login.status != 200 || login.set_cookies.empty()) return "";
  return login.set_cookies[0].substr(0, login.set_cookies[0].find(';'));
}

TEST(RouteAnswers, EveryKindOfCallerGetsTheAnswerItGotBefore) {
  int port = free_port();
  ServerProcess server({"--no-open", "--port", std::to_string(port)}, {}, {}, Start::first);
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  std::string started = server.output();
  std::string console = answers_session(port, Json{{"key", printed_password(started, "Access password (consoles)")}}.dump());
  std::string display = answers_session(
      port, Json{{"key", printed_password(started, "Display password (display pages)")}, {"scope", "display"}}.dump());
  ASSERT_FALSE(console.empty()) << started;
  ASSERT_FALSE(display.empty()) << started;

  for (const RouteCase& row : route_cases()) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path + " by " + caller_name(row.caller));
    std::vector<std::string> headers = row.extra;
    if (row.caller == Caller::Console) headers.push_back("Cookie: " + console);
    if (row.caller == Caller::Display) headers.push_back("Cookie: " + display);
    HttpReply reply = http_request(row.method, server_base_url(port) + row.path, row.body, answers_lan_client("198.51.100.7", headers));
    EXPECT_EQ(reply.status, row.status) << reply.body;
    EXPECT_EQ(reply.headers["content-type"], row.content_type);
    std::string_view expected = row.reply;
    if (expected.ends_with('*')) EXPECT_TRUE(reply.body.starts_with(expected.substr(0, expected.size() - 1))) << reply.body;
    else EXPECT_EQ(reply.body, expected);
    EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff");
  }
  quit_server(server, port);
}

}  // namespace

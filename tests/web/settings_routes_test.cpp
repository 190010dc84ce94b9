// The settings writes over real HTTP on loopback: what a local console may change, what a
// LAN console is refused, and that a refused or failed change leaves the settings as they were.
#include <filesystem>

#include "common/atomic_file.h"
#include "core/records.h"
#include "security/password_digest.h"
#include "security/session_cookies.h"
#include "web/projection_routes.h"
#include "web/settings_routes.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

Json parsed(const std::string& text) { return json_parse(text).value_or(Json()); }

class SettingsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    web::register_state_get_routes();
    web::register_settings_post_routes();
  }
  Reply post(std::string_view path, const std::string& body, std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/json");
    return exchange(server.port(), request_text("POST", path, std::move(headers), body));
  }
  std::string lan_cookie(const std::string& password) {
    Reply login = post("/api/login", Json{{"key", password}}.dump(), proxied());
    EXPECT_EQ(login.status, 200) << login.raw;
    std::string cookie = login.all("Set-Cookie").back();
    return "Cookie: " + cookie.substr(0, cookie.find(';'));
  }
  HandlerEnvironment env;
  TestServer server;
};

}  // namespace

TEST_F(SettingsRoutes, SecurityUpdateRefusals) {
  ACCESS_PASSWORD_HASH = security::_password_hash("access-pw-1");
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["network"]["passwordHash"] = ACCESS_PASSWORD_HASH.load();
    DISPLAY_PASSWORD_HASH = security::_password_hash("display-pw-1");
    CONFIG["network"]["displayPasswordHash"] = DISPLAY_PASSWORD_HASH.load();
  }
  std::string lan = lan_cookie("access-pw-1");
  struct Case { std::string body; std::vector<std::string> headers; int status; std::string error; };
  for (const Case& c : std::vector<Case>{
           {R"([1])", {}, 400, "请求格式无效"},
           {R"({"action": "AccessPassword", "newPassword": "abcdefgh"})", {}, 400, "未知安全设置操作"},
           {R"({"action": "administratorPassword"})", {}, 404, "仅 Linux 版支持"},
           {R"({"action": "accessPassword", "newPassword": "abcdefgh"})", proxied({lan}), 403, "仅限本机操作"},
           {R"({"action": "consoleLockEnabled", "enabled": true})", proxied({lan}), 403, "仅限本机操作"},
           {R"({"action": "accessPassword"})", {}, 400, "密码不能为空"},
           {R"({"action": "accessPassword", "newPassword": "short"})", {}, 400, "口令必须为 8–128 位英文字母、数字或英文符号"},
           {R"({"action": "accessPassword", "newPassword": "display-pw-1"})", {}, 400, "访问口令不能与展示屏口令相同"},
           {R"({"action": "displayPassword", "newPassword": "access-pw-1"})", {}, 400, "展示屏口令不能与访问口令相同"},
           {R"({"action": "consoleLockEnabled", "enabled": "true"})", {}, 400, "独占控制台状态无效"},
       }) {
    SCOPED_TRACE(c.body);
    Reply reply = post("/api/security/update", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(parsed(reply.body)["error"], c.error);
  }
  EXPECT_TRUE(security::access_password_matches(Json("access-pw-1")));
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_FALSE(CONFIG.contains("consoleLockEnabled"));
}

TEST_F(SettingsRoutes, AccessPasswordChangeEndsOldSessions) {
  ACCESS_PASSWORD_HASH = security::_password_hash("access-pw-1");
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["network"]["passwordHash"] = ACCESS_PASSWORD_HASH.load();
  }
  std::string old_session = lan_cookie("access-pw-1");
  Reply changed = post("/api/security/update", R"({"action": "accessPassword", "newPassword": "access-pw-2"})");
  ASSERT_EQ(changed.status, 200) << changed.raw;
  Json reply = parsed(changed.body);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["reauthenticate"], false);
  EXPECT_EQ(reply["network"]["accessPasswordConfigured"], true);
  EXPECT_FALSE(reply["network"].contains("passwordHash"));
  ASSERT_EQ(changed.all("Set-Cookie").size(), 1u);
  EXPECT_NE(changed.all("Set-Cookie")[0].find("Max-Age=0"), std::string::npos);

  EXPECT_EQ(exchange(server.port(), request_text("GET", "/api/state", proxied({old_session}))).status, 401);
  EXPECT_EQ(post("/api/login", R"({"key": "access-pw-1"})", proxied()).status, 401);
  std::string fresh = lan_cookie("access-pw-2");
  EXPECT_EQ(exchange(server.port(), request_text("GET", "/api/state", proxied({fresh}))).status, 200);
  // The new digest is what the settings file holds.
  Json stored = parsed(read_file(DATA_PATH));
  EXPECT_EQ(stored["network"]["passwordHash"], ACCESS_PASSWORD_HASH.load());

  Reply lock = post("/api/security/update", R"({"action": "consoleLockEnabled", "enabled": true})");
  EXPECT_EQ(lock.status, 200);
  EXPECT_TRUE(lock.all("Set-Cookie").empty());
  EXPECT_EQ(parsed(lock.body)["security"]["consoleLockEnabled"], true);
}

TEST_F(SettingsRoutes, ConfigWritesAndTheirLimits) {
  Reply saved = post("/api/config", R"({"theme": "dark", "uiLanguage": "xx", "histLimit": 7,
      "network": {"lan": 1, "port": "99999", "displayLanPasswordless": false}})");
  ASSERT_EQ(saved.status, 200) << saved.raw;
  Json view = parsed(saved.body);
  EXPECT_EQ(view["theme"], "dark");
  EXPECT_EQ(view["uiLanguage"], "auto");
  EXPECT_EQ(view["histLimit"], 10);
  EXPECT_EQ(view["network"]["lan"], true);
  EXPECT_EQ(view["network"]["port"], DEFAULT_PORT);
  EXPECT_EQ(view["network"]["displayLanPasswordless"], false);
  EXPECT_FALSE(view.contains("ok"));
  Json stored = parsed(read_file(DATA_PATH));
  EXPECT_EQ(stored["theme"], "dark");

  ACCESS_PASSWORD_HASH = security::_password_hash("access-pw-1");
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["network"]["passwordHash"] = ACCESS_PASSWORD_HASH.load();
  }
  std::string lan = lan_cookie("access-pw-1");
  struct Case { std::string body; std::vector<std::string> headers; int status; };
  for (const Case& c : std::vector<Case>{
           {R"({"network": {"lan": false}})", proxied({lan}), 403},
           {R"({"network": []})", {}, 400},
           {R"({"network": {"displayLanPasswordless": 1}})", {}, 400},
           {R"({"lyricsNewItemsFirst": "yes"})", {}, 400},
           {R"({"obsScene": {}})", {}, 404},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(post("/api/config", c.body, c.headers).status, c.status);
  }
  EXPECT_EQ(post("/api/config", R"({"theme": "light"})", proxied({lan})).status, 200);
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_EQ(CONFIG["network"]["lan"], true);
  EXPECT_EQ(CONFIG["theme"], "light");
}

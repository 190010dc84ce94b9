// POST "/api/security/update" over real HTTP on loopback: what the local console may change,
// what every other console is refused, and that a refused or failed change leaves the
// passwords, the switch and the settings file as they were.
#include "web/settings_fixture.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// An empty value with Max-Age=0 makes a browser drop the cookie at once. The tests compare these
// as whole strings, so the order of the attributes counts too.
constexpr const char* ACCESS_CLEARING = "corvale_dock_key=; Path=/; Max-Age=0; SameSite=Strict; HttpOnly";
constexpr const char* DISPLAY_CLEARING = "corvale_dock_display=; Path=/; Max-Age=0; SameSite=Strict; HttpOnly";

class SecurityUpdate : public SettingsRoutes {
 protected:
  // Without extra headers the request comes straight from loopback and is treated as the local
  // console's.
  Reply update(const Json& body, std::vector<std::string> headers = {}) {
    return post("/api/security/update", body.dump(), std::move(headers));
  }
  // The status line of a display page's event stream opened with `headers`.
  int display_stream_status(std::vector<std::string> headers) {
    // An event stream stays open after its head, so this reads only up to the blank line and gives
    // up after 5 seconds.
    RawClient client(server->port());
    client.send(request_text("GET", "/events?page=display", std::move(headers)));
    std::string head = client.read_until("\r\n\r\n", 5);
    // In "HTTP/1.1 200 OK" the code takes positions 9 to 11. The length check keeps an empty or
    // cut-off head away from substr and stoi and gives 0 instead.
    return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
  }
};

}  // namespace

TEST_F(SecurityUpdate, RefusalsChangeNothing) {
  // Logging in comes before the snapshots, so anything the login itself writes is already part of
  // them.
  std::string lan = lan_cookie("access-pw-1");
  std::string file_before = stored_text();
  std::string access_before = ACCESS_PASSWORD_HASH.load(), display_before = DISPLAY_PASSWORD_HASH.load();
  const std::string format = "口令必须为 8–128 位英文字母、数字或英文符号";
  struct Case { std::string body; bool from_lan; int status; std::string error; };
  // The rows also pin the order of the checks. An administratorPassword request from the LAN gets
  // 404, so the platform is judged before the console; a valid accessPassword request from there
  // gets 403. The values sit just outside the rules: "short" has 5 characters where 8 are needed,
  // 129 is one too many, and "ä" is not an English letter. The number 1 and the text "true" are no
  // substitute for a JSON boolean.
  for (const Case& c : std::vector<Case>{
           {R"([])", false, 400, "请求格式无效"},
           {R"("accessPassword")", false, 400, "请求格式无效"},
           {R"({"action": "AccessPassword", "newPassword": "abcdefgh1"})", false, 400, "未知安全设置操作"},
           {R"({})", false, 400, "未知安全设置操作"},
           {R"({"action": "settingsProtection"})", false, 404, "仅 Linux 版支持"},
           {R"({"action": "administratorPassword", "newPassword": "abcdefgh1"})", true, 404, "仅 Linux 版支持"},
           {R"({"action": "accessPassword", "newPassword": "abcdefgh1"})", true, 403, "仅限本机操作"},
           {R"({"action": "displayPassword", "newPassword": "abcdefgh1"})", true, 403, "仅限本机操作"},
           {R"({"action": "consoleLockEnabled", "enabled": true})", true, 403, "仅限本机操作"},
           {R"({"action": "accessPassword"})", false, 400, "密码不能为空"},
           {R"({"action": "accessPassword", "newPassword": ""})", false, 400, "密码不能为空"},
           {R"({"action": "accessPassword", "newPassword": "short"})", false, 400, format},
           {Json{{"action", "displayPassword"}, {"newPassword", std::string(129, 'a')}}.dump(), false, 400, format},
           {R"({"action": "accessPassword", "newPassword": "pässwort-1"})", false, 400, format},
           {R"({"action": "accessPassword", "newPassword": "display-pw-1"})", false, 400, "访问口令不能与展示屏口令相同"},
           {R"({"action": "displayPassword", "newPassword": "access-pw-1"})", false, 400, "展示屏口令不能与访问口令相同"},
           {R"({"action": "accessPassword", "newPassword": "Newcomer-26"})", false, 400, "新人登记口令不能与其他口令相同"},
           {R"({"action": "displayPassword", "newPassword": "Newcomer-26"})", false, 400, "新人登记口令不能与其他口令相同"},
           {R"({"action": "consoleLockEnabled", "enabled": 1})", false, 400, "独占控制台状态无效"},
           {R"({"action": "consoleLockEnabled", "enabled": "true"})", false, 400, "独占控制台状态无效"},
       }) {
    SCOPED_TRACE(c.body);
    // LAN rows carry a valid session, so their 403 is about the kind of console and not a missing
    // login.
    Reply reply = post("/api/security/update", c.body, c.from_lan ? proxied({lan}) : std::vector<std::string>{});
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(parsed(reply.body), (Json{{"ok", false}, {"error", c.error}}));
    EXPECT_TRUE(reply.all("Set-Cookie").empty());
  }
  // Digests are salted, so equal strings also rule out that the same password was hashed and
  // stored anew.
  EXPECT_EQ(ACCESS_PASSWORD_HASH.load(), access_before);
  EXPECT_EQ(DISPLAY_PASSWORD_HASH.load(), display_before);
  EXPECT_EQ(stored_text(), file_before);
  // Taken after the last request, so the lock is never held while the server has to answer one.
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_FALSE(CONFIG.contains("consoleLockEnabled"));
}

TEST_F(SecurityUpdate, NewAccessPasswordEndsOldSessions) {
  std::string old_session = lan_cookie("access-pw-1");
  Reply changed = update({{"action", "accessPassword"}, {"newPassword", "abcdefgh1"}});
  ASSERT_EQ(changed.status, 200) << changed.raw;
  Json reply = parsed(changed.body);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["reauthenticate"], false);
  Json network = reply["network"];
  // The reply says whether each password is configured but must not carry the digests themselves.
  for (const char* key : {"port", "lan", "displayLanPasswordless", "ip"}) EXPECT_TRUE(network.contains(key)) << key;
  EXPECT_EQ(network["accessPasswordConfigured"], true);
  EXPECT_EQ(network["displayPasswordConfigured"], true);
  EXPECT_FALSE(network.contains("passwordHash"));
  EXPECT_FALSE(network.contains("displayPasswordHash"));
  EXPECT_EQ(reply["security"], (Json{{"linuxManaged", false},
                                     {"settingsProtection", false},
                                     {"consoleLockEnabled", false},
                                     {"administratorAuthenticated", false}}));
  // Only the access cookie is cleared; a display page in the same browser keeps its login.
  EXPECT_EQ(changed.all("Set-Cookie"), std::vector<std::string>{ACCESS_CLEARING});

  // Read from the file and then compared with the value in force, so a change that reached only
  // one of them fails.
  std::string digest = stored()["network"]["passwordHash"].get<std::string>();
  EXPECT_TRUE(starts_with(digest, "pbkdf2_sha256$240000$")) << digest;
  EXPECT_EQ(digest, ACCESS_PASSWORD_HASH.load());
  EXPECT_EQ(get("/api/state", proxied({old_session})).status, 401);
  // Failed logins count against the address, so this one comes from .8 and leaves .7 clean for the
  // login below.
  Reply old_login = post("/api/login", R"({"key": "access-pw-1"})", proxied({}, "198.51.100.8"));
  EXPECT_EQ(old_login.status, 401);
  EXPECT_EQ(parsed(old_login.body)["error"], "口令错误");
  EXPECT_EQ(get("/api/state", proxied({lan_cookie("abcdefgh1")})).status, 200);

  // The same password again is a new digest: a fresh salt every time.
  ASSERT_EQ(update({{"action", "accessPassword"}, {"newPassword", "abcdefgh1"}}).status, 200);
  EXPECT_NE(ACCESS_PASSWORD_HASH.load(), digest);
  EXPECT_TRUE(security::access_password_matches(Json("abcdefgh1")));
}

TEST_F(SecurityUpdate, NewDisplayPasswordEndsDisplaySessions) {
  // lan_cookie cannot be used here, as it sends no scope; "display" asks for the display page's
  // session.
  Reply login = post("/api/login", R"({"key": "display-pw-1", "scope": "display"})", proxied());
  ASSERT_EQ(login.status, 200) << login.raw;
  std::string cookie = login.all("Set-Cookie").back();
  std::string display_session = "Cookie: " + cookie.substr(0, cookie.find(';'));
  // The session has to work before the change, or the 401 afterwards would prove nothing.
  ASSERT_EQ(display_stream_status(proxied({display_session})), 200);

  Reply changed = update({{"action", "displayPassword"}, {"newPassword", "display-pw-2"}});
  ASSERT_EQ(changed.status, 200) << changed.raw;
  EXPECT_EQ(changed.all("Set-Cookie"), std::vector<std::string>{DISPLAY_CLEARING});
  // Opens a new stream with the old cookie; what happens to a stream already open is not covered.
  EXPECT_EQ(display_stream_status(proxied({display_session})), 401);
  EXPECT_EQ(stored()["network"]["displayPasswordHash"], DISPLAY_PASSWORD_HASH.load());
  EXPECT_TRUE(security::display_password_matches(Json("display-pw-2")));
}

TEST_F(SecurityUpdate, ConsoleLockSwitchIsStoredWithoutCookie) {
  Reply lock = update({{"action", "consoleLockEnabled"}, {"enabled", true}});
  ASSERT_EQ(lock.status, 200) << lock.raw;
  // The switch changes no password, so no session ends and no cookie is cleared.
  EXPECT_TRUE(lock.all("Set-Cookie").empty());
  EXPECT_EQ(parsed(lock.body)["security"]["consoleLockEnabled"], true);
  EXPECT_EQ(stored()["consoleLockEnabled"], true);
}

TEST_F(SecurityUpdate, FailedSaveRestoresEverything) {
  std::string file_before = stored_text();
  break_saves();
  // All three bodies are valid, so the 500 can only come from the save. The two passwords differ,
  // so the second would not be refused as equal to the first even if the first had wrongly stayed
  // in force.
  for (const Json& body : {Json{{"action", "accessPassword"}, {"newPassword", "abcdefgh1"}},
                           Json{{"action", "displayPassword"}, {"newPassword", "abcdefgh2"}},
                           Json{{"action", "consoleLockEnabled"}, {"enabled", true}}}) {
    SCOPED_TRACE(body.dump());
    Reply reply = update(body);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(parsed(reply.body), (Json{{"ok", false}, {"error", "安全设置保存失败，请重试"}}));
    // The old password stays in force, so the reply must not log the browser out.
    EXPECT_TRUE(reply.all("Set-Cookie").empty());
  }
  mend_saves();
  EXPECT_EQ(stored_text(), file_before);
  // The file alone cannot show that memory was restored; a login with the old password does.
  EXPECT_EQ(post("/api/login", R"({"key": "access-pw-1"})", proxied()).status, 200);
  EXPECT_TRUE(security::display_password_matches(Json("display-pw-1")));
  std::lock_guard guard(CONFIG_LOCK);
  // The key was absent before, so restoring means removing it again, not setting it to false.
  EXPECT_FALSE(CONFIG.contains("consoleLockEnabled"));
  // The digest is held both in CONFIG and in ACCESS_PASSWORD_HASH; undoing only one would let a
  // later save store a password that is not in force.
  EXPECT_EQ(CONFIG["network"]["passwordHash"], ACCESS_PASSWORD_HASH.load());
}

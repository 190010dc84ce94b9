// The newcomer page and its routes from outside: phones behind the trusted HTTPS proxy, direct
// loopback requests, and the meeting's list as the meeting flow keeps it.
#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/clock.h"
#include "common/digest.h"
#include "common/regex.h"
#include "common/text.h"
#include "core/records.h"
#include "features/feature_configs.h"
#include "features/newcomer_cookie.h"
#include "security/password_digest.h"
#include "support/temp_dir.h"
#include "web/newcomer_page.h"
#include "web/newcomer_routes.h"
#include "web/routes.h"
#include "web/scripture_server_support.h"
#include "web/phone_routes_fixture.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

const std::string PASSWORD = "Newcomer-26";
// A stamp of 0 goes with an empty text. The same value is expected again after an expired list has
// been emptied.
const Json EMPTY_LIST{{"text", ""}, {"updatedAt", 0}, {"autoClear", true}};

// A phone on the LAN behind the trusted HTTPS proxy.
std::vector<std::string> phone(const std::string& ip = "192.168.1.50", std::vector<std::string> more = {}) {
  return proxied_phone(ip, std::move(more));
}

// Runs the newcomer routes on a real server with the switch on, a known password and an empty
// list. Tests change the settings and the list directly in CONFIG and STORE, each under its own
// lock, and watch the effect over HTTP.
class NewcomerRoutes : public PhoneRoutesServer {
 protected:
  void SetUp() override {
    prepare_routes();
    web::newcomer_registration::register_newcomer_routes();
    // Failed logins are counted across tests in the same process, so they are forgotten before
    // each one.
    web::newcomer_registration::AUTH_LIMITER()._forget_all();
    set_access(true, PASSWORD);
    {
      std::lock_guard guard(STORE_LOCK);
      STORE["meetingNewcomers"] = EMPTY_LIST;
    }
    start_server();
  }
  void set_access(bool enabled, const std::string& password) {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["newcomerAccess"] = Json{{"enabled", enabled}, {"password", password}};
  }
  void store_list(const Json& list) {
    std::lock_guard guard(STORE_LOCK);
    STORE["meetingNewcomers"] = list;
  }
  Json stored_list() {
    std::lock_guard guard(STORE_LOCK);
    // The copy is made before the guard lets go, so callers can compare it without holding the
    // lock.
    return STORE["meetingNewcomers"];
  }
  static long long flow_revision() {
    std::lock_guard guard(STATE_LOCK);
    // A missing or non-integer counter reads as 0. Tests compare the value before and after a
    // request and do not rely on an absolute number.
    return member(STATE, "flowRev").is_number_integer() ? STATE["flowRev"].get<long long>() : 0;
  }
  std::string login(const std::string& ip) {
    Reply reply = post("/newcomers/api/login", Json{{"password", PASSWORD}}.dump(), phone(ip));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    // This is the full Set-Cookie value with its attributes; to send it back, pass it through
    // cookie_line first.
    return reply.header("Set-Cookie");
  }
};

TEST_F(NewcomerRoutes, PageInEachLanguageUncompressedAndWhateverTheSwitch) {
  struct Case {
    const char* accept;
    const char* lang;
    const char* counter;
    const char* title;
  };
  // The third row puts an unrelated header where the language would be, so it shows what a request
  // without a language gets: English.
  for (const Case& c : std::initializer_list<Case>{
           {"Accept-Language: zh-CN", "zh-Hans", "0 位新人", "新人登记 · 澄岚投屏"},
           {"Accept-Language: zh-TW", "zh-Hant", "0 位新人", "新人登記 · 澄嵐投屏"},
           {"X-No-Language: 1", "en", "0 registered", "Newcomers · Corvale Dock"},
       }) {
    SCOPED_TRACE(c.lang);
    Reply page = get("/newcomers", phone("192.168.1.50", {c.accept, "Accept-Encoding: gzip"}));
    ASSERT_EQ(page.status, 200) << page.raw.substr(0, 300);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    // The request offers gzip, yet the page must come back uncompressed.
    EXPECT_EQ(page.header("Content-Encoding"), "");
    EXPECT_EQ(page.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
    EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
    EXPECT_NE(page.body.find(std::string("<html lang=\"") + c.lang + "\">"), std::string::npos);
    EXPECT_NE(page.body.find(std::string(">") + c.counter + "</span>"), std::string::npos);
    EXPECT_NE(page.body.find(std::string("<title>") + c.title + "</title>"), std::string::npos);
    EXPECT_NE(page.body.find(std::string(R"(<link data-standalone-pwa rel="manifest" href="/newcomers.webmanifest?lang=)") +
                             c.lang + "\">"),
              std::string::npos);
    EXPECT_FALSE(Regex("__[A-Z_]+__").search(page.body).has_value());
    // The cool-down script runs first inside the page's own script, before the row editor.
    std::size_t script = page.body.find("<script>(function () {\n  'use strict';\n  if (typeof window.createCorvaleLoginCooldown");
    EXPECT_NE(script, std::string::npos);
    EXPECT_LT(script, page.body.find("window.mountNewcomerRowEditor = function"));
  }
  // The page fetched while the switch is on is kept for comparison; the closed one must match it
  // byte for byte.
  Reply on = get("/newcomers", {"Accept-Language: en"});
  set_access(false, PASSWORD);
  EXPECT_EQ(get("/newcomers", {"Accept-Language: en"}).body, on.body) << "the closed page is the same page";
  EXPECT_EQ(get("/newcomers/", phone()).status, 401) << "/newcomers/ is not the page: it meets the gate";
}

TEST_F(NewcomerRoutes, PageUnderABasePathAndInAnUnknownLanguage) {
  BASE_PATH = "/church";
  Reply page = get("/church/newcomers", {"Accept-Language: en"});
  ASSERT_EQ(page.status, 200);
  // The prefix has to appear in the script's BASE, in the manifest link, and in the prefix and
  // scope values. If one of them lacked it, that part of the page would point outside the base
  // path.
  EXPECT_NE(page.body.find("var BASE = \"/church\";"), std::string::npos);
  EXPECT_NE(page.body.find(R"(href="/church/newcomers.webmanifest?lang=en")"), std::string::npos);
  EXPECT_NE(page.body.find(R"("prefix": "/church", "scope": "/church/newcomers")"), std::string::npos);

  // Rendering directly allows a language code that is not supported. It falls back to Simplified
  // Chinese, unlike a request with no language at all, which gets English.
  std::string french = web::newcomer_registration::render_page("", "Corvale Dock", "fr");
  EXPECT_NE(french.find("<html lang=\"zh-Hans\">"), std::string::npos);
  EXPECT_NE(french.find("var BASE = \"\";"), std::string::npos);
  EXPECT_NE(french.find(R"(href="/newcomers.webmanifest?lang=zh-Hans")"), std::string::npos);
  EXPECT_NE(french.find(R"(var TEXT = {"title": "新人登记", "loginHint": )"), std::string::npos);
  // The limit of 4000 stands both in the text field and in the script, and it is the limit the
  // save route applies.
  EXPECT_NE(french.find(R"(maxlength="4000")"), std::string::npos);
  EXPECT_NE(french.find("var MAX_TEXT = 4000;"), std::string::npos);
}

TEST_F(NewcomerRoutes, ListNeedsTheSwitchAndACookieOffTheLoopback) {
  // A direct loopback request reads the list without a cookie, while a phone through the proxy has
  // to log in.
  Reply local = get("/newcomers/api/list");
  EXPECT_EQ(local.status, 200);
  EXPECT_EQ(local.json(), (Json{{"ok", true}, {"newcomers", EMPTY_LIST}}));
  Reply phone_reply = get("/newcomers/api/list", phone());
  EXPECT_EQ(phone_reply.status, 401);
  EXPECT_EQ(phone_reply.json(), (Json{{"ok", false}, {"error", "请先登录"}}));
  std::string cookie = cookie_line(login("192.168.1.51"));
  EXPECT_EQ(get("/newcomers/api/list", phone("192.168.1.51", {cookie})).status, 200);

  set_access(false, PASSWORD);
  // Closing the switch outranks both ways in: the loopback address and a cookie that worked a
  // moment ago.
  for (const std::vector<std::string>& headers : {std::vector<std::string>{}, phone("192.168.1.51", {cookie})}) {
    Reply off = get("/newcomers/api/list", headers);
    EXPECT_EQ(off.status, 403) << "loopback too";
    EXPECT_EQ(off.json(), (Json{{"ok", false}, {"error", "新人登记暂未开放"}}));
  }
}

TEST_F(NewcomerRoutes, LoginLockedAfterTenFailuresEvenForTheRightPassword) {
  const std::string ip = "192.168.1.60";
  // Nine failures, one short of the lock. They include a shortened password, one in lower case and
  // one with a trailing space, so the comparison neither trims nor ignores case. Bodies that are
  // empty, not an object or hold a password that is not text count as failures too.
  std::vector<std::string> wrong{R"({"password": "Newcome"})", R"({"password": "newcomer-26"})", "[1]", "\"x\"", "",
                                 R"({"password": true})", R"({"password": null})", R"({"password": "wrong-pass"})",
                                 R"({"password": "Newcomer-26 "})"};
  for (const std::string& body : wrong) {
    SCOPED_TRACE(body);
    Reply reply = post("/newcomers/api/login", body, phone(ip));
    EXPECT_EQ(reply.status, 401) << reply.raw;
    EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", "口令错误"}, {"retryAfter", 0}}));
    EXPECT_TRUE(reply.all("Set-Cookie").empty());
  }
  // The tenth failure is itself answered with the lock.
  Reply tenth = post("/newcomers/api/login", R"({"password": "wrong-pass"})", phone(ip));
  EXPECT_EQ(tenth.status, 429);
  EXPECT_EQ(tenth.json(), (Json{{"ok", false}, {"error", "失败次数过多，已锁定 1 小时"}, {"retryAfter", 3600}}));
  Reply locked = post("/newcomers/api/login", Json{{"password", PASSWORD}}.dump(), phone(ip));
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.json()["error"], "失败次数过多，已锁定 1 小时");
  // The remaining time runs down between the two requests, so the check leaves room below 3600.
  EXPECT_GT(locked.json()["retryAfter"].get<long long>(), 3500);
  EXPECT_TRUE(locked.all("Set-Cookie").empty());
  login("192.168.1.61");  // another address is not locked

  set_access(false, PASSWORD);
  // A fresh address is used, so the 403 can come only from the switch and not from the lock above.
  Reply off = post("/newcomers/api/login", Json{{"password", PASSWORD}}.dump(), phone("192.168.1.62"));
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.json(), (Json{{"ok", false}, {"error", "新人登记暂未开放"}}));
}

TEST_F(NewcomerRoutes, CookieFollowsTheBasePathAndThePassword) {
  struct Case {
    const char* base;
    const char* path;
  };
  for (const Case& c : std::initializer_list<Case>{{"", "/newcomers"}, {"/church", "/church/newcomers"}}) {
    SCOPED_TRACE(c.path);
    BASE_PATH = c.base;
    std::string api = std::string(c.base) + "/newcomers/api/";
    Reply first = post(api + "login", Json{{"password", PASSWORD}}.dump(), phone("192.168.1.63"));
    ASSERT_EQ(first.status, 200) << first.raw;
    EXPECT_EQ(first.json(), (Json{{"ok", true}}));
    std::string set_cookie = first.header("Set-Cookie");
    // The value is 64 lowercase hex digits. 315360000 seconds are 3650 days, so the cookie lasts
    // about ten years.
    EXPECT_TRUE(Regex(std::string("^corvale_newcomer_key=[0-9a-f]{64}; Path=") + c.path +
                      "; Max-Age=315360000; SameSite=Strict; HttpOnly; Secure$")
                    .search(set_cookie)
                    .has_value())
        << set_cookie;
    // The value does not depend on the device or the moment of login, so a second phone must
    // receive exactly the same line.
    EXPECT_EQ(post(api + "login", Json{{"password", PASSWORD}}.dump(), phone("192.168.1.64")).header("Set-Cookie"),
              set_cookie)
        << "every device gets the same value";
    // Without the proxy's headers the same cookie comes back without its last attribute, so the
    // expected text is the first line with "; Secure" cut off its end.
    Reply plain = post(api + "login", Json{{"password", PASSWORD}}.dump());
    EXPECT_EQ(plain.header("Set-Cookie"), set_cookie.substr(0, set_cookie.size() - std::string("; Secure").size()));
    EXPECT_EQ(get(api + "list", phone("192.168.1.63", {cookie_line(set_cookie)})).status, 200);
  }
  BASE_PATH.clear();
  std::string cookie = cookie_line(login("192.168.1.65"));
  std::string token = cookie.substr(cookie.find('=') + 1);
  // Three damaged tokens: upper case, empty, and one whose last digit is replaced by a non-ASCII
  // letter. That letter takes two bytes in UTF-8, so the last token is 65 bytes long and must be
  // refused without an error.
  for (const std::string& refused : {"Cookie: corvale_newcomer_key=" + to_upper(token), std::string("Cookie: corvale_newcomer_key="),
                                     "Cookie: corvale_newcomer_key=" + token.substr(0, 63) + "é"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(get("/newcomers/api/list", phone("192.168.1.65", {refused})).status, 401);
  }
  // The token follows the password, so changing the password is what shuts out devices that logged
  // in before.
  set_access(true, "Another-27");
  Reply old = get("/newcomers/api/list", phone("192.168.1.65", {cookie}));
  EXPECT_EQ(old.status, 401) << "a new password refuses every older cookie";
  EXPECT_EQ(old.json(), (Json{{"ok", false}, {"error", "请先登录"}}));
}

TEST_F(NewcomerRoutes, SaveAnswersTheListOrItsRefusal) {
  std::vector<std::string> device = phone("192.168.1.66", {cookie_line(login("192.168.1.66"))});
  const std::int64_t now = 1'700'000'000'000;
  // The clock source gives seconds while the list's stamps are in milliseconds, hence the
  // division. With the time frozen, the stamp of a save can be compared exactly.
  Clock::set_wall_source([&] { return now / 1000.0; });

  // The stamp 0 matches the empty list, so the save goes through. The Windows line break is stored
  // as a single newline, and the new stamp is the frozen time.
  Reply first = post("/newcomers/api/save", R"({"text": "张三\r\n李四", "updatedAt": 0})", device);
  ASSERT_EQ(first.status, 200) << first.raw;
  Json saved{{"text", "张三\n李四"}, {"updatedAt", now}, {"autoClear", true}};
  EXPECT_EQ(first.json(), (Json{{"ok", true}, {"newcomers", saved}}));
  // The stamp 0 is now out of date because the first save moved it on. The answer carries the
  // stored list, so the page can show what the other person wrote.
  Reply again = post("/newcomers/api/save", R"({"text": "王五", "updatedAt": 0})", device);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json(), (Json{{"ok", false}, {"conflict", true}, {"error", "其他人刚刚修改了名单"}, {"newcomers", saved}}));

  struct Refusal {
    std::string body;
    int status;
    const char* error;
  };
  // The stamp must be a whole number within range: null, a missing key, a fraction, NaN, Infinity,
  // 1e300, an array and non-ASCII digits are refused. The last row sends the current stamp with
  // 4001 characters, so its length is the sole reason for the refusal.
  for (const Refusal& c : std::vector<Refusal>{
           {R"({"text": "x", "updatedAt": null})", 400, "请求格式错误"},
           {R"({"text": "x"})", 400, "请求格式错误"},
           {R"({"text": "x", "updatedAt": "1.5"})", 400, "请求格式错误"},
           {R"({"text": "x", "updatedAt": NaN})", 400, "请求格式错误"},
           {R"({"text": "x", "updatedAt": Infinity})", 400, "请求格式错误"},
           {R"({"text": "x", "updatedAt": 1e300})", 400, "请求格式错误"},
           {R"({"text": "x", "updatedAt": [1]})", 400, "请求格式错误"},
           {R"({"text": "x", "updatedAt": "١٢"})", 400, "请求格式错误"},
           {"[]", 400, "请求格式错误"},
           {"not json", 400, "请求格式错误"},
           {R"({"text": ")" + std::string(4001, 'x') + R"(", "updatedAt": 1700000000000})", 400, "新人登记内容过长"},
       }) {
    SCOPED_TRACE(c.body.substr(0, 60));
    Reply reply = post("/newcomers/api/save", c.body, device);
    EXPECT_EQ(reply.status, c.status) << reply.raw.substr(0, 400);
    EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", c.error}}));
  }
  EXPECT_EQ(stored_list(), saved) << "no refusal changed the list";
  // A phone without a cookie is turned away at the gate, before its outdated stamp could bring a
  // 409.
  EXPECT_EQ(post("/newcomers/api/save", R"({"text": "x", "updatedAt": 0})", phone("192.168.1.67")).status, 401);

  // A stamp given as text counts as its number; 4000 characters plus carriage returns are stored.
  store_list(Json{{"text", "A"}, {"updatedAt", 12}, {"autoClear", false}});
  std::string longest;
  for (int i = 0; i < 2000; ++i) longest += i % 2 ? "y\r" : "x";  // 2000 characters and 1000 CRs
  // The text now has 4000 characters and 1000 carriage returns, 5000 in all. It is accepted and
  // comes back with 4000, so carriage returns are dropped before the length is measured.
  longest += std::string(2000, 'z');
  // The stamp is sent as text with spaces around it and must still match the stored 12.
  Reply as_text = post("/newcomers/api/save", Json{{"text", longest}, {"updatedAt", " 12 "}}.dump(), device);
  ASSERT_EQ(as_text.status, 200) << as_text.raw.substr(0, 300);
  EXPECT_EQ(code_point_count(as_text.json()["newcomers"]["text"].get<std::string>()), 4000u);
  EXPECT_EQ(as_text.json()["newcomers"]["updatedAt"], now);
  EXPECT_EQ(as_text.json()["newcomers"]["autoClear"], false) << "a save never changes the switch";
  // A body without a text counts as an empty one. Emptying the list sets the stamp to 0 and not to
  // the current time, and it keeps the switch as it was.
  Reply emptied = post("/newcomers/api/save", Json{{"updatedAt", now}}.dump(), device);
  EXPECT_EQ(emptied.json(), (Json{{"ok", true}, {"newcomers", {{"text", ""}, {"updatedAt", 0}, {"autoClear", false}}}}));

  set_access(false, PASSWORD);
  Reply off = post("/newcomers/api/save", R"({"text": "x", "updatedAt": 0})", device);
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.json(), (Json{{"ok", false}, {"error", "新人登记暂未开放"}}));
}

TEST_F(NewcomerRoutes, LogoutClearsTheCookieEvenWhileClosed) {
  // The switch is closed before any logout, so both cases show that a device can drop its cookie
  // at any time.
  set_access(false, PASSWORD);
  struct Case {
    std::vector<std::string> headers;
    const char* cookie;
  };
  for (const Case& c : std::vector<Case>{
           {phone(), "corvale_newcomer_key=; Path=/newcomers; Max-Age=0; SameSite=Strict; HttpOnly; Secure"},
           {{}, "corvale_newcomer_key=; Path=/newcomers; Max-Age=0; SameSite=Strict; HttpOnly"},
       }) {
    SCOPED_TRACE(c.cookie);
    // The body is not JSON on purpose: logout must not depend on what is sent.
    Reply reply = post("/newcomers/api/logout", "not json at all", c.headers);
    EXPECT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.json(), (Json{{"ok", true}}));
    // Comparing the whole list also proves that exactly one cookie is set. The two rows differ in
    // Secure, which is added for the proxied phone alone.
    EXPECT_EQ(reply.all("Set-Cookie"), std::vector<std::string>{c.cookie});
  }
}

TEST_F(NewcomerRoutes, ExpiredListIsEmptiedOnceWhenRead) {
  const std::int64_t now = 1'700'000'000'000;
  Clock::set_wall_source([&] { return now / 1000.0; });
  // The list is one millisecond younger than the limit, so a read must leave both it and the
  // revision alone.
  store_list(Json{{"text", "Ann"}, {"updatedAt", now - features::newcomer_registration::AUTO_CLEAR_MS + 1}, {"autoClear", true}});
  long long revision = flow_revision();
  EXPECT_EQ(get("/newcomers/api/list").json()["newcomers"]["text"], "Ann") << "still a millisecond to go";
  EXPECT_EQ(flow_revision(), revision);

  // At exactly the limit the list counts as expired: the boundary belongs to the expired side.
  store_list(Json{{"text", "Ann"}, {"updatedAt", now - features::newcomer_registration::AUTO_CLEAR_MS}, {"autoClear", true}});
  Reply read = get("/newcomers/api/list");
  EXPECT_EQ(read.json(), (Json{{"ok", true}, {"newcomers", EMPTY_LIST}}));
  // The read must empty the stored list too, not just the answer it gives.
  EXPECT_EQ(stored_list(), EMPTY_LIST);
  // Emptying the list raises the revision by one, so the change can be noticed elsewhere.
  EXPECT_EQ(flow_revision(), revision + 1);
  get("/newcomers/api/list");
  EXPECT_EQ(flow_revision(), revision + 1) << "a second read changes nothing";
}

// Needs no server: the key functions are called directly. Each load_cookie_key call stands for a
// program start, and the token for a fixed password reveals whether the key has changed.
TEST(NewcomerCookie, KeyFileIsPrivateStableAndReplacedWhenDamaged) {
  namespace nc = features::newcomer_registration;
  TempDir folder;
  std::filesystem::path file = folder.path() / "corvale-store.newcomer-cookie.key";
  // The file does not exist yet, so this call has to create it with a key of 32 bytes.
  nc::load_cookie_key(file);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 32u);
  // The mask leaves just the permission bits, which must be exactly read and write for the owner,
  // with nothing for group or others.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string token = nc::cookie_token("Newcomer-26");
  EXPECT_TRUE(Regex("^[0-9a-f]{64}$").search(token).has_value());
  EXPECT_NE(token, sha256_hex("Newcomer-26")) << "keyed, not a bare digest";
  EXPECT_NE(nc::cookie_token("Newcomer-27"), token);
  nc::load_cookie_key(file);
  EXPECT_EQ(nc::cookie_token("Newcomer-26"), token) << "the same key after a restart";

  // The temporary stream closes at the end of this statement, so its five bytes are on disk before
  // the key is loaded again.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "short";
  nc::load_cookie_key(file);
  EXPECT_NE(nc::cookie_token("Newcomer-26"), token) << "a damaged key is replaced";
  // The replacement is written back at full length, so the next start finds a usable key.
  EXPECT_EQ(std::filesystem::file_size(file), 32u);

  // A folder where the file must be: the new key cannot be written and lives in memory.
  std::filesystem::path blocked = folder.path() / "blocked.key";
  std::filesystem::create_directory(blocked);
  // The token under the current key is kept to show that the blocked load does not simply go on
  // using that key.
  std::string before = nc::cookie_token("Newcomer-26");
  nc::load_cookie_key(blocked);
  std::string in_memory = nc::cookie_token("Newcomer-26");
  EXPECT_NE(in_memory, before) << "a new key, kept in memory";
  // A second call must give the same token, so the key is made once per load and not once per
  // token.
  EXPECT_EQ(nc::cookie_token("Newcomer-26"), in_memory);
  // The folder in the way is left in place and not replaced by a file.
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

}  // namespace

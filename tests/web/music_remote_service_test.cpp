// The music remote's routes from outside: phones behind the trusted proxy, the console on the
// loopback address, and the scripted player on the endpoint.
#include <filesystem>
#include <fstream>

#include "common/regex.h"
#include "core/app_path.h"
#include "support/gzip_reader.h"
#include "web/music_player_fixture.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

using MusicRemoteService = MusicPlayerServer;

// The remote is switched off first, so the 200 shows that the page itself does not depend on the
// switch.
TEST_F(MusicRemoteService, PageIsServedToEveryone) {
  set_music_access(false, MUSIC_PASSWORD);
  Reply page = get("/music", phone("192.168.1.70", {"Accept-Language: en"}));
  ASSERT_EQ(page.status, 200) << page.raw.substr(0, 300);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Music Remote</title>"), std::string::npos);
  EXPECT_NE(page.body.find(R"(<link data-standalone-pwa rel="manifest" href="/music.webmanifest?lang=en">)"),
            std::string::npos);
  // A match would be a template placeholder, such as __TITLE__, that was left unfilled.
  EXPECT_FALSE(Regex("__[A-Z_]+__").search(page.body).has_value());

  // This request names no language and skips the proxy, yet it must unpack to the same bytes as
  // the English page above.
  Reply zipped = get("/music", {"Accept-Encoding: gzip"});
  EXPECT_EQ(zipped.header("Content-Encoding"), "gzip");
  EXPECT_EQ(gunzip(zipped.body), page.body);

  EXPECT_NE(post("/music", "{}").status, 200) << "POST /music is not the page";
  Reply slash = get("/music/");
  EXPECT_EQ(slash.body.find("<title>Music Remote</title>"), std::string::npos) << "/music/ is not the page";
}

// The table fixes the order of the checks. Without a session a phone gets 401 even for a path that
// does not exist, so the gate answers before the routing. With a session, an unknown path or a
// known path with the wrong method gets 404. The settings path differs: it answers a phone with
// 403.
TEST_F(MusicRemoteService, GateRefusesAndRoutesOutsideTheTableAnswerInvalid) {
  std::string cookie = music_login("192.168.1.71");
  struct Case {
    const char* method;
    const char* path;
    bool session;
    int status;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"GET", "/music/api/state", false, 401, "login"},
           {"GET", "/music/api/x", false, 401, "login"},
           {"GET", "/music/api/login", false, 401, "login"},
           {"GET", "/music/api/x", true, 404, "invalid"},
           {"POST", "/music/api/state", true, 404, "invalid"},
           {"GET", "/music/api/command", true, 404, "invalid"},
           {"GET", "/music/api/login", true, 404, "invalid"},
           {"GET", "/music/api/logout", true, 404, "invalid"},
           {"GET", "/music/api/config", false, 403, "login"},
       }) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.session ? " with a session" : ""));
    std::vector<std::string> headers = phone("192.168.1.71");
    if (c.session) headers.push_back(cookie);
    // The request is put together by hand because the method varies by row; a POST carries an
    // empty object and a GET no body.
    Reply reply = exchange(server->port(), request_text(c.method, c.path, headers, c.method == std::string("POST") ? "{}" : ""));
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    // The parentheses around the Json value keep the commas inside its braces from splitting the
    // macro's arguments.
    EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", c.error}}));
  }
  set_music_access(false, MUSIC_PASSWORD);
  // One header set holds a cookie issued while the remote was on, the other is a bare loopback
  // request. Both get 403, so neither a session nor the local address gets past the switch.
  for (const std::vector<std::string>& headers : {phone("192.168.1.71", {cookie}), std::vector<std::string>{}}) {
    Reply off = get("/music/api/state", headers);
    EXPECT_EQ(off.status, 403) << "loopback too";
    EXPECT_EQ(off.json(), (Json{{"ok", false}, {"error", "disabled"}}));
  }
}

TEST_F(MusicRemoteService, StateViewHidesThePlayersIdentity) {
  {
    std::lock_guard guard(CONFIG_LOCK);
    // The console's "blue" reaches the phone as "gray", while the "light" set further down is
    // passed on unchanged.
    CONFIG["theme"] = "blue";
  }
  Reply empty = get("/music/api/state");
  ASSERT_EQ(empty.status, 200) << empty.raw;
  // With no player claimed the id stays empty, which lets a phone tell that state from "player",
  // the fixed word shown in place of the real id.
  EXPECT_EQ(empty.json()["audioRemote"]["endpointId"], "");
  EXPECT_EQ(empty.json()["audioRemote"]["theme"], "gray");

  claim_three_lists();
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["theme"] = "light";
  }
  Json view = get("/music/api/state").json()["audioRemote"];
  EXPECT_EQ(view["endpointId"], "player");
  EXPECT_EQ(view["theme"], "light");
  EXPECT_EQ(view["playlists"][2]["name"], "L2");
  for (const char* hidden : {"pageId", "command", "commandSeq", "updatedAt"}) EXPECT_FALSE(view.contains(hidden)) << hidden;
  // The console still sees the real page id after the phone's read, so hiding the fields must not
  // touch the shared record.
  EXPECT_EQ(console_record()["pageId"], "page00000001") << "the view is a copy";
}

TEST_F(MusicRemoteService, LoginLimiterLocksAfterTenFailures) {
  const std::string ip = "192.168.1.72";
  // Four malformed bodies: no body, a password of 16400 characters, a number and an array. Each
  // must count as a failed login just like a wrong password.
  std::vector<std::string> wrong_bodies{"", std::string(R"({"password": ")") + std::string(16400, 'a') + "\"}",
                                        R"({"password": 12345678})", R"([1])"};
  // Rounds 0 to 3 send the malformed bodies and rounds 4 to 8 a wrong password. That makes nine
  // failures, one short of the lock.
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    std::string body = i < 4 ? wrong_bodies[i] : R"({"password": "wrong-pass"})";
    Reply wrong = post("/music/api/login", body, phone(ip));
    EXPECT_EQ(wrong.status, 401) << wrong.raw;
    EXPECT_EQ(wrong.json(), (Json{{"ok", false}, {"error", "passwordInvalid"}, {"retryAfter", 0}}));
  }
  // The failure that reaches the limit already gets the lock's answer, with the full hour of 3600
  // seconds.
  Reply tenth = post_json("/music/api/login", Json{{"password", "wrong-pass"}}, phone(ip));
  EXPECT_EQ(tenth.status, 429);
  EXPECT_EQ(tenth.json(), (Json{{"ok", false}, {"error", "rate"}, {"retryAfter", 3600}}));
  // The right password is refused too, so a locked address cannot learn whether its guess was
  // correct.
  Reply locked = post_json("/music/api/login", Json{{"password", MUSIC_PASSWORD}}, phone(ip));
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.json()["error"], "rate");

  // The address is still locked here, yet the answer is 403 and not 429: the switch is looked at
  // before the limiter.
  set_music_access(false, MUSIC_PASSWORD);
  Reply off = post_json("/music/api/login", Json{{"password", MUSIC_PASSWORD}}, phone(ip));
  EXPECT_EQ(off.status, 403);
  EXPECT_EQ(off.json(), (Json{{"ok", false}, {"error", "disabled"}}));
  // Twelve attempts are more than the limit of ten. Had they been counted, the login below would
  // meet 429 in place of 200.
  for (int i = 0; i < 12; ++i) post_json("/music/api/login", Json{{"password", "wrong-pass"}}, phone("192.168.1.73"));
  set_music_access(true, MUSIC_PASSWORD);
  music_login("192.168.1.73");  // nothing was counted while the remote was off
}

TEST_F(MusicRemoteService, SessionCookieFollowsTheBasePathAndThePassword) {
  struct Case {
    const char* base;
    const char* path;
  };
  for (const Case& c : std::initializer_list<Case>{{"", "/music"}, {"/church", "/church/music"}}) {
    SCOPED_TRACE(c.path);
    // The base path is changed while the server runs and applies from the next request, moving
    // both the route and the cookie's Path.
    BASE_PATH = c.base;
    Reply login = post_json(std::string(c.base) + "/music/api/login", Json{{"password", MUSIC_PASSWORD}}, phone("192.168.1.74"));
    ASSERT_EQ(login.status, 200) << login.raw;
    EXPECT_EQ(login.json(), (Json{{"ok", true}}));
    std::string set_cookie = login.header("Set-Cookie");
    // The pattern is anchored at both ends, so an added, missing or reordered attribute fails.
    // 2592000 seconds are 30 days.
    EXPECT_TRUE(Regex(std::string("^corvale_music=[^;]+; Path=") + c.path +
                      "; Max-Age=2592000; SameSite=Strict; HttpOnly; Secure$")
                    .search(set_cookie)
                    .has_value())
        << set_cookie;
    Reply state = get(std::string(c.base) + "/music/api/state", phone("192.168.1.74", {cookie_line(set_cookie)}));
    EXPECT_EQ(state.status, 200) << state.raw;
  }
  // The rest of the test uses paths without a prefix.
  BASE_PATH.clear();

  std::string cookie = music_login("192.168.1.74");
  // A session counts only while the password it was opened with is in force. The mismatch refuses
  // the cookie but does not delete the session, since restoring the password admits the same
  // cookie again.
  set_music_access(true, "another-pass");
  EXPECT_EQ(get("/music/api/state", phone("192.168.1.74", {cookie})).json()["error"], "login");
  set_music_access(true, MUSIC_PASSWORD);
  EXPECT_EQ(get("/music/api/state", phone("192.168.1.74", {cookie})).status, 200) << "the old password admits it again";

  Reply logout = post("/music/api/logout", "{}", phone("192.168.1.74", {cookie}));
  EXPECT_EQ(logout.status, 200);
  EXPECT_EQ(logout.json(), (Json{{"ok", true}}));
  EXPECT_EQ(logout.header("Set-Cookie"), "corvale_music=; Path=/music; Max-Age=0; HttpOnly; SameSite=Strict");
  // The test sends the old cookie again on purpose: logout has to end the session on the server,
  // not just clear the browser's copy.
  EXPECT_EQ(get("/music/api/state", phone("192.168.1.74", {cookie})).status, 401);
  // Logging out without a session gives the same answer and the same clearing cookie.
  Reply anonymous = post("/music/api/logout", "{}", phone("192.168.1.75"));
  EXPECT_EQ(anonymous.status, 200);
  EXPECT_EQ(anonymous.header("Set-Cookie"), "corvale_music=; Path=/music; Max-Age=0; HttpOnly; SameSite=Strict");
}

TEST_F(MusicRemoteService, SettingsRouteChangesTheSection) {
  // A direct loopback request needs no cookie to see the settings, the password included.
  Reply shown = get("/music/api/config");
  EXPECT_EQ(shown.json(), (Json{{"ok", true}, {"enabled", true}, {"password", MUSIC_PASSWORD}, {"admin", true}}));

  struct Case {
    const char* what;
    std::string body;
    int status;
    Json answer;
  };
  // The order of the rows matters. The refused bodies come first and must leave the section alone,
  // so the row with an empty password can still expect the original one. The last row changes both
  // values, and the checks after the loop look for its result.
  const std::vector<Case> cases{
      {"enabled as a number", R"({"enabled": 1})", 400, Json{{"ok", false}, {"error", "invalid"}}},
      {"enabled missing", R"({"password": "new-pass-1"})", 400, Json{{"ok", false}, {"error", "invalid"}}},
      {"not an object", R"([true])", 400, Json{{"ok", false}, {"error", "invalid"}}},
      {"short password", R"({"enabled": false, "password": "short"})", 400, Json{{"ok", false}, {"error", "passwordInvalid"}}},
      {"password not text", R"({"enabled": false, "password": 12345678})", 400,
       Json{{"ok", false}, {"error", "passwordInvalid"}}},
      {"empty password keeps it", R"({"enabled": true, "password": ""})", 200,
       Json{{"ok", true}, {"enabled", true}, {"password", MUSIC_PASSWORD}, {"admin", true}}},
      {"new password", R"({"enabled": false, "password": "new-pass-1"})", 200,
       Json{{"ok", true}, {"enabled", false}, {"password", "new-pass-1"}, {"admin", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply reply = post("/music/api/config", c.body);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.json(), c.answer);
  }
  // The lock is held to the end of the test because CONFIG is read twice below while the server is
  // still running.
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_EQ(CONFIG["musicAccess"], (Json{{"enabled", false}, {"password", "new-pass-1"}}));
  // The file is read straight after the last answer, so the route must have finished saving before
  // it replied.
  std::ifstream file(DATA_PATH);
  Json saved = Json::parse(file);
  EXPECT_EQ(saved["musicAccess"], CONFIG["musicAccess"]);
}

TEST_F(MusicRemoteService, FailedSaveRestoresTheSection) {
  // The blocked path makes the save fail without relying on file permissions.
  std::filesystem::create_directories(DATA_PATH);  // a folder where the settings file must go
  Reply reply = post("/music/api/config", R"({"enabled": false, "password": "new-pass-1"})");
  EXPECT_EQ(reply.status, 500) << reply.raw;
  EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", "saveFailed"}}));
  std::lock_guard guard(CONFIG_LOCK);
  // The request asked for a disabled remote and a new password; both old values must be back in
  // memory, or the running server would differ from what it loads next time.
  EXPECT_EQ(CONFIG["musicAccess"], (Json{{"enabled", true}, {"password", MUSIC_PASSWORD}}));
}

TEST_F(MusicRemoteService, CommandsAreCheckedThenHandedToThePlayer) {
  const std::string ip = "192.168.1.76";
  std::string cookie = music_login(ip);
  auto command = [&](const std::string& body) {
    return post("/music/api/command", body, phone(ip, {cookie}));
  };
  // The command itself is valid here; what is missing is a player to take it.
  EXPECT_EQ(command(R"({"command": "next"})").json(), (Json{{"ok", false}, {"error", "没有可用的音乐播放器端"}}));
  claim_three_lists();
  // The bodies are raw text because NaN and Infinity are not valid JSON values. The rows cover a
  // volume outside 0 to 1, a value that is missing or of the wrong type, an unknown mode or
  // command, and indexes that are negative, boolean or written as 1.0.
  for (const char* refused : {R"({"command": "lyrics"})", R"({"command": "volume", "value": 1.5})",
                              R"({"command": "volume", "value": -0.1})", R"({"command": "volume", "value": true})",
                              R"({"command": "volume", "value": "0.5"})", R"({"command": "volume", "value": NaN})",
                              R"({"command": "seek", "value": Infinity})", R"({"command": "volume"})",
                              R"({"command": "mute", "value": 0})", R"({"command": "mode", "value": "loop"})",
                              R"({"command": "mode"})", R"({"command": "playlist", "playlistIndex": 1.0})",
                              R"({"command": "playlist", "playlistIndex": -1})",
                              R"({"command": "select", "trackIndex": true})", R"({"command": 5})", R"([])"}) {
    SCOPED_TRACE(refused);
    Reply reply = command(refused);
    EXPECT_EQ(reply.status, 400) << reply.raw;
    EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", "invalid"}}));
  }
  EXPECT_EQ(console_record()["commandSeq"], 0) << "no refused command reached the player";
  // Volume 1 and seek 0 sit on the edge of what is allowed. Playlist 100000 passes although the
  // player claimed three lists, so the route does not compare an index with the lists.
  for (const char* passing : {R"({"command": "volume", "value": 1})", R"({"command": "seek", "value": 0})",
                              R"({"command": "playlist", "playlistIndex": 100000})",
                              R"({"command": "mode", "value": "shuffle"})", R"({"command": "mute", "value": true})"}) {
    SCOPED_TRACE(passing);
    EXPECT_EQ(command(passing).status, 200);
  }

  // The extra keys try to turn the command into a release by another endpoint; the player's claim
  // must survive them.
  Reply next = command(R"({"command": "next", "action": "release", "endpointId": "x", "extra": 1})");
  ASSERT_EQ(next.status, 200) << next.raw;
  Json view = next.json()["audioRemote"];
  EXPECT_EQ(view["endpointId"], "player");
  EXPECT_FALSE(view.contains("command"));
  Json record = console_record();
  EXPECT_EQ(record["endpointId"], "abcdefghijkl") << "the body's action and endpoint were dropped";
  // Fields the phone did not send are filled in: list 0, track -1 and a null value.
  EXPECT_EQ(record["command"], (Json{{"name", "next"}, {"playlistIndex", 0}, {"trackIndex", -1}, {"value", nullptr}}));
  // Five accepted commands in the loop and this one make 6; the refused ones used up no number.
  EXPECT_EQ(record["commandSeq"], 6);
}

}  // namespace

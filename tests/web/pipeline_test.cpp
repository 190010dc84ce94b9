// The request pipeline from outside: a real server on 127.0.0.1 and raw HTTP requests.
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/regex.h"
#include "security/console_lock.h"
#include "security/password_digest.h"
#include "web/backup_guard.h"
#include "web/routes.h"
#include "web/web_support.h"
#include "support/time_limit.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// Each test gets its own environment and a running server. Requests sent plainly count as local
// ones, while those built with proxied() come from a remote address over HTTPS and must pass the
// password gates. With no routes registered, a 404 means that a request got through every gate,
// and a 401, 403 or 423 names the gate that stopped it.
class Pipeline : public ::testing::Test {
 protected:
  // The checks below expect an empty route table: paths that pass a gate reach its 404.
  void SetUp() override {
    web::clear_routes_for_tests();
    ACCESS_PASSWORD_HASH = access_digest();
    // Undoes a shortened body timeout that another test may have left behind.
    web::CONNECTION_RULES = {};
  }
  // Hashed once for the whole run. The session test later compares a stored credential with the
  // SHA-256 of this very text, so it must stay the same between calls.
  static const std::string& access_digest() {
    static const std::string digest = security::_password_hash("password1");
    return digest;
  }
  Reply send(const std::string& request) { return exchange(server.port(), request); }
  // The default body is an empty JSON object, because the route frame refuses anything else before
  // it looks for the route.
  Reply post(std::string_view target, std::vector<std::string> headers, std::string_view body = "{}") {
    return send(request_text("POST", target, std::move(headers), body));
  }
  Reply get(std::string_view target, std::vector<std::string> headers = {}) {
    return send(request_text("GET", target, std::move(headers)));
  }
  // Logs in through the proxy from `ip` and returns the access cookie "name=value".
  std::string login(const std::string& ip = "198.51.100.7") {
    // Goes through the proxy so that the login gate really applies.
    Reply reply = post("/api/login", proxied({}, ip), R"({"key": "password1", "duration": "12h"})");
    EXPECT_EQ(reply.status, 200) << reply.raw;
    std::vector<std::string> cookies = reply.all("Set-Cookie");
    // A failed EXPECT does not end the function, so an empty list must be caught before back() is
    // called.
    if (cookies.empty()) return {};
    // With the automatic lease on, the console cookie comes first and the access cookie last.
    // Everything from the first semicolon on is attributes.
    return cookies.back().substr(0, cookies.back().find(';'));
  }

  // Declared before the server, so it is built first and destroyed last: the server never runs
  // without its environment.
  HandlerEnvironment env;
  TestServer server;
};

// Names and values alternate, so readers step through it by two.
const char* const NO_CACHE[] = {"Cache-Control", "no-store, no-cache, must-revalidate, max-age=0", "Pragma", "no-cache",
                                "Expires", "0"};

void expect_common_headers(const Reply& reply, bool hsts) {
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(reply.header("Content-Security-Policy"), "frame-ancestors 'none'; base-uri 'self'; form-action 'self'");
  // An absent header reads as an empty string, so the plain case checks that no such header was
  // sent.
  EXPECT_EQ(reply.header("Strict-Transport-Security"), hsts ? "max-age=31536000" : "");
  for (int i = 0; i < 6; i += 2) EXPECT_EQ(reply.header(NO_CACHE[i]), NO_CACHE[i + 1]);
}

}  // namespace

TEST_F(Pipeline, UnknownPathsMethodsAndTheCommonHeaders) {
  ::testing::internal::CaptureStdout();
  Reply missing = get("/no/such/page");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not found");
  EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
  expect_common_headers(missing, false);
  EXPECT_EQ(missing.raw.substr(0, 9), "HTTP/1.0 ");
  // Content-Type, Content-Length, the no-cache block and the security block, in this order.
  std::vector<std::string> names;
  // Server and Date are left out because only the headers after them are checked for order.
  for (const auto& [name, value] : missing.headers)
    if (name != "Server" && name != "Date") names.push_back(name);
  // Comparing the whole list also catches an extra or repeated header.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Content-Length", "Cache-Control", "Pragma", "Expires",
                                             "X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy",
                                             "Content-Security-Policy"}));
  // A refused method gets its status alone, without a body: a reply to HEAD must carry none.
  for (const char* method : {"PUT", "DELETE", "HEAD", "OPTIONS"}) {
    Reply refused = send(request_text(method, "/api/fav", {}, ""));
    EXPECT_EQ(refused.status, 501) << method;
    EXPECT_EQ(refused.header("Content-Length"), "0") << method;
    // The head ends with a blank line of four bytes, so the reply must stop exactly there.
    EXPECT_EQ(refused.raw.size(), refused.raw.find("\r\n\r\n") + 4) << method << ": bytes after the head\n" << refused.raw;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // ordinary requests print nothing

  // The proxy headers take away the local waiver, and without a cookie the API answers 401. Having
  // come over HTTPS, the reply also carries the transport-security header.
  Reply proxied_reply = get("/api/anything", proxied());
  EXPECT_EQ(proxied_reply.status, 401);
  EXPECT_EQ(proxied_reply.body, R"({"ok": false, "error": "unauthorized"})");
  expect_common_headers(proxied_reply, true);
}

TEST_F(Pipeline, ProxiedPlainHttpIsRefusedFirst) {
  BASE_PATH = "/church";
  for (const char* method : {"GET", "POST"}) {
    // The path lies outside the base path, so a 426 instead of a 404 shows that the scheme is
    // checked before the path.
    Reply reply = send(request_text(method, "/outside", {"X-Forwarded-Proto: http"}, method == std::string("POST") ? "{}" : ""));
    EXPECT_EQ(reply.status, 426) << method;
    EXPECT_EQ(reply.body, R"({"ok": false, "error": "公网反向代理必须使用 HTTPS"})");
  }
  // The base path without its slash is redirected to the one with it, and the query is kept.
  Reply redirected = get("/church?a=1");
  EXPECT_EQ(redirected.status, 308);
  EXPECT_EQ(redirected.header("Location"), "/church/?a=1");
  EXPECT_EQ(get("/church/no-such").status, 404);
  BASE_PATH.clear();
}

TEST_F(Pipeline, LoopbackWaiversNeedALoopbackHost) {
  EXPECT_EQ(get("/api/x", {"Host: 127.0.0.1:12000"}).status, 404);  // waived: the plain 404 of the router
  EXPECT_EQ(get("/api/x", {"Host: localhost"}).status, 404);
  // The connection still comes from 127.0.0.1. The foreign Host name alone removes the waiver,
  // which stops a web page that points its own name at this machine.
  Reply rebound = get("/api/x", {"Host: rebound.example:12000"});
  EXPECT_EQ(rebound.status, 401);
  EXPECT_EQ(post("/api/x", {"Host: evil.example:12000"}).status, 403);
}

// The cookie is valid, so the refusal can only come from the Origin header.
TEST_F(Pipeline, OriginIsCheckedBeforeAnyBodyByte) {
  std::string cookie = login();
  RawClient client(server.port());
  // The declared body is never sent: the refusal must come without waiting for it.
  client.send("POST /api/notice HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\nX-Real-IP: 198.51.100.7\r\n"
              "X-Forwarded-Proto: https\r\nCookie: " +
              cookie + "\r\nContent-Length: 100\r\n\r\n");
  // Reads up to the closing brace of the JSON body. A server that waited for the 100 declared
  // bytes would give no such reply.
  Reply reply = parse_reply(client.read_until("}", 5));
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.body, R"({"ok": false, "error": "forbidden: bad origin"})");
}

TEST_F(Pipeline, ACrossSitePostWithoutOriginIsRefusedAsABadOrigin) {
  std::string cookie = login("198.51.100.8");
  struct Case {
    std::vector<std::string> headers;
    int status;  // 403 is the bad-origin refusal; 404 is the route table's answer to an unknown path
  };
  // An empty Origin counts as none, and a Referer with the server's own host does not rescue a
  // same-site request. "none" is what a browser sends for an address the user entered, and clients
  // without fetch metadata still pass.
  for (const Case& c : std::initializer_list<Case>{
           {{"Sec-Fetch-Site: cross-site"}, 403},
           {{"Sec-Fetch-Site: same-site"}, 403},
           {{"Sec-Fetch-Site: cross-site", "Origin: "}, 403},
           {{"Sec-Fetch-Site: same-site", "Referer: http://127.0.0.1/lyrics"}, 403},
           {{"Sec-Fetch-Site: same-origin"}, 404},
           {{"Sec-Fetch-Site: none"}, 404},
           {{}, 404},
       }) {
    // Runs each case under the local waiver and with a logged-in session, since neither may skip
    // the origin check.
    for (bool lan : {false, true}) {
      std::vector<std::string> headers = c.headers;
      if (lan) headers.insert(headers.end(), {"X-Real-IP: 198.51.100.8", "X-Forwarded-Proto: https", "Cookie: " + cookie});
      SCOPED_TRACE((c.headers.empty() ? std::string("no fetch metadata") : c.headers[0]) + (lan ? " from the LAN" : " from loopback"));
      Reply reply = post("/api/no-such-route", headers);
      EXPECT_EQ(reply.status, c.status) << reply.raw;
      if (c.status == 403) {
        EXPECT_EQ(reply.body, R"({"ok": false, "error": "forbidden: bad origin"})");
      }
    }
  }
}

TEST_F(Pipeline, UnauthorisedBodiesAreNeverRead) {
  RawClient client(server.port());
  // The declared length is far above any limit tested here, yet the answer is 401 and not 413: the
  // password gate comes before the length check.
  client.send("POST /api/show HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Real-IP: 198.51.100.7\r\nX-Forwarded-Proto: https\r\n"
              "Content-Length: 999999999\r\n\r\n");
  Reply reply = parse_reply(client.read_until("}", 5));
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body, R"({"ok": false, "error": "unauthorized"})");
}

TEST_F(Pipeline, BodyStagingLimits) {
  TempDir tmp;
  // Staged bodies go to a folder of this test's own, which the end of the test searches for
  // leftovers.
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  // Writes the request by hand, so that the framing headers are exactly the malformed ones under
  // test.
  auto raw_post = [&](const std::string& target, const std::string& length_header, const std::string& body) {
    return send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length_header + "\r\n" + body);
  };
  const std::string too_large = R"({"ok": false, "error": "请求正文大小无效或超过上限"})";
  // A chunked body is refused for its framing, whether or not a valid length stands beside it.
  for (const char* framing : {"Transfer-Encoding: chunked\r\n", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n",
                              "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n"}) {
    Reply chunked = raw_post("/api/notice", framing, "2\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.status, 400) << framing;
    EXPECT_EQ(chunked.body, R"({"ok": false, "error": "请求必须包含正文长度"})") << framing;
  }
  // A length that is present but unusable counts as a size error, 413, unlike missing or chunked
  // framing, which gets 400.
  for (const char* length : {"Content-Length: abc\r\n", "Content-Length: -1\r\n"}) {
    Reply bad = raw_post("/api/notice", length, "{}");
    EXPECT_EQ(bad.status, 413) << length;
    EXPECT_EQ(bad.body, too_large);
    expect_common_headers(bad, false);
  }
  // The text around the filler takes 9 characters, 7 before and 2 after, so the body is exactly
  // 65536 bytes, the largest accepted.
  std::string exact = "{\"a\": \"" + std::string(65536 - 9, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 65536u);
  Reply at_limit = post("/api/notice", {}, exact);
  EXPECT_EQ(at_limit.status, 404);  // accepted; the route table has no favourites route yet
  EXPECT_EQ(at_limit.body, "not found");
  // One trailing space keeps the JSON valid and makes 65537 bytes, so only the size can be the
  // reason.
  Reply over = post("/api/notice", {}, exact + " ");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, too_large);
  // Replies on the favourites path carry the store revision, errors included.
  EXPECT_EQ(post("/api/fav", {}, exact + " ").body,
            R"({"ok": false, "error": "请求正文大小无效或超过上限", "revision": 0})");

  {  // The client gives up half-way.
    RawClient client(server.port());
    client.send("POST /api/local-backup/import HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n" +
                std::string(500, 'z'));
    // Closes only the sending side: the server sees the body end at 500 of 1000 bytes, and the
    // client can still read the reply.
    client.shutdown_send();
    Reply cut = parse_reply(client.read_all());
    EXPECT_EQ(cut.status, 400);
    EXPECT_EQ(cut.body, R"({"ok": false, "error": "请求正文不完整，请重试"})");
  }
  {  // The disk that holds the staged upload is full (the file-size limit stands in for it).
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 64 * 1024;
    // Exceeding the limit raises a signal that would end the test program. Once it is ignored, the
    // write fails with an error instead, so this must come before the limit is set.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    // 256 KiB against a limit of 64 KiB. The limit holds for the whole process, so it is lifted
    // straight after this request.
    Reply full = post("/api/local-backup/import", {}, std::string(256 * 1024, 'z'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Put back only after the limit is lifted, or a large write in between could end the program.
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(full.status, 500);
    EXPECT_EQ(full.body, R"({"ok": false, "error": "请求正文保存失败，请检查磁盘空间和写入权限后重试"})");
  }
  {  // The client stalls half-way.
    web::CONNECTION_RULES.body_idle = 0.3;
    RawClient client(server.port());
    client.send("POST /api/local-backup/import HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n" +
                std::string(500, 'z'));
    // The sending side stays open here, so the server meets silence and not an end of the body,
    // and its idle timeout must answer.
    Reply stalled = parse_reply(client.read_all());
    EXPECT_EQ(stalled.status, 408);
    EXPECT_EQ(stalled.body, R"({"ok": false, "error": "接收请求超时，请重试"})");
    web::CONNECTION_RULES.body_idle = REQUEST_BODY_IDLE_SECONDS;
  }
  {  // The whole body takes longer than its total limit (the clock moves 400 s per reading): the
     // head came, and whatever of the body comes after it is too late.
    double now = 1000;
    // The source refers to a local variable, so it has to be removed before this block ends.
    Clock::set_monotonic_source([&now] { return now += 400; });
    RawClient client(server.port());
    client.send("POST /api/notice HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n");
    Reply late = parse_reply(client.read_all());
    Clock::set_monotonic_source({});
    EXPECT_EQ(late.status, 408);
  }
  // A reply can arrive before its handler has finished, so the folder is searched only once the
  // connections are done.
  ASSERT_TRUE(server.server.wait_for_connections(10));
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
    ADD_FAILURE() << "left behind: " << entry.path();
}

TEST_F(Pipeline, LoginLimiterAndSessionCookie) {
  const std::string ip = "198.51.100.21";
  // A JSON array is valid JSON but no login request. Neither this nor the next reply counts as a
  // failed password, as the count of ten below shows.
  EXPECT_EQ(post("/api/login", proxied({}, ip), "[]").body, R"({"ok": false, "error": "请求格式无效"})");
  // Without a display password set there is nothing to log in to, so the answer is 409 and not a
  // wrong-password 401.
  Reply no_display = post("/api/login", proxied({}, ip), R"({"scope": "display", "key": "whatever1"})");
  EXPECT_EQ(no_display.status, 409);
  EXPECT_EQ(no_display.body, R"({"ok": false, "error": "请先在本机设置口令"})");
  for (int attempt = 1; attempt <= 9; ++attempt) {
    Reply wrong = post("/api/login", proxied({}, ip), R"({"key": "wrong-password"})");
    ASSERT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, R"({"ok": false, "error": "口令错误", "retryAfter": 0})");
  }
  Reply tenth = post("/api/login", proxied({}, ip), R"({"key": "wrong-password"})");
  EXPECT_EQ(tenth.status, 429);
  EXPECT_EQ(tenth.body, R"({"ok": false, "error": "失败次数过多，已锁定 1 小时", "retryAfter": 3600})");
  // Once the address is locked, even the right password is refused.
  EXPECT_EQ(post("/api/login", proxied({}, ip), R"({"key": "password1"})").status, 429);

  // Failures are counted per address, so another one can log in meanwhile.
  Reply ok = post("/api/login", proxied({}, "198.51.100.22"), R"({"key": "password1", "duration": "permanent"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok": true})");
  std::vector<std::string> cookies = ok.all("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);  // no automatic lease: the access cookie alone
  // A permanent login is a cookie of 3650 days: 3650 * 86400 = 315360000 seconds.
  EXPECT_TRUE(Regex("corvale_dock_key=[A-Za-z0-9_-]{43}; Path=/; Max-Age=315360000; SameSite=Strict; HttpOnly; Secure")
                  .full_match(cookies[0]))
      << cookies[0];
  // The unknown "1y" falls back to seven days, 7 * 86400 = 604800, and is not refused. The values
  // carry their own quotes because they are pasted into the JSON.
  for (auto [duration, age] : {std::pair{"\"1y\"", "604800"}, std::pair{"\"30d\"", "2592000"}}) {
    Reply other = post("/api/login", proxied({}, "198.51.100.22"),
                       std::string(R"({"key": "password1", "duration": )") + duration + "}");
    std::vector<std::string> set = other.all("Set-Cookie");
    ASSERT_FALSE(set.empty()) << duration << ": " << other.raw;
    EXPECT_NE(set[0].find("Max-Age=" + std::string(age) + ";"), std::string::npos) << set[0];
  }
  std::string cookie = cookies[0].substr(0, cookies[0].find(';'));
  std::string token = cookie.substr(cookie.find('=') + 1);

  // The session is in the file beside the settings, private, and survives a restart.
  auto file = env.folder.path() / "corvale-store.sessions.json";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Json stored = Json::parse(read_file(file));
  // The file is keyed by a digest of the token, so the token itself cannot be looked up under its
  // own name.
  Json record = stored[security::AuthSessions::_digest(token)];
  EXPECT_EQ(record["scope"], "access");
  // The session remembers which password hash it was issued under. That is why a new password, set
  // further down, ends it.
  EXPECT_EQ(record["credential"], sha256_hex(access_digest()));
  // Configuring the same file again loads the sessions from disk, as a restart would.
  security::AUTH_SESSIONS.configure(file);
  // Uses an address without earlier failures, so that the count below starts from zero.
  auto api = [&](std::vector<std::string> extra) { return post("/api/nonexistent", proxied(std::move(extra), "198.51.100.23")); };
  EXPECT_EQ(api({"Cookie: " + cookie}).status, 404);  // through the gate to the route table's 404
  EXPECT_EQ(api({}).status, 401);
  // A right header password passes without a cookie; a wrong one counts one failure.
  EXPECT_EQ(api({"X-Access-Key: password1"}).status, 404);
  EXPECT_EQ(api({"X-Access-Key: password9"}).status, 401);
  // A new access password ends the session; presenting it counts no failure.
  ACCESS_PASSWORD_HASH = security::_password_hash("password2");
  // Twelve attempts would pass the threshold of ten if an outdated cookie counted as a failure.
  for (int i = 0; i < 12; ++i) ASSERT_EQ(api({"Cookie: " + cookie}).status, 401);
  // Eight more, after the one wrong header password above, make nine.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(api({"X-Access-Key: password9"}).status, 401);
  EXPECT_FALSE(security::LAN_AUTH_LIMITER.shuts_out("access:198.51.100.23"));  // nine failures
  EXPECT_EQ(api({"X-Access-Key: password9"}).status, 401);
  EXPECT_TRUE(security::LAN_AUTH_LIMITER.shuts_out("access:198.51.100.23"));  // the tenth locks
  // The right new password is refused as well while the address is locked. A header password gets
  // a 401 here, where the login route answers 429.
  EXPECT_EQ(api({"X-Access-Key: password2"}).status, 401);
  // The scope is part of the limiter's key, so access failures do not lock the display login.
  EXPECT_FALSE(security::LAN_AUTH_LIMITER.shuts_out("display:198.51.100.23"));
}

TEST_F(Pipeline, DisplayPathsAndTheLocalNetwork) {
  // A private-network address may open the display without a password, while the public one in the
  // next line may not.
  EXPECT_EQ(get("/display", proxied({}, "192.168.1.20")).status, 404);  // passes the display gate
  EXPECT_EQ(get("/display", proxied({}, "203.0.113.5")).status, 401);
  DISPLAY_PASSWORD_HASH = security::_password_hash("display-pw");
  Reply login = post("/api/login", proxied({}, "203.0.113.5"), R"({"scope": "display", "key": "display-pw"})");
  ASSERT_EQ(login.status, 200);
  std::string cookie = login.all("Set-Cookie")[0];
  // A display login gets the longest lifetime without asking for a duration.
  EXPECT_NE(cookie.find("; Path=/; Max-Age=315360000; SameSite=Strict; HttpOnly; Secure"), std::string::npos);
  cookie = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(get("/display", proxied({"Cookie: " + cookie}, "203.0.113.5")).status, 404);
  // The display session also reaches this progress route, but the console route after it still
  // answers 401.
  EXPECT_EQ(post("/api/lyrics/progress", proxied({"Cookie: " + cookie}, "203.0.113.5")).status, 404);
  EXPECT_EQ(post("/api/show", proxied({"Cookie: " + cookie}, "203.0.113.5")).status, 401);
  DISPLAY_PASSWORD_HASH.clear();
}

TEST_F(Pipeline, LogoutClearsEveryCookie) {
  DISPLAY_PASSWORD_HASH = security::_password_hash("display-pw");
  std::string access = login();
  Reply display_login = post("/api/login", proxied({}, "198.51.100.7"), R"({"scope": "display", "key": "display-pw"})");
  std::string display = display_login.all("Set-Cookie")[0];
  display = display.substr(0, display.find(';'));
  std::size_t before = security::AUTH_SESSIONS.size();
  Reply out = post("/api/logout", proxied({"Cookie: " + access + "; " + display}));
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, R"({"ok": true})");
  // Both sessions named in the one Cookie header are gone.
  EXPECT_EQ(security::AUTH_SESSIONS.size(), before - 2);
  std::vector<std::string> expected;
  for (const char* name : {"corvale_dock_key", "corvale_dock_display", "corvale_dock_admin", "corvale_intercom"})
    expected.push_back(std::string(name) + "=; Path=/; Max-Age=0; SameSite=Strict; HttpOnly; Secure");
  // A browser removes a cookie only when the path matches the one it was set with, so this cookie
  // is cleared under its own path.
  expected.push_back("corvale_newcomer_key=; Path=/newcomers; Max-Age=0; SameSite=Strict; HttpOnly; Secure");
  EXPECT_EQ(out.all("Set-Cookie"), expected);
  // Logging out ends the session on the server too: the old cookie no longer works even if a
  // client keeps it.
  EXPECT_EQ(post("/api/show", proxied({"Cookie: " + access})).status, 401);

  BASE_PATH = "/church";
  // A local request over plain HTTP gets no Secure attribute, and both cookie paths move under the
  // base path.
  Reply local = post("/church/api/logout", {});
  EXPECT_EQ(local.status, 200);
  EXPECT_EQ(local.all("Set-Cookie")[0], "corvale_dock_key=; Path=/church/; Max-Age=0; SameSite=Strict; HttpOnly");
  EXPECT_EQ(local.all("Set-Cookie")[4], "corvale_newcomer_key=; Path=/church/newcomers; Max-Age=0; SameSite=Strict; HttpOnly");
  BASE_PATH.clear();
  for (const char* path : {"/api/security/login", "/api/security/logout"})
    EXPECT_EQ(post(path, {}).body, R"({"ok": false, "error": "仅 Linux 版支持"})") << path;
  DISPLAY_PASSWORD_HASH.clear();
}

TEST_F(Pipeline, ConsoleLeaseProtocol) {
  double now = 5000;
  // Time stands still until the test moves it, so the lease cannot lapse during the requests. The
  // source refers to a local variable and is removed at the end.
  Clock::set_monotonic_source([&now] { return now; });
  const std::string a(64, 'a'), b(64, 'b');
  auto lease = [&](const std::string& token, const std::string& body, std::vector<std::string> extra = {}) {
    // An empty token leaves the cookie out, which stands for a browser without a console identity.
    if (!token.empty()) extra.push_back("Cookie: corvale_console=" + token);
    return post("/api/console-lock", extra, body);
  };
  Reply status = get("/api/console-lock");
  EXPECT_EQ(status.status, 200);
  Json state = status.json();
  EXPECT_EQ(state["enabled"], true);
  EXPECT_EQ(state["locked"], false);
  // The lock is shared by the whole program, so later revisions are compared with this starting
  // value and not with fixed numbers.
  std::int64_t revision = state["revision"];

  EXPECT_EQ(lease(a, R"({"action": "takeover"})").body, R"({"error": "仅 Linux 版支持"})");
  EXPECT_EQ(lease(a, R"({"action": "lock"})", proxied()).body, R"({"error": "请重新登录", "retryAfter": 0})");
  EXPECT_EQ(lease("", R"({"action": "heartbeat"})").body, R"({"error": "请求无效，请刷新页面"})");
  EXPECT_EQ(lease(a, R"({"action": "jump"})").status, 400);
  EXPECT_EQ(lease(a, "[]").status, 400);
  // This route has a much smaller body limit than the 65536 bytes of the notice route: little more
  // than 1024 is already too much.
  EXPECT_EQ(lease(a, "{\"action\": \"lock\", \"pad\": \"" + std::string(1024, 'x') + "\"}").status, 413);
  Reply entered = lease(a, R"({"action": "enter"})");  // automatic lease off: only a report
  EXPECT_EQ(entered.json()["locked"], false);

  Reply mine = lease(a, R"({"action": "lock"})");
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(mine.json()["mine"], true);
  EXPECT_EQ(mine.json()["revision"], revision + 1);
  // The second browser is refused but still gets the full state, with "mine" false, so its page
  // can show that the console is taken.
  Reply other = lease(b, R"({"action": "lock"})");
  EXPECT_EQ(other.status, 423);
  EXPECT_EQ(other.json()["mine"], false);
  // The lease guards ordinary writes too, even local ones that need no password.
  Reply shut_out = post("/api/show", {"Cookie: corvale_console=" + b});
  EXPECT_EQ(shut_out.status, 423);
  EXPECT_EQ(shut_out.body, R"({"ok": false, "error": "控制台已被占用"})");
  // A console login from the shut-out browser issues nothing.
  std::size_t sessions = security::AUTH_SESSIONS.size();
  // The password is right, so only the lease can be the reason, and the unchanged session count
  // shows that no session was created.
  Reply busy = post("/api/login", proxied({"Cookie: corvale_console=" + b}), R"({"key": "password1"})");
  EXPECT_EQ(busy.status, 423);
  EXPECT_EQ(busy.body, R"({"error": "控制台已被占用"})");
  EXPECT_EQ(security::AUTH_SESSIONS.size(), sessions);

  now += 30;  // no renewal for 30 s: the lease lapses
  Json lapsed = get("/api/console-lock").json();
  EXPECT_EQ(lapsed["locked"], false);
  // One step for taking the lease and one for its lapse. Asking for the state is enough to make
  // the lapse visible.
  EXPECT_EQ(lapsed["revision"], revision + 2);
  Clock::set_monotonic_source({});
}

TEST_F(Pipeline, ConsoleLoginTakesTheLeaseWhenAutomatic) {
  CONFIG["consoleLockEnabled"] = true;
  Reply login = post("/api/login", proxied(), R"({"key": "password1"})");
  ASSERT_EQ(login.status, 200);
  std::vector<std::string> cookies = login.all("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(Regex("corvale_console=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict; Secure").full_match(cookies[0]))
      << cookies[0];
  // "corvale_console=" is 16 characters long, and the 64 after it are the token.
  std::string token = cookies[0].substr(16, 64);
  EXPECT_TRUE(security::CONSOLE_LOCK.update(token).mine);
  // The lock and the setting are both global. Left as they are, they would shut out the requests
  // of later tests.
  security::CONSOLE_LOCK.update(token, "release");
  CONFIG.erase("consoleLockEnabled");
}

TEST_F(Pipeline, RouteFrameGatesAndFailures) {
  Reply unknown = post("/api/nonexistent", {}, "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "not found");
  // A valid array and broken JSON get the same refusal, even though the route does not exist: the
  // body is checked before the route.
  for (const char* body : {"[]", "{broken"})
    EXPECT_EQ(post("/api/nonexistent", {}, body).body, R"({"ok": false, "error": "请求体必须是 JSON 对象"})");
  // Paths match exactly: neither another letter case nor a trailing slash finds the route.
  EXPECT_EQ(post("/API/show", {}, "{}").body, "not found");
  EXPECT_EQ(post("/api/show/?x=1", {}, "{}").body, "not found");
  // Paths of the intercom have a JSON answer of their own for an unknown route.
  EXPECT_EQ(post("/intercom/api/join", {}, "{}").body, R"({"ok": false, "error": "route"})");

  // Stays registered until the next SetUp clears the table.
  web::register_post_route("/api/test-failure",
                           [](web::Handler&, const std::string&, const Json&) { throw std::runtime_error("boom"); });
  ::testing::internal::CaptureStdout();
  Reply failed = post("/api/test-failure", {}, "{}");
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"ok": false, "error": "服务器内部错误"})");
  // The log names only the type of the exception. Its text, "boom", reaches neither the log nor
  // the client.
  EXPECT_EQ(log, "[Error] Unexpected request failure (runtime_error).\n");
  // Every lock was released: the next write of the same kind completes.
  EXPECT_TRUE(LOCAL_DATA_MUTATION_LOCK.try_lock());
  // Gives back what try_lock took. The request below would otherwise wait for this thread.
  LOCAL_DATA_MUTATION_LOCK.unlock();
  EXPECT_EQ(post("/api/nonexistent", {}, "{}").status, 404);
}

TEST_F(Pipeline, WritesWaitForALocalRestore) {
  ASSERT_TRUE(web::begin_local_backup_operation());
  const std::string busy = R"({"ok": false, "error": "本机备份或恢复正在进行，请稍候"})";
  for (const char* path : {"/api/show", "/api/login", "/api/logout", "/api/local-backup/import"})
    EXPECT_EQ(post(path, {}, "{}").body, busy) << path;
  // The console lease and the intercom are not held up by a restore and give their usual answers.
  EXPECT_EQ(post("/api/console-lock", {}, R"({"action": "takeover"})").status, 404);
  EXPECT_EQ(post("/intercom/api/join", {}, "{}").status, 404);
  web::end_local_backup_operation();
  // Logout takes no mutation lock, so a long write elsewhere does not hold it up.
  std::atomic<bool> held = false;
  std::thread holder([&held] {
    std::lock_guard guard(LOCAL_DATA_MUTATION_LOCK);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  });
  // Makes sure the other thread really has the lock before the time is measured.
  ASSERT_TRUE(wait_until([&held] { return held.load(); }, 5));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(post("/api/logout", {}, "").status, 200);
  // The lock is held for 1500 ms, so an answer within 1000 ms cannot have waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  holder.join();
}

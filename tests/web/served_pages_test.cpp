// Page delivery and the GET gate from outside: a real server on 127.0.0.1 with the page routes
// registered, raw HTTP requests (proxy headers stand in for LAN clients), and scripted
// connections where a direct LAN peer is needed.
// The file sorts after the other handler tests on purpose: the route table is process-wide and
// those tests expect the page paths unregistered.

#include <filesystem>

#include "common/atomic_file.h"
#include "common/regex.h"
#include "security/console_lock.h"
#include "security/password_digest.h"
#include "support/gzip_reader.h"
#include "web/page_routes.h"
#include "web/public_routes.h"
#include "web/routes.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// Matches a template marker left unfilled in a served page: two underscores, a capital letter,
// then capitals, digits or underscores, and two more underscores. "__PAGE_1__" counts, while a
// lowercase script name such as "__proto__" does not, so page scripts may use those freely.
bool has_placeholder(const std::string& page) { return Regex("__[A-Z][A-Z0-9_]*__").search(page).has_value(); }

const std::string LAN_PEER = "192.168.1.50";
// Meant for full_match, so an extra or reordered attribute fails. The Secure suffix is optional
// here because loopback and proxied replies share the pattern; a test that needs the suffix checks
// for it separately.
const Regex CONSOLE_COOKIE("corvale_console=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict(; Secure)?");

// Requests go out in two ways: get() uses a socket to the running server, so the peer is loopback
// and only headers can make it look remote, while direct() runs the handler on a scripted
// connection whose peer address the test picks. Both read the same process-wide settings (CONFIG,
// BASE_PATH, REQUIRE_KEY, the two password hashes, the console lock), which is why TearDown puts
// them back.
class ServedPages : public ::testing::Test {
 protected:
  // Another fixture may have emptied the table.
  void SetUp() override {
    web::clear_routes_for_tests();
    web::register_page_routes();
    // The two passwords differ so that a test can tell which right a key gives: the display
    // password must not open console paths.
    ACCESS_PASSWORD_HASH = digest("password1");
    DISPLAY_PASSWORD_HASH = digest("display-pw");
  }
  void TearDown() override {
    // Released even when the test never took the lock. A lease left behind would turn the next
    // test's console requests into 423.
    security::CONSOLE_LOCK.update(OTHER, "release");
    CONFIG.erase("consoleLockEnabled");
    // direct() switches this on and leaves it on, so from its first call to the end of the test
    // get() runs under it too.
    REQUIRE_KEY = false;
    ACCESS_PASSWORD_HASH.clear();
    DISPLAY_PASSWORD_HASH.clear();
    BASE_PATH.clear();
  }
  // Hashes each password once per process and hands out the stored digest afterwards, although
  // SetUp asks for both before every test.
  static std::string digest(const std::string& password) {
    static std::map<std::string, std::string> digests;
    if (!digests.count(password)) digests[password] = security::_password_hash(password);
    return digests[password];
  }
  Reply get(std::string_view target, std::vector<std::string> headers = {}) {
    return exchange(server.port(), request_text("GET", target, std::move(headers)));
  }
  // A direct request from a LAN peer (the server listening beyond loopback).
  Reply direct(std::string_view target, std::vector<std::string> headers = {}, const std::string& peer = LAN_PEER) {
    REQUIRE_KEY = true;
    // Added to whatever the caller passes, so callers of direct() should not bring a Host header
    // of their own.
    headers.push_back("Host: 192.168.1.2:12000");
    ParsedRequest request(request_text("GET", target, std::move(headers)), peer);
    // Runs on the test's own thread and returns when the reply is complete, so the output can be
    // parsed at once without waiting for a connection.
    request.handler.do_GET();
    return parse_reply(request.connection.output);
  }
  // Logs in through the proxy and returns only the "name=value" part, ready to follow "Cookie: "
  // in a request. It takes the last Set-Cookie because a console-lock cookie may come before the
  // session cookie. The status check is an EXPECT since GoogleTest's ASSERT macros need a function
  // that returns void.
  std::string access_cookie() {
    Reply login = exchange(server.port(), request_text("POST", "/api/login", proxied(), R"({"key": "password1"})"));
    EXPECT_EQ(login.status, 200) << login.raw;
    std::string cookie = login.all("Set-Cookie").back();
    return cookie.substr(0, cookie.find(';'));
  }
  // Takes the lock under a token that no request in these tests sends, so each of them sees the
  // console as held by somebody else. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void hold_console_elsewhere() { ASSERT_TRUE(security::CONSOLE_LOCK.update(OTHER, "lock").mine); }

  // Has the shape of a real console token, 64 hexadecimal digits.
  inline static const std::string OTHER = std::string(64, 'a');
  // Declared before the server, so it is built first and destroyed last: the server never outlives
  // its environment. TearDown runs before either is destroyed, while the server is still up.
  HandlerEnvironment env;
  TestServer server;
};

}  // namespace

TEST_F(ServedPages, PublicRoutesAndTheGate) {
  std::string session = "Cookie: " + access_cookie();
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string type;
    std::string body;  // exact body, or "" when only the status and type matter
  };
  // Routes of later work answer 404 behind the gate until they are built: only the gate's
  // decision is checked for them.
  constexpr int PASSES_GATE = -1;
  const std::string json = "application/json; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  for (const Case& c : std::vector<Case>{
           {"/health?x=1", proxied(), 200, json, R"({"ok": true, "version": "12.0.0"})"},
           {"/no/such", proxied(), 401, json, R"({"ok": false, "error": "unauthorized"})"},
           {"/no/such", proxied({session}), 404, text, "not found"},
           {"/control/", proxied(), 401, json, R"({"ok": false, "error": "unauthorized"})"},
           {"/Control", proxied(), 401, json, R"({"ok": false, "error": "unauthorized"})"},
           {"/Control", proxied({session}), 404, text, "not found"},
           {"/newcomers/x", proxied(), 401, json, R"({"ok": false, "error": "unauthorized"})"},
           {"/newcomers/x", proxied({session}), 404, text, "not found"},
           {"/api/qrcode", proxied({session}), 400, json, R"({"ok": false, "error": "二维码地址无效"})"},
           {"/api/qrcode?url=ftp://x", proxied({session}), 400, json, R"({"ok": false, "error": "二维码地址无效"})"},
           {"/api/qrcode?url=https://example.org/newcomers", proxied(), 401, json, ""},
           {"/api/qrcode?url=https://example.org/newcomers", proxied({session}), 200, "image/png", ""},
           {"/icon.svg", proxied(), 200, "image/svg+xml; charset=utf-8", ""},
           {"/favicon.ico?v=3", proxied(), 200, "image/x-icon", ""},
           {"/manifest_ctrl.json", proxied(), 200, "application/manifest+json; charset=utf-8", ""},
           {"/api/state", proxied(), 401, json, ""},
           {"/api/state", proxied({session}), PASSES_GATE, "", ""},
           {"/api/display/bootstrap", proxied({}, "203.0.113.5"), 401, json, ""},
           {"/api/display/bootstrap", proxied({}, "192.168.1.20"), PASSES_GATE, "", ""},  // no display password on the LAN
           {"/api/display/bootstrap", proxied({"X-Display-Key: display-pw"}, "203.0.113.5"), PASSES_GATE, "", ""},
           {"/api/display/bootstrap", proxied({session}, "203.0.113.5"), PASSES_GATE, "", ""},
           {"/api/state", proxied({"X-Display-Key: display-pw"}, "203.0.113.5"), 401, json, ""},
           // A tunnel on this computer makes outside clients look local: no display waiver.
           {"/api/display/bootstrap", proxied({}, "127.0.0.1"), 401, json, ""},
           {"/api/display/bootstrap", proxied({}, "::1"), 401, json, ""},
           {"/api/display/bootstrap", {"Host: 127.0.0.1:12000"}, PASSES_GATE, "", ""},
       }) {
    SCOPED_TRACE(c.target + (c.headers.size() > 2 ? " with credential" : ""));
    Reply reply = get(c.target, c.headers);
    if (c.status == PASSES_GATE) {
      EXPECT_TRUE(reply.status != 401 && reply.status != 423) << reply.status << " " << reply.body.substr(0, 200);
    } else {
      EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
      EXPECT_EQ(reply.header("Content-Type"), c.type);
    }
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
    // Checked for each row whatever its status, so refusals, 404s and images must carry the same
    // caching and security headers as successful answers.
    EXPECT_EQ(reply.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
    EXPECT_EQ(reply.header("Pragma"), "no-cache");
    EXPECT_EQ(reply.header("Expires"), "0");
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer");
    // Counts bytes, not characters: the seven Chinese characters of the QR code error take 21
    // bytes in UTF-8, and a length of characters would cut the body short.
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
  }
  Reply svg = get("/icon.svg");
  EXPECT_TRUE(svg.body.starts_with("<svg")) << svg.body;
  EXPECT_NE(svg.body.find("viewBox=\"0 0 512 512\""), std::string::npos);
  EXPECT_EQ(get("/favicon.ico").body, EMBEDDED_IMAGE_DATA.at("/favicon.ico").bytes);
  Reply lock = get("/api/console-lock", proxied());
  ASSERT_EQ(lock.status, 200);
  Json state = lock.json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  // Compares the order as well as the names. The expected order is not alphabetical, so this also
  // fails if the JSON object is written with sorted keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "locked", "mine", "revision", "instance"}));
  Reply qr = get("/api/qrcode?url=https://example.org/newcomers", proxied({session}));
  // The same address must give the same image, byte for byte.
  EXPECT_EQ(get("/api/qrcode?url=https://example.org/newcomers", proxied({session})).body, qr.body);
  // The console's newcomer address: a square of whole 5-pixel modules, a symbol of 21 + 4k
  // modules inside a 2-module border.
  Reply lan = get("/api/qrcode?url=http://192.168.1.5:12000/newcomers", proxied({session}));
  ASSERT_EQ(lan.status, 200);
  // Reads a big-endian 32-bit number. The casts matter where char is signed: a byte of 0x80 or
  // more would extend its sign and overwrite the higher bytes in the OR.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(lan.body[at]) << 24) | (static_cast<unsigned char>(lan.body[at + 1]) << 16) |
           (static_cast<unsigned char>(lan.body[at + 2]) << 8) | static_cast<unsigned char>(lan.body[at + 3]);
  };
  // In a PNG the width starts at byte 16, after the 8-byte signature and the 4-byte length and
  // 4-byte type of the first chunk; the height follows at byte 20.
  int side = be32(16);
  EXPECT_EQ(be32(20), side);
  EXPECT_EQ(side % 5, 0);
  // The 4 is the border on both sides. For a symbol of 29 modules the side is (29 + 4) * 5 = 165
  // pixels; back again, 165 / 5 - 4 - 21 = 8, a multiple of 4.
  EXPECT_EQ((side / 5 - 4 - 21) % 4, 0) << side;
}

TEST_F(ServedPages, ManifestsAndIcons) {
  TempDir icons;
  write_file_atomic(icons.path() / "icon-192.png", "png-192");
  load_pwa_icons(icons.path());  // one icon alone is no icon set
  Reply display = get("/manifest_disp.json", {"Accept-Language: zh-TW,zh;q=0.9"});
  Json manifest = display.json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : manifest.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "short_name", "lang", "description", "start_url", "scope", "display",
                                            "background_color", "theme_color", "icons"}));
  EXPECT_EQ(manifest["name"], "澄嵐投屏 展示螢幕");
  EXPECT_EQ(manifest["short_name"], "澄嵐投屏");
  EXPECT_EQ(manifest["lang"], "zh-Hant");
  EXPECT_EQ(manifest["description"], "OBS 經文與詩歌控制軟體");
  EXPECT_EQ(manifest["display"], "standalone");
  EXPECT_EQ(manifest["background_color"], "#000000");
  EXPECT_EQ(manifest["theme_color"], "#000000");
  EXPECT_NE(display.body.find("展示螢幕"), std::string::npos) << "non-ASCII written as it is";
  Json console = get("/manifest_ctrl.json", {"Accept-Language: en-US"}).json();
  EXPECT_EQ(console["name"], "Corvale Dock Console");
  EXPECT_EQ(console["theme_color"], "#4a9eff");
  EXPECT_EQ(console["background_color"], "#272727");
  EXPECT_EQ(console["start_url"], "/control");
  EXPECT_EQ(console["icons"], Json::parse(R"([{"src": "/icon.svg", "sizes": "any", "type": "image/svg+xml", "purpose": "any maskable"}])"));
  EXPECT_EQ(get("/icon-192.png", proxied()).status, 401) << "no icon files: not a public path";

  // With both sizes present the second load yields a full set. The manifest then lists the two PNG
  // files instead of the SVG, and their paths become public.
  write_file_atomic(icons.path() / "icon-512.png", "png-512");
  load_pwa_icons(icons.path());
  // From here requests must carry the prefix, and the addresses inside the manifest must carry it
  // as well.
  BASE_PATH = "/p";
  Json based = get("/p/manifest_ctrl.json").json();
  EXPECT_EQ(based["start_url"], "/p/control");
  EXPECT_EQ(based["scope"], "/p/");
  ASSERT_EQ(based["icons"].size(), 2u);
  EXPECT_TRUE(Regex("/p/icon-192\\.png\\?v=[0-9a-f]{12}").full_match(based["icons"][0]["src"].get<std::string>()));
  EXPECT_EQ(based["icons"][1]["sizes"], "512x512");
  EXPECT_EQ(based["icons"][1]["purpose"], "any maskable");
  // Sent without a credential, where "/icon-192.png" got 401 before the set was complete. The v
  // value need not match the one in the manifest.
  Reply big = get("/p/icon-512.png?v=1", proxied());
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.header("Content-Type"), "image/png");
  EXPECT_EQ(big.body, "png-512");
  BASE_PATH.clear();
  // An image goes out from the loaded icons themselves: its connection ends before they are replaced.
  ASSERT_TRUE(server.server.wait_for_connections(time_limit(30)));
  load_pwa_icons(env.folder.path() / "none");
}

TEST_F(ServedPages, LoginPagesOfBothScopes) {
  Reply access = get("/control", proxied({"Accept-Language: zh-CN", "Accept-Encoding: gzip"}));
  EXPECT_EQ(access.status, 401);
  EXPECT_EQ(access.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(access.header("Content-Encoding"), "") << "the login page is never compressed";
  for (const char* text : {"<html lang=\"zh-Hans\">", "id=\"loginForm\"", "value=\"corvale-access\"", "id=\"durationBox\""})
    EXPECT_NE(access.body.find(text), std::string::npos) << text;
  EXPECT_FALSE(has_placeholder(access.body));
  std::vector<std::string> cookies = access.all("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(CONSOLE_COOKIE.full_match(cookies[0]) && cookies[0].ends_with("; Secure")) << cookies[0];
  std::string token = cookies[0].substr(0, cookies[0].find(';'));
  // A browser that sends its token back keeps it: a new one on each visit would make the same
  // browser look like another holder of the lock.
  EXPECT_TRUE(get("/control", proxied({"Cookie: " + token})).all("Set-Cookie").empty());
  EXPECT_NE(get("/lyrics", proxied({"Accept-Language: en"})).body.find("<html lang=\"en\">"), std::string::npos);
  // The lyrics console's own language wins over the browser's and the scripture console's.
  CONFIG["lyricsUiLanguage"] = "en";
  EXPECT_NE(get("/lyrics", proxied({"Accept-Language: zh-CN"})).body.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(get("/control", proxied({"Accept-Language: zh-CN"})).body.find("<html lang=\"zh-Hans\">"), std::string::npos);
  // TearDown does not touch this key, so the test takes it out itself.
  CONFIG.erase("lyricsUiLanguage");

  hold_console_elsewhere();  // the display scope never looks at the lease
  Reply display = get("/display", proxied({}, "203.0.113.5"));
  EXPECT_EQ(display.status, 401);
  EXPECT_NE(display.body.find("value=\"corvale-display\""), std::string::npos);
  EXPECT_NE(display.body.find("var SCOPE = 'display';"), std::string::npos);
  EXPECT_TRUE(display.all("Set-Cookie").empty());

  BASE_PATH = "/p";
  Reply based = get("/p/control", proxied());
  // No session is sent, yet the answer is 423 and not the login page: for a console page the lease
  // is looked at before the login. After the release the same request gets the login page.
  EXPECT_EQ(based.status, 423);
  security::CONSOLE_LOCK.update(OTHER, "release");
  based = get("/p/control", proxied());
  EXPECT_NE(based.body.find("var BASE = '/p';"), std::string::npos);
  EXPECT_NE(based.all("Set-Cookie").at(0).find("; Path=/p/;"), std::string::npos);
}

TEST_F(ServedPages, ConsoleHeldElsewhere) {
  std::string session = "Cookie: " + access_cookie();
  hold_console_elsewhere();
  // The session is valid, which shows that the right to enter and the hold on the console are
  // separate checks.
  Reply busy = get("/control", proxied({session, "Accept-Language: zh-CN"}));
  EXPECT_EQ(busy.status, 423);
  EXPECT_EQ(busy.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(busy.body.find("data-console-busy"), std::string::npos);
  EXPECT_NE(busy.body.find("控制台已被占用"), std::string::npos);
  EXPECT_EQ(busy.all("Set-Cookie").size(), 1u) << "a browser without a console token gets one";
  CONFIG["lyricsUiLanguage"] = "en";
  EXPECT_NE(get("/lyrics", proxied()).body.find("Console in use"), std::string::npos);
  CONFIG.erase("lyricsUiLanguage");
  // An API path gets the refusal as JSON, where a page path gets an HTML page with the same
  // status.
  Reply api = get("/api/state", proxied({session}));
  EXPECT_EQ(api.status, 423);
  EXPECT_EQ(api.body, R"({"ok": false, "error": "控制台已被占用"})");
  Reply display = get("/api/display/bootstrap", proxied({"X-Display-Key: display-pw"}, "203.0.113.5"));
  EXPECT_TRUE(display.status != 401 && display.status != 423) << "a display path with the display password passes";
}

TEST_F(ServedPages, KeyExchange) {
  Reply display = direct("/display?key=display-pw&native=1");
  EXPECT_EQ(display.status, 303) << display.raw.substr(0, 300);
  // The redirect drops the whole query, so neither the key nor "native" stays in the address the
  // browser ends up at.
  EXPECT_EQ(display.header("Location"), "/display");
  EXPECT_EQ(display.body, "");
  EXPECT_EQ(display.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  std::vector<std::string> cookies = display.all("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  // Max-Age is in seconds: 315360000 is 3650 days of 86400 seconds. The access cookie further down
  // gets 604800, which is 7 days.
  EXPECT_TRUE(Regex("corvale_dock_display=[A-Za-z0-9_-]+; Path=/; Max-Age=315360000; SameSite=Strict; HttpOnly")
                  .full_match(cookies[0]))
      << cookies[0];
  std::string display_cookie = cookies[0].substr(0, cookies[0].find(';'));
  EXPECT_EQ(direct("/display", {"Cookie: " + display_cookie}).status, 200);

  BASE_PATH = "/p";
  CONFIG["consoleLockEnabled"] = true;
  Reply console = direct("/p/control?key=password1");
  EXPECT_EQ(console.status, 303);
  EXPECT_EQ(console.header("Location"), "/p/control");
  cookies = console.all("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(cookies[0].starts_with("corvale_console=")) << "the console-lock cookie comes first";
  EXPECT_TRUE(cookies[1].starts_with("corvale_dock_key=")) << cookies[1];
  EXPECT_NE(cookies[1].find("; Path=/p/; Max-Age=604800;"), std::string::npos) << cookies[1];
  // "corvale_console=" is 16 characters long, so the token is the 64 characters after it. A lease
  // still held under it would keep OTHER from taking the console below.
  security::CONSOLE_LOCK.update(cookies[0].substr(16, 64), "release");
  BASE_PATH.clear();

  hold_console_elsewhere();
  // The key is right but the token is not the holder's, so no session may be handed out. No
  // console cookie is expected either, because the browser already brings a token.
  Reply busy = direct("/lyrics?key=password1", {"Cookie: corvale_console=" + std::string(64, 'b')});
  EXPECT_EQ(busy.status, 423);
  EXPECT_TRUE(busy.all("Set-Cookie").empty());
}

TEST_F(ServedPages, WrongKeysAreCountedOnceUnderTheirPage) {
  // The process limiter keeps its counts: each case uses LAN peers of its own.
  const std::string console_peer = "192.168.1.61";
  Reply wrong = direct("/control?key=password9", {}, console_peer);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_NE(wrong.body.find("id=\"loginForm\""), std::string::npos);
  // Stale display keys count under the display alone: they never lock the console logins.
  for (int i = 0; i < 12; ++i) direct("/display?key=password9", {}, console_peer);
  // The sign of the lockout is 200 where an accepted key gives 303: the key is not exchanged, but
  // the page still opens because a LAN peer needs no display password.
  EXPECT_EQ(direct("/display?key=display-pw", {}, console_peer).status, 200) << "the display key is locked now";
  EXPECT_EQ(direct("/control?key=password1", {}, console_peer).status, 303);
  for (int i = 0; i < 10; ++i) direct("/control?key=password9", {}, console_peer);
  Reply locked = direct("/control?key=password1", {}, console_peer);
  EXPECT_EQ(locked.status, 401) << "locked out, even with the right key";
  // Only the access cookie is ruled out, since a login page may still set a console-lock cookie.
  for (const std::string& cookie : locked.all("Set-Cookie")) EXPECT_FALSE(cookie.starts_with("corvale_dock_key="));
  EXPECT_NE(locked.body.find("id=\"loginForm\""), std::string::npos);

  // One failure per wrong key: nine of them leave the tenth attempt free.
  const std::string display_peer = "192.168.1.62";
  // If each wrong key counted twice, nine would make eighteen, beyond the limit of ten, and the
  // right key would no longer give 303.
  for (int i = 0; i < 9; ++i) direct("/display?key=password9", {}, display_peer);
  EXPECT_EQ(direct("/display?key=display-pw", {}, display_peer).status, 303);

  Reply proxied_key = get("/control?key=password1", proxied({}, "198.51.100.61"));
  EXPECT_EQ(proxied_key.status, 401) << "through the proxy the key is never read";
  for (const std::string& cookie : proxied_key.all("Set-Cookie")) EXPECT_FALSE(cookie.starts_with("corvale_dock_key="));
  // Twelve is more than the limit of ten, so the login from the same address would be refused if
  // any of the page requests had been counted as failures.
  for (int i = 0; i < 12; ++i) get("/control?key=password9", proxied({}, "198.51.100.61"));
  Reply login = exchange(server.port(), request_text("POST", "/api/login", proxied({}, "198.51.100.61"), R"({"key": "password1"})"));
  EXPECT_EQ(login.status, 200) << "keys through the proxy count nothing";
}

TEST_F(ServedPages, PagesFromLoopback) {
  Reply page = get("/", {"Host: 127.0.0.1:12000", "Accept-Encoding: gzip, deflate, br"});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(page.header("Content-Encoding"), "gzip");
  EXPECT_EQ(page.header("Content-Length"), std::to_string(page.body.size()));
  EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  ASSERT_EQ(page.all("Set-Cookie").size(), 1u);
  EXPECT_TRUE(CONSOLE_COOKIE.full_match(page.all("Set-Cookie")[0]));
  std::string control = gunzip(page.body);
  for (const char* text : {"12.0.0", "澄岚投屏", "Corvale Dock", "window.CORVALE_BASE_PATH"})
    EXPECT_NE(control.find(text), std::string::npos) << text;
  EXPECT_FALSE(has_placeholder(control));
  // Holds only while nothing that changes per request enters the page. The gzip header has a time
  // field, so that must stay constant too.
  EXPECT_EQ(get("/", {"Accept-Encoding: gzip, deflate, br"}).body, page.body) << "identical pages, identical bytes";
  // A quality of 0 means the client refuses gzip. Vary is still expected, so that a cache keeps
  // the two forms apart. The body also shows that "/" and "/control" are the same page.
  Reply plain = get("/control", {"Accept-Encoding: gzip;q=0"});
  EXPECT_EQ(plain.header("Content-Encoding"), "");
  EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.body, control);

  for (const char* path : {"/display", "/lyrics"}) {
    Reply other = get(path);
    EXPECT_EQ(other.status, 200) << path;
    EXPECT_FALSE(has_placeholder(other.body)) << path;
  }
  EXPECT_TRUE(get("/display").all("Set-Cookie").empty()) << "the display gets no console cookie";
  // The same page is fetched as a local and as a remote client. Each media limit is four times
  // higher locally, such as 960 images against 240, and the system actions are offered only there.
  // The comma in the searched text ends the number, so 2400 would not pass for 240.
  std::string local = get("/lyrics").body;
  std::string remote = get("/lyrics", proxied({"X-Access-Key: password1"})).body;
  for (const char* text : {"mediaImages: 960,", "mediaImageMb: 32,", "mediaSourceTotalMb: 1024",
                           "CORVALE_SYSTEM_ACTIONS_SUPPORTED = true;", "CORVALE_FLOW_DIRECTORY_SUPPORTED = true;"})
    EXPECT_NE(local.find(text), std::string::npos) << text;
  for (const char* text : {"mediaImages: 240,", "mediaImageMb: 8,", "mediaSourceTotalMb: 256",
                           "CORVALE_SYSTEM_ACTIONS_SUPPORTED = false;", "CORVALE_LOCAL_ADMIN_SUPPORTED = false;"})
    EXPECT_NE(remote.find(text), std::string::npos) << text;
  std::string control_page = get("/control", proxied({"X-Access-Key: password1"})).body;
  EXPECT_NE(control_page.find("CORVALE_FLOW_DIRECTORY_SUPPORTED = false;"), std::string::npos);
  EXPECT_EQ(control_page.find("mediaImages:"), std::string::npos) << "the scripture console carries no media limits";
}

TEST_F(ServedPages, EveryPageFromLoopbackAndAfterALanLogin) {
  std::string session = "Cookie: " + access_cookie();
  for (const char* path : {"/", "/control", "/lyrics", "/display"}) {
    SCOPED_TRACE(path);
    Reply local = get(path, {"Host: 127.0.0.1:12000", "Accept-Encoding: gzip"});
    ASSERT_EQ(local.status, 200);
    EXPECT_EQ(local.header("Content-Encoding"), "gzip");
    EXPECT_EQ(local.header("Vary"), "Accept-Encoding");
    // Only presence is checked here; the exact values are compared in PublicRoutesAndTheGate.
    for (const char* header : {"Cache-Control", "Pragma", "Expires", "X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy"})
      EXPECT_NE(local.header(header), "") << header;
    std::string page = gunzip(local.body);
    EXPECT_FALSE(has_placeholder(page));
    EXPECT_EQ(page.find("id=\"loginForm\""), std::string::npos);

    // The address lies outside the private LAN ranges, so "/display" asks for a login like the
    // other pages. The body is searched without unpacking because login pages are not compressed.
    Reply refused = get(path, proxied({"Accept-Encoding: gzip"}, "198.51.100.70"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_NE(refused.body.find("id=\"loginForm\""), std::string::npos);
    Reply logged_in = get(path, proxied({session, "Accept-Encoding: gzip"}));
    EXPECT_EQ(logged_in.status, 200) << "an access session opens the display too";
    std::string remote = gunzip(logged_in.body);
    EXPECT_FALSE(has_placeholder(remote));
    // A 200 alone would not prove that the real page came, so the login form must be absent as
    // well.
    EXPECT_EQ(remote.find("id=\"loginForm\""), std::string::npos);
  }
}

// The handler's readers on scripted requests: client address and proxy trust, base path,
// query parameters, cookies and the origin check.
#include "core/app_path.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {
// Builds the raw text of a GET request. Header lines are given without their line end, and an
// empty list still yields a complete head, since the closing blank line is added in either case.
// No Host is supplied, so a test that depends on one must list it itself.
std::string head(const std::vector<std::string>& headers, std::string target = "/x") {
  std::string text = "GET " + target + " HTTP/1.1\r\n";
  for (const auto& line : headers) text += line + "\r\n";
  return text + "\r\n";
}
}  // namespace

TEST(ClientAddress, ProxyHeadersCountOnlyFromLoopback) {
  HandlerEnvironment env;
  struct Case {
    const char* label;
    std::string peer;
    std::vector<std::string> headers;
    std::string client;
    // In the rows below, exempt is true just where the request is local and not forwarded.
    // Locality alone is not enough, because a forwarded request can still end up with the loopback
    // address as its client.
    bool forwarded, local, exempt;
  };
  std::vector<Case> cases{
      {"direct v4", "127.0.0.1", {}, "127.0.0.1", false, true, true},
      {"direct v6", "::1", {}, "::1", false, true, true},
      {"mapped loopback", "::ffff:127.0.0.1", {}, "::ffff:127.0.0.1", false, true, true},
      {"real ip", "127.0.0.1", {"X-Real-IP: 198.51.100.7"}, "198.51.100.7", true, false, false},
      {"last forwarded-for", "127.0.0.1", {"X-Forwarded-For: 203.0.113.5, 10.1.2.3"}, "10.1.2.3", true, false, false},
      {"bogus real ip", "127.0.0.1", {"X-Real-IP: bogus", "X-Forwarded-For: 198.51.100.9"}, "198.51.100.9", true, false,
       false},
      {"real ip wins", "127.0.0.1", {"X-Real-IP: 198.51.100.1", "X-Forwarded-For: 198.51.100.9"}, "198.51.100.1", true,
       false, false},
      {"bracketed v6", "127.0.0.1", {"X-Real-IP: [2001:DB8::1]"}, "2001:db8::1", true, false, false},
      {"port in entry", "127.0.0.1", {"X-Forwarded-For: 203.0.113.5:4711"}, "127.0.0.1", true, true, false},
      {"empty last entry", "127.0.0.1", {"X-Forwarded-For: 203.0.113.5,"}, "127.0.0.1", true, true, false},
      {"empty headers", "127.0.0.1", {"X-Real-IP: ", "X-Forwarded-Proto: "}, "127.0.0.1", false, true, true},
      {"lan peer ignored", "192.168.1.20", {"X-Real-IP: 127.0.0.1", "X-Forwarded-Proto: https"}, "192.168.1.20", false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ParsedRequest request(head(c.headers), c.peer);
    auto& h = request.handler;
    EXPECT_EQ(h._client_ip(), c.client);
    EXPECT_EQ(h._forwarded_request(), c.forwarded);
    EXPECT_EQ(h._is_local(), c.local);
    EXPECT_EQ(h._local_exempt(), c.exempt);
    EXPECT_EQ(h._requires_key(), c.forwarded);
    // This matters most for the LAN row, which sends X-Forwarded-Proto: https from a peer that is
    // not loopback and must still count as plain HTTP.
    EXPECT_FALSE(h._https_request());
  }
}

// The login limits count a direct client (the church's own network) by its whole address and
// give a direct IPv6 client its /64 as the network whose failures add up; a forwarded IPv6
// client (the public) counts by its /64 and has no network of its own.
TEST(ClientAddress, TheLoginLimitsKeyADirectClientByItsAddressAndAForwardedOneByItsNetwork) {
  HandlerEnvironment env;
  struct Case {
    std::string peer;
    std::vector<std::string> headers;
    // An empty network means that the client has no wider group in which its failures add up.
    std::string client, network;
  };
  // The rows ending in ::40 and ::41 both give 2001:db8:5:6::/64, so a forwarded client gains no
  // fresh count by changing its address within one /64. The zone of a link-local address stays in
  // the network, fe80::%eth0/64, because the same prefix exists on every interface.
  for (const Case& c : std::initializer_list<Case>{
           {"fd00:8::120", {}, "fd00:8::120", "fd00:8::/64"},
           {"fe80::1%eth0", {}, "fe80::1%eth0", "fe80::%eth0/64"},
           {"192.168.1.20", {}, "192.168.1.20", ""},
           {"::ffff:192.168.1.20", {}, "192.168.1.20", ""},
           {"::1", {}, "::1", ""},
           {"127.0.0.1", {}, "127.0.0.1", ""},
           {"127.0.0.1", {"X-Real-IP: 2001:db8:5:6::40"}, "2001:db8:5:6::/64", ""},
           {"::1", {"X-Forwarded-For: 2001:db8:5:6::41"}, "2001:db8:5:6::/64", ""},
           {"127.0.0.1", {"X-Real-IP: 198.51.100.7"}, "198.51.100.7", ""},
           {"127.0.0.1", {"X-Real-IP: ::ffff:198.51.100.7"}, "198.51.100.7", ""},
           {"127.0.0.1", {"X-Forwarded-Proto: https"}, "127.0.0.1", ""},  // the proxy names no client
           // Headers from a peer that is not this computer are its own words: it counts as itself.
           {"fd00:8::120", {"X-Real-IP: 2001:db8:5:6::40"}, "fd00:8::120", "fd00:8::/64"},
       }) {
    SCOPED_TRACE(c.peer + (c.headers.empty() ? "" : " " + c.headers[0]));
    ParsedRequest request(head(c.headers), c.peer);
    security::LimitKey key = request.handler._client_limit_key();
    EXPECT_EQ(key.client, c.client);
    EXPECT_EQ(key.network, c.network);
  }
}

TEST(ClientAddress, HttpsFollowsTheProxyHeaderOrTheConnection) {
  HandlerEnvironment env;
  struct Case {
    std::vector<std::string> headers;
    bool tls;
    bool https;
  };
  // Once a proxy header is present, the TLS state of the connection no longer matters: it
  // describes only the hop from the proxy. X-Real-IP alone over TLS is therefore not HTTPS. The
  // value is matched without regard to case, but the list "https, http" does not pass. Without
  // proxy headers the connection decides.
  for (const Case& c : std::initializer_list<Case>{{{"X-Forwarded-Proto: HTTPS"}, false, true},
                                                   {{"X-Forwarded-Proto: https, http"}, true, false},
                                                   {{"X-Forwarded-Proto: http"}, true, false},
                                                   {{"X-Real-IP: 198.51.100.7"}, true, false},
                                                   {{}, true, true},
                                                   {{}, false, false}}) {
    ParsedRequest request(head(c.headers), "127.0.0.1", c.tls);
    EXPECT_EQ(request.handler._https_request(), c.https) << (c.headers.empty() ? "" : c.headers[0]);
  }
}

TEST(ClientAddress, DisplayExemptionForTheLocalNetwork) {
  HandlerEnvironment env;
  // The headers argument replaces the default Host instead of adding to it. The default is there
  // because a direct loopback peer passes only with a loopback Host.
  auto exempt = [](const std::string& peer, std::vector<std::string> headers = {"Host: 127.0.0.1"}) {
    ParsedRequest request(head(headers), peer);
    return request.handler._local_network_display_exempt();
  };
  std::vector<std::string> lan{"192.168.1.20", "10.0.0.5", "172.31.255.1", "169.254.3.4", "fe80::1%en0", "fd00::5",
                               "::ffff:169.254.3.4"};
  std::vector<std::string> public_addresses{"172.32.0.1", "203.0.113.5", "2001:db8::1", "::ffff:192.168.1.20"};
  for (const auto& peer : lan) EXPECT_TRUE(exempt(peer)) << peer;
  for (const auto& peer : public_addresses) EXPECT_FALSE(exempt(peer)) << peer;
  // The exemption looks at the client that the proxy names, so a LAN device that comes through the
  // proxy keeps it, even without a Host header.
  EXPECT_TRUE(exempt("127.0.0.1", {"X-Real-IP: 192.168.1.20", "X-Forwarded-Proto: https"}));
  EXPECT_FALSE(exempt("127.0.0.1", {"X-Forwarded-Proto: https"}));  // proxied without a usable address
  EXPECT_FALSE(exempt("127.0.0.1", {"Host: rebound.example:12000"}));  // loopback waiver needs a loopback Host
  // With the setting off, each LAN address from above loses the exemption, while a direct loopback
  // request keeps its own, which does not depend on this setting.
  CONFIG["network"] = {{"displayLanPasswordless", false}};
  for (const auto& peer : lan) EXPECT_FALSE(exempt(peer)) << peer;
  EXPECT_TRUE(exempt("127.0.0.1"));
  EXPECT_TRUE(exempt("127.0.0.1", {"Host: localhost:12000"}));
}

TEST(BasePath, PrefixIsCheckedAndStripped) {
  HandlerEnvironment env;
  // The prefix is stored without a trailing slash; the redirect adds the slash.
  BASE_PATH = "/church";
  struct Case {
    std::string method, target;
    int status;  // 0: routed
    std::string routed_or_location;
  };
  // The prefix must end at a slash, a query or the end of the target, which is why /churchyard is
  // not found, and its case counts. The redirect keeps the query, even a bare "?". Only the prefix
  // is cut off and nothing is normalised: /church//x is routed as //x. A POST to the bare prefix
  // gets 404 instead of a redirect.
  for (const Case& c : std::initializer_list<Case>{{"GET", "/church", 308, "/church/"},
                                                   {"GET", "/church?a=1", 308, "/church/?a=1"},
                                                   {"GET", "/church?", 308, "/church/?"},
                                                   {"POST", "/church", 404, ""},
                                                   {"GET", "/churchyard", 404, ""},
                                                   {"GET", "/", 404, ""},
                                                   {"GET", "/Church/", 404, ""},
                                                   {"GET", "/church/", 0, "/"},
                                                   {"GET", "/church/lyrics?x=1", 0, "/lyrics?x=1"},
                                                   {"GET", "/church//x", 0, "//x"}}) {
    SCOPED_TRACE(c.method + " " + c.target);
    ScriptedConnection connection(c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    web::Handler handler(connection);
    ASSERT_TRUE(handler.read_request_head());
    // A false result means that the reply has already been written to the connection, so a caller
    // must not go on to route the request.
    bool routed = handler._prepare_base_path();
    EXPECT_EQ(routed, c.status == 0);
    if (routed) {
      EXPECT_EQ(handler.path, c.routed_or_location);
      continue;
    }
    Reply reply = parse_reply(connection.output);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 308) {
      EXPECT_EQ(reply.header("Location"), c.routed_or_location);
      EXPECT_EQ(reply.header("X-Frame-Options"), "DENY");
    } else {
      EXPECT_EQ(reply.body, R"({"ok": false, "error": "not found"})");
    }
  }
  // Adding the prefix can be repeated without harm: a path that is the prefix or lies below it
  // comes back unchanged. /churchyard merely starts with the same letters and does get it.
  EXPECT_EQ(app_path("/control"), "/church/control");
  EXPECT_EQ(app_path(""), "/church/");
  EXPECT_EQ(app_path("/church"), "/church");
  EXPECT_EQ(app_path("/church/api/state"), "/church/api/state");
  EXPECT_EQ(app_path("/churchyard"), "/church/churchyard");
  // A double slash starts a URL on another host, so it must not be taken for a rooted path of this
  // application; absolute URLs and relative paths are left alone too.
  for (const char* unchanged : {"//cdn.example/x", "https://example.org/", "lyrics"})
    EXPECT_EQ(app_path(unchanged), unchanged);
  // An empty prefix stands for an application served at the root, where the empty path must still
  // become "/".
  BASE_PATH.clear();
  EXPECT_EQ(app_path(""), "/");
}

TEST(RequestReaders, QueryParameters) {
  HandlerEnvironment env;
  auto params = [](const std::string& target) {
    ParsedRequest request(head({}, target));
    return request.handler._query_params();
  };
  using Map = web::QueryParams;
  EXPECT_EQ(params("/x"), Map{});
  EXPECT_EQ(params("/x?"), Map{});
  // The last duplicate wins. The expected maps stand in parentheses because the preprocessor would
  // otherwise split the macro's arguments at the commas inside the braces.
  EXPECT_EQ(params("/x?a=1&b=2&a=3"), (Map{{"a", "3"}, {"b", "2"}}));
  EXPECT_EQ(params("/x?flag"), (Map{{"flag", ""}}));
  EXPECT_EQ(params("/x?%41"), (Map{{"A", ""}}));
  // A plus becomes a space in a value but stays a plus in a name, although percent escapes are
  // decoded in both, as %41 shows.
  EXPECT_EQ(params("/x?a+b=c+d"), (Map{{"a+b", "c d"}}));
  EXPECT_EQ(params("/x?q=%E4%BD%A0"), (Map{{"q", "你"}}));
  // Bad input is never refused: a malformed escape stays as written, and a byte that is not valid
  // UTF-8 becomes the replacement character U+FFFD.
  EXPECT_EQ(params("/x?a=%zz"), (Map{{"a", "%zz"}}));
  EXPECT_EQ(params("/x?a=%FF"), (Map{{"a", "\xEF\xBF\xBD"}}));
  // A pair is split at its first equals sign and the query starts at the first question mark;
  // later ones belong to the value.
  EXPECT_EQ(params("/x?a=1=2"), (Map{{"a", "1=2"}}));
  EXPECT_EQ(params("/x?=v"), (Map{{"", "v"}}));
  EXPECT_EQ(params("/x?&&a=1&"), (Map{{"a", "1"}}));
  EXPECT_EQ(params("/x?a=1?b=2"), (Map{{"a", "1?b=2"}}));
}

TEST(RequestReaders, Cookies) {
  HandlerEnvironment env;
  auto token = [](const std::string& cookie) {
    ParsedRequest request(head({"Cookie: " + cookie}));
    return request.handler._access_cookie_token();
  };
  // A missing cookie gives nullopt, while a cookie with no value gives an empty string, so callers
  // can tell the two apart. Of duplicates the first wins, the reverse of query parameters. The
  // name must match exactly, including case and the absence of a space before the equals sign, and
  // quotes in the value are kept.
  EXPECT_EQ(token("other=1; corvale_dock_key=abc"), "abc");
  EXPECT_EQ(token("other=1"), std::nullopt);
  EXPECT_EQ(token("corvale_dock_key="), "");
  EXPECT_EQ(token("corvale_dock_key=first; corvale_dock_key=second"), "first");
  EXPECT_EQ(token("xcorvale_dock_key=1; Corvale_dock_key=2; corvale_dock_key =3"), std::nullopt);
  EXPECT_EQ(token("corvale_dock_key=a=\"b\""), "a=\"b\"");
  ParsedRequest none(head({}));
  EXPECT_EQ(none.handler._access_cookie_token(), std::nullopt);

  // Unlike the access cookie, a console token is checked for form, and a bad one reads as an empty
  // string. The rows refuse a length of 63, an upper-case letter and a letter beyond f.
  auto console = [](const std::string& value) {
    ParsedRequest request(head({"Cookie: corvale_console=" + value}));
    return request.handler._console_token();
  };
  EXPECT_EQ(console(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_EQ(console(std::string(63, 'a')), "");
  EXPECT_EQ(console(std::string(63, 'a') + "A"), "");
  EXPECT_EQ(console(std::string(63, 'a') + "g"), "");
}

TEST(OriginCheck, HostOriginAndReferer) {
  HandlerEnvironment env;
  struct Case {
    const char* label;
    std::string peer;
    std::vector<std::string> headers;
    bool same;
  };
  // The rows fix an order of decisions. A direct loopback request first needs a loopback Host;
  // through the proxy or from the LAN another name is fine. A non-empty Origin then decides alone,
  // by host and port without regard to case. Without one, a Sec-Fetch-Site of cross-site or
  // same-site refuses, even when the Referer matches. With none of these headers the request
  // passes, so clients that are not browsers can still call.
  std::vector<Case> cases{
      {"no headers", "127.0.0.1", {"Host: 127.0.0.1:12000"}, true},
      {"forged host", "127.0.0.1", {"Host: evil.example:12000"}, false},
      {"forged host via proxy", "127.0.0.1", {"Host: dock.example", "X-Real-IP: 198.51.100.7"}, true},
      {"matching origin", "127.0.0.1", {"Host: 127.0.0.1:12000", "Origin: http://127.0.0.1:12000"}, true},
      {"case and scheme", "192.168.1.5", {"Host: Dock.Example:8443", "Origin: https://dock.example:8443"}, true},
      {"other host", "127.0.0.1", {"Host: 127.0.0.1:12000", "Origin: http://evil.example"}, false},
      {"other port", "192.168.1.5", {"Host: dock.example:8443", "Origin: https://dock.example:8444"}, false},
      {"opaque origin", "192.168.1.5", {"Host: dock.example", "Origin: null"}, false},
      {"unparsable origin", "127.0.0.1", {"Host: 127.0.0.1", "Origin: http://[::1"}, false},
      {"origin decides over referer", "127.0.0.1",
       {"Host: 127.0.0.1", "Origin: http://evil.example", "Referer: http://127.0.0.1/control"}, false},
      {"empty origin, referer decides", "127.0.0.1", {"Host: 127.0.0.1", "Origin: ", "Referer: http://127.0.0.1/x"}, true},
      {"bad bracketed host", "127.0.0.1", {"Host: [::1"}, false},
      {"lan client without origin", "192.168.1.5", {"Host: dock.example"}, true},
      {"cross-site fetch without origin", "192.168.1.5", {"Host: dock.example", "Sec-Fetch-Site: cross-site"}, false},
      {"same-site fetch without origin", "127.0.0.1", {"Host: 127.0.0.1", "Sec-Fetch-Site: same-site"}, false},
      {"cross-site fetch, empty origin", "127.0.0.1", {"Host: 127.0.0.1", "Origin: ", "Sec-Fetch-Site: cross-site"}, false},
      {"cross-site fetch, matching referer only", "127.0.0.1",
       {"Host: 127.0.0.1", "Referer: http://127.0.0.1/x", "Sec-Fetch-Site: cross-site"}, false},
      {"same-origin fetch without origin", "192.168.1.5", {"Host: dock.example", "Sec-Fetch-Site: same-origin"}, true},
      {"typed by the user", "127.0.0.1", {"Host: 127.0.0.1", "Sec-Fetch-Site: none"}, true},
      {"origin present decides", "127.0.0.1",
       {"Host: 127.0.0.1:12000", "Origin: http://127.0.0.1:12000", "Sec-Fetch-Site: same-site"}, true},
  };
  for (const Case& c : cases) {
    ParsedRequest request(head(c.headers), c.peer);
    EXPECT_EQ(request.handler._same_origin(), c.same) << c.label;
  }
}

TEST(BodyLimits, ByPathAndBySource) {
  HandlerEnvironment env;
  ParsedRequest local(head({"Host: 127.0.0.1"}));
  // Its client address is loopback as well, so any difference from the local request comes from
  // the forwarding header and not from the address.
  ParsedRequest remote(head({"Host: 127.0.0.1", "X-Real-IP: 127.0.0.1"}));  // same computer through the proxy
  auto& h = local.handler;
  EXPECT_EQ(h._post_body_limit("/api/console-lock"), 1024);
  EXPECT_EQ(h._post_body_limit("/intercom/api/join"), 65536);
  EXPECT_EQ(h._post_body_limit("/api/flow/import"), MAX_TRANSFER_ZIP_BODY);
  EXPECT_EQ(h._post_body_limit("/api/lyrics/text/keynote"), MAX_LYRICS_MEDIA_LOCAL_SOURCE);
  EXPECT_EQ(remote.handler._post_body_limit("/api/lyrics/text/keynote"), MAX_LYRICS_MEDIA_REMOTE_SOURCE);
  // The figure equals 1 GiB in base64, 1431655768 bytes, plus 1 MiB. The forwarded figure below is
  // the same sum for 256 MiB: 357913944 + 1048576 = 358962520. Both agree with the limits named in
  // the labels further down.
  EXPECT_EQ(h._post_body_limit("/api/lyrics/gallery"), 1432704344);
  EXPECT_EQ(remote.handler._post_body_limit("/api/lyrics/gallery"), 358962520);
  EXPECT_EQ(h._post_body_limit("/api/lyrics/edit"), MAX_LYRICS_JSON_BODY);
  EXPECT_EQ(h._post_body_limit("/api/show"), MAX_JSON_BODY);
  EXPECT_EQ(h._upload_body_suffix("/api/lyrics/text/keynote"), ".key");
  // No suffix means that this path has no single file type for its body.
  EXPECT_EQ(h._upload_body_suffix("/api/lyrics/gallery"), std::nullopt);
  EXPECT_EQ(h._lyrics_import_source_limit_label(), "1 GB");
  EXPECT_EQ(remote.handler._lyrics_import_source_limit_label(), "256 MB");
  EXPECT_EQ(remote.handler._lyrics_media_limits(), LYRICS_MEDIA_REMOTE_LIMITS);
}

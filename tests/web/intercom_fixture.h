#pragma once
// The real server with the intercom's routes: a plain listener (remote members come through
// the trusted HTTPS proxy from the LAN) and a TLS listener (direct loopback members).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"
#include "host/https_config.h"
#include "security/password_digest.h"
#include "security/session_cookies.h"
#include "web/intercom_service.h"
#include "web/routes.h"
#include "web/tls_support.h"
#include "web/web_support.h"

namespace corvale::testing {

inline const std::string INTERCOM_PASSWORD = "talk-pass1";
inline const std::string ACCESS_PASSWORD = "access-pw1";

// Digests are slow on purpose; every test reuses these.
inline const std::string& intercom_digest() {
  static const std::string digest = security::_password_hash(INTERCOM_PASSWORD);
  return digest;
}
inline const std::string& access_digest() {
  static const std::string digest = security::_password_hash(ACCESS_PASSWORD);
  return digest;
}

class IntercomServer : public ::testing::Test {
 protected:
  void SetUp() override {
    web::clear_routes_for_tests();
    web::intercom::register_intercom();
    web::intercom::Service& service = web::intercom::INTERCOM;
    service.room.clear();
    service.room.local_name.clear();
    service.limiter._forget_all();
    service.turn_config = Json{{"turnServers", Json::array()}, {"iceTransportPolicy", "all"}};
    ACCESS_PASSWORD_HASH = access_digest();
    set_intercom(true);
    CertificatePair pair = make_certificate(env.folder.path(), "server");
    tls = std::make_unique<TestServer>(host::_configure_https(pair.cert.string(), pair.key.string(), false));
    plain = std::make_unique<TestServer>();
  }
  void TearDown() override {
    plain.reset();
    tls.reset();
    Clock::set_monotonic_source({});
    Clock::set_wall_source({});
    web::intercom::INTERCOM.room.clear();
    web::HANDLER_HOOKS.intercom_post = {};
    web::clear_routes_for_tests();
    SSL_CERT_FILE.clear();
    SSL_KEY_FILE.clear();
    ACTIVE_INSTANCE_NAME.clear();
  }
  static void set_intercom(bool enabled, const std::string& digest = intercom_digest(),
                           const std::string& password = INTERCOM_PASSWORD) {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["intercom"] = Json{{"enabled", enabled}, {"passwordHash", digest}, {"password", password}};
  }
  // Over the plain listener (through the proxy when the headers say so).
  Reply get(std::string_view target, std::vector<std::string> headers = {}) {
    return exchange(plain->port(), request_text("GET", target, std::move(headers)));
  }
  Reply post(std::string_view target, const Json& body, std::vector<std::string> headers = {}) {
    return exchange(plain->port(), request_text("POST", target, std::move(headers), body.dump()));
  }
  // Direct loopback over TLS: a local console.
  Reply local_get(std::string_view target, std::vector<std::string> headers = {}) {
    return parse_reply(https_exchange(tls->port(), request_text("GET", target, std::move(headers))));
  }
  Reply local_post(std::string_view target, const Json& body, std::vector<std::string> headers = {}) {
    return parse_reply(https_exchange(tls->port(), request_text("POST", target, std::move(headers), body.dump())));
  }
  // "Cookie: corvale_intercom=..." of a successful device login.
  std::string device_cookie(const std::string& ip) {
    Reply reply = post("/intercom/api/login", Json{{"password", INTERCOM_PASSWORD}}, lan(ip));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    std::string set = reply.header("Set-Cookie");
    return "Cookie: " + set.substr(0, set.find(';'));
  }
  // The join reply of a member; asserts success.
  Json join(const std::string& name, const std::vector<std::string>& headers) {
    Reply reply = post("/intercom/api/join", Json{{"name", name}}, headers);
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.json();
  }
  Reply command(const Json& joined, Json body, const std::vector<std::string>& headers) {
    body["id"] = joined["id"];
    body["token"] = joined["token"];
    return post("/intercom/api/command", body, headers);
  }
  std::string events_request(const Json& joined, const std::vector<std::string>& headers) {
    return request_text("GET", "/intercom/api/events?id=" + joined["id"].get<std::string>() +
                                   "&token=" + joined["token"].get<std::string>(), headers);
  }
  // A LAN device behind the proxy; `console` makes it a console with an access session of its
  // own (one per address, so each console is a separate owner).
  std::vector<std::string> lan(const std::string& ip, bool console = false, std::vector<std::string> more = {}) {
    std::vector<std::string> headers{"X-Forwarded-For: " + ip, "X-Forwarded-Proto: https"};
    if (console) {
      std::string& token = console_sessions[ip];
      if (token.empty()) token = security::AUTH_SESSIONS.issue("access", security::access_cookie_credential(), 3600);
      headers.push_back("Cookie: " + std::string(COOKIE_NAME) + "=" + token);
    }
    headers.insert(headers.end(), more.begin(), more.end());
    return headers;
  }
  static Json error(const std::string& code) { return Json{{"ok", false}, {"error", code}}; }

  HandlerEnvironment env;
  std::map<std::string, std::string> console_sessions;
  std::unique_ptr<TestServer> tls;
  std::unique_ptr<TestServer> plain;
};

}  // namespace corvale::testing

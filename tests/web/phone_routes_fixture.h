#pragma once
// The real server for the routes of the phone pages: phones come from the LAN through the
// trusted HTTPS proxy, consoles on the LAN need the access password, and every test starts from
// an empty route table beside the small Bible server.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "core/records.h"
#include "security/password_digest.h"
#include "web/routes.h"
#include "web/scripture_server_support.h"
#include "web/web_support.h"

namespace corvale::testing {

// Headers of a phone on the LAN behind the trusted HTTPS proxy, then `more`.
inline std::vector<std::string> proxied_phone(const std::string& ip, std::vector<std::string> more) {
  std::vector<std::string> headers{"X-Forwarded-For: " + ip, "X-Forwarded-Proto: https"};
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

// "Cookie: name=token" from a Set-Cookie value.
inline std::string cookie_line(const std::string& set_cookie) { return "Cookie: " + set_cookie.substr(0, set_cookie.find(';')); }

class PhoneRoutesServer : public ::testing::Test {
 protected:
  // Before the fixture registers its routes.
  void prepare_routes() {
    web::clear_routes_for_tests();
    prepare_scripture_server();
    // Consoles on the LAN need the access password, so phones are never console-authorised.
    ACCESS_PASSWORD_HASH = security::_password_hash("access-pw1");
  }
  void start_server() { server = std::make_unique<TestServer>(); }
  void TearDown() override {
    server.reset();
    Clock::set_wall_source({});
    web::clear_routes_for_tests();
    web::POST_DELEGATES = {};
    reset_scripture_server();
    BASE_PATH.clear();
  }
  Reply get(std::string_view target, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("GET", target, std::move(headers)));
  }
  Reply post(std::string_view target, std::string_view body, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("POST", target, std::move(headers), body));
  }

  HandlerEnvironment env;
  std::unique_ptr<TestServer> server;
};

}  // namespace corvale::testing

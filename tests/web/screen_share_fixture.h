#pragma once
// The real server with the screen share's routes on plain HTTP. Consoles are direct loopback
// requests; other devices come through the trusted proxy: display pages from the local display
// networks (display-exempt by default), "anyone else" from an address outside them.
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "common/clock.h"
#include "core/records.h"
#include "projection/projection_state.h"
#include "security/password_digest.h"
#include "web/intercom_service.h"
#include "web/routes.h"
#include "web/screen_share_service.h"
#include "web/web_support.h"
#include "windows/display_control.h"

namespace corvale::testing {

inline const std::string SCREEN_PASSWORD = "Share-pass1";
inline const std::string SCREEN_ACCESS_PASSWORD = "access-pw1";
inline const std::string STRANGER_IP = "203.0.113.7";

inline const std::string& screen_access_digest() {
  static const std::string digest = security::_password_hash(SCREEN_ACCESS_PASSWORD);
  return digest;
}

class ScreenShareServer : public ::testing::Test {
 protected:
  void SetUp() override {
    web::clear_routes_for_tests();
    web::screen_share::register_screen_share();
    web::screen_share::SCREEN_SHARE.room.clear();
    web::screen_share::SCREEN_SHARE.limiter._forget_all();
    web::intercom::INTERCOM.turn_config = Json{{"turnServers", Json::array()}, {"iceTransportPolicy", "all"}};
    ACCESS_PASSWORD_HASH = screen_access_digest();
    {
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG["screenAccess"] = Json{{"password", SCREEN_PASSWORD}};
    }
    windows::set_ensure_windows_fullscreen_hook([this] { ++fullscreen_calls; });
    start_server();
  }
  virtual void start_server() { server = std::make_unique<TestServer>(); }
  void TearDown() override {
    server.reset();
    Clock::set_monotonic_source({});
    Clock::set_wall_source({});
    windows::set_ensure_windows_fullscreen_hook({});
    web::screen_share::SCREEN_SHARE.room.clear();
    projection::set_screen_share_link({});
    web::HANDLER_HOOKS.screen_share_post = {};
    web::clear_routes_for_tests();
    BASE_PATH.clear();
  }

  Reply get(std::string_view target, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("GET", target, std::move(headers)));
  }
  Reply post_text(std::string_view target, std::string_view body, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("POST", target, std::move(headers), body));
  }
  Reply post(std::string_view target, const Json& body, std::vector<std::string> headers = {}) {
    return post_text(target, body.dump(), std::move(headers));
  }
  Reply command(const Json& body, std::vector<std::string> headers = {}) {
    return post("/screen/api/command", body, std::move(headers));
  }
  // A member's own command: its id and token added to the body.
  Reply member_command(const Json& joined, Json body, std::vector<std::string> headers = {}) {
    body["id"] = joined["id"];
    body["token"] = joined["token"];
    return command(body, std::move(headers));
  }

  // A device behind the trusted proxy; 10.x addresses pass the display check without password.
  static std::vector<std::string> lan(const std::string& ip, std::vector<std::string> more = {}) {
    std::vector<std::string> headers{"X-Real-IP: " + ip, "X-Forwarded-Proto: https"};
    headers.insert(headers.end(), more.begin(), more.end());
    return headers;
  }
  static std::vector<std::string> display(const std::string& ip = "10.0.0.5") { return lan(ip); }
  static std::vector<std::string> stranger() { return lan(STRANGER_IP); }

  // "Cookie: corvale_screen=..." of a successful login from `ip`.
  std::string screen_cookie(const std::string& ip = "10.0.9.9", const std::string& password = SCREEN_PASSWORD) {
    Reply reply = post("/screen/api/login", Json{{"password", password}}, lan(ip));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    std::string set = reply.header("Set-Cookie");
    return "Cookie: " + set.substr(0, set.find(';'));
  }
  // The sharing device: its cookie on every request, "client": "source" in every body.
  std::vector<std::string> source_headers(const std::string& cookie, const std::string& ip = "10.0.9.9") {
    return lan(ip, {cookie});
  }
  Json join_source(const std::string& cookie, bool has_audio = false) {
    Reply reply = command(Json{{"client", "source"}, {"action", "join"}, {"role", "source"}, {"hasAudio", has_audio}},
                          source_headers(cookie));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.json();
  }
  // A console's join in `role`, asserting success.
  Json join_as(const std::string& role, std::vector<std::string> headers = {}) {
    Reply reply = command(Json{{"action", "join"}, {"role", role}}, std::move(headers));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.json();
  }
  Reply console_action(const std::string& action, const Json& source_id, Json more = Json::object()) {
    more["action"] = action;
    more["source"] = source_id;
    return command(more);
  }
  // The room's clock (and every other monotonic reading) stands at `start` until moved.
  void use_room_clock(double start) {
    room_now = start;
    Clock::set_monotonic_source([this] { return room_now.load(); });
  }
  static Json error(const std::string& code) { return Json{{"error", code}}; }
  static long long revision() {
    std::lock_guard guard(web::screen_share::SCREEN_SHARE.room.lock);
    return web::screen_share::SCREEN_SHARE.room.revision;
  }

  HandlerEnvironment env;
  std::unique_ptr<TestServer> server;
  std::atomic<int> fullscreen_calls{0};
  std::atomic<double> room_now{0};
  std::atomic<double> wall_now{0};
};

}  // namespace corvale::testing

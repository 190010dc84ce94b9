#pragma once
// The settings routes over real HTTP on loopback: a loopback console (the local exemption), a
// LAN console behind the trusted proxy, a temporary HOME for the flow folders and the autostart
// entry, the access, display and newcomer-page passwords already saved, and ways to read what
// the settings file holds and to make its next write fail.
#include <filesystem>

#include "common/atomic_file.h"
#include "core/event_stream.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "core/standard_dirs.h"
#include "projection/snapshots.h"
#include "security/password_digest.h"
#include "security/session_cookies.h"
#include "store/settings_save.h"
#include "support/temp_dir.h"
#include "web/projection_routes.h"
#include "web/settings_routes.h"
#include "web/web_support.h"

namespace corvale::testing {

inline Json parsed(const std::string& text) { return json_parse(text).value_or(Json()); }

// Reads the frames a new stream starts with, until none has come for half a second.
inline void drain(Stream& stream) {
  while (!stream.next(0.5).is_null()) {
  }
}

class SettingsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    remember_program_invocation("/opt/corvale/corvale-dock");
    FLOW_BACKUP_ROOT_DISPLAY = "~/CorvaleDock/backup";
    FLOW_BACKUP_ROOT = (home.path() / "CorvaleDock/backup").string();
    web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
    projection::install_broadcast_snapshots();
    web::register_state_get_routes();
    web::register_settings_post_routes();
    server = std::make_unique<TestServer>();
    set_passwords("access-pw-1", "display-pw-1");
    {
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG["newcomerAccess"] = Json{{"enabled", true}, {"password", "Newcomer-26"}};
    }
    ASSERT_TRUE(store::save_data());
  }
  void TearDown() override {
    server.reset();
    set_snapshot_source({});
    web::CONNECTION_RULES = {};
    web::EVENT_STREAM_TIMINGS = {};
  }

  Reply post(std::string_view path, const std::string& body, std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/json");
    return exchange(server->port(), request_text("POST", path, std::move(headers), body));
  }
  Reply get(std::string_view path, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("GET", path, std::move(headers)));
  }
  Json config() { return parsed(get("/api/config").body); }
  Json stored() const { return parsed(read_file(DATA_PATH)); }
  std::string stored_text() const { return read_file(DATA_PATH); }

  // The access and display passwords in force, as a settings file would hold them.
  void set_passwords(const std::string& access, const std::string& display = {}) {
    std::lock_guard guard(CONFIG_LOCK);
    ACCESS_PASSWORD_HASH = security::_password_hash(access);
    CONFIG["network"]["passwordHash"] = ACCESS_PASSWORD_HASH.load();
    if (!display.empty()) {
      DISPLAY_PASSWORD_HASH = security::_password_hash(display);
      CONFIG["network"]["displayPasswordHash"] = DISPLAY_PASSWORD_HASH.load();
    }
  }
  // A logged-in LAN console behind the trusted proxy: its cookie header line.
  std::string lan_cookie(const std::string& password, const std::string& ip = "198.51.100.7") {
    Reply login = post("/api/login", Json{{"key", password}}.dump(), proxied({}, ip));
    EXPECT_EQ(login.status, 200) << login.raw;
    if (login.all("Set-Cookie").empty()) return "X-No-Cookie: 1";
    std::string cookie = login.all("Set-Cookie").back();
    return "Cookie: " + cookie.substr(0, cookie.find(';'));
  }
  // A folder where the writer's temporary file must go makes every settings save fail.
  void break_saves() { std::filesystem::create_directories(DATA_PATH + ".tmp"); }
  void mend_saves() { std::filesystem::remove_all(DATA_PATH + ".tmp"); }

  TempDir home;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  ScopedEnv xdg_env{"XDG_CONFIG_HOME", (home.path() / "xdg").c_str()};
  HandlerEnvironment env;
  std::unique_ptr<TestServer> server;
};

}  // namespace corvale::testing

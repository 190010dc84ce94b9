/*
 * Provides request headers and a fixture that starts the server with the music remote switched on
 * and then plays each side of it. Setup fills the shared CONFIG and AUDIO_REMOTE, each under its
 * own lock, before the server starts. From then on tests work over HTTP: player reports as a
 * desktop browser, while music_login arrives as a proxied phone and returns a cookie line for
 * later requests. console_record reads the player record as the console gets it, so a test can
 * compare it with the phone's view.
 */
#pragma once
// The real server with the music player endpoint, the music remote and the state routes, a
// scripted player that drives "/api/audio-remote" over HTTP, and phones that come through the
// trusted proxy from the LAN.
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"
#include "features/feature_configs.h"
#include "features/music_remote.h"
#include "projection/snapshots.h"
#include "security/password_digest.h"
#include "web/audio_remote_route.h"
#include "web/music_remote_service.h"
#include "web/projection_routes.h"
#include "web/routes.h"
#include "web/scripture_server_support.h"
#include "web/phone_routes_fixture.h"
#include "web/web_support.h"

namespace corvale::testing {

inline const std::string DESKTOP_AGENT = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120";
inline const std::string PHONE_AGENT = "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Mobile";
inline const std::string MUSIC_PASSWORD = "music-pass1";

// Headers of a phone on the LAN behind the trusted HTTPS proxy.
inline std::vector<std::string> phone(const std::string& ip = "192.168.1.50", std::vector<std::string> more = {}) {
  // The list is taken by value, so putting the agent in front leaves the caller's own headers as
  // they were.
  more.insert(more.begin(), PHONE_AGENT);
  return proxied_phone(ip, std::move(more));
}

class MusicPlayerServer : public PhoneRoutesServer {
 protected:
  void SetUp() override {
    prepare_routes();
    web::register_state_get_routes();
    web::register_audio_remote_route();
    web::music_remote::register_music_remote();
    // The limiter outlives a single test, so failures counted earlier could otherwise lock an
    // address that is used again here.
    features::music_remote::LIMITER._forget_all();
    {
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG["musicAccess"] = Json{{"enabled", true}, {"password", MUSIC_PASSWORD}};
      CONFIG["theme"] = "dark";
    }
    {
      std::lock_guard guard(AUDIO_REMOTE_LOCK);
      AUDIO_REMOTE = empty_audio_remote();
    }
    // Starting last lets the first request meet registered routes and seeded settings.
    start_server();
  }
  Reply post_json(std::string_view target, const Json& body, std::vector<std::string> headers = {}) {
    return post(target, body.dump(), std::move(headers));
  }
  // One request of the scripted player (or of another console) to the endpoint.
  Reply player(Json body, const std::string& agent = DESKTOP_AGENT) {
    return post_json("/api/audio-remote", body, {agent});
  }
  static Json report(const std::string& action, const std::string& page = "page00000001",
                     const std::string& endpoint = "abcdefghijkl") {
    return Json{{"action", action}, {"endpointId", endpoint}, {"pageId", page}};
  }
  // Names carry their position from zero: "T21" is the second track of the third list, "L2".
  static Json three_lists() {
    Json lists = Json::array();
    for (int list = 0; list < 3; ++list) {
      Json tracks = Json::array();
      for (int track = 0; track < 3; ++track)
        tracks.push_back(Json{{"name", "T" + std::to_string(list) + std::to_string(track)}, {"duration", 60}});
      lists.push_back(Json{{"name", "L" + std::to_string(list)}, {"tracks", tracks}});
    }
    return lists;
  }
  Json claim_three_lists() {
    Json body = report("claim");
    body["playlists"] = three_lists();
    Reply reply = player(body);
    // This has to be EXPECT: a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return reply.json()["audioRemote"];
  }
  Json console_record() { return get("/api/state").json()["audioRemote"]; }
  std::string music_login(const std::string& ip, const std::string& password = MUSIC_PASSWORD) {
    Reply reply = post_json("/music/api/login", Json{{"password", password}}, phone(ip));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return cookie_line(reply.header("Set-Cookie"));
  }
  void set_music_access(bool enabled, const std::string& password) {
    std::lock_guard guard(CONFIG_LOCK);
    // The whole section is replaced while the server may be reading it, hence the lock.
    CONFIG["musicAccess"] = Json{{"enabled", enabled}, {"password", password}};
  }
};

}  // namespace corvale::testing

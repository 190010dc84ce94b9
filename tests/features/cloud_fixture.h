/*
 * Builds the surroundings the cloud tests share: a client configured over a temporary folder, a
 * credential file, and songs served from memory. SetUp points the client at loopback, shortens its
 * time limits and binds the callbacks, and TearDown undoes this, because address, limits and
 * configuration are state of the whole process and would leak into the next test. A test then
 * usually starts a listener, calls point_at, adds songs, stores a credential and calls the client.
 * Code under test may run on other threads, so the song table has a lock and the call counters are
 * atomic.
 */
#pragma once
// The cloud song client in a temporary instance folder, pointed at a fake cloud of the test's
// own on loopback, with the lyrics library's real parser and an export callback that reads a
// small table of songs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "common/atomic_file.h"
#include "features/cloud_client_state.h"
#include "features/cloud_credential.h"
#include "features/cloud_request.h"
#include "lyrics/lyrics_parse.h"
#include "support/temp_dir.h"
#include "support/test_listener.h"

namespace corvale::testing_cloud {

using testing_host::SeenRequest;
using testing_host::TestListener;
using testing_host::http_reply;

inline features::cloud::ParsedLyrics real_parse(std::string_view name, const Json& lines) {
  lyrics::LyricsParseResult parsed = lyrics::_parse_lyrics_tree(name, lines);
  return {parsed.tree, parsed.lines, parsed.error};
}

// A valid jianpu score block, as the lyrics parser accepts it.
inline const char* SCORE_TEXT = "@music 1=D 3/4\n\nD: mf\nN: (12)|T(3/4/5/)\nL1: 主耶|稣啊我\nL2: a b|c d e\n";

// The token equals the one search_with sends by default, so a 401 to that request concerns the
// stored credential.
inline Json credential(const std::string& role = "contributor", Json types = Json::array({"lyrics", "score"})) {
  return Json{{"nickname", "测试"}, {"church", "Grace"}, {"deviceId", "dev-1"}, {"uploadToken", "tok-abc"},
              {"role", role}, {"contentTypes", std::move(types)}};
}

class CloudClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fake cloud may still write after the client has hung up. Without this the signal would end
    // the whole test process.
    std::signal(SIGPIPE, SIG_IGN);
    features::cloud::API_URL = "http://127.0.0.1:1";
    // The bounds in the connection failure test follow from these two numbers: 1.5 seconds of
    // silence, 4 seconds for a whole request.
    features::cloud::set_cloud_transport_for_tests({.wait_limit_ms = 1500, .total_limit_ms = 4000});
    configure_here();
  }
  void TearDown() override {
    features::cloud::set_cloud_transport_for_tests({});
    // The callbacks capture this fixture, so they must be dropped before it is destroyed.
    features::cloud::configure({});
    features::cloud::API_URL.clear();
  }
  // Runs again after a test replaces or removes the credential file, so the client starts anew
  // over what is now on disk.
  void configure_here() {
    features::cloud::configure({.app_version = "12.0.0",
                      .storage_path = path().string(),
                      .export_song = [this](const Json& id) { return export_song(id); },
                      .parse_lyrics = [this](std::string_view name, const Json& lines) {
                        ++parses;
                        return real_parse(name, lines);
                      },
                      .syntax_version = "1.2",
                      .max_response_size = 10485760});
  }
  std::filesystem::path path() const { return dir.path() / "corvale-server.json"; }
  void store(const Json& record) {
    write_file_atomic(path(), record.dump());
    ::chmod(path().c_str(), 0600);
    configure_here();
  }
  void point_at(const TestListener& cloud_service) {
    features::cloud::API_URL = "http://127.0.0.1:" + std::to_string(cloud_service.port());
  }
  // A song of the fake playlist: id to {name, content, contentType}.
  void add_song(const std::string& id, const std::string& name, const std::string& content,
                const std::string& type = "lyrics") {
    std::lock_guard guard(songs_lock);
    songs[id] = Json{{"name", name}, {"content", content}, {"contentType", type}};
  }
  // An id that is no string, or is not in the table, gives JSON null, which _song_payload reports
  // as content not found.
  Json export_song(const Json& id) {
    std::lock_guard guard(songs_lock);
    ++exports;
    auto found = id.is_string() ? songs.find(id.get<std::string>()) : songs.end();
    return found == songs.end() ? Json(nullptr) : found->second;
  }

  TempDir dir;
  std::mutex songs_lock;
  std::map<std::string, Json> songs;
  std::atomic<int> parses{0};
  std::atomic<int> exports{0};
};

// "<status> <message>" of the CorvaleServerError that `action` raises, or "<no failure>".
template <class Action>
std::string server_error_of(Action action) {
  // Another kind of exception is not caught here and fails the calling test.
  try {
    action();
  } catch (const features::cloud::CorvaleServerError& error) {
    return std::to_string(error.status()) + " " + error.what();
  }
  return "<no failure>";
}

inline std::string file_text(const std::filesystem::path& path) { return read_file(path); }
inline unsigned file_mode(const std::filesystem::path& path) {
  // Zeroed first, so a missing file gives mode 0 and not stack contents.
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

}  // namespace corvale::testing_cloud

// What a small upload may make the real server hold: an archive whose manifest inflates to tens
// of megabytes of tiny values, and JSON bodies of millions of them, are refused quickly with the
// server's peak memory barely moved; packages at the library's own limits still import.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "common/json.h"
#include "core/limits.h"
#include "packages/zip_fixtures.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

using namespace corvale;

namespace {

constexpr long PEAK_GROWTH_LIMIT_KB = 256 * 1024;

// One server on its own port and HOME, posting as the console on this computer does.
struct MeasuredServer {
  MeasuredServer() : port(free_port()), server({"--no-open", "--port", std::to_string(port)}, home.path()) {
    EXPECT_TRUE(server.wait_until_serving(port)) << server.output();
  }
  std::string base() const { return server_base_url(port); }
  HttpReply post(const std::string& path, const std::string& body, const std::string& type = "application/json") const {
    return http_request("POST", base() + path, body, {"Origin: " + base(), "Content-Type: " + type});
  }
  // The process's peak resident memory so far, in KiB.
  long peak_kb() const {
    std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    ADD_FAILURE() << "no VmHWM for the server";
    return 0;
  }

  TempDir home;
  int port;
  ServerProcess server;
};

// `count` empty objects separated by commas: three bytes each.
std::string tiny_objects(std::size_t count) {
  std::string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
  return text;
}

std::string error_of(const HttpReply& reply) {
  std::optional<Json> body = json_parse(reply.body);
  return body && body->is_object() ? member(*body, "error").dump() : reply.body.substr(0, 200);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(ImportMemory, AManifestOfSixtyMegabytesOfTinyValuesIsRefusedAtOnceByEveryImport) {
  MeasuredServer instance;
  // 20 million "{}" in the list each import reads first: 60 MB that deflate to some 60 KB.
  const std::string objects = tiny_objects(20000000);
  struct Case { const char* route; std::string manifest; };
  const Case cases[] = {
      {"/api/lyrics/playlist/import",
       "{\"format\": \"" + std::string(PLAYLIST_PACKAGE_FORMAT) + "\", \"version\": 1, \"playlist\": {\"songs\": [" + objects + "]}}"},
      {"/api/flow/import",
       "{\"format\": \"" + std::string(FLOW_PACKAGE_FORMAT) + "\", \"version\": 1, \"flow\": {\"items\": [" + objects + "]}}"},
      {"/api/local-backup/import",
       "{\"format\": \"" + std::string(LOCAL_BACKUP_FORMAT) + "\", \"version\": 1, \"settings\": {}, " +
           "\"lyricsLibrary\": {\"playlists\": [{\"songs\": [" + objects + "]}]}}"},
  };
  long before = instance.peak_kb();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    std::string archive = corvale::testing::zip_bytes({{"manifest.json", c.manifest, std::nullopt, true}});
    EXPECT_LT(archive.size(), 100000u);
    auto start = std::chrono::steady_clock::now();
    HttpReply reply = instance.post(c.route, archive, "application/zip");
    double took = seconds_since(start);
    EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 300);
    EXPECT_EQ(error_of(reply), "\"ZIP 中的 manifest.json 过大\"");
    EXPECT_LT(took, time_limit(3)) << "seconds to refuse";
  }
  long growth = instance.peak_kb() - before;
  EXPECT_LT(growth, PEAK_GROWTH_LIMIT_KB) << "peak memory grew by " << growth / 1024 << " MiB";
}

TEST(ImportMemory, JsonBodiesOfMillionsOfTinyValuesAreRefusedWithoutBuildingThem) {
  MeasuredServer instance;
  // Each body is within its route's limit: the gallery routes take up to a gigabyte of data URLs,
  // a background up to 12 MiB.
  struct Case { const char* route; std::string body; };
  const Case cases[] = {
      {"/api/lyrics/gallery/action", "{\"action\": \"rename\", \"pad\": [" + tiny_objects(10000000) + "]}"},
      {"/api/lyrics/gallery", "{\"name\": \"G\", \"imageItems\": [" + tiny_objects(10000000) + "]}"},
      {"/api/lyrics/gallery", "{\"name\": \"G\", \"media\": [" + tiny_objects(10000000) + "], \"imageItems\": []}"},
      {"/api/lyrics/background-image", "{\"slot\": 1, \"pad\": [" + tiny_objects(3500000) + "]}"},
  };
  long before = instance.peak_kb();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    HttpReply reply = instance.post(c.route, c.body);
    EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 300);
  }
  long growth = instance.peak_kb() - before;
  EXPECT_LT(growth, PEAK_GROWTH_LIMIT_KB) << "peak memory grew by " << growth / 1024 << " MiB";
}

TEST(ImportMemory, PackagesAtTheLibrarysLimitsStillImport) {
  // A playlist of 300 songs holding 19,800 output lines, and a flow of 200 of them.
  MeasuredServer source;
  const std::string line = "奇异恩典何等甘甜我罪已得赦免前我失丧今被寻回";
  for (int half = 0; half < 2; ++half) {
    Json songs = Json::array();
    for (int i = 1; i <= 150; ++i) {
      Json lines = Json::array();
      for (int n = 1; n <= 66; ++n) lines.push_back(line + std::to_string(n));
      songs.push_back({{"name", "诗歌 " + std::to_string(half * 150 + i)}, {"lines", lines}});
    }
    HttpReply loaded = source.post("/api/lyrics/load", Json{{"songs", songs}, {"append", half == 1}}.dump());
    ASSERT_EQ(loaded.status, 200) << loaded.body.substr(0, 300);
  }
  Json lyrics = json_parse(http_request("GET", source.base() + "/api/lyrics").body).value_or(Json());
  ASSERT_EQ(lyrics["songs"].size(), static_cast<std::size_t>(MAX_LYRIC_SONGS));
  Json selections = Json::array();
  for (int i = 0; i < MEETING_FLOW_MAX_ITEMS; ++i)
    selections.push_back({{"scope", "lyrics"}, {"playlistId", lyrics["activePlaylistId"]}, {"songId", lyrics["songs"][i]["id"]}});
  HttpReply flow = source.post("/api/flow", Json{{"action", "toggle_selected"}, {"selections", selections}}.dump());
  ASSERT_EQ(flow.status, 200) << flow.body.substr(0, 300);

  MeasuredServer target;
  for (auto [export_path, import_path] : {std::pair{"/api/lyrics/playlist/export", "/api/lyrics/playlist/import"},
                                          {"/api/flow/export", "/api/flow/import"},
                                          {"/api/local-backup/export", "/api/local-backup/import"}}) {
    SCOPED_TRACE(import_path);
    HttpReply exported = http_request("GET", source.base() + export_path);
    ASSERT_EQ(exported.status, 200) << exported.body.substr(0, 300);
    HttpReply imported = target.post(import_path, exported.body, "application/zip");
    EXPECT_EQ(imported.status, 200) << imported.body.substr(0, 300);
  }
  Json restored = json_parse(http_request("GET", target.base() + "/api/lyrics").body).value_or(Json());
  EXPECT_EQ(restored["songs"].size(), static_cast<std::size_t>(MAX_LYRIC_SONGS));
  Json restored_flow = json_parse(http_request("GET", target.base() + "/api/flow").body).value_or(Json());
  EXPECT_EQ(restored_flow["items"].size(), static_cast<std::size_t>(MEETING_FLOW_MAX_ITEMS));
}

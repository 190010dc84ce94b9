// What a small upload may make the real server hold: an archive whose manifest inflates to tens
// of megabytes of tiny values, and JSON bodies of millions of them, are refused quickly with the
// server's peak memory barely moved; packages at the library's own limits still import; and what
// a manifest within the limits built before it was refused goes back to the system.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "core/limits.h"
#include "packages/package_archive.h"
#include "packages/zip_fixtures.h"
#include "support/measured_server.h"

using namespace corvale;

namespace {

constexpr long PEAK_GROWTH_LIMIT_KB = 256 * 1024;

using corvale::testing::MeasuredServer;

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

struct ImportCase {
  const char* route;
  std::string manifest;
};

// A manifest for each import with `items` in the list it reads first.
std::vector<ImportCase> imports_of_a_list(const std::string& items) {
  auto head = [](std::string_view format, int version) {
    return "{\"format\": \"" + std::string(format) + "\", \"version\": " + std::to_string(version) + ", ";
  };
  return {
      {"/api/lyrics/playlist/import", head(PLAYLIST_PACKAGE_FORMAT, PLAYLIST_PACKAGE_VERSION) + "\"playlist\": {\"songs\": [" + items + "]}}"},
      {"/api/flow/import", head(FLOW_PACKAGE_FORMAT, FLOW_PACKAGE_VERSION) + "\"flow\": {\"items\": [" + items + "]}}"},
      {"/api/local-backup/import", head(LOCAL_BACKUP_FORMAT, LOCAL_BACKUP_VERSION) +
                                       "\"settings\": {}, \"lyricsLibrary\": {\"playlists\": [{\"songs\": [" + items + "]}]}}"},
  };
}

}  // namespace

TEST(ImportMemory, AManifestOfSixtyMegabytesOfTinyValuesIsRefusedAtOnceByEveryImport) {
  MeasuredServer instance;
  // 20 million "{}" in the list each import reads first: 60 MB that deflate to some 60 KB.
  const std::vector<ImportCase> cases = imports_of_a_list(tiny_objects(20000000));
  long before = instance.peak_kb();
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.route);
    std::string archive = corvale::testing::zip_bytes({{"manifest.json", c.manifest, std::nullopt, true}});
    EXPECT_LT(archive.size(), 100000u);
    corvale::testing::TimedReply refused = instance.timed_post(c.route, archive, "application/zip");
    EXPECT_EQ(refused.reply.status, 400) << refused.reply.body.substr(0, 300);
    EXPECT_EQ(error_of(refused.reply), "\"ZIP 中的 manifest.json 过大\"");
    EXPECT_LT(refused.seconds, time_limit(3)) << "seconds to refuse";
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

// The sanitizer build reads a tree several times slower: there the manifests are a quarter of
// the size, held to a quarter of the bound. Its allocator also holds what is freed in a
// quarantine of 256 MB, emptied by the server's release and refilled by any other work, so its
// server keeps none: what it keeps then is what the allocator itself would keep.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t SIZE_SHARE = 4;
const std::string SANITIZER_OPTIONS = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
#else
constexpr std::size_t SIZE_SHARE = 1;
const std::string SANITIZER_OPTIONS;
#endif

TEST(ImportMemory, WhatARefusedManifestBuiltGoesBackToTheSystem) {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given ? given : "";
  if (!SANITIZER_OPTIONS.empty()) options += (options.empty() ? "" : ":") + SANITIZER_OPTIONS;
  ScopedEnv sanitizer("ASAN_OPTIONS", options.empty() ? nullptr : options.c_str());
  MeasuredServer instance;
  // Empty objects padded to 16 bytes, as many as the budget lets a manifest of the byte limit
  // hold: each manifest is read whole, some 300 MB of values, then refused for what it holds.
  const std::string item = "{}             ,";
  const std::size_t items = static_cast<std::size_t>(MAX_PACKAGE_MANIFEST) / SIZE_SHARE / item.size() - 16;
  std::string list;
  list.reserve(items * item.size());
  for (std::size_t i = 1; i < items; ++i) list += item;
  list += "{}";
  std::vector<ImportCase> cases = imports_of_a_list(list);
  cases.push_back(cases.front());
  // A small refusal first: what the first import of a server sets up stays for every later one.
  ASSERT_EQ(instance.post(cases[0].route, corvale::testing::zip_bytes({{"manifest.json", "[]"}}), "application/zip").status, 400);
  long before = instance.resident_kb();
  for (const ImportCase& c : cases) {
    SCOPED_TRACE(c.route);
    ASSERT_LE(c.manifest.size(), static_cast<std::size_t>(MAX_PACKAGE_MANIFEST));
    HttpReply reply = instance.post(c.route, corvale::testing::zip_bytes({{"manifest.json", c.manifest, std::nullopt, true}}),
                                    "application/zip");
    EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 300);
    EXPECT_NE(error_of(reply), "\"" + std::string(packages::PACKAGE_MANIFEST_TOO_LARGE) + "\"") << "the manifest was not read";
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));
  long growth = instance.resident_kb() - before;
  EXPECT_LT(growth, 150 * 1024 / static_cast<long>(SIZE_SHARE)) << "resident memory grew by " << growth / 1024 << " MiB";
  std::printf("resident before %ld MiB, 10 s after the last refusal %ld MiB\n", before / 1024, (before + growth) / 1024);
}

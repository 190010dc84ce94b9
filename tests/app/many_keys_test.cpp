// Packages and bodies that are one object of many keys cost what their size does over HTTP: the
// reader once compared each new key of an object with every key before it, so 200,000 keys in a
// package took a minute or more holding the library's lock, and half a million in a background
// body kept a core busy for ten minutes after the client had gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/digest.h"
#include "common/json.h"
#include "core/limits.h"
#include "lyrics/media_fixtures.h"
#include "packages/zip_fixtures.h"
#include "support/many_keys.h"
#include "support/measured_server.h"

using namespace corvale;
using corvale::testing::MeasuredServer;
using corvale::testing::TimedReply;
using corvale::testing::members_of_keys;
using corvale::testing::with_members;

namespace {

const Json SONG = {{"name", "奇异恩典"}, {"lines", {"奇异恩典何等甘甜", "我罪已得赦免"}}};

// A package of each import as its export writes it (one song, a flow of none, a backup of one
// playlist), its manifest the object of many keys.
struct Package {
  const char* route;
  Json manifest;
};

std::vector<Package> packages_of_one_song() {
  Json playlist = {{"format", LYRICS_PLAYLIST_FORMAT}, {"version", 1}, {"songs", {SONG}}, {"name", "导入的歌单"}};
  return {
      {"/api/lyrics/playlist/import",
       {{"format", PLAYLIST_PACKAGE_FORMAT}, {"version", PLAYLIST_PACKAGE_VERSION}, {"playlist", playlist},
        {"assets", {{"lyricsMedia", Json::object()}}}}},
      {"/api/flow/import",
       {{"format", FLOW_PACKAGE_FORMAT}, {"version", FLOW_PACKAGE_VERSION},
        {"flow", {{"name", "主日"}, {"note", ""}, {"memo", ""}, {"items", Json::array()}}},
        {"dependencies", {{"format", LYRICS_PLAYLIST_FORMAT}, {"version", 1}, {"songs", Json::array()}}},
        {"assets", {{"lyricsMedia", Json::object()}}}}},
      {"/api/local-backup/import",
       {{"format", LOCAL_BACKUP_FORMAT}, {"version", LOCAL_BACKUP_VERSION}, {"settings", Json::object()},
        {"lyricsLibrary",
         {{"format", LYRICS_LIBRARY_FORMAT}, {"version", 1}, {"activePlaylistId", "p1"}, {"performanceLocked", false},
          {"playlists", {{{"id", "p1"}, {"name", "默认歌单"}, {"locked", false}, {"songs", {SONG}}}}}}},
        {"assets", {{"lyricsMedia", Json::object()}, {"appearance", Json::object()}}}}},
  };
}

std::string zipped(const std::string& manifest) {
  return corvale::testing::zip_bytes({{"manifest.json", manifest, std::nullopt, true}});
}

}  // namespace

TEST(ManyKeys, EveryImportAnswersAManifestOfTwoHundredThousandKeysAtOnce) {
  MeasuredServer instance;
  const std::string keys = members_of_keys(200000, "k");
  for (const Package& package : packages_of_one_song()) {
    SCOPED_TRACE(package.route);
    std::string archive = zipped(with_members(json_dumps(package.manifest), keys));
    EXPECT_LT(archive.size(), 1000000u);
    TimedReply imported = instance.timed_post(package.route, archive, "application/zip");
    EXPECT_EQ(imported.reply.status, 200) << imported.reply.body.substr(0, 300);
    EXPECT_LT(imported.seconds, time_limit(3)) << "seconds to import";
    std::printf("%-28s %6.2f s\n", package.route, imported.seconds);
  }
}

TEST(ManyKeys, ASongAddedDuringAPlaylistImportOfManyKeysIsAnsweredAtOnce) {
  MeasuredServer instance;
  const Package package = packages_of_one_song().front();
  std::string archive = zipped(with_members(json_dumps(package.manifest), members_of_keys(200000, "k")));
  auto import = std::async(std::launch::async, [&] { return instance.timed_post(package.route, archive, "application/zip"); });
  // The import holds the library while it reads the package; the song waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TimedReply added = instance.timed_post("/api/lyrics/load",
                                        json_dumps(Json{{"songs", {{{"name", "新歌"}, {"lines", {"第一行"}}}}}, {"append", true}}));
  EXPECT_EQ(added.reply.status, 200) << added.reply.body.substr(0, 300);
  EXPECT_LT(added.seconds, time_limit(1.5)) << "seconds to add a song";
  std::printf("a song added during the import %6.2f s\n", added.seconds);
  TimedReply imported = import.get();
  EXPECT_EQ(imported.reply.status, 200) << imported.reply.body.substr(0, 300);
}

TEST(ManyKeys, BodiesOfManyKeysAreAnsweredAndLeaveNoCoreBusy) {
  MeasuredServer instance;
  // 1.7 MB of 150,000 keys beside the songs (the lyrics limit is 2 MB).
  std::string songs = with_members(json_dumps(Json{{"songs", {SONG}}, {"append", true}}), members_of_keys(150000));
  EXPECT_GT(songs.size(), 1600000u);
  TimedReply loaded = instance.timed_post("/api/lyrics/load", songs);
  EXPECT_EQ(loaded.reply.status, 200) << loaded.reply.body.substr(0, 300);
  EXPECT_LT(loaded.seconds, time_limit(2)) << "seconds to load";
  std::printf("%zu bytes of songs   %6.2f s\n", songs.size(), loaded.seconds);

  // 7.3 MB of 524,000 keys beside a picture (the background limit is 12 MB).
  Json image = {{"slot", 1}, {"data", "data:image/jpeg;base64," + base64_encode(corvale::testing::jpeg_picture(8, 8))}};
  std::string background = with_members(json_dumps(image), members_of_keys(524000, "pad"));
  EXPECT_GT(background.size(), 7300000u);
  TimedReply saved = instance.timed_post("/api/lyrics/background-image", background);
  EXPECT_EQ(saved.reply.status, 200) << saved.reply.body.substr(0, 300);
  EXPECT_LT(saved.seconds, time_limit(3)) << "seconds to save the background";
  std::printf("%zu bytes of background %6.2f s\n", background.size(), saved.seconds);
  // A client that gave up waiting leaves nothing behind either.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double before = instance.cpu_ms();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double busy = instance.cpu_ms() - before;
  EXPECT_LT(busy, 200.0) << "ms of processor time in the 2 s after";
  std::printf("processor time 3 to 5 s after %6.0f ms\n", busy);
}

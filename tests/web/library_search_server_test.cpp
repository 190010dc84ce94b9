// The library search of the real server over HTTP, at a small library and at one near the
// library's caps: what it costs right after the change an operator makes every Sunday, a song
// added to the active playlist.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/search_library.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "web/web_support.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

constexpr int FOUND_ITEMS = 5;  // the items the query finds at any size

// Twelve lines of text; every tenth item is a jianpu score instead.
Json library_song(int number, int count) {
  Json lines = Json::array();
  if (number % 10 == 0) {
    lines = {"@music 1=D 3/4", "", "N: 1", "L: la"};
  } else {
    for (int l = 0; l < 12; ++l) lines.push_back("第" + std::to_string(number) + "首第" + std::to_string(l) + "行：主的恩典够我用");
  }
  const bool found = number % (count / FOUND_ITEMS) == 0;
  return Json{{"id", "song-" + std::to_string(number)},
              {"name", found ? "Amazing Grace " + std::to_string(number / (count / FOUND_ITEMS)) : "诗歌 " + std::to_string(number)},
              {"lines", std::move(lines)}};
}

Json library_file(int count) {
  return Json{{"format", "corvale-lyrics-library"}, {"version", 1}, {"activePlaylistId", "list-0"},
              {"playlists", corvale::testing::search_library_playlists(count, [count](int number) { return library_song(number, count); })}};
}

// A server started on a library of `count` items, its autosave switched off afterwards so that no
// save of the library lands in a timed search.
struct LibraryServer {
  TempDir home;
  int port = free_port();
  std::unique_ptr<ServerProcess> process;

  explicit LibraryServer(int count) {
    const fs::path data = instance_data_folder(home.path(), port);
    fs::create_directories(data);
    std::ofstream(data / "corvale-lyrics-library.json") << library_file(count).dump();
    process = std::make_unique<ServerProcess>(std::vector<std::string>{"--no-open", "--port", std::to_string(port)}, home.path());
  }
  std::string url(const std::string& target) const { return server_base_url(port) + target; }
  HttpReply post(const std::string& target, const Json& body) const {
    return http_request("POST", url(target), body.dump(), {"Origin: " + server_base_url(port), "Content-Type: application/json"});
  }
  HttpReply search() const { return http_request("GET", url("/api/lyrics/playlist-search?q=amazing%20grace")); }
};

Json reply_json(const HttpReply& reply) { return json_parse(reply.body).value_or(Json("<not JSON: " + reply.body + ">")); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// The search after an add reads the added item, not the library: at 5,970 items it may cost at
// most three times what it costs at 600. The two servers take turns round by round, so a load
// that comes and goes on the machine falls on both alike, and each side's median counts.
TEST(LibrarySearchServer, TheSearchAfterAnAddCostsAtALargeLibraryWhatItCostsAtASmallOne) {
  LibraryServer small(600), large(5970);
  for (LibraryServer* server : {&small, &large}) {
    ASSERT_TRUE(server->process->wait_until_serving(server->port, 120)) << server->process->output();
    ASSERT_EQ(server->post("/api/config", Json{{"autoSaveLyricsLibrary", false}}).status, 200);
    ASSERT_EQ(reply_json(server->search())["items"].size(), static_cast<std::size_t>(FOUND_ITEMS));
  }
  // One round: a song added to the active playlist, the timed search, and the song removed again
  // (its search untimed) so that every timed search follows exactly one add to a playlist of 270
  // items.
  auto round = [](const LibraryServer& server, int number) {
    const std::string name = "Amazing Grace added " + std::to_string(number);
    const HttpReply added = server.post(
        "/api/lyrics/load", Json{{"songs", {{{"name", name}, {"lines", {"主的恩典够我用"}}}}}, {"append", true}});
    EXPECT_EQ(added.status, 200) << added.body;
    const auto start = std::chrono::steady_clock::now();
    const HttpReply found = server.search();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Json items = reply_json(found)["items"];
    EXPECT_EQ(items.size(), static_cast<std::size_t>(FOUND_ITEMS + 1)) << found.body;
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const Json& item) { return item["name"] == name; })) << found.body;
    EXPECT_EQ(server.post("/api/lyrics/remove", Json{{"songIds", reply_json(added)["addedSongIds"]}}).status, 200);
    EXPECT_EQ(reply_json(server.search())["items"].size(), static_cast<std::size_t>(FOUND_ITEMS));
    return seconds;
  };
  std::vector<double> small_times, large_times;
  for (int number = 1; number <= 15 && !::testing::Test::HasFailure(); ++number) {
    small_times.push_back(round(small, number));
    large_times.push_back(round(large, number));
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  const double ratio = median(large_times) / median(small_times);
  EXPECT_LE(ratio, 3.0) << "median search after an add: " << median(large_times) * 1e3 << " ms at 5,970 items, "
                        << median(small_times) * 1e3 << " ms at 600";
  for (LibraryServer* server : {&small, &large}) quit_server(*server->process, server->port);
}

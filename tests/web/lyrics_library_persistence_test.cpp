// The library routes through the real program: changes made by the lyrics console survive a
// restart through the library file, the names of locked items reach the settings file shortly
// after a lock, and steady editing reaches the disk before a hard kill can lose it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/safe_int.h"
#include "support/server_process.h"
#include "support/time_limit.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

Json read_library_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json_parse(text).value_or(Json(nullptr));
}

// Every playlist with its id, name, lock and items (id, name, lock) in order.
Json library_outline(const Json& document) {
  Json outline = Json::array();
  for (const Json& playlist : member(document, "playlists")) {
    Json items = Json::array();
    for (const Json& item : member(playlist, "songs"))
      items.push_back(Json::array({member(item, "id"), member(item, "name"), member(item, "locked")}));
    outline.push_back(Json{{"id", member(playlist, "id")}, {"name", member(playlist, "name")},
                           {"locked", member(playlist, "locked")}, {"songs", items}});
  }
  return outline;
}

class Console {
 public:
  explicit Console(int port) : base_(server_base_url(port)) {}
  Json post(const std::string& path, const Json& body, long status = 200) {
    HttpReply reply = http_request("POST", base_ + path, body.dump(), {"Origin: " + base_, "Content-Type: application/json"});
    EXPECT_EQ(reply.status, status) << path << " " << reply.body;
    return json_parse(reply.body).value_or(Json(nullptr));
  }
  void quit(ServerProcess& server) {
    EXPECT_EQ(http_request("POST", base_ + "/api/quit", "", {"Origin: " + base_}).status, 200);
    EXPECT_EQ(server.wait_for_exit(60), 0) << server.output();
  }

 private:
  std::string base_;
};

Json two_line_song(const std::string& name) { return Json{{"name", name}, {"lines", {name + " 一", name + " 二"}}}; }

TEST(LyricsLibraryPersistence, PlaylistsItemsIdsLocksAndOrderSurviveARestart) {
  TempDir home;
  const int port = free_port();
  const fs::path folder = instance_data_folder(home.path(), port);
  Json outline;
  {
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path());
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    Console console(port);
    console.post("/api/lyrics/load", Json{{"songs", {two_line_song("A"), two_line_song("B"), two_line_song("C")}}});
    const Json second = console.post("/api/lyrics/library", Json{{"action", "create"}, {"name", "第二"}});
    ASSERT_EQ(second["ok"], true);
    console.post("/api/lyrics/load", Json{{"songs", {two_line_song("X"), two_line_song("Y")}}, {"append", true}});
    console.post("/api/lyrics/divider", Json{{"index", 1}});
    console.post("/api/lyrics/reorder", Json{{"fromIndex", 0}, {"toIndex", 2}});
    console.post("/api/lyrics/lock", Json{{"songIndex", 1}, {"locked", true}});
    // The settings file learns the locked name about 0.3 s later.
    EXPECT_TRUE(wait_until(
        [&] { return member(read_library_json(folder / "corvale-store.json"), "lyricsLockedNames") == Json::array({"Y"}); }, 5))
        << read_library_json(folder / "corvale-store.json").dump();
    console.quit(server);
    outline = library_outline(read_library_json(folder / "corvale-lyrics-library.json"));
  }
  ASSERT_EQ(outline.size(), 2u) << outline.dump();
  EXPECT_EQ(outline[0]["name"], "默认歌单");
  ASSERT_EQ(outline[0]["songs"].size(), 3u);
  EXPECT_EQ(outline[1]["name"], "第二");
  std::vector<std::string> names;
  for (const Json& item : outline[1]["songs"]) names.push_back(item[1]);
  EXPECT_EQ(names, (std::vector<std::string>{"*******", "Y", "X"}));
  EXPECT_EQ(outline[1]["songs"][1][2], true);

  ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path());
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  Console console(port);
  // The ids, the lock and the order came back: the locked item is found by its id and refused,
  // and the stored order is the current one.
  const std::string locked_id = outline[1]["songs"][1][0];
  console.post("/api/lyrics/library", Json{{"action", "switch"}, {"songId", locked_id}});
  EXPECT_EQ(console.post("/api/lyrics/remove", Json{{"songIds", {locked_id}}}, 400)["error"], "该歌曲已锁定，请先解锁");
  Json order = Json::array();
  for (const Json& item : outline[1]["songs"]) order.push_back(item[0]);
  EXPECT_EQ(console.post("/api/lyrics/reorder", Json{{"songIds", order}})["changed"], false);
  console.quit(server);
  EXPECT_EQ(library_outline(read_library_json(folder / "corvale-lyrics-library.json")), outline);
}

// The names of the songs of the first playlist in a library document.
std::set<std::string> first_playlist_names(const Json& document) {
  std::set<std::string> names;
  const Json& playlists = member(document, "playlists");
  if (playlists.is_array() && !playlists.empty())
    for (const Json& item : member(playlists[0], "songs")) names.insert(value_text(member(item, "name")));
  return names;
}

// The songs of the write that the kill cut short: the atomic writer's temporary file of the
// library, when it holds the whole new content. A change in it was written in time and only
// waited for the disk to finish, which a loaded disk can take well over a second to do.
std::set<std::string> names_in_unfinished_write(const fs::path& library) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(library.parent_path(), error), end; !error && it != end; it.increment(error)) {
    if (!is_atomic_write_temporary(library, it->path().filename().string())) continue;
    if (std::optional<Json> document = json_parse(read_file(it->path()))) names.merge(first_playlist_names(*document));
  }
  return names;
}

// One lane of hard-kill rounds on its own data folder and port. Each round adds a song every
// 0.25 s, kills the program with SIGKILL at a random moment between 6.5 s and 12 s, and checks
// the file: a song acknowledged more than 6 s before the kill (the 5 s postpone bound and a
// second for the write) is in it, or in the write the kill cut short. The next round's start is
// the restart that must load the file. Failures are returned.
std::vector<std::string> hard_kill_lane(int lane, int rounds) {
  using steady = std::chrono::steady_clock;
  std::vector<std::string> failures;
  auto fail = [&](int round, const std::string& what) {
    failures.push_back("lane " + std::to_string(lane) + " round " + std::to_string(round) + ": " + what);
  };
  TempDir home;
  const int port = free_port();
  const fs::path library = instance_data_folder(home.path(), port) / "corvale-lyrics-library.json";
  const std::string base = server_base_url(port);
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
  std::uniform_real_distribution<double> kill_after(6.5, 12.0);
  std::set<std::string> on_disk;  // what the file held at the last kill
  for (int round = 0; round < rounds; ++round) {
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path());
    if (!server.wait_until_serving(port)) {
      fail(round, "no restart: " + server.output());
      break;
    }
    // The restarted program serves what the file held.
    const Json view = json_parse(http_request("GET", base + "/api/lyrics").body).value_or(Json());
    std::set<std::string> served;
    for (const Json& item : member(view, "songs")) served.insert(value_text(member(item, "name")));
    if (served != on_disk) fail(round, "the restart serves " + std::to_string(served.size()) + " of " + std::to_string(on_disk.size()) + " songs");

    std::vector<std::pair<std::string, steady::time_point>> acknowledged;
    const steady::time_point start = steady::now();
    const steady::time_point kill_at = start + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(kill_after(random)));
    for (int n = 0; steady::now() < kill_at; ++n) {
      const std::string name = "L" + std::to_string(lane) + " R" + std::to_string(round) + " S" + std::to_string(n);
      HttpReply reply = http_request("POST", base + "/api/lyrics/load", Json{{"songs", {two_line_song(name)}}, {"append", true}}.dump(),
                                     {"Origin: " + base, "Content-Type: application/json"});
      if (reply.status == 200) acknowledged.emplace_back(name, steady::now());
      std::this_thread::sleep_until(std::min(kill_at, start + std::chrono::milliseconds(250) * (n + 1)));
    }
    const steady::time_point killed = steady::now();
    ::kill(server.pid(), SIGKILL);
    server.wait_for_exit(30);

    std::optional<Json> document = fs::exists(library) ? json_parse(read_file(library)) : std::optional<Json>(Json::object());
    if (!document) {
      fail(round, "the library file is not valid JSON");
      break;
    }
    std::set<std::string> now_on_disk = first_playlist_names(*document);
    for (const std::string& name : on_disk)
      if (!now_on_disk.count(name)) fail(round, name + " was in the file before this round and is gone");
    const std::set<std::string> being_written = names_in_unfinished_write(library);
    for (const auto& [name, when] : acknowledged)
      if (killed - when > std::chrono::seconds(6) && !now_on_disk.count(name) && !being_written.count(name))
        fail(round, name + " acknowledged " + std::to_string(std::chrono::duration<double>(killed - when).count()) +
                        " s before the kill is not in the file");
    on_disk = std::move(now_on_disk);
  }
  return failures;
}

TEST(LyricsLibraryPersistence, EditsAcknowledgedSixSecondsBeforeAHardKillAreInTheFile) {
  // Twenty rounds, four lanes side by side, so the test takes about five rounds of time.
  constexpr int lanes = 4;
  constexpr int rounds_per_lane = 5;
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int lane = 0; lane < lanes; ++lane)
    threads.emplace_back([&, lane] {
      std::vector<std::string> found = hard_kill_lane(lane, rounds_per_lane);
      std::lock_guard guard(lock);
      failures.insert(failures.end(), found.begin(), found.end());
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace

// The library routes through the real program: changes made by the lyrics console survive a
// restart through the library file, and the names of locked items reach the settings file
// shortly after a lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/json.h"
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

}  // namespace

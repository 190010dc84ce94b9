// The library file as the real program meets it: the start-up load and its console lines, an
// unreadable file left alone through the whole run, and the shutdown flush.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/atomic_file.h"
#include "common/json.h"
#include "support/server_process.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

// The folder does not exist before the first start, so it is created here. Binary mode keeps line
// endings as given, which matters where the file is later compared byte for byte.
void write_text_with_folders(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Starts the program on a free port with `library` (when given) as its library file, lets it
// serve, asks it to quit and returns its output; `file` is set to the library file's path.
std::string run_once(const std::optional<std::string>& library, fs::path& file, const TempDir& home) {
  // The data folder depends on the port, so the port is chosen first. The library has to be in
  // place before the server starts, because it is loaded during start-up.
  const int port = free_port();
  file = instance_data_folder(home.path(), port) / "corvale-lyrics-library.json";
  if (library) write_text_with_folders(file, *library);
  // A first start: without a library given, there must be no file at all.
  ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path(), {}, Start::first);
  EXPECT_TRUE(server.wait_until_serving(port)) << server.output();
  // The output is read after the quit, so it covers the whole run, and the shutdown flush is over
  // when the caller opens the file.
  quit_server(server, port);
  return server.output();
}

// Counts files whose name contains ".kept-"; the comparison adds 1 or 0 for each entry. The tests
// expect none, which shows that no such copy was put beside the library.
std::size_t kept_files(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& item : fs::directory_iterator(folder))
    count += item.path().filename().string().find(".kept-") != std::string::npos;
  return count;
}

}  // namespace

TEST(LibraryStartUp, LoadsTheFileAndWritesItBackAtShutdown) {
  Json library{{"format", "corvale-lyrics-library"},
               {"version", 1},
               {"activePlaylistId", "evening"},
               {"performanceLocked", true},
               {"playlists",
                {{{"id", "morning"},
                  {"name", "Morning"},
                  {"locked", false},
                  {"songs",
                   {{{"name", "Hymn"}, {"lines", {"line one", "line two"}}, {"locked", true}, {"id", "h1"}},
                    {{"type", "divider"}, {"name", "Break"}, {"locked", false}, {"id", "d1"}}}}},
                 {{"id", "evening"},
                  {"name", "Evening"},
                  {"locked", true},
                  {"songs", {{{"name", "Talk"}, {"lines", {"@sermon", "", "P: point"}}, {"id", "t1"}}}}}}}};
  TempDir home;
  fs::path file;
  const std::string out = run_once(json_dumps(library, {.indent = 2}) + "\n", file, home);
  // The divider is included in the song count: two items in the morning list and one in the
  // evening list give 3.
  EXPECT_NE(out.find(std::string(100, '=') + "\n  Auto-loaded hymn library: 2 playlist(s), 3 song(s)\n"),
            std::string::npos)
      << out;
  // The shutdown flush wrote the loaded library back: the same playlists, ids, names and locks.
  auto written = json_parse(read_file(file));
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["activePlaylistId"], "evening");
  EXPECT_EQ((*written)["performanceLocked"], true);
  ASSERT_EQ((*written)["playlists"].size(), 2u);
  const Json& morning = (*written)["playlists"][0];
  // Unlike an import, loading keeps the ids found in the file. The same holds for a song's lock,
  // which the list normalizer would drop.
  EXPECT_EQ(morning["id"], "morning");
  EXPECT_EQ(morning["songs"][0]["id"], "h1");
  EXPECT_EQ(morning["songs"][0]["locked"], true);
  EXPECT_EQ(morning["songs"][0]["lines"], Json::array({"line one", "line two"}));
  EXPECT_EQ(morning["songs"][1], (Json{{"type", "divider"}, {"name", "Break"}, {"locked", false}, {"id", "d1"}}));
  EXPECT_EQ((*written)["playlists"][1]["locked"], true);
  EXPECT_EQ((*written)["playlists"][1]["songs"][0]["id"], "t1");
  EXPECT_EQ(kept_files(file.parent_path()), 0u);
}

TEST(LibraryStartUp, AnUnreadableFileIsLeftAsItWas) {
  // The JSON breaks off inside the playlists array, so it cannot be parsed. The server still has
  // to come up, since run_once waits until it serves.
  const std::string broken = "{\"format\": \"corvale-lyrics-library\", \"version\": 1, \"playlists\": [";
  TempDir home;
  fs::path file;
  const std::string out = run_once(broken, file, home);
  EXPECT_NE(out.find("  [Warning] Failed to auto-load the hymn library. The original file was kept and auto-save "
                     "was paused: "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Auto-loaded hymn library"), std::string::npos);
  // The check comes after shutdown, when a working library would have been written back. The bytes
  // must be unchanged, so the pause of auto-save covers the final flush too.
  EXPECT_EQ(read_file(file), broken);
  EXPECT_EQ(kept_files(file.parent_path()), 0u);
}

TEST(LibraryStartUp, WithoutAFileTheShutdownFlushWritesTheLibrary) {
  TempDir home;
  fs::path file;
  const std::string out = run_once(std::nullopt, file, home);
  // The searched words occur in both the success line and the warning, so one check shows that a
  // missing file prints neither.
  EXPECT_EQ(out.find("hymn library"), std::string::npos) << out;
  auto written = json_parse(read_file(file));
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["format"], "corvale-lyrics-library");
  ASSERT_EQ((*written)["playlists"].size(), 1u);
  EXPECT_EQ((*written)["playlists"][0]["name"], "默认歌单");
  EXPECT_EQ((*written)["playlists"][0]["songs"], Json::array());
}

TEST(LibraryStartUp, GalleriesLoadAndAreWrittenBackCleaned) {
  const std::string id = "0123456789ABCDEF0123456789ABCDEF";
  // The active playlist id and the playlist's lock are left out here, and the file still loads.
  auto library_with = [&](const Json& media) {
    return Json{{"format", "corvale-lyrics-library"},
                {"version", 1},
                {"playlists",
                 {{{"id", "p"},
                   {"name", "Pictures"},
                   {"songs", {{{"type", "image"}, {"name", "Gallery"}, {"id", "g1"}, {"media", media}}}}}}}};
  };
  TempDir home;
  fs::path file;
  // The media id has capitals and outer spaces, the colour has capitals, and two keys do not
  // belong to the stored form. Each of these should be gone after one load and flush.
  Json media{{"images", {{{"mediaId", " " + id + " "}, {"bgColor", "#ABCDEF"}, {"fileSize", 5}, {"url", "x"}}}}};
  const std::string out = run_once(json_dumps(library_with(media)), file, home);
  EXPECT_NE(out.find("  Auto-loaded hymn library: 1 playlist(s), 1 song(s)\n"), std::string::npos) << out;
  auto written = json_parse(read_file(file));
  ASSERT_TRUE(written);
  const Json& image = (*written)["playlists"][0]["songs"][0]["media"]["images"][0];
  // The id and colour are written in lower case, fileSize and url are dropped, and missing
  // settings appear with their defaults. Comparing the whole object also catches a key that should
  // not be there.
  EXPECT_EQ(image, (Json{{"mediaId", "0123456789abcdef0123456789abcdef"}, {"revision", 0}, {"label", ""},
                         {"template", "full"}, {"title", ""}, {"body", ""}, {"textAlign", "center"},
                         {"titleFontFamily", ""}, {"bodyFontFamily", ""}, {"titleScale", 100}, {"bodyScale", 100},
                         {"bgColor", "#abcdef"}, {"textColor", "#ffffff"}}));

  // The second run gets its own home, so nothing from the first one is present. run_once then
  // points file at the new library.
  TempDir other_home;
  // Template names are case-sensitive, so "Full" is refused although "full" is the default. This
  // one value makes the whole library fail to load, and the file stays exactly as it was.
  const std::string refused = json_dumps(library_with(Json{{"images", {{{"mediaId", id}, {"template", "Full"}}}}}));
  const std::string refused_out = run_once(refused, file, other_home);
  EXPECT_NE(refused_out.find("  [Warning] Failed to auto-load the hymn library."), std::string::npos) << refused_out;
  EXPECT_EQ(read_file(file), refused);
}

// The library file: its place and form, the start-up load, and the round trip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/regex.h"
#include "lyrics/appearance_images.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_file.h"
#include "lyrics/library_history.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_items.h"
#include "support/temp_dir.h"

using namespace corvale;
using namespace corvale::lyrics;
using namespace corvale::lyrics::testing;
namespace fs = std::filesystem;

namespace {

// Binary mode writes the bytes as given, with no newline translation, so a test can later compare
// read_file with the same string. The stream closes on return, so the text is on disk before the
// caller loads it.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Two-space indentation and a final newline, the same form FirstSaveOfAFreshLibrary expects from
// the writer.
std::string dump(const Json& value) { return json_dumps(value, {.indent = 2}) + "\n"; }

// A small document the loader accepts when the playlists are valid. Its activePlaylistId is empty
// and so matches no playlist; tests that need another value set the key afterwards.
Json library_with(Json playlists) {
  return Json{{"format", "corvale-lyrics-library"}, {"version", 1}, {"activePlaylistId", ""},
              {"performanceLocked", false}, {"playlists", std::move(playlists)}};
}

// A null id leaves the key out altogether, so a missing id stays distinct from an empty or numeric
// one. The "locked" key is left out too, and the loader accepts that.
Json entry(const std::string& name, Json songs = Json::array(), Json id = nullptr) {
  Json object{{"name", name}, {"songs", std::move(songs)}};
  if (!id.is_null()) object["id"] = id;
  return object;
}

// Just a name and one line: "A" gives the line "A line". The layout fields are absent, so the
// loader has to fill them in. Ids of "" and 0 are not null and are therefore written.
Json saved_text(const std::string& name, Json id = nullptr) {
  Json item{{"name", name}, {"lines", {name + " line"}}};
  if (!id.is_null()) item["id"] = id;
  return item;
}

// Gives a test its own directory and points DATA_PATH into it, since the library's path follows
// from DATA_PATH. The settings, the autosave block and DATA_PATH are global, so TearDown has to
// put them back.
class LibraryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_library();
    {
      std::lock_guard guard(CONFIG_LOCK);
      // With this setting off the start-up load leaves the file alone, so the tests need it on to
      // see notices and blocks.
      CONFIG["autoSaveLyricsLibrary"] = true;
    }
    DATA_PATH = (dir.path() / "corvale-store.json").string();
    library = dir.path() / "corvale-lyrics-library.json";
  }
  void TearDown() override {
    {
      std::lock_guard guard(CONFIG_LOCK);
      // Turned off before the flush below, so that the flush drops a pending save instead of
      // writing it. The guard ends with this block, so CONFIG_LOCK is not held during the flush.
      CONFIG["autoSaveLyricsLibrary"] = false;
    }
    flush_lyrics_library_save();  // drops any pending timer
    // A refused load blocks the autosave globally. Without this the block would carry over into
    // the next test.
    resume_lyrics_library_autosave();
    DATA_PATH.clear();
  }

  LyricsLibraryLoad load() { return load_lyrics_library_file(); }

  TempDir dir;
  fs::path library;
};

// Copies the number out while STATE_LOCK is held, so the caller compares a plain value and keeps
// no lock.
long long lyrics_rev() {
  std::lock_guard guard(STATE_LOCK);
  return STATE["lyricsRev"].get<long long>();
}

}  // namespace

TEST_F(LibraryFile, FileLiesBesideTheSettingsFile) {
  EXPECT_EQ(lyrics_library_path(), library.string());
  EXPECT_EQ(instance_data_dir(), dir.path().string());
  // An empty DATA_PATH selects the fallback: the "Corvale Dock" folder under XDG_DATA_HOME. The
  // variable is set to the temporary directory so that the expected path does not depend on the
  // machine.
  DATA_PATH.clear();
  ScopedEnv data_home("XDG_DATA_HOME", dir.path().c_str());
  EXPECT_EQ(lyrics_library_path(), (dir.path() / "Corvale Dock" / "corvale-lyrics-library.json").string());
}

TEST_F(LibraryFile, FirstSaveOfAFreshLibrary) {
  // Neither "nested" nor "instance" exists yet, so the save has to create both folders before it
  // can write.
  DATA_PATH = (dir.path() / "nested" / "instance" / "corvale-store.json").string();
  save_lyrics_library_file();
  std::string id;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The default playlist's id is generated, so it is read from the live state. It appears twice
    // in the expected text, as activePlaylistId and as the id of the one playlist.
    id = LYRICS["activePlaylistId"];
  }
  const fs::path path = dir.path() / "nested" / "instance" / "corvale-lyrics-library.json";
  // Comparing the whole text pins the key order, the indentation, the unescaped Chinese name and
  // the final newline, which a comparison of parsed values would miss.
  EXPECT_EQ(read_file(path), "{\n"
                             "  \"format\": \"corvale-lyrics-library\",\n"
                             "  \"version\": 1,\n"
                             "  \"activePlaylistId\": \"" + id + "\",\n"
                             "  \"performanceLocked\": false,\n"
                             "  \"playlists\": [\n"
                             "    {\n"
                             "      \"id\": \"" + id + "\",\n"
                             "      \"name\": \"默认歌单\",\n"
                             "      \"locked\": false,\n"
                             "      \"songs\": []\n"
                             "    }\n"
                             "  ]\n"
                             "}\n");
  // The folder must hold the library and nothing else: a temporary file left by the write would
  // show up as a second entry.
  std::vector<std::string> entries;
  for (const auto& item : fs::directory_iterator(path.parent_path())) entries.push_back(item.path().filename());
  EXPECT_EQ(entries, (std::vector<std::string>{"corvale-lyrics-library.json"}));
}

TEST_F(LibraryFile, ItemEntriesAndTheRoundTrip) {
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json first = records(Json::array({text_item("New song"), divider_item("Break"), gallery_item("Photos")}));
    // An optional key that the other items do not have; it must reach the file when present.
    first[0]["serverSongId"] = "cloud-7";
    first[0]["locked"] = true;
    first[2]["columns"] = 5;
    _set_active_lyrics_songs_locked(first);
    Json second = records(Json::array({Json{{"name", "Talk"}, {"lines", {"@sermon", "", "P: a", "P: b"}}, {"sermonWrapChars", 30}},
                                       text_item("Other")}));
    // These values differ from the defaults seen in the plain text item below (font 200, 4 lines
    // per page, no scrolling, speed 2, 4 columns), so a field lost on the way would come back as
    // its default and fail the comparison.
    second[1]["font"] = 150;
    second[1]["fontCustomized"] = true;
    second[1]["linesPerPage"] = 1;
    second[1]["scrollMode"] = true;
    second[1]["scrollSpeed"] = 4;
    second[1]["columns"] = "auto";
    // Appended after the default playlist, so "evening" has index 1 and "empty" index 2. The
    // checks on before["playlists"][0] still refer to the default one.
    LYRICS["playlists"].push_back(Json{{"id", "evening"}, {"name", "Evening"}, {"locked", true}, {"songs", second}});
    LYRICS["playlists"].push_back(Json{{"id", "empty"}, {"name", "Empty"}, {"locked", false}, {"songs", Json::array()}});
    LYRICS["activePlaylistId"] = "evening";
    LYRICS["performanceLocked"] = true;
  }
  // Taken before the save, as the reference for the view after the load.
  const Json before = _lyrics_library_file_view();
  const Json& text = before["playlists"][0]["songs"][0];
  // The comparison covers the whole object, so an extra key fails it as well. The parse tree is
  // not among the keys: it is not stored and has to be built again on load. The generated id is
  // compared with itself because its value cannot be known beforehand.
  EXPECT_EQ(text, (Json{{"name", "New song"}, {"lines", {"New song line 1"}}, {"linesPerPage", 4},
                        {"sermonWrapChars", 0}, {"columns", 4}, {"font", 200}, {"fontCustomized", false},
                        {"scrollMode", false}, {"scrollSpeed", 2}, {"locked", true}, {"serverSongId", "cloud-7"},
                        {"id", text["id"]}}));
  EXPECT_EQ(before["playlists"][0]["songs"][1],
            (Json{{"type", "divider"}, {"name", "Break"}, {"locked", false}, {"id", before["playlists"][0]["songs"][1]["id"]}}));
  // Collecting the keys in iteration order checks their order too, not just their presence.
  std::vector<std::string> gallery_keys;
  for (auto it = before["playlists"][0]["songs"][2].begin(); it != before["playlists"][0]["songs"][2].end(); ++it)
    gallery_keys.push_back(it.key());
  EXPECT_EQ(gallery_keys, (std::vector<std::string>{"type", "name", "media", "columns", "locked", "id"}));

  save_lyrics_library_file();
  run_load_phase({});
  install_doubles();
  LyricsLibraryLoad loaded = load();
  ASSERT_FALSE(loaded.error) << *loaded.error;
  // The counts include the empty playlist, and dividers and galleries count as songs: 3 + 2 + 0 =
  // 5.
  EXPECT_EQ(loaded.playlists, 3);
  EXPECT_EQ(loaded.songs, 5);
  EXPECT_EQ(_lyrics_library_file_view(), before);
  std::lock_guard guard(LYRICS_LOCK);
  // lyrics_songs() gives the songs of the active playlist, so these names show that "evening" is
  // active again after the load.
  EXPECT_EQ(names_of(lyrics_songs()), (std::vector<std::string>{"Talk", "Other"}));
  // The flag comes from parsing the "@sermon" line again during the load.
  EXPECT_EQ(lyrics_songs()[0]["tree"]["sermon"], true);
  EXPECT_EQ(lyrics_songs()[0]["sermonWrapChars"], 30);
}

TEST_F(LibraryFile, StartUpLoad) {
  // A locked text, a locked divider and, in the second playlist, an unlocked "hymn". The locked
  // names at the end must contain just the first of them.
  Json first = Json::array({saved_text("Hymn"), Json{{"type", "divider"}, {"name", "Locked divider"}, {"locked", true}}});
  first[0]["locked"] = true;
  write_text(library, dump(library_with(Json::array({entry("One", first), entry("Two", Json::array({saved_text("hymn")}))}))));
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Leftovers of an earlier session: a selection here and a history step on both sides below. A
    // successful load must reset them, because they refer to a library that has been replaced.
    LYRICS["songIndex"] = 4;
    LYRICS["pageIndex"] = 2;
  }
  _set_lyrics_history(Json{{"action", "remove"}}, Json{{"action", "lock"}});
  Json notices = Json::array();
  std::ostringstream out;
  load_lyrics_library_at_startup(notices, out);
  // A rule of 100 equals signs comes before the message. The divider is counted, so the songs are
  // 2 + 1 = 3.
  EXPECT_EQ(out.str(), std::string(100, '=') + "\n  Auto-loaded hymn library: 2 playlist(s), 3 song(s)\n");
  EXPECT_EQ(notices, Json::array({Json{{"type", "lyricsLoaded"}, {"playlists", 2}, {"songs", 3}}}));
  // The revision starts at 0, so 1 means that the whole load counts as a single change.
  EXPECT_EQ(lyrics_rev(), 1);
  EXPECT_FALSE(lyrics_library_autosave_blocked());
  {
    std::lock_guard guard(LYRICS_UNDO_LOCK);
    EXPECT_TRUE(LYRICS_UNDO.is_null());
    EXPECT_TRUE(LYRICS_REDO.is_null());
  }
  {
    std::lock_guard guard(LYRICS_LOCK);
    EXPECT_EQ(LYRICS["songIndex"], 0);
    EXPECT_EQ(LYRICS["pageIndex"], 0);
    // The file's activePlaylistId is empty and matches nothing, so the first playlist becomes the
    // active one.
    EXPECT_EQ(LYRICS["activePlaylistId"], LYRICS["playlists"][0]["id"]);
  }
  std::lock_guard guard(STORE_LOCK);
  // The divider is locked but its name is not collected, and "hymn" in the second playlist is not
  // locked.
  EXPECT_EQ(STORE["lyricsLockedNames"], Json::array({"Hymn"}));
}

TEST_F(LibraryFile, NoFileOrAFolderInItsPlace) {
  Json notices = Json::array();
  std::ostringstream out;
  // A missing file is the normal first start: no notice, no console line and no block.
  load_lyrics_library_at_startup(notices, out);
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(out.str(), "");
  // A folder at the library's path is treated like a missing file: zero playlists, no error, and
  // the autosave stays free.
  fs::create_directory(library);
  LyricsLibraryLoad loaded = load();
  EXPECT_EQ(loaded.playlists, 0);
  EXPECT_FALSE(loaded.error);
  EXPECT_FALSE(lyrics_library_autosave_blocked());
  EXPECT_EQ(lyrics_rev(), 0);
  {
    std::lock_guard guard(CONFIG_LOCK);
    // With the setting off the start-up load does not judge the file. The text "broken" would
    // otherwise give an error notice and a block.
    CONFIG["autoSaveLyricsLibrary"] = false;
  }
  write_text(fs::path(DATA_PATH), "");
  // The folder must go first, because a file cannot be written at a path that a folder occupies.
  fs::remove(library);
  write_text(library, "broken");
  load_lyrics_library_at_startup(notices, out);
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(lyrics_library_autosave_blocked());
}

TEST_F(LibraryFile, RefusedFilesAreKeptAndBlockTheAutosave) {
  Json good = library_with(Json::array({entry("One")}));
  // Changes one key in a fresh copy of the valid document, so a refusal can be put down to that
  // key alone.
  auto with = [&](const char* key, Json value) {
    Json copy = good;
    copy[key] = std::move(value);
    return dump(copy);
  };
  auto playlists = [&](Json list) { return with("playlists", std::move(list)); };
  Json without_version = good;
  without_version.erase("version");
  Json twenty_one = Json::array();
  // The names P0 to P20 are distinct, so it is the count that is refused and not a repeated name.
  for (int i = 0; i < 21; ++i) twenty_one.push_back(entry("P" + std::to_string(i)));
  Json locked_text = entry("One");
  // The text "false" is not converted to a boolean; a lock has to be a real JSON boolean.
  locked_text["locked"] = "false";
  Json bad_item = Json::array({saved_text("A")});
  bad_item[0]["linesPerPage"] = 3;
  struct Case { std::string name; std::string text; std::string message; };
  // The version has to be a whole number, so 1.0 and true are refused although both compare equal
  // to 1 in some languages. Playlist names are compared trimmed and case-folded: " sunday "
  // repeats "Sunday", and "Straße" folds to "strasse", as "STRASSE" does. A fault inside an item
  // gives a message naming that item, while the general faults share one message.
  for (const Case& c : std::initializer_list<Case>{
           {"format", with("format", "corvale-playlist"), "歌单库文件无效"},
           {"version 2", with("version", 2), "歌单库文件无效"},
           {"version 1.0", with("version", 1.0), "歌单库文件无效"},
           {"version true", with("version", true), "歌单库文件无效"},
           {"no version", dump(without_version), "歌单库文件无效"},
           {"not an object", "[1]", "歌单库文件无效"},
           {"empty playlists", playlists(Json::array()), "歌单库文件无效"},
           {"no playlists", dump(Json{{"format", "corvale-lyrics-library"}, {"version", 1}}), "歌单库文件无效"},
           {"21 playlists", playlists(twenty_one), "歌单数量不能超过 20 个"},
           {"lock as text", with("performanceLocked", "true"), "歌单库文件无效"},
           {"lock as number", with("performanceLocked", 1), "歌单库文件无效"},
           {"entry lock as text", playlists(Json::array({locked_text})), "歌单库文件无效"},
           {"folded names", playlists(Json::array({entry("Sunday"), entry(" sunday ")})), "歌单库文件无效"},
           {"sharp s", playlists(Json::array({entry("Straße"), entry("STRASSE")})), "歌单库文件无效"},
           {"61 characters", playlists(Json::array({entry(std::string(61, 'n'))})), "歌单库文件无效"},
           {"blank name", playlists(Json::array({entry(" \t ")})), "歌单库文件无效"},
           {"no songs", playlists(Json::array({Json{{"name", "One"}}})), "歌单库文件无效"},
           {"entry not an object", playlists(Json::array({"One"})), "歌单库文件无效"},
           {"bad item", playlists(Json::array({entry("Two"), entry("One", bad_item)})), "《A》的每页行数无效"}}) {
    SCOPED_TRACE(c.name);
    // Lifts the block left by the previous case; otherwise the check for a block below would pass
    // without this load having set it.
    resume_lyrics_library_autosave();
    write_text(library, c.text);
    LyricsLibraryLoad loaded = load();
    // One fault refuses the whole file. In "bad item" the valid playlist "Two" comes before the
    // faulty one and is still not loaded.
    EXPECT_EQ(loaded.playlists, 0);
    EXPECT_EQ(loaded.error, std::optional<std::string>(c.message));
    EXPECT_TRUE(lyrics_library_autosave_blocked());
    EXPECT_EQ(read_file(library), c.text);
  }
  // Failures before the structure is looked at: a byte order mark, a byte that is not UTF-8, a
  // document cut short and an empty file. Their wording is left open, so the test asks for a
  // message that is not empty.
  for (const std::string& text : {std::string("\xEF\xBB\xBF") + dump(good), std::string("{\"format\": \"\xff\"}"),
                                  std::string("{\"format\": "), std::string()}) {
    SCOPED_TRACE(text);
    resume_lyrics_library_autosave();
    write_text(library, text);
    LyricsLibraryLoad loaded = load();
    ASSERT_TRUE(loaded.error);
    EXPECT_FALSE(loaded.error->empty());
    EXPECT_TRUE(lyrics_library_autosave_blocked());
  }
  std::lock_guard guard(LYRICS_LOCK);
  // After all these refusals the live library is still the single default playlist; no part of a
  // refused file has got in.
  EXPECT_EQ(LYRICS["playlists"].size(), 1u);
  EXPECT_EQ(LYRICS["playlists"][0]["name"], "默认歌单");
}

// A file over one of the library's limits is refused at start; the console line names the limit,
// as the notice does, so the operator knows what to cut.
TEST_F(LibraryFile, AStartRefusingAFileOverALimitNamesIt) {
  Json many_songs = Json::array();
  for (int i = 0; i < 3000; ++i) many_songs.push_back(saved_text("Song " + std::to_string(i)));
  // The 21 songs have exactly 1,000 lines, the most one song may have, and 21 is far below 300
  // songs. Only the total of 21,000 goes over a limit, here 20,000.
  Json thousand_lines = Json::array();
  for (int i = 0; i < 1000; ++i) thousand_lines.push_back("line " + std::to_string(i));
  Json many_lines = Json::array();
  for (int i = 0; i < 21; ++i) many_lines.push_back(Json{{"name", "Long " + std::to_string(i)}, {"lines", thousand_lines}});
  // One song with 1,000 + 1 lines stays far below the total limit, so the limit per song is the
  // one reported, with the number of the first line too many.
  Json one_long_song = Json::array({Json{{"name", "Longest"}, {"lines", thousand_lines}}});
  one_long_song[0]["lines"].push_back("one line too many");
  struct Case { const char* name; Json songs; std::string reason; };
  for (const Case& c : std::initializer_list<Case>{
           {"3,000 songs", many_songs, "歌单不能超过 300 首"},
           {"21,000 lines", many_lines, "歌单复制后的诗歌总行数不能超过 20000"},
           {"a song of 1,001 lines", one_long_song, "《Longest》第 1001 行：诗歌和标签合计不能超过 1000 行"}}) {
    SCOPED_TRACE(c.name);
    resume_lyrics_library_autosave();
    const std::string text = dump(library_with(Json::array({entry("Sunday", c.songs)})));
    write_text(library, text);
    Json notices = Json::array();
    std::ostringstream out;
    load_lyrics_library_at_startup(notices, out);
    // The console line ends with the very reason that the notice carries, so the two cannot tell
    // the operator different things.
    EXPECT_EQ(out.str(), "  [Warning] Failed to auto-load the hymn library. The original file was kept and auto-save was "
                         "paused: " + c.reason + "\n");
    EXPECT_EQ(notices, Json::array({Json{{"type", "lyricsError"}, {"message", c.reason}}}));
    EXPECT_TRUE(lyrics_library_autosave_blocked());
    EXPECT_EQ(read_file(library), text);
  }
}

TEST_F(LibraryFile, AcceptedVariants) {
  Json twenty = Json::array();
  // Exactly 20 playlists, the highest count accepted; the test above refuses 21.
  for (int i = 0; i < 20; ++i) twenty.push_back(entry("P" + std::to_string(i)));
  // The name has 30 + 3 + 29 = 62 characters as written. It passes because the length is measured
  // after the run of spaces shrinks to one: 30 + 1 + 29 = 60, the limit.
  Json long_name = library_with(Json::array({entry(std::string(30, 'a') + "   " + std::string(29, 'b'))}));
  for (const Json& value : {library_with(twenty), long_name}) {
    write_text(library, dump(value));
    EXPECT_FALSE(load().error);
  }
  // The version may also be text, with spaces around it, whereas the number 1.0 is refused.
  for (const Json& version : {Json("1"), Json(" 1 ")}) {
    Json value = library_with(Json::array({entry("One")}));
    value["version"] = version;
    write_text(library, dump(value));
    EXPECT_FALSE(load().error);
  }
}

TEST_F(LibraryFile, SizeLimit) {
  std::string text = dump(library_with(Json::array({entry("One")})));
  // Trailing spaces are plain JSON whitespace, so they raise the size to exactly the limit without
  // changing the content. The unsigned subtraction relies on the document being smaller than the
  // limit.
  text.append(static_cast<std::size_t>(MAX_PACKAGE_MANIFEST) - text.size(), ' ');
  write_text(library, text);
  EXPECT_FALSE(load().error);
  // One byte more is refused, so the limit itself is still allowed.
  write_text(library, text + " ");
  EXPECT_EQ(load().error, std::optional<std::string>("文件超过大小上限"));
  EXPECT_TRUE(lyrics_library_autosave_blocked());
}

TEST_F(LibraryFile, StoredIdsAreKeptUnlessMissingOrRepeated) {
  const std::string long_id(100, 'i');
  // The songs of "One" cover an id that is repeated, missing, empty, the number 0, the text "0"
  // and too long. Among the playlists "p1" is repeated and one id is the number 7.
  Json value = library_with(Json::array(
      {entry("One", Json::array({saved_text("A", "same"), saved_text("B", "same"), saved_text("C", nullptr),
                                 saved_text("D", ""), saved_text("E", 0), saved_text("F", "0"), saved_text("G", long_id)}),
             "p1"),
       entry("Two", Json::array({saved_text("A", "same")}), "p1"), entry("Three", Json::array(), 7),
       entry("Four", Json::array(), long_id)}));
  value["activePlaylistId"] = "p1";
  write_text(library, dump(value));
  ASSERT_FALSE(load().error);
  std::lock_guard guard(LYRICS_LOCK);
  // References into the live state. The second load below replaces the playlists, so the check
  // after it goes through LYRICS again.
  const Json& playlists = LYRICS["playlists"];
  const Json& one = playlists[0]["songs"];
  EXPECT_EQ(one[0]["id"], "same");
  const Regex song_id("song-[0-9a-f]{32}");
  // The second "same", the missing id, the empty text and the number 0 are each replaced by a
  // generated id.
  for (int i : {1, 2, 3, 4}) EXPECT_TRUE(song_id.full_match(one[i]["id"].get<std::string>())) << one[i]["id"];
  // The text "0" is a real id and stays, unlike the number 0.
  EXPECT_EQ(one[5]["id"], "0");
  // Ids are cut to 80 characters, here from 100.
  EXPECT_EQ(one[6]["id"], std::string(80, 'i'));
  EXPECT_EQ(playlists[0]["id"], "p1");
  // The first "p1" keeps its id and the second gets a new one, so activePlaylistId "p1" still
  // points to exactly one playlist.
  EXPECT_TRUE(Regex("playlist-[0-9a-f]{32}").full_match(playlists[1]["id"].get<std::string>()));
  // Song ids have to be unique within their playlist, not across the library, so "same" may appear
  // here again.
  EXPECT_EQ(playlists[1]["songs"][0]["id"], "same");
  EXPECT_EQ(playlists[2]["id"], "7");
  EXPECT_EQ(playlists[3]["id"], std::string(80, 'i'));
  EXPECT_EQ(LYRICS["activePlaylistId"], "p1");

  Json unmatched = value;
  // The active id is compared at its full 100 characters, while playlist "Four" now holds 80. They
  // do not match, so the first playlist becomes active.
  unmatched["activePlaylistId"] = long_id;
  write_text(library, dump(unmatched));
  ASSERT_FALSE(load().error);
  EXPECT_EQ(LYRICS["activePlaylistId"], "p1");
}

TEST_F(LibraryFile, ABrokenFileSurvivesChangesFlushesAndShutdown) {
  const std::string broken = "{\"format\": \"corvale-lyrics-library\", \"version\": 1, \"playlists\": [";
  write_text(library, broken);
  Json notices = Json::array();
  std::ostringstream out;
  load_lyrics_library_at_startup(notices, out);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["type"], "lyricsError");
  EXPECT_FALSE(notices[0]["message"].get<std::string>().empty());
  EXPECT_EQ(out.str(), "  [Warning] Failed to auto-load the hymn library. The original file was kept and auto-save was "
                       "paused: " + notices[0]["message"].get<std::string>() + "\n");

  {
    std::lock_guard guard(LYRICS_LOCK);
    // A real change in memory. Without the block, the revision below would schedule a save over
    // the broken file.
    lyrics_songs().push_back(records(Json::array({text_item("New work")}))[0]);
  }
  bump_lyrics_rev(LyricsTouched::everything());
  EXPECT_FALSE(lyrics_library_save_pending_for_tests());
  // An empty result means that no write was attempted, as against true once the block is lifted.
  // The retry reports the same state as status 409.
  EXPECT_EQ(flush_lyrics_library_save(true), std::nullopt);
  EXPECT_EQ(retry_lyrics_library_save().status, 409);
  // The shutdown: the final flush, then the save thread ends.
  EXPECT_EQ(flush_lyrics_library_save(false), std::nullopt);
  stop_lyrics_library_save_thread();
  // Started again so that the stop does not carry over into the rest of the run.
  start_lyrics_library_save_thread();
  EXPECT_EQ(read_file(library), broken);

  // Lifting the block: the unreadable file is kept beside, then the library is written.
  resume_lyrics_library_autosave();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(flush_lyrics_library_save(), std::optional<bool>(true));
  const std::string line = ::testing::internal::GetCapturedStdout();
  std::vector<fs::path> kept;
  for (const auto& item : fs::directory_iterator(dir.path()))
    if (item.path().filename().string().find(".kept-") != std::string::npos) kept.push_back(item.path());
  ASSERT_EQ(kept.size(), 1u);
  // The kept file has the original name plus ".kept-" and two groups of eight and six digits.
  EXPECT_TRUE(Regex("corvale-lyrics-library\\.json\\.kept-\\d{8}-\\d{6}").full_match(kept[0].filename().string()));
  EXPECT_EQ(read_file(kept[0]), broken);
  // The printed line has to contain the full path, so the operator can find the kept file.
  EXPECT_NE(line.find(kept[0].string()), std::string::npos) << line;
  EXPECT_TRUE(json_parse(read_file(library)));
  // Later writes replace the file this run wrote itself.
  EXPECT_EQ(flush_lyrics_library_save(), std::optional<bool>(true));
  std::size_t kept_now = 0;
  for (const auto& item : fs::directory_iterator(dir.path()))
    kept_now += item.path().filename().string().find(".kept-") != std::string::npos;
  EXPECT_EQ(kept_now, 1u);
}

TEST_F(LibraryFile, AFileThatCannotBeCheckedIsKeptUnread) {
  // The program as assembled before the gallery media validator is plugged in.
  set_library_services(default_library_services());
  // The gallery is the item that needs the validator. The hymn before it is valid, yet it is not
  // loaded either.
  Json gallery{{"type", "image"}, {"name", "Photos"}, {"media", {{"images", Json::array({Json{{"id", "a1"}}})}}}};
  const std::string text = dump(library_with(Json::array({entry("One", Json::array({saved_text("Hymn"), gallery}))})));
  write_text(library, text);
  Json notices = Json::array();
  std::ostringstream out;
  load_lyrics_library_at_startup(notices, out);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["type"], "lyricsError");
  EXPECT_FALSE(notices[0]["message"].get<std::string>().empty());
  EXPECT_TRUE(lyrics_library_autosave_blocked());
  // A refused start does not count as a change, so the revision stays at 0.
  EXPECT_EQ(lyrics_rev(), 0);
  EXPECT_EQ(read_file(library), text);
  std::lock_guard guard(LYRICS_LOCK);
  EXPECT_EQ(LYRICS["playlists"][0]["name"], "默认歌单");
}

TEST_F(LibraryFile, AWriteThatNeverFinishedLeavesNothingBehindTheNextOne) {
  // Named as the writer names them, so the clean-up and the writer cannot drift apart.
  const fs::path stale = atomic_write_temporary_path(library);
  // Two neighbours the clean-up must leave alone: a temporary file of the same writer for another
  // target, and a file that shares the library's prefix and the ".tmp" ending but not the writer's
  // pattern.
  const fs::path settings_temp = atomic_write_temporary_path(dir.path() / "corvale-store.json");
  const fs::path lookalike = dir.path() / ".corvale-lyrics-library.json.notes.tmp";
  write_text(stale, "{\"half");
  write_text(settings_temp, "{\"other");
  write_text(lookalike, "kept");
  save_lyrics_library_file();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(settings_temp));
  EXPECT_TRUE(fs::exists(lookalike));
  EXPECT_TRUE(json_parse(read_file(library)));
}

TEST_F(LibraryFile, ABackupsDirectWriteKeepsAFileThatFailedToLoad) {
  // This parses as JSON and is refused for its empty playlist list, so files with readable but
  // invalid content are kept too.
  const std::string broken = "{\"format\": \"corvale-lyrics-library\", \"version\": 1, \"playlists\": []}";
  write_text(library, broken);
  ASSERT_TRUE(load().error);
  // The export builds its document without writing anything.
  EXPECT_EQ(lyrics_library_document()["format"], "corvale-lyrics-library");
  EXPECT_EQ(read_file(library), broken);
  // The local backup writes the library directly, whatever the block: the unread file goes beside.
  ::testing::internal::CaptureStdout();
  save_lyrics_library_file();
  ::testing::internal::GetCapturedStdout();
  std::vector<fs::path> kept;
  for (const auto& item : fs::directory_iterator(dir.path()))
    if (item.path().filename().string().find(".kept-") != std::string::npos) kept.push_back(item.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), broken);
  // The direct write does not lift the block; the autosave stays paused until it is resumed.
  EXPECT_TRUE(lyrics_library_autosave_blocked());
  auto written = json_parse(read_file(library));
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["playlists"][0]["name"], "默认歌单");
}

/*
 * These tests feed stored or hand-edited meeting-flow data to the normalizers and check what
 * survives: slot order, names, notes, memos, times, entries and folder settings. Most normalizers
 * are called directly with a value and, where slots matter, with the order that decides which ids
 * exist. The tests that touch shared state run the load phase first and hold STORE_LOCK or
 * CONFIG_LOCK while they use STORE or CONFIG. The folder tests work on real directories and links
 * below a temporary backup root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "common/regex.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "flow/flow_backup_settings.h"
#include "flow/flow_directories.h"
#include "flow/meeting_flow_entries.h"
#include "flow/meeting_flow_slots.h"

using corvale::Json;
using namespace corvale::flow;

TEST(MeetingFlowOrder, DistinctKnownSlotsNeverEmpty) {
  struct Case {
    const char* name;
    Json stored;
    Json expected;
  };
  Json all = Json::array();
  for (int i = 12; i >= 1; --i) all.push_back("flow" + std::to_string(i));
  // The thirteenth entry repeats flow1, so the expected result is the first twelve in their given,
  // descending order.
  all.push_back("flow1");
  // A missing or non-list value gives the three default slots, but a list with nothing usable in
  // it gives flow1 alone. Ids are compared exactly, so "Flow2" is unknown.
  for (const Case& c : std::vector<Case>{
           {"missing", Json(), {"flow1", "flow2", "flow3"}},
           {"not a list", "flow2", {"flow1", "flow2", "flow3"}},
           {"empty list", Json::array(), {"flow1"}},
           {"unknown ids and numbers", {"flow99", 3, "Flow2", nullptr}, {"flow1"}},
           {"repeat", {"flow2", "flow2", "flow3"}, {"flow2", "flow3"}},
           {"at most twelve", all, Json(std::vector<Json>(all.begin(), all.begin() + 12))},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(norm_meeting_flow_order(c.stored), c.expected);
  }
}

TEST(MeetingFlowNames, UniqueByFoldingAndNeverAnotherLetter) {
  Json order = {"flow1", "flow2", "flow3"};
  struct Case {
    const char* name;
    Json stored;
    Json expected;
  };
  // A slot's letter follows its number, so "c" belongs to flow3 and flow1 may not take it, while
  // flow2 may be called "b". "L" is the letter of flow12 and is refused even though the order
  // lacks that slot. Names are trimmed and compared after case folding, which makes "Straße" equal
  // to "STRASSE"; on a clash the slot earlier in the order keeps its name.
  for (const Case& c : std::vector<Case>{
           {"earlier slot keeps a shared name", {{"flow1", "Morning"}, {"flow2", "  MORNING "}},
            {{"flow1", "Morning"}}},
           {"letter of another slot dropped", {{"flow1", "c"}, {"flow2", "b"}}, {{"flow2", "b"}}},
           {"own letter kept", {{"flow1", "a"}}, {{"flow1", "a"}}},
           {"letter of a slot that does not exist", {{"flow1", "L"}}, Json::object()},
           {"cut to 40", {{"flow3", std::string(45, 'n')}}, {{"flow3", std::string(40, 'n')}}},
           {"slots outside the order dropped", {{"flow7", "Seven"}}, Json::object()},
           {"sharp s folds like ss", {{"flow1", "Straße"}, {"flow2", "STRASSE"}}, {{"flow1", "Straße"}}},
           {"not an object", "x", Json::object()},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(norm_meeting_flow_names(c.stored, order), c.expected);
  }
}

TEST(MeetingFlowTexts, NotesMemosAndTimes) {
  Json order = {"flow1", "flow2"};
  // Notes are trimmed and dropped when blank; flow3 falls away because the order does not list it.
  EXPECT_EQ(norm_meeting_flow_notes(Json{{"flow1", "  note "}, {"flow2", "   "}, {"flow3", "x"}}, order),
            Json({{"flow1", "note"}}));
  EXPECT_EQ(norm_meeting_flow_notes(Json{{"flow1", std::string(130, 'x')}}, order)["flow1"], std::string(120, 'x'));
  // Memos keep their outer blanks and line feeds. Whitespace matters just for deciding whether a
  // memo is empty.
  EXPECT_EQ(norm_meeting_flow_memos(Json{{"flow1", " \n\t "}, {"flow2", "  buy bread \n"}}, order),
            Json({{"flow2", "  buy bread \n"}}));
  EXPECT_EQ(norm_meeting_flow_memos(Json{{"flow1", std::string(4100, 'm')}}, order)["flow1"], std::string(4000, 'm'));
  // A text of digits becomes a number, and zero is dropped like a missing time.
  EXPECT_EQ(norm_meeting_flow_times(Json{{"flow1", "1700000000000"}, {"flow2", 0}}, order),
            Json({{"flow1", 1700000000000}}));
  // 10000000000000 is one above the largest accepted time. 1.5e12 is within range but a
  // floating-point value, and true is not taken as 1.
  for (const Json& bad : {Json(-5), Json(10000000000000), Json(1.5e12), Json(true), Json("x")})
    EXPECT_EQ(norm_meeting_flow_times(Json{{"flow1", bad}}, order), Json::object()) << bad.dump();
  EXPECT_EQ(norm_meeting_flow_times(Json{{"flow1", 9999999999999}}, order)["flow1"], 9999999999999);
  EXPECT_EQ(_meeting_flow_default_name("flow12"), "L");
}

TEST(MeetingFlowIds, RepairsTheStoredOrder) {
  corvale::run_load_phase({});
  // _meeting_flow_ids_locked does not stand alone: the caller holds STORE_LOCK, which also covers
  // the direct STORE accesses here.
  std::lock_guard guard(corvale::STORE_LOCK);
  corvale::STORE["meetingFlowOrder"] = Json::array({"flow4", "flow4"});
  EXPECT_EQ(_meeting_flow_ids_locked(), Json::array({"flow4"}));
  // The read has a side effect: the repaired order is written back to STORE.
  EXPECT_EQ(corvale::STORE["meetingFlowOrder"], Json::array({"flow4"}));
  corvale::STORE.erase("meetingFlowOrder");
  EXPECT_EQ(_meeting_flow_ids_locked(), Json::array({"flow1", "flow2", "flow3"}));
}

TEST(MeetingFlowEntries, ScriptureAndLyricsRules) {
  // Two of the seven values survive. Scripture needs at least one complete reference and lyrics
  // need more than a title; the type is compared exactly, so "Scripture" is dropped.
  Json entries = norm_meeting_flow(Json::array({
      {{"type", "scripture"}, {"id", "s1"}, {"bcv", {{43, 3, 16}, {43, 3, 16}, {"43", " 3 ", "17"}, {43, 3}}},
       {"version", "   "}},
      {{"type", "scripture"}, {"bcv", Json::array()}},
      {{"type", "lyrics"}, {"id", 0}, {"title", "only a title"}},
      {{"type", "lyrics"}, {"id", std::string(100, 'i')}, {"songName", " Amazing Grace "}, {"playlistId", "p1"},
       {"playlistName", " Sunday "}, {"songId", "s9"}, {"pageIndex", "3"}, {"sermon", 1}, {"extra", true}},
      {{"type", "Scripture"}, {"bcv", {{1, 1, 1}}}},
      {{"type", "hymn"}, {"songName", "x"}},
      "not a record",
  }));
  ASSERT_EQ(entries.size(), 2u);
  // Comparing the dump also fixes the member order. The repeated verse is merged, {"43", " 3 ",
  // "17"} is read as numbers, the pair without a verse is dropped, and the blank version is left
  // out.
  EXPECT_EQ(entries[0].dump(), R"({"id":"s1","type":"scripture","title":"经文","bcv":[[43,3,16],[43,3,17]]})");
  const Json& lyrics = entries[1];
  EXPECT_EQ(lyrics["id"], std::string(80, 'i'));
  // The song name supplies the title when the entry has none.
  EXPECT_EQ(lyrics["title"], "Amazing Grace");
  EXPECT_EQ(lyrics["playlistName"], "Sunday");
  EXPECT_EQ(lyrics["pageIndex"], 3);
  EXPECT_EQ(lyrics["sermon"], true);
  EXPECT_EQ(lyrics["gallery"], false);
  // Without stored origin members, the origin is filled from the entry's own playlist and song.
  EXPECT_EQ(lyrics["originPlaylistId"], "p1");
  EXPECT_EQ(lyrics["originPlaylistName"], "Sunday");
  EXPECT_EQ(lyrics["originSongId"], "s9");
  EXPECT_FALSE(lyrics.contains("extra"));

  struct Page {
    Json stored;
    Json expected;  // null: no "pageIndex"
  };
  // Fractions, booleans and negative numbers remove the page index, but a too large one is lowered
  // to the limit: 25000 becomes 19999.
  for (const Page& p : std::vector<Page>{{3.5, nullptr}, {true, nullptr}, {-2, nullptr}, {Json(), nullptr},
                                         {25000, 19999}}) {
    SCOPED_TRACE(p.stored.dump());
    Json one = norm_meeting_flow(Json::array({{{"type", "lyrics"}, {"songName", "s"}, {"pageIndex", p.stored}}}));
    EXPECT_EQ(one[0].contains("pageIndex") ? one[0]["pageIndex"] : Json(), p.expected);
  }
  Json fresh = norm_meeting_flow(Json::array({{{"type", "scripture"}, {"bcv", {{1, 1, 1}}}, {"version", " KJV "}}}));
  // An entry without an id gets a generated one, "flow-" and 32 hexadecimal digits.
  EXPECT_TRUE(corvale::Regex("flow-[0-9a-f]{32}").full_match(fresh[0]["id"].get<std::string>()));
  EXPECT_EQ(fresh[0]["version"], "KJV");
}

TEST(MeetingFlowEntries, CutBeforeValidation) {
  Json values = Json::array();
  for (int i = 0; i < 250; ++i)
    values.push_back(i < 10 ? Json("invalid") : Json{{"type", "lyrics"}, {"songName", "s" + std::to_string(i)}});
  // The list is cut to 200 values first and then checked, so the ten invalid ones at the front use
  // up places: 200 - 10 = 190. Checking first would give 200.
  EXPECT_EQ(norm_meeting_flow(values).size(), 190u);
  EXPECT_EQ(norm_meeting_flow(Json::object()), Json::array());
  EXPECT_EQ(norm_meeting_flow("x"), Json::array());
  Json same_id = norm_meeting_flow(Json::array({{{"type", "lyrics"}, {"id", "a"}, {"songName", "x"}},
                                                {{"type", "lyrics"}, {"id", "a"}, {"songName", "y"}}}));
  // Ids are not made unique; two entries may share one.
  EXPECT_EQ(same_id[0]["id"], same_id[1]["id"]);
}

namespace {

// FLOW_BACKUP_ROOT points into a temporary home for these tests.
class FlowBackupSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    corvale::run_load_phase({});
    std::string pattern = (std::filesystem::temp_directory_path() / "corvale-flow-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer, and
    // pattern holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    root_ = home_ / "CorvaleDock" / "backup";
    std::filesystem::create_directories(root_ / "sunday");
    // FLOW_BACKUP_ROOT is shared by the whole process, so the old value is kept for TearDown;
    // otherwise later tests would use a deleted folder.
    saved_root_ = corvale::FLOW_BACKUP_ROOT;
    corvale::FLOW_BACKUP_ROOT = root_.string();
  }
  void TearDown() override {
    corvale::FLOW_BACKUP_ROOT = saved_root_;
    // remove_all deletes links themselves and does not follow them, so the links to /tmp made
    // below leave /tmp untouched.
    std::filesystem::remove_all(home_);
  }
  // A refused folder shows up as a missing "flow1" member in the returned object.
  Json backup_of(const Json& directory) {
    return norm_flow_backup_config(Json{{"backupDirectories", {{"flow1", directory}}}})["backupDirectories"];
  }
  std::filesystem::path home_;
  std::filesystem::path root_;
  std::string saved_root_;
};

}  // namespace

TEST_F(FlowBackupSettings, ShapeAndSlotOrder) {
  for (const Json& value : {Json(), Json::array(), Json("x"), Json(5), Json{{"backupDirectories", "x"}}})
    EXPECT_EQ(norm_flow_backup_config(value).dump(), R"({"backupDirectories":{},"importDirectories":{}})");
  Json cleaned = norm_flow_backup_config(
      Json{{"backupDirectories", {{"flow3", "c"}, {"flow13", "x"}, {"flow1", "  sunday  "}, {"flow2", ""}}}});
  // The output follows slot order although flow3 was given first. Blank text and the unknown
  // flow13 are dropped, and "c" is kept without existing on disk.
  EXPECT_EQ(cleaned["backupDirectories"].dump(), R"({"flow1":"sunday","flow3":"c"})");
  EXPECT_EQ(cleaned["importDirectories"], Json::object());
}

TEST_F(FlowBackupSettings, LinuxSubfolderRule) {
  std::filesystem::create_directory_symlink("/tmp", root_ / "outside");
  std::filesystem::create_directory_symlink(root_ / "sunday", root_ / "inside");
  std::string long_text;
  while (long_text.size() < 2000) long_text += "abcdefghi/";
  struct Case {
    const char* name;
    Json typed;
    Json expected;  // null: dropped
  };
  // Relative text with "." or ".." is refused outright, even where "a/../b" would stay inside the
  // root, while an absolute path is resolved first and may contain "..". Links are followed:
  // "inside" is stored as its target "sunday", and "outside" is dropped. The long text has 2000
  // characters and is cut to 1024, which ends in "abcd" and so leaves no trailing slash.
  for (const Case& c : std::vector<Case>{
           {"plain subfolder", "sunday", "sunday"},
           {"empty components", "a//b/", "a/b"},
           {"display prefix", "~/CorvaleDock/backup/sunday/am", "sunday/am"},
           {"display root alone", "~/CorvaleDock/backup", nullptr},
           {"display root and slash", "~/CorvaleDock/backup/", nullptr},
           {"absolute inside with ..", (root_ / "x" / ".." / "sunday").string(), "sunday"},
           {"relative with ..", "a/../b", nullptr},
           {"relative with .", "./a", nullptr},
           {"absolute outside", "/etc", nullptr},
           {"tilde alone", "~", nullptr},
           {"root given absolute", root_.string(), nullptr},
           {"backslash", "a\\b", nullptr},
           {"link leading outside", "outside", nullptr},
           {"link leading inside", "inside", "sunday"},
           {"long text", long_text, long_text.substr(0, 1024)},
       }) {
    SCOPED_TRACE(c.name);
    Json result = backup_of(c.typed);
    EXPECT_EQ(result.contains("flow1") ? result["flow1"] : Json(), c.expected);
  }
}

TEST_F(FlowBackupSettings, StoredFolderResolvesBelowTheRootAtEveryUse) {
  Json config = {{"backupDirectories", {{"flow1", "sunday"}, {"flow2", "gone"}}},
                 {"importDirectories", {{"flow1", "sunday"}}}};
  // The setting holds a path relative to the root, and resolving turns it into an absolute one.
  EXPECT_EQ(_resolved_flow_directory("flow1", "backup", norm_flow_backup_config(config)), (root_ / "sunday").string());
  EXPECT_EQ(_resolved_flow_directory("flow1", "import", norm_flow_backup_config(config)), (root_ / "sunday").string());
  EXPECT_EQ(_resolved_flow_directory("flow2", "backup", norm_flow_backup_config(config)), (root_ / "gone").string())
      << "a folder deleted since keeps resolving";
  EXPECT_EQ(_resolved_flow_directory("flow2", "import", norm_flow_backup_config(config)), "");
  EXPECT_EQ(_resolved_flow_directory(nullptr, "backup", norm_flow_backup_config(config)), "");
  {
    // The inner scope releases CONFIG_LOCK before the next call reads CONFIG by itself.
    std::lock_guard guard(corvale::CONFIG_LOCK);
    corvale::CONFIG["flowBackup"] = config;
  }
  EXPECT_EQ(_resolved_flow_directory("flow1"), (root_ / "sunday").string()) << "reads CONFIG, backup by default";
  // The folder replaced by a link leading out while the setting stays.
  std::filesystem::remove_all(root_ / "sunday");
  std::filesystem::create_directory_symlink("/tmp", root_ / "sunday");
  // The stored text is still "sunday", but the folder now leads to /tmp. The check at
  // normalization can't cover this, so every resolve has to repeat it.
  EXPECT_EQ(_resolved_flow_directory("flow1"), "");
  // A hand-edited settings section that normalisation never saw.
  EXPECT_EQ(_resolved_flow_directory("flow2", "backup", Json{{"backupDirectories", {{"flow2", "../../x"}}}}), "");
}

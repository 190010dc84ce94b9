// Editing and renaming one item, and bulk text edits across items.
#include <gtest/gtest.h>

#include "lyrics/bulk_edits.h"
#include "lyrics/item_edits.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_history.h"
#include "lyrics/library_state.h"
#include "lyrics/playlist_items.h"

using namespace corvale;
using namespace corvale::lyrics;
using namespace corvale::lyrics::testing;

namespace {

// Runs single edits, renames and bulk edits against a live playlist of five items and compares
// status, error text and stored record. The fixture rebuilds that playlist before each test, and
// the tests then address items by position, through the saved ids and the locked accessors. Edits
// and renames work on one item, while a bulk edit takes a list of changes and applies the whole
// list or none of it, apart from locked items, which it skips. The refusal tables depend on the
// order of the checks: some rows break two rules at once, and the expected error shows which is
// tested first.
Json lines_of(int count, const std::string& word = "line") {
  Json lines = Json::array();
  for (int i = 0; i < count; ++i) lines.push_back(word + " " + std::to_string(i));
  return lines;
}

// Positions matter to every test that uses this playlist: 0 is the text item Hymn, 1 the sermon
// Talk, 2 the divider Part, 3 the gallery Photos and 4 the text item Other. Reordering them in
// SetUp would change what the ids and positions in the tests point to.
class LibraryEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_library();
    std::lock_guard guard(LYRICS_LOCK);
    Json songs = records(Json::array({text_item("Hymn", 2), Json{{"name", "Talk"}, {"lines", {"@sermon", "", "P: a"}}, {"sermonWrapChars", 40}},
                                      divider_item("Part"), gallery_item("Photos"), text_item("Other")}));
    // These settings are written onto the cleaned record directly, after the validator has run.
    // They differ from item to item so that an edit which rebuilt the record from its text alone
    // would be noticed.
    songs[0]["font"] = 150;
    songs[0]["fontCustomized"] = true;
    songs[0]["columns"] = 5;
    songs[0]["scrollMode"] = true;
    songs[0]["scrollSpeed"] = 4;
    songs[0]["linesPerPage"] = 2;
    songs[0]["serverSongId"] = "cloud";
    // A marker rather than real pages: its presence or absence later tells whether an operation
    // dropped the cached pages.
    songs[0]["_pagesCache"] = Json::array({"cached"});
    _set_active_lyrics_songs_locked(songs);
    // Saved in playlist order, so ids[n] belongs to the item at position n until a test installs
    // another playlist.
    for (const Json& song : songs) ids.push_back(song["id"]);
    playlist_id = LYRICS["activePlaylistId"];
  }

  // Returns a copy made under the lock, so a record taken before an edit keeps its old values for
  // comparison afterwards.
  Json song(std::size_t position) {
    std::lock_guard guard(LYRICS_LOCK);
    return lyrics_songs()[position];
  }

  // Writes straight into the record, past the checks of the edit functions. Tests use it to lock
  // an item or plant a cache marker.
  void set(std::size_t position, const char* key, Json value) {
    std::lock_guard guard(LYRICS_LOCK);
    lyrics_songs()[position][key] = std::move(value);
  }

  std::vector<std::string> ids;
  std::string playlist_id;
};

}  // namespace

TEST_F(LibraryEdits, EditReplacesTextAndKeepsSettings) {
  const Json before = song(0);
  // The spaces around the id and the name are trimmed. The new name differs from the item's own
  // only in case, so this also shows that an item does not collide with itself in the duplicate
  // check.
  LyricsEditOutcome outcome = update_lyrics_song(" " + ids[0] + " ", " hymn ", lines_of(3));
  ASSERT_EQ(outcome.status, 200) << outcome.error;
  EXPECT_EQ(outcome.result, (Json{{"id", ids[0]}, {"name", "hymn"}, {"linesPerPage", 2}, {"playlistId", playlist_id},
                                  {"sermon", false}}));
  EXPECT_FALSE(outcome.save_settings);
  const Json after = song(0);
  EXPECT_EQ(after["lines"], lines_of(3));
  // Recounted from the new text: the item started with 2 lines and now has 3.
  EXPECT_EQ(after["outputLineCount"], 3);
  // Pages cached for the old text must go, or they would no longer match the lines.
  EXPECT_FALSE(after.contains("_pagesCache"));
  for (const char* key : {"id", "font", "fontCustomized", "columns", "scrollMode", "scrollSpeed", "linesPerPage", "serverSongId"})
    EXPECT_EQ(after[key], before[key]) << key;
  // A single edit leaves no undo action behind, whereas a rename or a bulk edit that changes
  // something returns a snapshot.
  EXPECT_EQ(_lyrics_undo_action(), "");

  ASSERT_EQ(update_lyrics_song(ids[0], "Hymn", lines_of(1), 200, 1).status, 200);
  EXPECT_EQ(song(0)["linesPerPage"], 1);
  // The fifth argument replaces the stored lines per page; 1 was accepted above, 3 is refused, and
  // the message quotes the submitted name.
  EXPECT_EQ(update_lyrics_song(ids[0], "Hymn", lines_of(1), 200, 3).error, "《Hymn》的每页行数无效");
  // An empty name is replaced by a default here, while a rename refuses a blank one.
  ASSERT_EQ(update_lyrics_song(ids[0], "", lines_of(1)).status, 200);
  EXPECT_EQ(song(0)["name"], "未命名");
}

TEST_F(LibraryEdits, EditSermonWidth) {
  ASSERT_EQ(update_lyrics_song(ids[1], "Talk", Json::array({"@sermon", "", "P: b"})).status, 200);
  // With no width passed, the stored 40 survives the change of text.
  EXPECT_EQ(song(1)["sermonWrapChars"], 40);
  LyricsEditOutcome with_width = update_lyrics_song(ids[1], "Talk", Json::array({"@sermon", "", "P: b"}), 200, nullptr, 60);
  EXPECT_EQ(with_width.result["sermon"], true);
  EXPECT_EQ(song(1)["sermonWrapChars"], 60);
  // Once the text is no longer a sermon the width becomes 0, even though 60 is passed along with
  // it.
  ASSERT_EQ(update_lyrics_song(ids[1], "Talk", Json::array({"plain"}), 200, nullptr, 60).status, 200);
  EXPECT_EQ(song(1)["sermonWrapChars"], 0);
}

TEST_F(LibraryEdits, EditRefusals) {
  set(4, "locked", true);
  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["performanceLocked"] = true;  // an edit is allowed under the performance lock
  }
  struct Case { Json id; Json name; Json lines; int status; std::string error; };
  // Row order follows the checks. Item 4 is locked, yet its bad note line gives 400 and only valid
  // text reaches the 423, so text is checked before the item lock. The last three rows show that
  // names are compared without case or outer spaces, and that dividers and galleries count as name
  // holders too.
  for (const Case& c : std::initializer_list<Case>{
           {"  ", "X", lines_of(1), 404, "找不到要编辑的歌曲"},
           {ids[0], "X", "text", 400, "《X》缺少诗歌内容"},
           {"missing", "X", lines_of(1), 404, "找不到要编辑的歌曲"},
           {ids[2], "Part", lines_of(1), 404, "找不到要编辑的歌曲"},
           {ids[3], "Photos", lines_of(1), 404, "找不到要编辑的歌曲"},
           {ids[4], "Other", Json::array({"fine", "N: 1 2"}), 400, "《Other》第 2 行：N: 音符之间不能有空格"},
           {ids[4], "Other", lines_of(1), 423, "项目已锁定，请先解锁"},
           {ids[0], "OTHER", lines_of(1), 400, "歌单中已有同名歌曲，请修改名称后再保存"},
           {ids[0], " part ", lines_of(1), 400, "歌单中已有同名歌曲，请修改名称后再保存"},
           {ids[0], "photos", lines_of(1), 400, "歌单中已有同名歌曲，请修改名称后再保存"}}) {
    SCOPED_TRACE(c.error + " " + c.id.dump());
    LyricsEditOutcome outcome = update_lyrics_song(c.id, c.name, c.lines);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_TRUE(outcome.result.is_null());
  }
  EXPECT_EQ(song(0)["name"], "Hymn");
  // The performance lock is still on, so this success proves that it does not stop a single edit.
  EXPECT_EQ(update_lyrics_song(ids[0], "Hymn", lines_of(1)).status, 200);
}

TEST_F(LibraryEdits, EditLineLimitCountsTheOtherItems) {
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json songs = records(Json::array({text_item("Edited", 500)}));
    // The other items hold 19 * 1000 + 990 = 19990 lines. With the 500 of the edited item the list
    // starts at 20490, above the limit, which works because the records are installed directly and
    // validated one at a time.
    for (int i = 0; i < 20; ++i) songs.push_back(records(Json::array({text_item("Big " + std::to_string(i), i < 19 ? 1000 : 990)}))[0]);
    _set_active_lyrics_songs_locked(songs);
    ids = {songs[0]["id"]};
  }
  // The item's old 500 lines must not count: 19990 + 10 is exactly 20000 and passes, while 11
  // makes 20001.
  EXPECT_EQ(update_lyrics_song(ids[0], "Edited", lines_of(10)).status, 200);
  LyricsEditOutcome over = update_lyrics_song(ids[0], "Edited", lines_of(11));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.error, "歌单复制后的诗歌总行数不能超过 20000");
}

TEST_F(LibraryEdits, Rename) {
  // After trimming, the name is unchanged, so the rename succeeds without a snapshot.
  LyricsRenameOutcome same = rename_lyrics_song(ids[0], " Hymn ");
  ASSERT_EQ(same.status, 200);
  EXPECT_TRUE(same.snapshot.is_null());
  LyricsRenameOutcome cased = rename_lyrics_song(" " + ids[0] + " ", "HYMN");
  ASSERT_EQ(cased.status, 200);
  EXPECT_EQ(cased.result, (Json{{"id", ids[0]}, {"name", "HYMN"}, {"playlistId", playlist_id}, {"sermon", false}, {"gallery", false}}));
  EXPECT_EQ(cased.snapshot["action"], "rename-song");
  // The snapshot holds the playlist as it was before the rename, which is what an undo needs.
  EXPECT_EQ(cased.snapshot["playlist"]["songs"][0]["name"], "Hymn");
  EXPECT_EQ(song(0)["name"], "HYMN");
  // Renaming leaves the text alone, so the cached pages stay, unlike after an edit of the lines.
  EXPECT_EQ(song(0)["_pagesCache"], Json::array({"cached"}));
  EXPECT_EQ(rename_lyrics_song(ids[3], "Album").result["gallery"], true);
  EXPECT_EQ(rename_lyrics_song(ids[1], "Talk 2").result["sermon"], true);
  // An overlong name is cut to 160 characters instead of being refused.
  ASSERT_EQ(rename_lyrics_song(ids[4], std::string(200, 'r')).status, 200);
  EXPECT_EQ(song(4)["name"], std::string(160, 'r'));
}

TEST_F(LibraryEdits, RenameRefusals) {
  set(4, "locked", true);
  struct Case { Json id; Json name; bool performance_lock; int status; std::string error; };
  // The first three rows run under the performance lock: a blank id and a blank name are reported
  // ahead of it, and only a complete request gets the 423. The other rows switch it off to reach
  // the lookup, the item lock and the duplicate check, which answers 409 here but 400 for an edit.
  for (const Case& c : std::initializer_list<Case>{{"", "X", true, 404, "找不到要重命名的项目"},
                                                  {ids[0], "  ", true, 400, "请填写项目名称"},
                                                  {ids[0], "X", true, 423, "演出保护已开启"},
                                                  {"missing", "X", false, 404, "找不到要重命名的项目"},
                                                  {ids[2], "X", false, 404, "找不到要重命名的项目"},
                                                  {ids[4], "X", false, 423, "项目已锁定，请先解锁"},
                                                  {ids[0], " part", false, 409, "歌单中已有同名项目"},
                                                  {ids[0], "OTHER", false, 409, "歌单中已有同名项目"}}) {
    SCOPED_TRACE(c.error);
    {
      std::lock_guard guard(LYRICS_LOCK);
      LYRICS["performanceLocked"] = c.performance_lock;
    }
    LyricsRenameOutcome outcome = rename_lyrics_song(c.id, c.name);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_TRUE(outcome.snapshot.is_null());
  }
  EXPECT_EQ(song(0)["name"], "Hymn");
}

TEST_F(LibraryEdits, BulkEdit) {
  set(4, "locked", true);
  Json changes = Json::array({Json{{"songId", ids[1]}, {"lines", {"plain now"}}},
                              Json{{"songId", ids[4]}, {"lines", {"ignored"}}},
                              Json{{"songId", " " + ids[0] + " "}, {"lines", lines_of(4, "new")}}});
  LyricsBulkEditOutcome outcome = update_lyrics_songs(changes);
  ASSERT_EQ(outcome.status, 200) << outcome.error;
  // Updated ids come back in the order of the request, not of the playlist, and the locked item is
  // counted as skipped without failing the rest.
  EXPECT_EQ(outcome.result, (Json{{"updatedCount", 2}, {"updatedSongIds", {ids[1], ids[0]}}, {"skippedLocked", 1}}));
  EXPECT_EQ(outcome.snapshot["action"], "bulk-edit");
  EXPECT_EQ(outcome.snapshot["playlist"]["songs"][0]["lines"], Json::array({"Hymn line 1", "Hymn line 2"}));
  const Json hymn = song(0);
  EXPECT_EQ(hymn["lines"], lines_of(4, "new"));
  EXPECT_EQ(hymn["outputLineCount"], 4);
  EXPECT_EQ(hymn["name"], "Hymn");
  EXPECT_EQ(hymn["linesPerPage"], 2);
  EXPECT_FALSE(hymn.contains("_pagesCache"));
  // The sermon became plain text, so its width of 40 is reset just as in a single edit.
  EXPECT_EQ(song(1)["sermonWrapChars"], 0);
  EXPECT_EQ(song(4)["lines"], Json::array({"Other line 1"}));

  set(0, "_pagesCache", Json::array({"kept"}));
  // Submitting the lines already stored counts as no update. The planted marker shows that the
  // record was left untouched, and no snapshot is returned.
  LyricsBulkEditOutcome unchanged = update_lyrics_songs(Json::array({Json{{"songId", ids[0]}, {"lines", lines_of(4, "new")}},
                                                                     Json{{"songId", ids[4]}, {"lines", {"x"}}}}));
  EXPECT_EQ(unchanged.result, (Json{{"updatedCount", 0}, {"updatedSongIds", Json::array()}, {"skippedLocked", 1}}));
  EXPECT_TRUE(unchanged.snapshot.is_null());
  EXPECT_EQ(song(0)["_pagesCache"], Json::array({"kept"}));
}

TEST_F(LibraryEdits, BulkEditRefusals) {
  Json too_many = Json::array();
  for (int i = 0; i < 301; ++i) too_many.push_back(Json{{"songId", "s" + std::to_string(i)}, {"lines", Json::array()}});
  Json valid_change{{"songId", ids[0]}, {"lines", {"changed"}}};
  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["performanceLocked"] = true;
  }
  // All of these are malformed: an empty list, an object, 301 entries, an entry that is no object,
  // a missing id, the same id twice, and lines given as text. The performance lock is on, so the
  // 400 also shows that the shape is checked before the lock.
  for (const Json& changes : {Json::array(), Json::object(), too_many, Json::array({"entry"}),
                              Json::array({Json{{"lines", Json::array()}}}), Json::array({valid_change, valid_change}),
                              Json::array({Json{{"songId", ids[0]}, {"lines", "text"}}})}) {
    SCOPED_TRACE(changes.dump().substr(0, 80));
    LyricsBulkEditOutcome outcome = update_lyrics_songs(changes);
    EXPECT_EQ(outcome.status, 400);
    EXPECT_EQ(outcome.error, "跨歌替换内容无效");
  }
  EXPECT_EQ(update_lyrics_songs(Json::array({valid_change})).error, "演出保护已开启");
  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["performanceLocked"] = false;
  }
  struct Case { Json changes; int status; std::string error; };
  // Each row puts a valid change first and a bad one second, so a partial update would show in the
  // final check of item 0. In the fourth row 167 lines sung 6 times make 1002 output lines, over
  // the 1000 allowed for one item.
  for (const Case& c : std::initializer_list<Case>{
           {Json::array({valid_change, Json{{"songId", ids[2]}, {"lines", {"x"}}}}), 404, "找不到要编辑的歌曲"},
           {Json::array({valid_change, Json{{"songId", ids[3]}, {"lines", {"x"}}}}), 404, "找不到要编辑的歌曲"},
           {Json::array({valid_change, Json{{"songId", "missing"}, {"lines", {"x"}}}}), 404, "找不到要编辑的歌曲"},
           {Json::array({valid_change, Json{{"songId", ids[4]}, {"lines", duplicated_item("x", 167, 6)["lines"]}}}), 400,
            "《Other》：《Other》复制后的诗歌不能超过 1000 行"},
           {Json::array({valid_change, Json{{"songId", ids[4]}, {"lines", {"fine", "N: 1 2"}}}}), 400,
            "《Other》：《Other》第 2 行：N: 音符之间不能有空格"}}) {
    SCOPED_TRACE(c.error);
    LyricsBulkEditOutcome outcome = update_lyrics_songs(c.changes);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error, c.error);
  }
  EXPECT_EQ(song(0)["lines"], Json::array({"Hymn line 1", "Hymn line 2"}));
}

TEST_F(LibraryEdits, BulkEditLineLimit) {
  // 19 items of 1000 lines, A of 990 and B of 5: 19995 lines.
  std::string a, b;
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json raw = Json::array();
    for (int i = 0; i < 19; ++i) raw.push_back(text_item("Big " + std::to_string(i), 1000));
    raw.push_back(text_item("A", 990));
    raw.push_back(text_item("B", 5));
    _set_active_lyrics_songs_locked(records(raw));
    // The sums below rest on this total, so the test stops here if the setup is off.
    ASSERT_EQ(lyrics_songs_line_total(lyrics_songs()), 19995);
    a = lyrics_songs()[19]["id"];
    b = lyrics_songs()[20]["id"];
  }
  auto change = [](const std::string& id, int lines) { return Json{{"songId", id}, {"lines", lines_of(lines, id)}}; };
  // B grows from 5 to 11 lines, and 19995 + 6 = 20001 is one too many.
  LyricsBulkEditOutcome six = update_lyrics_songs(Json::array({change(b, 11)}));
  EXPECT_EQ(six.status, 400);
  EXPECT_EQ(six.error, "歌单诗歌总行数不能超过 20000");
  // Lines taken from one item count against lines added to another.
  EXPECT_EQ(update_lyrics_songs(Json::array({change(a, 989), change(b, 11)})).status, 200);
  // Returns the list to 19000 + 990 + 5 = 19995, so the next call can fill it to exactly 20000 by
  // raising B alone to 10.
  EXPECT_EQ(update_lyrics_songs(Json::array({change(a, 990), change(b, 5)})).status, 200);
  EXPECT_EQ(update_lyrics_songs(Json::array({change(b, 10)})).status, 200);
  std::lock_guard guard(LYRICS_LOCK);
  EXPECT_EQ(lyrics_songs_line_total(lyrics_songs()), 20000);
}

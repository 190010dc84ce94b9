// Library state, item validation and the playlist object format.
#include <gtest/gtest.h>

#include "common/regex.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_state.h"
#include "lyrics/playlist_format.h"
#include "lyrics/playlist_items.h"

using namespace corvale;
using namespace corvale::lyrics;
using namespace corvale::lyrics::testing;

namespace {

// Keys come back in the object's own iteration order, and the tests compare them as vectors. A
// writer that emits the same keys in another order therefore fails, so reordering fields in the
// payload code is a visible change here.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Runs the list through the normalizer and fails the test if it is refused. EXPECT is used because
// ASSERT needs a function returning void. After a refusal the caller gets an empty array, so the
// stored error text appears in the log and the test goes on.
Json valid(const Json& raw, const Json& font = DEFAULT_LYRICS_FONT) {
  CheckedJson checked = _normalize_lyrics_songs(raw, font);
  EXPECT_TRUE(checked.ok()) << checked.error;
  return checked.value.value_or(Json::array());
}

// The counterpart of valid(): it expects the list to be turned down and hands back the error text.
// Callers can then compare the exact message, which shows that the intended rule refused the input
// and not an earlier one.
std::string refusal(const Json& raw) {
  CheckedJson checked = _normalize_lyrics_songs(raw);
  EXPECT_FALSE(checked.ok());
  return checked.error;
}

// Numbers the copies from 0, so repeat(text_item("s"), 5) gives "s 0" to "s 4". Distinct names
// keep the limit tests about counts, with no same-name question mixed in.
Json repeat(const Json& item, int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    Json copy = item;
    copy["name"] = item["name"].get<std::string>() + " " + std::to_string(i);
    list.push_back(copy);
  }
  return list;
}

class LibraryItems : public ::testing::Test {
 protected:
  // LYRICS is global state that the tests change directly, so it is reset before each test.
  // Without this, the playlists and selection of one test would leak into the next.
  void SetUp() override { fresh_library(); }
};

}  // namespace

TEST_F(LibraryItems, FreshLibraryHasOneEmptyDefaultPlaylist) {
  // LYRICS and the functions ending in _locked are used with this lock held by the caller. The
  // guard stays for the whole test because the references taken below point into the shared state.
  std::lock_guard guard(LYRICS_LOCK);
  ASSERT_EQ(LYRICS["playlists"].size(), 1u);
  const Json& playlist = _active_lyrics_playlist_locked();
  // The id is random, so its shape is checked instead of its value: 32 lowercase hex digits.
  EXPECT_TRUE(Regex("[0-9a-f]{32}").full_match(playlist["id"].get<std::string>()));
  EXPECT_EQ(playlist["name"], "默认歌单");
  EXPECT_EQ(playlist["locked"], false);
  EXPECT_TRUE(playlist["songs"].empty());
  SelectedLyricsSong selected = _lyrics_selected_song_locked();
  // An empty list has no selection: the index is empty and the song pointer is null. Callers have
  // to test one of them before using the song.
  EXPECT_FALSE(selected.index);
  EXPECT_EQ(selected.song, nullptr);
  EXPECT_EQ(LYRICS["songIndex"], 0);
  EXPECT_EQ(LYRICS["pageIndex"], 0);
}

TEST_F(LibraryItems, UnknownActivePlaylistFallsBackToTheFirst) {
  std::lock_guard guard(LYRICS_LOCK);
  // The second playlist gets one song while the first stays empty, so the sizes checked below show
  // which of the two lists a call reached.
  LYRICS["playlists"].push_back(Json{{"id", "second"}, {"name", "B"}, {"locked", false}, {"songs", valid(Json::array({text_item("x")}))}});
  LYRICS["activePlaylistId"] = "missing";
  LYRICS["songIndex"] = 7;
  Json& active = _active_lyrics_playlist_locked();
  // Addresses are compared, not contents: the function must return the stored playlist itself,
  // because callers change it through the reference. Adding to the playlists array can move its
  // elements, so such a reference should be taken after the last push_back.
  EXPECT_EQ(&active, &LYRICS["playlists"][0]);
  // The fallback also repairs the stored id, so later lookups find the first playlist directly.
  EXPECT_EQ(LYRICS["activePlaylistId"], LYRICS["playlists"][0]["id"]);
  // Only the playlist id is corrected here. The song index stays at 7 even though the first
  // playlist is empty; bringing it into range is left to the song selection.
  EXPECT_EQ(LYRICS["songIndex"], 7);
  // The active list is the active playlist's own: a change through one is a change of the other.
  LYRICS["activePlaylistId"] = "second";
  lyrics_songs().push_back(valid(Json::array({text_item("y")}))[0]);
  EXPECT_EQ(LYRICS["playlists"][1]["songs"].size(), 2u);
  // Replacing the active songs empties the second playlist, which had grown to two songs. The
  // first playlist's size is checked as well, to show that the write did not go there.
  _set_active_lyrics_songs_locked(Json::array());
  EXPECT_TRUE(LYRICS["playlists"][1]["songs"].empty());
  EXPECT_EQ(LYRICS["playlists"][0]["songs"].size(), 0u);
}

TEST_F(LibraryItems, PlaylistNamesAndReadOnlyFlags) {
  // Tabs, the ideographic space U+3000 and the no-break space U+00A0 count as white space. Each
  // run becomes one plain space and the ends are trimmed.
  EXPECT_EQ(_lyrics_playlist_name(" \tSunday\u3000 morning\u00a0 service\tlate  "), "Sunday morning service late");
  // Null, false and 0 all count as no name, while another number is turned into text, so 12 gives
  // "12" but 0 gives "".
  EXPECT_EQ(_lyrics_playlist_name(nullptr), "");
  EXPECT_EQ(_lyrics_playlist_name(false), "");
  EXPECT_EQ(_lyrics_playlist_name(0), "");
  EXPECT_EQ(_lyrics_playlist_name(12), "12");
  struct Case { Json record; bool readonly; };
  // The flag is read by truthiness, so the text "yes" locks a record and 0 does not. Values that
  // are not objects, including the bare text "locked", count as unlocked. Songs and playlists
  // follow the same rule.
  for (const Case& c : std::initializer_list<Case>{{Json{{"locked", true}}, true}, {Json{{"locked", "yes"}}, true},
                                                  {Json{{"locked", 0}}, false}, {Json::object(), false},
                                                  {nullptr, false}, {Json::array({1}), false}, {"locked", false}}) {
    SCOPED_TRACE(c.record.dump());
    EXPECT_EQ(_lyrics_song_readonly(c.record), c.readonly);
    EXPECT_EQ(_lyrics_playlist_readonly(c.record), c.readonly);
  }
}

TEST_F(LibraryItems, InsertingKeepsTheSelectedItemSelected) {
  std::lock_guard guard(LYRICS_LOCK);
  _set_active_lyrics_songs_locked(valid(repeat(text_item("s"), 5)));
  LYRICS["songIndex"] = 3;
  // The id is copied into a string before the insert, since a reference into the list could dangle
  // once the array grows. It also identifies the song independently of its position.
  const std::string selected = lyrics_songs()[3]["id"];
  Json two = valid(Json::array({text_item("new a"), text_item("new b")}));
  // The return value is the index of the first inserted item. Two items go in before index 3, so
  // the selection moves to 3 + 2 = 5 and still names the same song.
  EXPECT_EQ(_insert_new_lyrics_items_locked(two, true), 0);
  EXPECT_EQ(LYRICS["songIndex"], 5);
  EXPECT_EQ(lyrics_songs()[5]["id"], selected);
  EXPECT_EQ(names_of(lyrics_songs())[0], "new a");
  // Appending starts at index 7, the old size of the list. Nothing before the selected song moves,
  // so the selection remains 5.
  EXPECT_EQ(_insert_new_lyrics_items_locked(two, false), 7);
  EXPECT_EQ(LYRICS["songIndex"], 5);
  EXPECT_EQ(lyrics_songs().size(), 9u);

  // With an empty list there is no selected song to follow. Inserting two items at the front
  // leaves the stored index at 2 and does not shift it to 4.
  _set_active_lyrics_songs_locked(Json::array());
  LYRICS["songIndex"] = 2;
  EXPECT_EQ(_insert_new_lyrics_items_locked(two, true), 0);
  EXPECT_EQ(LYRICS["songIndex"], 2);
}

TEST_F(LibraryItems, SelectionStepsOverDividersForwardFirst) {
  struct Case { const char* kinds; int song_index; std::optional<std::size_t> expected; };
  // s = song, d = divider
  for (const Case& c : std::initializer_list<Case>{{"sssss", -4, 0}, {"sssss", 99, 4}, {"dsds", 2, 3},
                                                  {"sdd", 2, 0}, {"dd", 1, std::nullopt}, {"sds", 1, 2}}) {
    SCOPED_TRACE(std::string(c.kinds) + " at " + std::to_string(c.song_index));
    // The guard lives inside the loop, so each case takes the lock anew and releases it at the end
    // of its pass.
    std::lock_guard guard(LYRICS_LOCK);
    Json raw = Json::array();
    for (const char* k = c.kinds; *k; ++k)
      raw.push_back(*k == 'd' ? divider_item("d" + std::to_string(raw.size())) : text_item("s" + std::to_string(raw.size())));
    _set_active_lyrics_songs_locked(valid(raw));
    LYRICS["songIndex"] = c.song_index;
    // A page other than 0 is set on purpose: it makes visible that the page survives a successful
    // selection and is reset only when there is no song to select.
    LYRICS["pageIndex"] = 3;
    SelectedLyricsSong selected = _lyrics_selected_song_locked();
    EXPECT_EQ(selected.index, c.expected);
    if (c.expected) {
      EXPECT_EQ(selected.song, &lyrics_songs()[*c.expected]);
      // The lookup also writes its result back, so the stored index ends up on the chosen song and
      // not on the divider or the out-of-range value it started from.
      EXPECT_EQ(LYRICS["songIndex"], *c.expected);
      EXPECT_EQ(LYRICS["pageIndex"], 3);
    } else {
      EXPECT_EQ(LYRICS["songIndex"], 0);
      EXPECT_EQ(LYRICS["pageIndex"], 0);
    }
  }
}

TEST_F(LibraryItems, ListRefusals) {
  const std::string X = "X";
  Json lines1000 = text_item("X", 1000);
  struct Case { Json raw; std::string message; };
  Json with = text_item("X");
  // Changes one field on a copy of a valid song, so each case differs from accepted input in a
  // single value and the message can be tied to that field.
  auto set = [&](const char* key, Json value) {
    Json item = with;
    item[key] = std::move(value);
    return Json::array({item});
  };
  // Twenty songs of 1000 lines reach the total of 20000 exactly, each within its own limit. The
  // extra song takes the sum over, so the refusal comes from the list total.
  Json over_total = repeat(text_item("T", 1000), 20);
  over_total.push_back(text_item("last"));
  // Booleans and floats are refused for whole-number settings even when their value would fit, as
  // with 4.0 and 20.0. Line and picture numbers in messages count from 1. The line limit applies
  // after duplication: 167 lines six times make 1002, over 1000.
  for (const Case& c : std::initializer_list<Case>{
           {Json::array(), "歌单为空"},
           {Json::object(), "歌单为空"},
           {nullptr, "歌单为空"},
           {repeat(text_item("s"), 301), "歌单不能超过 300 首"},
           {Json::array({text_item("ok"), "text"}), "歌曲数据格式错误"},
           {Json::array({Json{{"name", "X"}}}), "《X》缺少诗歌内容"},
           {Json::array({Json{{"name", "X"}, {"lines", "one line"}}}), "《X》缺少诗歌内容"},
           {Json::array({Json{{"name", "X"}, {"lines", {"fine", "N: 1 2"}}}}), "《X》第 2 行：N: 音符之间不能有空格"},
           {set("linesPerPage", 3), "《X》的每页行数无效"},
           {set("linesPerPage", 0), "《X》的每页行数无效"},
           {set("linesPerPage", true), "《X》的每页行数无效"},
           {set("linesPerPage", 4.0), "《X》的每页行数无效"},
           {set("linesPerPage", nullptr), "《X》的每页行数无效"},
           {set("sermonWrapChars", 121), "每行字数须为 0–120 的整数"},
           {set("sermonWrapChars", -1), "每行字数须为 0–120 的整数"},
           {set("sermonWrapChars", true), "每行字数须为 0–120 的整数"},
           {set("sermonWrapChars", 20.0), "每行字数须为 0–120 的整数"},
           {set("sermonWrapChars", "20"), "每行字数须为 0–120 的整数"},
           {Json::array({duplicated_item("X", 167, 6)}), "《X》复制后的诗歌不能超过 1000 行"},
           {over_total, "歌单复制后的诗歌总行数不能超过 20000"},
           {Json::array({Json{{"type", "image"}, {"name", "G"}, {"media", Json{{"images", Json::array()}}}}}),
            "《G》至少需要一张图片"},
           {Json::array({gallery_item("G", "bad")}), "《G》的第 1 张图片 ID 无效"},
           {Json::array({Json{{"type", "image"}, {"name", "G"}}}), "《G》缺少图集设置"}}) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(refusal(c.raw), c.message);
  }
}

// These inputs sit exactly on the limits that ListRefusals steps over: 300 items, 1000 lines in a
// song, 20000 lines in a list. A comparison changed from "greater" to "greater or equal" would
// fail here.
TEST_F(LibraryItems, LimitsAcceptTheirBoundaries) {
  EXPECT_EQ(valid(repeat(text_item("s"), 300)).size(), 300u);
  EXPECT_EQ(valid(Json::array({text_item("X", 1000)}))[0]["outputLineCount"], 1000);
  // The count is taken after copying: 250 lines four times give 1000, which is still allowed.
  EXPECT_EQ(valid(Json::array({duplicated_item("X", 250, 4)}))[0]["outputLineCount"], 1000);
  EXPECT_EQ(valid(repeat(text_item("T", 1000), 20)).size(), 20u);
  EXPECT_EQ(valid(repeat(gallery_item("G"), 300)).size(), 300u);
  Json item = text_item("X");
  // Text holding a number is accepted for the lines per page, with spaces around it, and is stored
  // as the number 2.
  item["linesPerPage"] = " 2 ";
  item["sermonWrapChars"] = 120;
  EXPECT_EQ(valid(Json::array({item}))[0]["linesPerPage"], 2);
}

TEST_F(LibraryItems, RecordsOfEachKind) {
  Json raw = Json::array(
      {Json{{"name", "  Amazing Grace  "}, {"lines", {"a", "", "b"}}, {"id", "given"}, {"font", 330}, {"locked", true},
            {"serverSongId", "  cloud-1  "}},
       Json{{"name", std::string(200, 'n')}, {"lines", {"x"}}, {"serverSongId", std::string(200, 'c')}},
       Json{{"name", "   "}, {"lines", {"x"}}, {"serverSongId", "   "}, {"type", "lyrics"}},
       Json{{"type", " Divider "}, {"name", "未命名"}, {"locked", "yes"}},
       Json{{"type", "DIVIDER"}, {"name", "Part two"}},
       gallery_item("Photos")});
  // 230 is the default font size passed in. It differs from the 330 in the first item, so the
  // result shows which of the two was used.
  Json records = valid(raw, 230);
  ASSERT_EQ(records.size(), 6u);
  const Json& text = records[0];
  // The key list is complete and ordered. It shows that a plain song carries no type key, and that
  // serverSongId comes last when there is one.
  EXPECT_EQ(keys_of(text), (std::vector<std::string>{"id", "name", "lines", "tree", "outputLineCount", "sermonWrapChars",
                                                     "linesPerPage", "columns", "font", "fontCustomized", "scrollMode",
                                                     "scrollSpeed", "serverSongId"}));
  // An incoming id is not kept: the normalizer gives each record a new one.
  EXPECT_NE(text["id"], "given");
  EXPECT_EQ(text["name"], "Amazing Grace");
  // The source has three entries, "a", "" and "b", but the blank one is not counted as an output
  // line.
  EXPECT_EQ(text["outputLineCount"], 2);
  EXPECT_EQ(text["linesPerPage"], 4);
  EXPECT_EQ(text["columns"], 4);
  // The item has no fontCustomized flag, so its own 330 is ignored. The default of 230 is used and
  // rounded to 250.
  EXPECT_EQ(text["font"], 250);
  EXPECT_EQ(text["fontCustomized"], false);
  EXPECT_EQ(text["scrollSpeed"], 2);
  EXPECT_EQ(text["serverSongId"], "cloud-1");
  // This normalizer drops the lock of a song but keeps that of a divider, as records[3] shows. The
  // playlist object reader does carry a song's lock over.
  EXPECT_FALSE(text.contains("locked"));
  // Names are cut to 160 code points and server ids to 128 characters. Counting code points
  // matters for names, since one Chinese character takes several bytes in UTF-8.
  EXPECT_EQ(code_point_count(records[1]["name"].get<std::string>()), 160u);
  EXPECT_EQ(records[1]["serverSongId"].get<std::string>().size(), 128u);
  // A name of spaces falls back to the placeholder, while a server id of spaces is left out of the
  // record altogether.
  EXPECT_EQ(records[2]["name"], "未命名");
  EXPECT_FALSE(records[2].contains("serverSongId"));
  EXPECT_FALSE(records[2].contains("type"));
  EXPECT_EQ(keys_of(records[3]),
            (std::vector<std::string>{"id", "type", "name", "lines", "tree", "outputLineCount", "locked"}));
  // A divider that carries the songs' placeholder name is shown as a row of asterisks. The type is
  // matched after trimming and without regard to case, so " Divider " and "DIVIDER" both work.
  EXPECT_EQ(records[3]["name"], "*******");
  EXPECT_EQ(records[3]["locked"], true);
  EXPECT_EQ(records[4]["name"], "Part two");
  EXPECT_EQ(records[4]["locked"], false);
  EXPECT_EQ(records[5]["type"], "image");
  EXPECT_EQ(records[5]["columns"], "auto");
  EXPECT_EQ(records[5]["linesPerPage"], 1);
  EXPECT_EQ(records[5]["media"]["images"][0]["id"], "a1");
  // Empty trees are never shared between items.
  EXPECT_EQ(records[3]["tree"], (Json{{"type", "root"}, {"children", Json::array()}}));
  EXPECT_NE(&records[3]["tree"], &records[4]["tree"]);
  // Normalizing the same input twice gives different ids, so a list added twice does not produce
  // records sharing an id.
  EXPECT_NE(valid(raw)[0]["id"], valid(raw)[0]["id"]);
}

// Both items ask for 40 characters per line. The tree built from the lines decides: the sermon
// keeps the value, while the song has it reset to 0 without an error.
TEST_F(LibraryItems, SermonWrapIsKeptOnlyForSermons) {
  Json sermon = sermon_item("Talk");
  sermon["sermonWrapChars"] = 40;
  Json lyrics{{"name", "Song"}, {"lines", {"verse"}}, {"sermonWrapChars", 40}};
  Json records = valid(Json::array({sermon, lyrics}));
  EXPECT_EQ(records[0]["sermonWrapChars"], 40);
  EXPECT_EQ(records[0]["tree"]["sermon"], true);
  EXPECT_EQ(records[1]["sermonWrapChars"], 0);
}

TEST_F(LibraryItems, PlaylistObjectRoundTrip) {
  Json raw = Json::array({text_item("Hymn", 3), divider_item("Break"), gallery_item("Photos"), text_item("Other")});
  Json records = valid(raw);
  // The fields are set to values other than the defaults, such as speed 5 instead of 2. A field
  // lost on the way would come back as its default and be noticed. fontCustomized has to be true,
  // otherwise the reader would replace the font of 150.
  records[0]["linesPerPage"] = 2;
  records[0]["font"] = 150;
  records[0]["fontCustomized"] = true;
  records[0]["scrollMode"] = true;
  records[0]["scrollSpeed"] = 5;
  records[0]["columns"] = "auto";
  records[0]["locked"] = true;
  records[0]["serverSongId"] = "srv";
  records[1]["locked"] = true;
  records[2]["columns"] = 3;
  Json payload = _lyrics_playlist_payload(records, true, "  Sunday   list ");
  // The name is the last key and appears because one was given. Its white space is collapsed in
  // the same way as in _lyrics_playlist_name.
  EXPECT_EQ(keys_of(payload), (std::vector<std::string>{"format", "version", "performanceLocked", "songs", "name"}));
  EXPECT_EQ(payload["name"], "Sunday list");
  EXPECT_EQ(keys_of(payload["songs"][0]),
            (std::vector<std::string>{"name", "lines", "linesPerPage", "sermonWrapChars", "columns", "font",
                                      "fontCustomized", "scrollMode", "scrollSpeed", "locked", "serverSongId"}));
  // A divider is written with three keys. Its id, lines and tree stay out of the object.
  EXPECT_EQ(keys_of(payload["songs"][1]), (std::vector<std::string>{"type", "name", "locked"}));
  EXPECT_EQ(keys_of(payload["songs"][2]), (std::vector<std::string>{"type", "name", "media", "columns", "locked"}));
  CheckedJson back = _normalize_lyrics_playlist(payload);
  ASSERT_TRUE(back.ok()) << back.error;
  ASSERT_EQ(back.value->size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const Json& again = (*back.value)[i];
    EXPECT_NE(again["id"], records[i]["id"]);
    // The records cannot be compared directly because reading assigns new ids. Writing both again
    // and comparing the payloads leaves the ids out and still covers each field that is exported.
    EXPECT_EQ(_lyrics_song_payload(again), _lyrics_song_payload(records[i]));
  }
  // An empty name and an omitted one both leave the key out. Writing "" instead would produce an
  // object that the reader refuses, since a name that is present must not be blank.
  EXPECT_FALSE(_lyrics_playlist_payload(records, false, "").contains("name"));
  EXPECT_FALSE(_lyrics_playlist_payload(records).contains("name"));
}

TEST_F(LibraryItems, PlaylistObjectRefusals) {
  Json base{{"format", "corvale-playlist"}, {"version", 1}, {"songs", Json::array({text_item("A")})}};
  // Starts from a copy of the valid object for each case, so changes do not add up from one case
  // to the next.
  auto with = [&](const char* key, Json value) {
    Json object = base;
    object[key] = std::move(value);
    return object;
  };
  // The item is taken by value, so the caller's item stays as it was while one of its keys is
  // replaced.
  auto item_with = [&](Json item, const char* key, Json value) {
    item[key] = std::move(value);
    return with("songs", Json::array({item}));
  };
  auto songs = [&](Json list) { return with("songs", std::move(list)); };
  Json no_version = base;
  no_version.erase("version");
  struct Case { Json object; std::string message; };
  // The format text must match exactly, with no trimming or case folding. Optional keys may be
  // missing, as base shows, but a present null is an error. For the name, 30 + 1 + 31 = 62
  // characters remain after the spaces collapse, which is over 60. Same-name checks ignore case,
  // outer spaces and the difference between gallery and song.
  for (const Case& c : std::initializer_list<Case>{
           {Json::array(), "歌单文件必须是 JSON 对象"},
           {with("format", "Corvale-Playlist"), "不是澄岚投屏歌单文件"},
           {with("format", "corvale-playlist "), "不是澄岚投屏歌单文件"},
           {with("version", 2), "不支持此歌单文件版本"},
           {with("version", 1.0), "不支持此歌单文件版本"},
           {with("version", true), "不支持此歌单文件版本"},
           {no_version, "不支持此歌单文件版本"},
           {with("performanceLocked", "true"), "歌单的演出保护状态无效"},
           {with("performanceLocked", nullptr), "歌单的演出保护状态无效"},
           {with("name", "   "), "歌单名称不能为空"},
           {with("name", nullptr), "歌单名称不能为空"},
           {with("name", std::string(30, 'a') + "    " + std::string(31, 'b')), "歌单名称不能超过 60 个字符"},
           {songs(Json::array()), "歌单为空"},
           {songs(Json::array({text_item("Hymn"), text_item("hymn ")})), "歌单文件中存在同名歌曲：《hymn》"},
           {songs(Json::array({gallery_item("Same"), text_item("same")})), "歌单文件中存在同名歌曲：《same》"},
           {item_with(divider_item("D"), "locked", "x"), "分割线的 locked 设置无效"},
           {item_with(gallery_item("G"), "locked", 1), "《G》的 locked 设置无效"},
           {item_with(gallery_item("G"), "columns", nullptr), "《G》的卡片列数无效"},
           {item_with(gallery_item("G"), "columns", 6), "《G》的卡片列数无效"},
           {item_with(gallery_item("G"), "columns", ""), "《G》的卡片列数无效"},
           {item_with(text_item("X"), "columns", 4.5), "《X》的卡片列数无效"},
           {item_with(text_item("X"), "font", 155), "《X》的字号无效"},
           {item_with(text_item("X"), "font", 90), "《X》的字号无效"},
           {item_with(text_item("X"), "font", 410), "《X》的字号无效"},
           {item_with(text_item("X"), "fontCustomized", 1), "《X》的 fontCustomized 设置无效"},
           {item_with(text_item("X"), "scrollMode", "no"), "《X》的 scrollMode 设置无效"},
           {item_with(text_item("X"), "locked", nullptr), "《X》的 locked 设置无效"},
           {item_with(text_item("X"), "scrollSpeed", 0), "《X》的滚动速度无效"},
           {item_with(text_item("X"), "scrollSpeed", 6), "《X》的滚动速度无效"}}) {
    SCOPED_TRACE(c.message);
    CheckedJson checked = _normalize_lyrics_playlist(c.object);
    EXPECT_FALSE(checked.ok());
    EXPECT_EQ(checked.error, c.message);
  }
  // The version may be the text "1", although the float 1.0 and the boolean true are refused
  // above.
  EXPECT_TRUE(_normalize_lyrics_playlist(with("version", "1")).ok());
  // The raw text has 63 characters, but its four spaces collapse to one, leaving 30 + 1 + 29 = 60.
  // The limit is measured after clean-up.
  EXPECT_TRUE(_normalize_lyrics_playlist(with("name", std::string(30, 'a') + "    " + std::string(29, 'b'))).ok());
  // Dividers take no part in the same-name check: two called "D" may stand next to each other and
  // beside a song called "d".
  EXPECT_TRUE(_normalize_lyrics_playlist(songs(Json::array({divider_item("D"), divider_item("D"), text_item("d")}))).ok());
}

TEST_F(LibraryItems, PlaylistObjectSettingsAndScopes) {
  Json object{{"format", "corvale-playlist"}, {"version", 1}};
  // Puts one item into the shared object and returns its record. On a refusal it returns null, so
  // the comparisons that follow fail instead of reading an empty optional.
  auto read = [&](Json item, const Json& font = DEFAULT_LYRICS_FONT) {
    object["songs"] = Json::array({std::move(item)});
    CheckedJson checked = _normalize_lyrics_playlist(object, font);
    EXPECT_TRUE(checked.ok()) << checked.error;
    return checked.value ? (*checked.value)[0] : Json();
  };
  Json item = text_item("X");
  // Settings missing from the item are filled in: four columns, speed 2 and an explicit false for
  // the lock.
  EXPECT_EQ(read(item)["columns"], 4);
  EXPECT_EQ(read(item)["scrollSpeed"], 2);
  EXPECT_EQ(read(item)["locked"], false);
  item["columns"] = "auto";
  item["scrollSpeed"] = "3";
  item["font"] = 150;
  item["fontCustomized"] = true;
  Json read_item = read(item);
  EXPECT_EQ(read_item["columns"], "auto");
  EXPECT_EQ(read_item["scrollSpeed"], 3);
  EXPECT_EQ(read_item["font"], 150);
  item["fontCustomized"] = false;
  // Without the customized flag the item's 150 gives way to the caller's default, rounded to the
  // nearest 50: 230 is closer to 250, and 224 is closer to 200.
  EXPECT_EQ(read(item, 230)["font"], 250);
  EXPECT_EQ(read(item, 224)["font"], 200);
  Json gallery = gallery_item("G");
  // Galleries default to "auto" columns where songs default to 4. The word is accepted in capitals
  // and stored in lower case, and the text "4" becomes a number.
  EXPECT_EQ(read(gallery)["columns"], "auto");
  gallery["columns"] = "AUTO";
  EXPECT_EQ(read(gallery)["columns"], "auto");
  gallery["columns"] = "4";
  EXPECT_EQ(read(gallery)["columns"], 4);

  object["songs"] = Json::array({text_item("Same"), text_item("same")});
  // The last argument gives one scope per song, in the same order. Equal names clash only within
  // one scope, so "A" and "B" let both songs through. Three scopes for two songs are refused,
  // because they could not be matched up.
  EXPECT_TRUE(_normalize_lyrics_playlist(object, 200, Json::array({"A", "B"})).ok());
  EXPECT_EQ(_normalize_lyrics_playlist(object, 200, Json::array({"A", "A"})).error, "歌单文件中存在同名歌曲：《same》");
  EXPECT_EQ(_normalize_lyrics_playlist(object, 200, Json::array({"A", "B", "C"})).error, "歌单文件的歌曲来源无效");
}

TEST_F(LibraryItems, ItemWriterLimitsStoredValues) {
  Json song = valid(Json::array({text_item("X")}))[0];
  struct Case { const char* key; Json stored; Json written; };
  // The writer limits instead of refusing: fonts are held to 100–400 and speeds to 1–5, and
  // unknown columns become "auto". It does not check steps or allowed choices, so a font of 155
  // and 3 lines per page pass through unchanged.
  for (const Case& c : std::initializer_list<Case>{{"font", 50, 100},
                                                  {"font", 999, 400},
                                                  {"font", 155, 155},
                                                  {"scrollSpeed", 9, 5},
                                                  {"scrollSpeed", 0, 1},
                                                  {"linesPerPage", 3, 3},
                                                  {"columns", "weird", "auto"}}) {
    SCOPED_TRACE(std::string(c.key) + " " + c.stored.dump());
    Json stored = song;
    stored[c.key] = c.stored;
    EXPECT_EQ(_lyrics_song_payload(stored)[c.key], c.written);
  }
  Json blank_divider{{"type", "divider"}, {"name", ""}};
  // The writer also fills gaps in incomplete records: a blank divider name becomes asterisks, a
  // missing lock is written as false, and a gallery with a null name gets its own placeholder.
  EXPECT_EQ(_lyrics_song_payload(blank_divider), (Json{{"type", "divider"}, {"name", "*******"}, {"locked", false}}));
  EXPECT_EQ(_lyrics_song_payload(Json{{"type", "image"}, {"name", nullptr}})["name"], "未命名图集");
  song["serverSongId"] = "   ";
  EXPECT_FALSE(_lyrics_song_payload(song).contains("serverSongId"));
  // A stored size the writer keeps is then refused when read back.
  song["font"] = 155;
  song["fontCustomized"] = true;
  EXPECT_EQ(_normalize_lyrics_playlist(_lyrics_playlist_payload(Json::array({song}))).error, "《X》的字号无效");
}

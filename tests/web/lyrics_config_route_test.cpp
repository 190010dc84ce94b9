// POST "/api/lyrics/config" from outside: the layout of the selected item, the fonts, the 41 style
// settings, the reset, and that a refused request changes nothing.
#include <filesystem>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "core/style_defaults.h"
#include "lyrics/appearance_images.h"
#include "lyrics/library_history.h"
#include "lyrics/library_state.h"
#include "projection/snapshots.h"
#include "store/settings_save.h"
#include "web/lyrics_config_route.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// Each default here is a value the route accepts. `extra` is merged last, so a test can override a
// default or add a field: `{"font", 180}` replaces the 200.
Json config_song(const std::string& id, Json extra = Json::object()) {
  Json item{{"id", id}, {"name", "Song " + id}, {"type", "song"}, {"font", 200}, {"linesPerPage", 4}, {"columns", 4}};
  item.update(extra);
  return item;
}

// Requests go through a real port while the assertions read the shared STATE, CONFIG and LYRICS
// objects directly, so each direct access holds the matching lock. The helpers return copies and
// release their lock on return.
class LyricsConfigRoute : public ::testing::Test {
 protected:
  // The three items cover the cases the route tells apart: s1 is selected and follows the default
  // font, s2 has a font of its own, s3 is locked. They are in place before the server takes its
  // first request.
  void SetUp() override {
    projection::install_broadcast_snapshots();
    web::register_lyrics_config_route();
    set_songs(Json::array({config_song("s1"), config_song("s2", {{"font", 180}, {"fontCustomized", true}}), config_song("s3", {{"locked", true}})}));
    server = std::make_unique<TestServer>();
  }
  // The server goes first, so no late request can schedule another delayed save once the timer has
  // been stopped.
  void TearDown() override {
    server.reset();
    store::stop_save_timer();
  }
  // The list and the selected index change under one lock, so no request sees a new list with an
  // old index. Index 0 makes s1 the item that requests without a songId work on.
  void set_songs(Json songs) {
    std::lock_guard guard(LYRICS_LOCK);
    lyrics::_set_active_lyrics_songs_locked(std::move(songs));
    LYRICS["songIndex"] = 0;
  }
  Json songs() {
    std::lock_guard guard(LYRICS_LOCK);
    return lyrics_songs();
  }
  // Returns once the reply is in, so what a test reads afterwards is the state the request left
  // behind.
  Reply post(const Json& body, std::string_view path = "/api/lyrics/config") {
    return exchange(server->port(), request_text("POST", path, {}, body.dump()));
  }
  Json state(const char* key) {
    std::lock_guard guard(STATE_LOCK);
    return STATE[key];
  }
  // Declared before the server so that it is destroyed after it.
  HandlerEnvironment env;
  std::unique_ptr<TestServer> server;
};

}  // namespace

// The rows with several fields fix the order of the checks: columns 6 with linesPerPage 3 answers
// the columns error, so columns come first. A value of the wrong kind, such as font 12.5, counts
// as absent, while a null columns counts as given and is refused. Rows that mix a valid field with
// a bad one show that the valid half is not stored either.
TEST_F(LyricsConfigRoute, LayoutRefusalsInStepOrder) {
  const Json before = songs();
  struct Case { Json body; int status; std::string error; };
  for (const Case& c : std::vector<Case>{
           {Json::object(), 400, "没有可更新的诗歌设置"},
           {{{"linesPerPage", "x"}}, 400, "没有可更新的诗歌设置"},
           {{{"font", 12.5}}, 400, "没有可更新的诗歌设置"},
           {{{"columns", nullptr}}, 400, "诗歌卡片列数只能是 3、4、5 或自动"},
           {{{"columns", ""}}, 400, "诗歌卡片列数只能是 3、4、5 或自动"},
           {{{"columns", 6}, {"linesPerPage", 3}}, 400, "诗歌卡片列数只能是 3、4、5 或自动"},
           {{{"linesPerPage", 3}}, 400, "每页行数只能是 1、2 或 4"},
           {{{"columns", 3}, {"linesPerPage", 3}}, 400, "每页行数只能是 1、2 或 4"},
           {{{"songFont", 200}, {"songId", "nobody"}}, 400, "歌曲已不存在"},
           {{{"songFont", 200}, {"songId", "s3"}}, 423, "项目已锁定，请先解锁"},
           {{{"linesPerPage", 2}, {"lyricsColor", "red"}}, 400, "诗歌颜色格式错误"},
           {{{"columns", 3}, {"songFont", 300}, {"songId", "nobody"}}, 400, "歌曲已不存在"},
       }) {
    SCOPED_TRACE(c.body.dump());
    Reply reply = post(c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json()["error"], c.error);
  }
  EXPECT_EQ(songs(), before);  // a refused request changes no item
  // None of the refusals above may announce a new revision to the displays.
  EXPECT_EQ(state("lyricsRev"), 0);

  {
    std::lock_guard guard(LYRICS_LOCK);
    // Index 2 is the locked s3. The next request names no songId, so the lock of the selected item
    // is what refuses it.
    LYRICS["songIndex"] = 2;
  }
  EXPECT_EQ(post({{"columns", 3}}).json()["error"], "项目已锁定，请先解锁");
  set_songs(Json::array());
  // With an empty list even a request naming s1 is told to import songs first, not that the song
  // is gone: the empty list is checked before the id is looked up.
  for (const Json& body : {Json{{"columns", 3}}, Json{{"songFont", 200}}, Json{{"songFont", 200}, {"songId", "s1"}}})
    EXPECT_EQ(post(body).json()["error"], "请先导入歌曲") << body.dump();
}

// All rows change the same selected item, s1, one after another. Text is trimmed, lowercased or
// turned into a number before it is stored. A songFont is rounded to the nearest ten with halves
// going up (234 gives 230, 235 gives 240) and kept within 100 to 400 (20 gives 100, 999 gives
// 400).
TEST_F(LyricsConfigRoute, LayoutAndFontsOfItems) {
  struct Case { Json body; const char* key; Json stored; };
  for (const Case& c : std::vector<Case>{{{{"columns", " AUTO "}}, "columns", "auto"},
                                         {{{"columns", "4"}}, "columns", 4},
                                         {{{"linesPerPage", 2}}, "linesPerPage", 2},
                                         {{{"songFont", 234}}, "font", 230},
                                         {{{"songFont", 235}}, "font", 240},
                                         {{{"songFont", 20}}, "font", 100},
                                         {{{"songFont", 999}}, "font", 400}}) {
    SCOPED_TRACE(c.body.dump());
    Reply reply = post(c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(songs()[0][c.key], c.stored);
  }
  // Setting songFont marks the item as having its own font, which later keeps it out of changes to
  // the default font.
  EXPECT_EQ(songs()[0]["fontCustomized"], true);
  // s1 is still selected here, so the songId alone directs the change to s2.
  Reply named = post({{"songFont", 150}, {"songId", "s2"}});
  EXPECT_EQ(songs()[1]["font"], 150);
  std::vector<std::string> keys;
  // items() refers to the object it is called on, so the parsed reply needs a name that outlives
  // the loop.
  const Json named_reply = named.json();
  for (const auto& [key, value] : named_reply.items()) keys.push_back(key);
  // Compares the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "lyrics", "defaultFont", "settings", "lyricsNewItemsFirst", "lyricsRev"}));
  EXPECT_EQ(named.json()["settings"].size(), 44u);
  // The second path runs the same change but leaves the revision out of its reply.
  Reply alias = post({{"linesPerPage", 1}}, "/api/settings/lyrics/config");
  EXPECT_EQ(alias.status, 200);
  EXPECT_FALSE(alias.json().contains("lyricsRev"));
}

TEST_F(LyricsConfigRoute, DefaultFontReachesFollowingItemsAndDropsHistory) {
  Json snapshot;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The snapshot is built under the lock and handed over after its release. It gives the test an
    // undo step whose loss can be seen below.
    snapshot = lyrics::_lyrics_undo_snapshot_locked("删除");
  }
  lyrics::_set_lyrics_undo(snapshot);
  ASSERT_EQ(lyrics::_lyrics_undo_action(), "删除");
  Reply reply = post({{"font", 260}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The default font is rounded more coarsely than songFont: 260 becomes 250, although it is
  // already a multiple of ten.
  EXPECT_EQ(reply.json()["defaultFont"], 250);
  Json items = songs();
  EXPECT_EQ(items[0]["font"], 250);
  EXPECT_EQ(items[1]["font"], 180);  // its own font
  EXPECT_EQ(items[2]["font"], 200);  // locked
  EXPECT_EQ(lyrics::_lyrics_undo_action(), "");
  std::lock_guard guard(CONFIG_LOCK);
  EXPECT_EQ(CONFIG["display"]["lyricsFont"], 250);
}

// An empty `error` marks a row that must be accepted, and only those rows have a `key`. Numbers
// out of range are pulled to the nearest limit (lyricsSafeMargin 50 gives 8, -3 gives 0), and
// lyricsAnimMs also moves in steps of 250, so 620 gives 500 and 625 gives 750. Settings with a
// fixed set of choices refuse instead: lyricsTailHoldMs 750 is an error. The logo text limit
// counts characters, not bytes, so thirteen Chinese characters are one too many.
TEST_F(LyricsConfigRoute, StyleChecksThroughTheRoute) {
  struct Case { Json body; const char* key; Json stored; std::string error; };
  for (const Case& c : std::vector<Case>{
           {{{"lyricsColor", "#ABCDEF"}}, "lyricsColor", "#abcdef", ""},
           {{{"lyricsColor", " #abcdef"}}, nullptr, nullptr, "诗歌颜色格式错误"},
           {{{"lyricsColor", "#abc"}}, nullptr, nullptr, "诗歌颜色格式错误"},
           {{{"notationLyricsColor", "x"}}, nullptr, nullptr, "简谱颜色格式错误"},
           {{{"sermonAccentColor", "x"}}, nullptr, nullptr, "讲章颜色格式错误"},
           {{{"sermonTitleScale", 500}}, "sermonTitleScale", 180, ""},
           {{{"sermonTextScale", "a"}}, nullptr, nullptr, "讲章字号设置无效"},
           {{{"sermonAlign", nullptr}}, "sermonAlign", "center", ""},
           {{{"sermonAlign", ""}}, "sermonAlign", "center", ""},
           {{{"sermonAlign", "Left"}}, nullptr, nullptr, "讲章对齐设置无效"},
           {{{"sermonPosition", "middle"}}, nullptr, nullptr, "讲章位置设置无效"},
           {{{"sermonLogoType", "logo"}}, nullptr, nullptr, "讲章 LOGO 类型无效"},
           {{{"sermonLogoText", "  十字架  "}}, "sermonLogoText", "十字架", ""},
           {{{"sermonLogoText", "一二三四五六七八九十一二三"}}, nullptr, nullptr, "文字 LOGO 不能超过 12 个字符"},
           {{{"sermonLogoText", "a\tb"}}, nullptr, nullptr, "文字 LOGO 不能超过 12 个字符"},
           {{{"sermonLogoColor", "blue"}}, nullptr, nullptr, "LOGO 颜色无效"},
           {{{"sermonLogoPosition", "top"}}, nullptr, nullptr, "讲章 LOGO 位置无效"},
           {{{"sermonBgStyle", "plaid"}}, nullptr, nullptr, "讲章底色样式无效"},
           {{{"lyricsSafeMargin", 50}}, "lyricsSafeMargin", 8, ""},
           {{{"lyricsSafeMargin", -3}}, "lyricsSafeMargin", 0, ""},
           {{{"lyricsSafeMargin", "abc"}}, nullptr, nullptr, "诗歌安全边距无效"},
           {{{"lyricsSafeMargin", nullptr}}, nullptr, nullptr, "诗歌安全边距无效"},
           {{{"lyricsSafeBottomMargin", true}}, nullptr, nullptr, "诗歌底部附加边距无效"},
           {{{"lyricsAnim", "spin"}}, nullptr, nullptr, "诗歌投屏动画无效"},
           {{{"lyricsAnimMs", 620}}, "lyricsAnimMs", 500, ""},
           {{{"lyricsAnimMs", 625}}, "lyricsAnimMs", 750, ""},
           {{{"lyricsAnimMs", 10000}}, "lyricsAnimMs", 3000, ""},
           {{{"lyricsAnimMs", "slow"}}, nullptr, nullptr, "诗歌动画时长无效"},
           {{{"lyricsTailHoldMs", 750}}, nullptr, nullptr, "歌词尾行停留时间无效"},
           {{{"lyricsTailHoldMs", "1500"}}, "lyricsTailHoldMs", 1500, ""},
           {{{"lyricsTailRowMode", "Pad"}}, nullptr, nullptr, "尾行行数处理方式无效"},
           {{{"lyricsWrapLength", 0}}, "lyricsWrapLength", 0, ""},
           {{{"lyricsWrapLength", 45}}, nullptr, nullptr, "自动断行字符数只能是关闭、30、40、50、60 或 70"},
           {{{"notationBold", 1}}, nullptr, nullptr, "简谱样式设置无效"},
           {{{"notationEqualWidth", "true"}}, nullptr, nullptr, "简谱样式设置无效"},
           {{{"notationBold", false}}, "notationBold", false, ""},
           {{{"lyricsShowTitle", "yes"}}, nullptr, nullptr, "显示歌名设置无效"},
           {{{"lyricsWeight", 800}}, nullptr, nullptr, "诗歌字重无效"},
           {{{"lyricsWeight", "700"}}, "lyricsWeight", 700, ""},
           {{{"lyricsWeight", "bold"}}, nullptr, nullptr, "没有可更新的诗歌设置"},
           {{{"lyricsPosition", "left"}}, nullptr, nullptr, "诗歌位置无效"},
           {{{"lyricsBgStyle", "plaid"}}, nullptr, nullptr, "诗歌底色样式无效"},
           {{{"lyricsBgColor", "black"}}, nullptr, nullptr, "诗歌底色格式错误"},
           {{{"lyricsBgOpacity", 150}}, "lyricsBgOpacity", 100, ""},
           {{{"lyricsBgOpacity", "x"}}, nullptr, nullptr, "没有可更新的诗歌设置"},
           {{{"lyricsShadowColor", "x"}}, nullptr, nullptr, "诗歌文字效果颜色格式错误"},
           {{{"lyricsShadowBlur", 99}}, "lyricsShadowBlur", 30, ""},
           {{{"lyricsShadowOpacity", "x"}}, nullptr, nullptr, "诗歌文字效果数值无效"},
           {{{"lyricsFontFamily", ""}}, "lyricsFontFamily", "", ""},
           {{{"lyricsFontFamily", "Comic Sans"}}, nullptr, nullptr, "不支持的诗歌字体"},
           {{{"sermonFontFamily", "Comic Sans"}}, nullptr, nullptr, "不支持的讲章字体"},
           // Several bad values: the first in check order is answered.
           {{{"lyricsShadowColor", "x"}, {"lyricsColor", "x"}, {"sermonAlign", "x"}}, nullptr, nullptr, "诗歌颜色格式错误"},
       }) {
    SCOPED_TRACE(c.body.dump());
    // Taken anew for each row, because accepted rows leave their values behind. The block releases
    // the lock before the request; a handler needing it would otherwise wait for a test that is
    // waiting for its reply.
    Json display_before;
    {
      std::lock_guard guard(CONFIG_LOCK);
      display_before = CONFIG["display"];
    }
    Reply reply = post(c.body);
    if (!c.error.empty()) {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.json()["error"], c.error);
      std::lock_guard guard(CONFIG_LOCK);
      EXPECT_EQ(CONFIG["display"], display_before);
      // Refused rows have a null key, which must not reach the lookups below.
      continue;
    }
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The live state and the reply must both hold the normalised value, not the one that was sent.
    EXPECT_EQ(state(c.key), c.stored);
    EXPECT_EQ(reply.json()["settings"][c.key], c.stored);
  }
  // The style reaches the settings file with the delayed save.
  store::flush_save();
  Json file = Json::parse(read_file(DATA_PATH));
  // Both values were stored by early or middle rows. The refused colours that followed, such as
  // "#abc", must not have replaced "#abcdef" in the file.
  EXPECT_EQ(file["display"]["lyricsColor"], "#abcdef");
  EXPECT_EQ(file["display"]["lyricsShadowBlur"], 30);
}

TEST_F(LyricsConfigRoute, ResetRestoresDefaultsClearsBackgroundsKeepsTheLogo) {
  // Moves one style setting and the layout and font of s1 away from their defaults, so the reset
  // has something to undo.
  post({{"lyricsColor", "#123456"}, {"columns", 3}, {"songFont", 300}});
  {
    std::lock_guard guard(SAVE_IO_LOCK);
    for (int slot : {1, 2, 3}) lyrics::save_lyrics_background_image(slot, "\xFF\xD8\xFF bg");
    lyrics::save_sermon_logo("\xFF\xD8\xFF logo");
  }
  {
    std::lock_guard guard(STATE_LOCK);
    // Read after the three images are saved, so the state holds their revisions, and slot 2 is
    // then the background in use.
    STATE["lyricsBgImages"] = lyrics::lyrics_background_image_revisions();
    STATE["lyricsBgImageSlot"] = 2;
  }
  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["pageIndex"] = 3;
  }
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["lyricsNewItemsFirst"] = true;
  }
  // linesPerPage 7 would be refused on its own. The 200 shows that a reset does not look at the
  // other fields in the body.
  Reply reply = post({{"reset", true}, {"linesPerPage", 7}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["lyricsNewItemsFirst"], false);
  EXPECT_EQ(reply.json()["lyrics"]["songId"], "s1");
  EXPECT_EQ(reply.json()["lyrics"], state("lyrics")) << "the reply carries the output the displays got";
  for (const auto& [key, value] : lyrics_style_defaults().items()) {
    // state() takes and releases STATE_LOCK before CONFIG_LOCK is taken, so the two are not held
    // together. The defaults must be back in the live state and in the saved configuration alike.
    EXPECT_EQ(state(key.c_str()), value) << key;
    std::lock_guard guard(CONFIG_LOCK);
    EXPECT_EQ(CONFIG["display"][key], value) << key;
  }
  EXPECT_EQ(state("lyricsBgImages"), Json::array({0, 0, 0}));
  EXPECT_EQ(state("lyricsBgImageSlot"), 0);
  // The image files themselves must be gone, not just their revisions.
  for (int slot : {1, 2, 3}) EXPECT_FALSE(lyrics::lyrics_background_image_info(slot));
  EXPECT_TRUE(lyrics::sermon_logo_info());
  Json items = songs();
  EXPECT_EQ(items[0]["columns"], 4);
  EXPECT_EQ(items[0]["font"], 200);
  // Clearing the mark matters as much as the size: with it still set, s1 would ignore the next
  // change of the default font.
  EXPECT_EQ(items[0]["fontCustomized"], false);
  // s2 was not selected, so the reset leaves its own font alone.
  EXPECT_EQ(items[1]["font"], 180);
  std::lock_guard guard(LYRICS_LOCK);
  // The page was 3 before the reset, so the output starts again at the first page of the same
  // song.
  EXPECT_EQ(LYRICS["pageIndex"], 0);
}

// The display style route and the displays' scroll stop.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "core/style_defaults.h"
#include "lyrics/library_autosave.h"
#include "projection/display_style.h"
#include "projection/snapshots.h"
#include "projection_fixture.h"
#include "store/settings_save.h"
#include "support/data_path.h"

namespace corvale::projection::testing {
namespace {

using DisplayStyleTest = ProjectionTest;

// The copy is made while the lock is held, so callers can compare it without holding CONFIG_LOCK.
Json display_config() {
  std::lock_guard guard(CONFIG_LOCK);
  return member(CONFIG, "display");
}

TEST_F(DisplayStyleTest, RefusesTheFirstBadKeyAndStoresNothing) {
  struct Case {
    Json body;
    const char* error;
  };
  // Numbers lie just outside their range, such as 49 for 50–200, or have the wrong type. The last
  // body pairs a valid colour with a bad font: the whole request must be refused, so the colour
  // may not be stored either.
  std::vector<Case> cases{{Json{{"font", 49}}, "经文字号只能是 50–200"},
                          {Json{{"font", "abc"}}, "经文字号只能是 50–200"},
                          {Json{{"font", 150.5}}, "经文字号只能是 50–200"},
                          {Json{{"verseNumSize", 101}}, "出处与章节字号只能是 50–100"},
                          {Json{{"fontFamily", "Comic Sans"}}, "字体选项无效"},
                          {Json{{"refWeight", 400}}, "出处与章节粗细无效"},
                          {Json{{"bgStyle", "plaid"}}, "投屏底色样式无效"},
                          {Json{{"animMs", "slow"}}, "动画时长无效"},
                          {Json{{"scroll", 6}}, "滚动速度只能是 0–5"},
                          {Json{{"safeMargin", "wide"}}, "经文安全边距无效"},
                          {Json{{"safeBottomMargin", nullptr}}, "经文底部附加边距无效"},
                          {Json{{"strokeColor", "red"}}, "文字效果颜色格式错误"},
                          {Json{{"shadowBlur", "x"}}, "文字效果数值无效"},
                          {Json{{"verseColor", "#000000"}, {"font", 300}}, "经文字号只能是 50–200"}};
  // Taken once before the loop and compared once after it, so a change left by any refused body
  // shows up.
  Json before = state_copy();
  for (const Case& c : cases) {
    Reply reply = style_route(c.body);
    EXPECT_EQ(reply.status, 400) << c.body.dump();
    EXPECT_EQ(reply.body, (Json{{"ok", false}, {"error", c.error}})) << c.body.dump();
  }
  EXPECT_EQ(state_copy(), before);
  EXPECT_EQ(display_config(), Json::object());
}

TEST_F(DisplayStyleTest, NormalisesStoresAndPersists) {
  struct Case {
    Json body;
    const char* key;
    Json stored;
  };
  // Text that holds a number is converted, and values out of range are pulled to the nearest
  // bound: a margin of 20 becomes 8 and -3 becomes 0. lyricsFont is more lenient than font: "abc"
  // becomes 200 here, while the same text for font is refused in the test above.
  std::vector<Case> cases{{Json{{"font", "120"}}, "font", 120},
                          {Json{{"safeMargin", 20}}, "safeMargin", 8},
                          {Json{{"safeMargin", -3}}, "safeMargin", 0},
                          {Json{{"shadowOpacity", 150}}, "shadowOpacity", 100},
                          {Json{{"strokeColor", "#A0B1C2"}}, "strokeColor", "#a0b1c2"},
                          {Json{{"bgStyle", ""}}, "bgStyle", "transparent"},
                          {Json{{"animMs", 1100}}, "animMs", 1000},
                          {Json{{"fontFamily", false}}, "fontFamily", ""},
                          {Json{{"refWeight", "700"}}, "refWeight", 700},
                          {Json{{"anim", "anything"}}, "anim", "anything"},
                          {Json{{"showRef", 0}}, "showRef", 0},
                          {Json{{"lyricsFont", "abc"}}, "lyricsFont", 200},
                          {Json{{"lyricsFont", 333}}, "lyricsFont", 350}};
  for (const Case& c : cases) {
    Reply reply = style_route(c.body);
    ASSERT_EQ(reply.body, (Json{{"ok", true}})) << c.body.dump();
    // The live state and the stored settings must hold the same normalised value, not the one
    // sent.
    EXPECT_EQ(state_copy()[c.key], c.stored) << c.body.dump();
    EXPECT_EQ(display_config()[c.key], c.stored) << c.body.dump();
  }
  // The route leaves a save pending rather than finished.
  EXPECT_TRUE(store::save_pending());
}

TEST_F(DisplayStyleTest, ResetRestoresEveryScriptureDefault) {
  // lyricsFont and the scroll set next are not scripture defaults, so the reset must leave them at
  // 300 and 2.
  style_route(Json{{"font", 150}, {"verseColor", "#123456"}, {"bgStyle", "deep-sea"}, {"lyricsFont", 300}});
  set_state({{"scroll", 2}});
  // Created after the preparing calls, so that what it takes at the end can be attributed to the
  // reset.
  Probe display("display");
  // A font travels with the reset. The loop expects the default for each key of
  // scripture_style_defaults, whatever else the body holds.
  style_route(Json{{"reset", true}, {"font", 180}});
  Json state = state_copy();
  for (auto& [key, value] : scripture_style_defaults().items()) {
    EXPECT_EQ(state[key], value) << key;
    EXPECT_EQ(display_config()[key], value) << key;
  }
  EXPECT_EQ(state["lyricsFont"], 300);
  EXPECT_EQ(state["scroll"], 2);
  EXPECT_FALSE(display.take().is_null());
}

TEST_F(DisplayStyleTest, ScrollToggleUsesTheRememberedSpeeds) {
  // A speed of 4 is remembered as scrollSpeed, so the first toggle stops at 0 and the second
  // returns to 4.
  style_route(Json{{"scroll", 4}});
  EXPECT_EQ(state_copy()["scrollSpeed"], 4);
  style_route(Json{{"scrollToggle", true}});
  EXPECT_EQ(state_copy()["scroll"], 0);
  // The toggle wins over a speed in the same body: the result is 4, not 1.
  style_route(Json{{"scrollToggle", true}, {"scroll", 1}});
  EXPECT_EQ(state_copy()["scroll"], 4);
  // Lyrics scrolling: the song's speed follows and the toggle starts at the lyrics speed. The
  // library save goes to this test's folder, and a still clock keeps it pending until flushed.
  std::string saved_data_path = DATA_PATH;
  corvale::testing::set_data_path(dir.file("corvale-store.json"));
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["autoSaveLyricsLibrary"] = true;
  }
  Clock::set_monotonic_source([] { return 1000.0; });
  // Clears a save left pending earlier, so the pending checks below concern this test's own
  // changes.
  lyrics::flush_lyrics_library_save();
  Json song{{"id", "song-1"}, {"name", "歌"}, {"scrollSpeed", 2}};
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The lock is released at the closing brace, before style_route changes the same song.
    lyrics_songs().push_back(song);
  }
  // The live lyrics name the library song by its id. Their speed of 3 differs from the song's 2
  // and from the scripture speed of 4, so each result below shows which value was used.
  set_state({{"mode", "lyrics"}, {"lyricsScrollMode", true}, {"lyricsScrollSpeed", 3}, {"scroll", 0},
             {"lyrics", Json{{"songId", "song-1"}, {"scrollSpeed", 3}}}});
  style_route(Json{{"scrollToggle", true}});
  EXPECT_EQ(state_copy()["scroll"], 3);
  // In lyrics scrolling a new speed reaches three places: lyricsScrollSpeed, the live lyrics and
  // the library song. The scripture scrollSpeed stays at 4.
  style_route(Json{{"scroll", 5}});
  Json state = state_copy();
  EXPECT_EQ(state["lyricsScrollSpeed"], 5);
  EXPECT_EQ(state["lyrics"]["scrollSpeed"], 5);
  EXPECT_EQ(state["scrollSpeed"], 4);
  {
    std::lock_guard guard(LYRICS_LOCK);
    EXPECT_EQ(lyrics_songs()[0]["scrollSpeed"], 5);
  }
  // The changed speed is written with a library save of its own.
  EXPECT_TRUE(lyrics::lyrics_library_save_pending_for_tests());
  // Nothing may be pending before the locked case, or its check for no pending save would prove
  // nothing.
  lyrics::flush_lyrics_library_save();
  // A locked playlist keeps its song; only the live state changes.
  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["playlists"][0]["locked"] = true;
  }
  style_route(Json{{"scroll", 1}});
  EXPECT_EQ(state_copy()["lyrics"]["scrollSpeed"], 1);
  EXPECT_FALSE(lyrics::lyrics_library_save_pending_for_tests());
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The song keeps 5 from the earlier change while the live lyrics have gone to 1.
    EXPECT_EQ(lyrics_songs()[0]["scrollSpeed"], 5);
  }
  // The data path is shared by the process, so it is put back for the tests that follow.
  corvale::testing::set_data_path(saved_data_path);
}

TEST_F(DisplayStyleTest, ScrollKeysAreLiveOnly) {
  // _reset is kept in the live state as sent. _scrollSession is not in the body: the route adds
  // it, so just its type is checked.
  style_route(Json{{"scroll", 0}, {"_reset", 12345}});
  EXPECT_EQ(state_copy()["_reset"], 12345);
  EXPECT_TRUE(state_copy()["_scrollSession"].is_number_integer());
  EXPECT_EQ(display_config(), Json::object());
}

TEST_F(DisplayStyleTest, ScrollStopActsOnlyOnTheCurrentToken) {
  EXPECT_EQ(snapshot()["scrollStopToken"], "");
  // With nothing scrolling the current token is empty. Sending an empty token equals it but must
  // still count as no match.
  EXPECT_EQ(scroll_stop_route(Json{{"token", ""}}).body, (Json{{"ok", true}, {"changed", false}}));
  style_route(Json{{"scroll", 3}});
  std::string old_token = snapshot()["scrollStopToken"];
  ASSERT_EQ(old_token.size(), 24u);
  style_route(Json{{"scroll", 3}});  // a new run
  std::string token = snapshot()["scrollStopToken"];
  EXPECT_NE(token, old_token);
  Probe display("display");
  // The token of the previous run, an empty one and values that are not strings are answered as a
  // success without a change, not as an error.
  for (const Json& stale : {Json(old_token), Json(""), Json(nullptr), Json(42)})
    EXPECT_EQ(scroll_stop_route(Json{{"token", stale}}).body, (Json{{"ok", true}, {"changed", false}})) << stale.dump();
  // A stale stop sends nothing to the displays.
  EXPECT_TRUE(display.take().is_null());
  EXPECT_EQ(scroll_stop_route(Json{{"token", token}}).body, (Json{{"ok", true}, {"changed", true}}));
  EXPECT_EQ(state_copy()["scroll"], 0);
  // A stop also reaches the stored settings, whereas a scroll of 0 sent through style_route leaves
  // them empty in the test above.
  EXPECT_EQ(display_config()["scroll"], 0);
  EXPECT_EQ(display.take()["scroll"], 0);
}

}  // namespace
}  // namespace corvale::projection::testing

/*
 * Checks how a saved display style becomes live state. The helper resets the global STATE to its
 * defaults, puts one JSON object in CONFIG["display"] and runs the restore, so the tests read
 * their results from those two globals. One table pairs stored values with the values STATE must
 * end up with, good and bad input alike. The other tests cover an empty display, what the restore
 * changes in CONFIG itself, and the bilingual switch with its second version.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "app/display_style_restore.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "core/style_defaults.h"

using corvale::Json;

namespace {

// The versions the restore may choose from: a stored ver2 of "WEB" is kept, while "NIV" is not in
// this list and becomes null.
const std::vector<std::string> VERSIONS{"KJV", "WEB"};

// STATE is reset before the restore, so a key that display lacks shows its default and not a value
// left by an earlier call. Only the display section of CONFIG is replaced; the rest stays as the
// load phase left it.
void restore_with(const Json& display) {
  corvale::STATE = corvale::initial_state();
  corvale::CONFIG["display"] = display;
  corvale::restore_display_style(VERSIONS, "KJV");
}

// STATE and CONFIG are globals that outlive a test, so the load phase runs again before each one.
class DisplayStyleRestore : public ::testing::Test {
 protected:
  void SetUp() override { corvale::run_load_phase({}); }
};

}  // namespace

TEST_F(DisplayStyleRestore, EveryPersistedKeyFollowsItsRule) {
  // Serves both as an accepted family and as the fallback of lyricsFontFamily and
  // sermonFontFamily; an unknown fontFamily falls back to "" instead.
  const std::string sans(corvale::DEFAULT_SANS_FONT);
  // NaN compares false with any bound, so clamping alone would not catch it; font must return to
  // 100.
  const Json nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* key;
    Json stored;
    Json expected;
  };
  // Numbers out of range are clamped (font 300 gives 200, 20 gives 50, and thirty nines still give
  // 200), and digit strings count as numbers, but floats and booleans give the default: 120.0
  // becomes 100. Stepped values round to the nearest step, halves up: animMs 624 gives 500 and 625
  // gives 750. Some keys, such as scrim and position, keep whatever was stored, even null or a
  // wrong type. Logo text is trimmed, ideographic spaces included, and thirteen characters give ""
  // rather than a shortened text.
  const std::vector<Case> cases{
      {"font", 300, 200}, {"font", 20, 50}, {"font", "120", 120}, {"font", 120.0, 100}, {"font", 120.5, 100},
      {"font", true, 100}, {"font", std::string(30, '9'), 200}, {"font", nan, 100}, {"font", Json::array(), 100},
      {"verseNumSize", 101, 100}, {"verseNumSize", "abc", 75},
      {"fontFamily", "Comic Sans", ""}, {"fontFamily", sans, sans},
      {"refFontFamily", 5, ""},
      {"refWeight", 400, 0}, {"refWeight", "900", 900}, {"refWeight", 700, 700},
      {"anim", "spin", "spin"},
      {"animMs", 624, 500}, {"animMs", 625, 750}, {"animMs", 10000, 3000},
      {"scrim", "maybe", "maybe"}, {"showRef", 0, 0}, {"showNum", nullptr, nullptr},
      {"position", 7, 7}, {"shadow", 500, 500}, {"textAlign", Json::array({1}), Json::array({1})},
      {"verseColor", "red", "red"}, {"refColor", 1, 1}, {"isBold", "x", "x"}, {"isMediumBold", 2, 2},
      {"isExtraBold", Json::object(), Json::object()},
      {"bgStyle", "nope", "midnight-blue"}, {"bgStyle", "pure-black", "pure-black"},
      {"lyricsFont", 125, 150}, {"lyricsFont", 999, 400},
      {"lyricsWrapLength", 45, 50}, {"lyricsWrapLength", 0, 0},
      {"lyricsFontFamily", "unknown", sans}, {"lyricsFontFamily", "", ""},
      {"lyricsColor", "#ABCDEF", "#abcdef"}, {"lyricsColor", "#fff", "#ffffff"}, {"lyricsColor", " #abcdef", "#ffffff"},
      {"lyricsColor", "white", "#ffffff"},
      {"notationColor", "#FFFF00", "#ffff00"}, {"notationColor", 5, "#ffff00"},
      {"notationLyricsColor", "#123456", "#123456"},
      {"notationBold", 1, true}, {"notationBold", "false", true}, {"notationBold", false, false},
      {"notationLyricsBold", false, false}, {"notationSpacing", nullptr, true}, {"notationEqualWidth", false, false},
      {"sermonFontFamily", "x", sans},
      {"sermonTitleColor", "#AAAAAA", "#aaaaaa"}, {"sermonTextColor", "", "#ffffff"},
      {"sermonAccentColor", "#ffd36a", "#ffd36a"},
      {"sermonTitleScale", 99, 100}, {"sermonTitleScale", 181, 180},
      {"sermonTextScale", 69, 70}, {"sermonTextScale", "100", 100},
      {"sermonAlign", "Left", "center"}, {"sermonAlign", "right", "right"},
      {"sermonPosition", "bottom", "bottom"}, {"sermonPosition", "middle", "center"},
      {"sermonLogoType", "image", "image"}, {"sermonLogoType", "logo", "cross"},
      {"sermonLogoText", "\u3000主恩\u3000", "主恩"}, {"sermonLogoText", " two words ", "two words"},
      {"sermonLogoText", "一二三四五六七八九十一二三", ""}, {"sermonLogoText", nullptr, ""},
      {"sermonLogoText", 316, "316"},
      {"sermonLogoColor", "gold", "gold"}, {"sermonLogoColor", "blue", "red"},
      {"sermonLogoPosition", "left-bottom", "left-bottom"}, {"sermonLogoPosition", "top", "right-top"},
      {"sermonBgStyle", "solid", "solid"}, {"sermonBgStyle", "pure-black", "midnight-blue"},
      {"lyricsShowTitle", "no", true}, {"lyricsShowTitle", 0, false},
      {"lyricsWeight", 400, 400}, {"lyricsWeight", 800, 500},
      {"lyricsPosition", "top", "top"}, {"lyricsPosition", "Top", "center"},
      {"lyricsSafeMargin", 9, 8}, {"lyricsSafeMargin", -1, 0}, {"lyricsSafeBottomMargin", "3", 3},
      {"lyricsAnim", "slide", "slide"}, {"lyricsAnim", "zoom", "none"},
      {"lyricsAnimMs", 3001, 3000},
      {"lyricsTailHoldMs", 750, 1000}, {"lyricsTailHoldMs", "1500", 1500},
      {"lyricsTailRowMode", "pad", "pad"}, {"lyricsTailRowMode", "x", "normal"},
      {"lyricsBgStyle", "pure-black", "translucent"}, {"lyricsBgStyle", "deep-sea", "deep-sea"},
      {"lyricsBgColor", "#ABC123", "#abc123"},
      {"lyricsBgOpacity", 101, 100},
      {"strokeWidth", 9, 8}, {"strokeColor", "red", "#000000"}, {"shadowBlur", 31, 30}, {"shadowOffset", -1, 0},
      {"shadowColor", "#FFFFFF", "#ffffff"}, {"shadowOpacity", 150, 100},
      {"lyricsStrokeWidth", "4", 4}, {"lyricsStrokeColor", "#12345G", "#000000"}, {"lyricsShadowBlur", -3, 0},
      {"lyricsShadowOffset", 21, 20}, {"lyricsShadowColor", "#ABCDEF", "#abcdef"}, {"lyricsShadowOpacity", true, 70},
      {"safeMargin", 9, 8}, {"safeBottomMargin", 2.0, 0},
  };
  // Collects the keys the table tried, so that a key added to persist_keys() without a row here
  // fails the test.
  std::set<std::string> covered;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + corvale::json_dumps(c.stored));
    // One key at a time on a fresh STATE, so no row can influence another.
    restore_with(Json{{c.key, c.stored}});
    // Compared as text because Json equality treats 100 and 100.0 as the same number.
    EXPECT_EQ(corvale::json_dumps(corvale::STATE[c.key]), corvale::json_dumps(c.expected));
    covered.insert(c.key);
  }
  // The table reaches every persisted key.
  for (const std::string& key : corvale::persist_keys()) EXPECT_TRUE(covered.count(key)) << key;
}

// With nothing stored, the persisted keys must equal a fresh initial state.
TEST_F(DisplayStyleRestore, EmptyDisplayKeepsEveryDefault) {
  Json before = corvale::initial_state();
  restore_with(Json::object());
  for (const std::string& key : corvale::persist_keys()) EXPECT_EQ(corvale::STATE[key], before[key]) << key;
  EXPECT_EQ(corvale::STATE["biln"], false);
  EXPECT_TRUE(corvale::STATE["ver2"].is_null());
  EXPECT_EQ(corvale::STATE["verseVer"], "KJV");
}

// A corrected background goes back into CONFIG, but other corrections stay in STATE: font remains
// 300 here though STATE gets 200, and the colour keeps its capitals. Keys such as "extra" must not
// leak into STATE.
TEST_F(DisplayStyleRestore, OnlyBackgroundFallbacksAreWrittenBack) {
  restore_with(Json{{"bgStyle", "nope"}, {"lyricsBgStyle", 3}, {"sermonBgStyle", "solid"}, {"font", 300},
                    {"lyricsColor", "#ABCDEF"}, {"ver", "KJV"}, {"extra", 1}});
  const Json& display = corvale::CONFIG["display"];
  EXPECT_EQ(display["bgStyle"], "midnight-blue");
  EXPECT_EQ(display["lyricsBgStyle"], "translucent");
  EXPECT_EQ(display["sermonBgStyle"], "solid");
  EXPECT_EQ(display["font"], 300);
  EXPECT_EQ(display["lyricsColor"], "#ABCDEF");
  EXPECT_FALSE(corvale::STATE.contains("ver"));
  EXPECT_FALSE(corvale::STATE.contains("extra"));
}

// The switch follows truthiness, so "no" turns it on and 0 turns it off. A ver2 that is unknown or
// not a string becomes null without turning the switch off, and verseVer stays "KJV" throughout.
TEST_F(DisplayStyleRestore, BilingualSwitchAndSecondVersion) {
  struct Case {
    Json display;
    bool biln;
    Json ver2;
  };
  for (const Case& c : std::vector<Case>{{Json{{"biln", true}, {"ver2", "WEB"}}, true, "WEB"},
                                         {Json{{"biln", true}, {"ver2", "NIV"}}, true, nullptr},
                                         {Json{{"biln", "no"}, {"ver2", Json::array({"WEB"})}}, true, nullptr},
                                         {Json{{"biln", 0}}, false, nullptr}}) {
    SCOPED_TRACE(c.display.dump());
    restore_with(c.display);
    EXPECT_EQ(corvale::STATE["biln"], c.biln);
    EXPECT_EQ(corvale::STATE["ver2"], c.ver2);
    EXPECT_EQ(corvale::STATE["verseVer"], "KJV");
  }
}

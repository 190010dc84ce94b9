/*
 * Feeds tables of raw JSON values to the setting normalizers and compares each result with the one
 * value that must be kept. The tables share a few extreme inputs: non-finite numbers and a digit
 * text too long for an integer. The numeric settings differ in what they do with a value outside
 * their choices: some fall back to a default, others clamp and snap to a grid. The two song-name
 * tests check folding, duplicates and length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/setting_normalizers.h"

using corvale::Json;
using namespace corvale::store;

namespace {

const Json NaN = std::numeric_limits<double>::quiet_NaN();
const Json INF = std::numeric_limits<double>::infinity();
const Json NEG_INF = -std::numeric_limits<double>::infinity();
// Parentheses choose the count-and-character constructor, giving thirty nines; braces would make a
// two-character string. The number exceeds any 64-bit integer.
const std::string HUGE_TEXT(30, '9');

}  // namespace

TEST(NormHistLimit, ConvertsTheValueItself) {
  struct Case {
    Json value;
    int expected;
  };
  // A fraction given as a number is cut, so 50.9 gives 50, but the text "50.0" is no integer and
  // gives the default 10.
  for (const Case& c : std::vector<Case>{{20, 20}, {"50", 50}, {" 50 ", 50}, {50.9, 50}, {100.0, 100}, {"50.0", 10},
                                         {true, 10}, {30, 10}, {Json(), 10}, {INF, 10}, {NEG_INF, 10}, {NaN, 10},
                                         {1e300, 10}, {HUGE_TEXT, 10}, {Json::array({20}), 10}, {"abc", 10}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(norm_hist_limit(c.value), c.expected);
  }
}

TEST(NormLyricsColumns, AutoOrAColumnCount) {
  struct Case {
    Json value;
    Json expected;
  };
  // 4.0 gives "auto" although it equals 4: here a number must be stored as an integer.
  for (const Case& c : std::vector<Case>{{4, 4}, {" 4 ", 4}, {3, 3}, {"5", 5}, {" AUTO ", "auto"}, {4.0, "auto"},
                                         {6, "auto"}, {0, "auto"}, {Json(), "auto"}, {true, "auto"},
                                         {HUGE_TEXT, "auto"}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(norm_lyrics_columns(c.value), c.expected);
  }
}

TEST(NormLyricsWrapLength, ChoicesWithoutSnapping) {
  struct Case {
    Json value;
    int expected;
  };
  // 45 becomes the default 50 and not a neighbouring choice, while 0 is a choice of its own and
  // must not be taken for a missing value.
  for (const Case& c : std::vector<Case>{{0, 0}, {"40", 40}, {70, 70}, {45, 50}, {Json(), 50}, {30.0, 50},
                                         {HUGE_TEXT, 50}, {"x", 50}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(norm_lyrics_wrap_length(c.value), c.expected);
  }
}

TEST(NormLyricsDefaultFont, ClampThenSnapHalvesUp) {
  struct Case {
    Json value;
    int expected;
  };
  // The grid step is 50 between 100 and 400, so 125 lies halfway and goes up to 150. Digit text
  // too large for an integer still clamps to an end, whereas NaN and 250.0 give the default 200.
  for (const Case& c : std::vector<Case>{{99, 100}, {124, 100}, {125, 150}, {374, 350}, {375, 400}, {1000, 400},
                                         {"letters", 200}, {Json(), 200}, {"250", 250}, {HUGE_TEXT, 400},
                                         {"-" + HUGE_TEXT, 100}, {NaN, 200}, {250.0, 200}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(norm_lyrics_default_font(c.value), c.expected);
  }
}

TEST(NormAnimationMs, ClampThenSnapToTheGrid) {
  struct Case {
    Json value;
    int fallback;
    int expected;
  };
  // The fallback passes through the same clamp and grid as a value: 1100 snaps to 1000 and 99999
  // is held at 3000.
  for (const Case& c : std::vector<Case>{{100, 500, 500}, {624, 500, 500}, {625, 500, 750}, {874, 500, 750},
                                         {875, 500, 1000}, {2999, 500, 3000}, {5000, 500, 3000}, {"x", 1000, 1000},
                                         {Json(), 1100, 1000}, {Json(), 99999, 3000}, {HUGE_TEXT, 500, 3000}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(norm_animation_ms(c.value, c.fallback), c.expected);
  }
  EXPECT_EQ(norm_animation_ms(Json("unreadable")), 500);
}

TEST(NormLyricsSongName, TrimmedAndCaseFolded) {
  // Trimming must cover the ideographic space U+3000, and folding must turn ß into ss, which plain
  // lowercasing would not do.
  EXPECT_EQ(norm_lyrics_song_name("\u3000Straße "), norm_lyrics_song_name("STRASSE"));
  EXPECT_EQ(norm_lyrics_song_name("  Amazing Grace "), "amazing grace");
  EXPECT_EQ(norm_lyrics_song_name(Json()), "");
  EXPECT_EQ(norm_lyrics_song_name(0), "");
  EXPECT_EQ(norm_lyrics_song_name(316), "316");
}

TEST(NormLyricsLockedNames, FirstOccurrenceWinsAsWritten) {
  // Names are compared trimmed and folded, but the first spelling is what stays in the list.
  Json names = norm_lyrics_locked_names(Json::array({"Amazing Grace", "  AMAZING grace ", "", nullptr, "Rock of Ages"}));
  EXPECT_EQ(names, Json::array({"Amazing Grace", "Rock of Ages"}));

  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "歌";
  Json cut = norm_lyrics_locked_names(Json::array({long_name}));
  ASSERT_EQ(cut.size(), 1u);
  // The limit counts characters, not bytes: 160 characters of three UTF-8 bytes each leave 480
  // bytes.
  EXPECT_EQ(cut[0].get<std::string>(), long_name.substr(0, 160 * 3));

  // The cut may leave white space at the end: it is kept.
  std::string spaced = std::string(159, 'a') + " b";
  EXPECT_EQ(norm_lyrics_locked_names(Json::array({spaced}))[0], std::string(159, 'a') + " ");

  EXPECT_EQ(norm_lyrics_locked_names("Amazing Grace"), Json::array());
  EXPECT_EQ(norm_lyrics_locked_names(Json()), Json::array());
  // Numbers become text before duplicates are looked for, so 7 and "7" are one name.
  EXPECT_EQ(norm_lyrics_locked_names(Json::array({7, 7, "7"})), Json::array({"7"}));
}

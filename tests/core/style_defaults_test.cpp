/*
 * Checks the scripture and lyrics default tables against the list of persisted keys and against
 * the rules that say which values a key may hold. Each persisted key has to be in exactly one
 * table, and each default has to pass its own rule. The tests only read these tables, so no load
 * phase is needed.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/style_defaults.h"

using namespace corvale;

TEST(StyleDefaults, TablesPartitionThePersistedKeys) {
  EXPECT_EQ(scripture_style_defaults().size(), 27u);
  EXPECT_EQ(lyrics_style_defaults().size(), 41u);
  std::set<std::string> union_keys;
  // insert() reports false for a key that is already in the set, so a key found in both tables
  // fails here by name.
  for (const Json* table : {&scripture_style_defaults(), &lyrics_style_defaults()})
    for (auto it = table->begin(); it != table->end(); ++it) EXPECT_TRUE(union_keys.insert(it.key()).second) << it.key();
  EXPECT_EQ(union_keys, std::set<std::string>(persist_keys().begin(), persist_keys().end()));
  // The comparison of sets above hides repeated keys in the list. The count, 27 + 41 = 68, rules
  // them out.
  EXPECT_EQ(persist_keys().size(), 68u);
  EXPECT_EQ(scripture_style_defaults().begin().key(), "strokeWidth");  // the text effects come first
}

TEST(StyleDefaults, EveryDefaultIsInsideItsOwnRangeOrSet) {
  for (const Json* table : {&scripture_style_defaults(), &lyrics_style_defaults()}) {
    for (auto it = table->begin(); it != table->end(); ++it) {
      SCOPED_TRACE(it.key());
      const StyleValueRule* rule = style_value_rule(it.key());
      // Stops the test when a key has no rule, because the next line uses the pointer.
      ASSERT_NE(rule, nullptr);
      EXPECT_TRUE(rule->accepts(it.value())) << it.value().dump();
    }
  }
}

TEST(StyleDefaults, RulesRefuseValuesOutsideTheirRanges) {
  struct Case { const char* key; Json value; bool accepted; };
  // Neighbouring rows show where keys differ: 400 is refused for refWeight but accepted for
  // lyricsWeight, and "pure-black" belongs to bgStyle but not to lyricsBgStyle. Colours are
  // refused in upper case and in short form, and the number 1 does not pass as a boolean.
  for (const Case& c : std::initializer_list<Case>{
           {"font", 201, false}, {"font", 50, true}, {"lyricsFont", 125, false}, {"lyricsFont", 150, true},
           {"animMs", 625, false}, {"animMs", 750, true}, {"refWeight", 400, false}, {"lyricsWeight", 400, true},
           {"bgStyle", "pure-black", true}, {"lyricsBgStyle", "pure-black", false}, {"sermonBgStyle", "solid", true},
           {"lyricsColor", "#FFFFFF", false}, {"lyricsColor", "#fff", false}, {"sermonLogoText", "1234567890123", false},
           {"lyricsFontFamily", "", true}, {"fontFamily", "Comic Sans", false}, {"notationBold", 1, false}}) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    EXPECT_EQ(style_value_rule(c.key)->accepts(c.value), c.accepted);
  }
}

TEST(StyleDefaults, ChoiceSets) {
  EXPECT_EQ(display_bg_styles().size(), 12u);
  EXPECT_EQ(lyrics_bg_styles().size(), 13u);
  EXPECT_EQ(font_family_options().size(), 21u);
  EXPECT_TRUE(is_font_family_choice(""));
  EXPECT_TRUE(is_font_family_choice("'Noto Sans CJK SC', 'PingFang SC', 'Microsoft YaHei', 'Heiti SC', sans-serif"));
  // Probe names are one text joined by bars. Index 9 depends on the order of the options, so an
  // option added before it moves this check.
  EXPECT_EQ(font_family_options()[9].probes, "Source Han Sans SC|Source Han Sans SC VF|Noto Sans SC|Noto Sans CJK SC");
}

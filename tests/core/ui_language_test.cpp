/*
 * Checks how the interface language is chosen from the stored setting, an optional choice passed
 * by the caller and the Accept-Language header. A fixed choice wins, while "auto" and unknown
 * values leave the decision to the header, with English when the header gives nothing usable. The
 * lyrics setting is returned unresolved and becomes a language only when it is passed on as the
 * caller's choice.
 */
#include "core/ui_language.h"

#include <gtest/gtest.h>

#include "core/load_phase.h"
#include "core/records.h"

namespace corvale {
namespace {

class UiLanguage : public ::testing::Test {
 protected:
  void SetUp() override { run_load_phase({}); }
  // Holds CONFIG_LOCK for the write only; it is free again before the test asks for the language.
  void set(const char* key, Json value) {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG[key] = std::move(value);
  }
};

// A suite name of its own, because GoogleTest does not allow TEST and TEST_F to share one. The
// function works on its argument alone and needs no loaded records.
TEST(UiLanguageOrAuto, ExactChoicesOnly) {
  struct Case {
    Json value;
    std::string expected;
  };
  // The match is exact, with no trimming, case folding or conversion, so "EN", " en" and values
  // that are not text become "auto".
  for (const Case& c : std::vector<Case>{{"en", "en"}, {"zh-Hant", "zh-Hant"}, {"zh-Hans", "zh-Hans"}, {"EN", "auto"},
                                         {" en", "auto"}, {Json(), "auto"}, {"", "auto"}, {0, "auto"}, {5, "auto"},
                                         {false, "auto"}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(ui_language_or_auto(c.value), c.expected);
  }
}

TEST_F(UiLanguage, AutoFollowsTheBestAcceptLanguageEntry) {
  struct Case {
    const char* header;
    const char* language;
  };
  // The highest weight wins and a tie goes to the earlier entry. An unsupported best entry gives
  // English and is not skipped: "fr-FR" beats "zh-CN;q=0.9". A script tag outranks the region. A
  // weight of 0 or outside the range drops its entry, so q=1.5 loses to q=0.4. Hex, inf and nan
  // are refused although common number parsers accept them.
  for (const Case& c : std::initializer_list<Case>{
           {"zh-TW,zh;q=0.9,en;q=0.8", "zh-Hant"},
           {"zh-CN,zh;q=0.9", "zh-Hans"},
           {"zh", "zh-Hans"},
           {"zh_HK", "zh-Hant"},
           {"ZH-MO", "zh-Hant"},
           {"zh-Hans-TW", "zh-Hans"},
           {"zh-Hant-CN", "zh-Hant"},
           {"fr-FR, zh-CN;q=0.9", "en"},
           {"en;q=0.5, zh-TW;q=0.5", "en"},
           {"zh-TW;q=1.5, zh-CN;q=0.4", "zh-Hans"},
           {"zh-TW; level=1; q=0.7, en;q=0.6", "zh-Hant"},
           {"zh-TW;q=abc", "en"},
           {"zh-TW;q=0", "en"},
           {"zh-TW;q=0x1", "en"},
           {"zh-TW;q=inf", "en"},
           {"zh-TW;q=nan", "en"},
           {"zh-TW;q= 1e-1", "zh-Hant"},
           {"fr;q=0.9, zh-TW;q=0.95", "zh-Hant"},
           {"*", "en"},
           {"", "en"},
       }) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(current_ui_language(c.header), c.language);
  }
  EXPECT_EQ(current_ui_language(std::nullopt), "en");
}

TEST_F(UiLanguage, AFixedSettingWinsOverTheHeader) {
  set("uiLanguage", "zh-Hant");
  EXPECT_EQ(current_ui_language("en-US"), "zh-Hant");
  // The caller's choice replaces the stored zh-Hant. Passing "auto" on the next line leads to the
  // header, not back to the stored setting, hence zh-Hans.
  EXPECT_EQ(current_ui_language("zh-CN", std::string("en")), "en");
  EXPECT_EQ(current_ui_language("zh-CN", std::string("auto")), "zh-Hans");
  for (Json odd : {Json("fr"), Json("EN"), Json(" en"), Json(true), Json(1), Json(nullptr)}) {
    SCOPED_TRACE(odd.dump());
    set("uiLanguage", odd);
    EXPECT_EQ(current_ui_language("zh-TW"), "zh-Hant");
  }
}

TEST_F(UiLanguage, LyricsSettingStaysUnresolved) {
  EXPECT_EQ(current_lyrics_ui_language(), "auto");
  set("lyricsUiLanguage", "en");
  EXPECT_EQ(current_lyrics_ui_language(), "en");
  set("lyricsUiLanguage", "de");
  EXPECT_EQ(current_lyrics_ui_language(), "auto");
  // The unknown "de" has become "auto", so passing it on lets the header decide.
  EXPECT_EQ(current_ui_language("zh-HK", current_lyrics_ui_language()), "zh-Hant");
}

}  // namespace
}  // namespace corvale

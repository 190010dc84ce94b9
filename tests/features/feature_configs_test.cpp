#include <gtest/gtest.h>

#include "features/feature_configs.h"

using corvale::Json;
using namespace corvale::features;

TEST(FeatureConfigs, MusicRemote) {
  const std::string initial = music_remote::INITIAL_PASSWORD();
  EXPECT_EQ(initial.size(), 8u);
  EXPECT_EQ(music_remote::normalize_config(), Json({{"enabled", true}, {"password", initial}}));
  struct Case {
    Json stored;
    bool enabled;
    std::string password;
  };
  for (const Case& c : std::vector<Case>{{Json{{"enabled", false}, {"password", "Music-001"}}, false, "Music-001"},
                                         {Json{{"enabled", 0}, {"password", "short"}}, true, initial},
                                         {Json{{"enabled", "false"}, {"password", 12345678}}, true, initial},
                                         {Json{{"password", " Music-001"}}, true, initial},
                                         {Json("x"), true, initial}}) {
    SCOPED_TRACE(c.stored.dump());
    EXPECT_EQ(music_remote::normalize_config(c.stored), Json({{"enabled", c.enabled}, {"password", c.password}}));
  }
}

TEST(FeatureConfigs, NewcomerRegistration) {
  const std::string initial = newcomer_registration::INITIAL_PASSWORD();
  struct Case {
    Json stored;
    bool enabled;
    std::string password;
    bool configured;
  };
  for (const Case& c : std::vector<Case>{{Json(), true, initial, false},
                                         {Json{{"enabled", false}, {"password", "Newcomer-1"}}, false, "Newcomer-1", true},
                                         {Json{{"enabled", "false"}, {"password", 12345678}}, true, "12345678", true},
                                         {Json{{"password", true}}, true, initial, false},
                                         {Json{{"password", "with space"}}, true, initial, false}}) {
    SCOPED_TRACE(c.stored.dump());
    EXPECT_EQ(newcomer_registration::normalize_config(c.stored),
              Json({{"enabled", c.enabled}, {"password", c.password}}));
    EXPECT_EQ(newcomer_registration::password_configured(c.stored), c.configured);
  }
}

TEST(FeatureConfigs, ScreenShareAndIntercom) {
  EXPECT_EQ(screen_share::normalize_config(Json{{"password", "Screen-01"}, {"extra", 1}}), Json({{"password", "Screen-01"}}));
  EXPECT_EQ(screen_share::normalize_config(Json{{"password", 5}}), Json({{"password", screen_share::INITIAL_PASSWORD()}}));
  EXPECT_EQ(intercom::normalize_config().dump(), R"({"enabled":false,"passwordHash":"","password":""})");
  EXPECT_EQ(intercom::normalize_config(Json{{"enabled", 1}, {"passwordHash", "not a digest"}, {"password", "bad pw"}}),
            Json({{"enabled", false}, {"passwordHash", "not a digest"}, {"password", ""}}));
  EXPECT_EQ(intercom::normalize_config(Json{{"enabled", true}, {"passwordHash", Json::array()}, {"password", "Good-pass"}}),
            Json({{"enabled", true}, {"passwordHash", ""}, {"password", "Good-pass"}}));
}

TEST(NewcomerList, CleanedAndExpiredAfterADay) {
  const std::int64_t now = 1'700'000'000'000;
  const std::int64_t day = newcomer_registration::AUTO_CLEAR_MS;
  struct Case {
    const char* name;
    Json stored;
    Json expected;
  };
  for (const Case& c : std::vector<Case>{
           {"not a record", "x", {{"text", ""}, {"updatedAt", 0}, {"autoClear", true}}},
           {"carriage returns removed", {{"text", "Ann\r\nBen"}, {"updatedAt", now - 5}},
            {{"text", "Ann\nBen"}, {"updatedAt", now - 5}, {"autoClear", true}}},
           {"expired exactly after a day", {{"text", "Ann"}, {"updatedAt", now - day}},
            {{"text", ""}, {"updatedAt", 0}, {"autoClear", true}}},
           {"kept without auto clear", {{"text", "Ann"}, {"updatedAt", now - 2 * day}, {"autoClear", false}},
            {{"text", "Ann"}, {"updatedAt", now - 2 * day}, {"autoClear", false}}},
           {"no time never expires", {{"text", "Ann"}, {"updatedAt", 0}},
            {{"text", "Ann"}, {"updatedAt", 0}, {"autoClear", true}}},
           {"blank text empties", {{"text", " \n\u3000"}, {"updatedAt", now}, {"autoClear", "no"}},
            {{"text", ""}, {"updatedAt", 0}, {"autoClear", true}}},
           {"time as text and fraction", {{"text", "Ann"}, {"updatedAt", " 1700000000000 "}},
            {{"text", "Ann"}, {"updatedAt", now}, {"autoClear", true}}},
           {"negative and non-finite times", {{"text", "Ann"}, {"updatedAt", -1e300}},
            {{"text", "Ann"}, {"updatedAt", 0}, {"autoClear", true}}},
           {"leading space kept", {{"text", "  Ann "}, {"updatedAt", 1.5}, {"autoClear", false}},
            {{"text", "  Ann "}, {"updatedAt", 1}, {"autoClear", false}}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(newcomer_registration::normalize_state(c.stored, now).dump(), c.expected.dump());
  }
  std::string long_text(4100, 'n');
  EXPECT_EQ(newcomer_registration::normalize_state(Json{{"text", long_text}}, now)["text"], std::string(4000, 'n'));
}

TEST(NewcomerList, BlankRuleIsUnicodeWhiteSpaceOnly) {
  const std::int64_t now = 1'700'000'000'000;
  // The information separators are no white space for the list: a name of them stays.
  for (const char* kept : {"\x1c", "\x1f", "a\x1c"}) {
    SCOPED_TRACE(Json(kept).dump());
    EXPECT_EQ(newcomer_registration::normalize_state(Json{{"text", kept}, {"updatedAt", now}}, now),
              Json({{"text", kept}, {"updatedAt", now}, {"autoClear", true}}));
  }
  for (const char* blank : {" \t\n", "\v\f\u2028\u2029", "\u00a0\u3000\u2003"}) {
    SCOPED_TRACE(Json(blank).dump());
    EXPECT_EQ(newcomer_registration::normalize_state(Json{{"text", blank}, {"updatedAt", now}}, now),
              Json({{"text", ""}, {"updatedAt", 0}, {"autoClear", true}}));
  }
}

TEST(NewcomerList, EditsMoveTheStampOnAndKeepTheSwitch) {
  const std::int64_t now = 1'700'000'000'000;
  const std::int64_t day = newcomer_registration::AUTO_CLEAR_MS;
  struct Case {
    const char* name;
    Json current;
    Json text;
    Json auto_clear;
    std::int64_t at;
    Json expected;
  };
  for (const Case& c : std::vector<Case>{
           {"a change over a later stamp", {{"text", "A"}, {"updatedAt", 900}, {"autoClear", false}}, "B", nullptr, 500,
            {{"text", "B"}, {"updatedAt", 901}, {"autoClear", false}}},
           {"the clock when it is later", {{"text", "A"}, {"updatedAt", now - 10}}, "A\r\nB", nullptr, now,
            {{"text", "A\nB"}, {"updatedAt", now}, {"autoClear", true}}},
           {"switch only keeps the stamp", {{"text", "A"}, {"updatedAt", now - 10}}, "A", false, now,
            {{"text", "A"}, {"updatedAt", now - 10}, {"autoClear", false}}},
           {"missing text empties", {{"text", "A"}, {"updatedAt", now - 10}}, nullptr, nullptr, now,
            {{"text", ""}, {"updatedAt", 0}, {"autoClear", true}}},
           {"switching on an old list empties it", {{"text", "A"}, {"updatedAt", now - day}, {"autoClear", false}}, "A",
            true, now, {{"text", ""}, {"updatedAt", 0}, {"autoClear", true}}},
           {"old text over an expired list is a change", {{"text", "A"}, {"updatedAt", now - day}}, "A", nullptr, now,
            {{"text", "A"}, {"updatedAt", now}, {"autoClear", true}}},
       }) {
    SCOPED_TRACE(c.name);
    std::optional<Json> next = newcomer_registration::updated_state(c.current, c.text, c.auto_clear, c.at);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->dump(), c.expected.dump());
  }
  std::string longest(4000, 'x');
  EXPECT_TRUE(newcomer_registration::updated_state(Json(), longest + "\r\r\r", nullptr, now).has_value());
  EXPECT_FALSE(newcomer_registration::updated_state(Json(), longest + "y", nullptr, now).has_value());
}

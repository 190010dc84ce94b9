/*
 * These tests build the head tags of an installable page through page_tags and check the returned
 * text. The first compares the tag block and the script's config literally, and the second runs
 * two other apps through base paths and languages. There script_config cuts the config object back
 * out of the generated script, so its members are checked as parsed values and not as text.
 */
#include "features/standalone_pwa.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/json.h"
#include "common/text.h"

using namespace corvale;
using corvale::features::standalone_pwa::page_tags;

namespace {

// The JSON between "var config=" and the next ";" of the language-sync script.
Json script_config(const std::string& tags) {
  // 11 is the length of "var config=", so start lands on the opening brace. The tags must contain
  // the script.
  std::size_t start = tags.find("var config=") + 11;
  // Ending at ";var remembered" and not at the first semicolon keeps a semicolon inside a JSON
  // string from cutting the object short.
  return Json::parse(tags.substr(start, tags.find(";var remembered", start) - start));
}

TEST(StandalonePwaPageTags, EightTagsThenTheLanguageSyncScript) {
  std::string tags = page_tags("music", "", "en");
  // The expected text ends without a line feed, so the script must follow the eighth tag directly.
  std::string head = tags.substr(0, tags.find("<script>"));
  EXPECT_EQ(head,
            "<link data-standalone-pwa rel=\"manifest\" href=\"/music.webmanifest?lang=en\">\n"
            "<link data-standalone-pwa rel=\"icon\" type=\"image/png\" href=\"/music-icon-192.png\">\n"
            "<link data-standalone-pwa rel=\"apple-touch-icon\" href=\"/music-icon-192.png\">\n"
            "<meta data-standalone-pwa name=\"theme-color\" content=\"#171b21\">\n"
            "<meta data-standalone-pwa name=\"mobile-web-app-capable\" content=\"yes\">\n"
            "<meta data-standalone-pwa name=\"apple-mobile-web-app-capable\" content=\"yes\">\n"
            "<meta data-standalone-pwa name=\"apple-mobile-web-app-status-bar-style\" content=\"black-translucent\">\n"
            "<meta data-standalone-pwa name=\"apple-mobile-web-app-title\" content=\"Corvale Music\">");
  EXPECT_TRUE(ends_with(tags, "</script>"));
  EXPECT_EQ(count_occurrences(tags, "<script>"), 1u);
  // The object is compared as text, so member order and the blanks after colons and commas count
  // as well.
  EXPECT_NE(tags.find(R"(var config={"key": "music", "prefix": "", "scope": "/music", "names": {"zh-Hans": "澄岚音乐", )"
                      R"("zh-Hant": "澄嵐音樂", "en": "Corvale Music"}, "language": "en"})"),
            std::string::npos);
}

TEST(StandalonePwaPageTags, BasePathAndLanguagePerApp) {
  struct Case {
    const char* key;
    const char* base;
    const char* language;
    const char* manifest;
    const char* title;
    const char* scope;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"newcomers", "/church", "zh-Hant", "/church/newcomers.webmanifest?lang=zh-Hant", "澄嵐登記", "/church/newcomers"},
           {"intercom", "/a/b", "zh-Hans", "/a/b/intercom.webmanifest?lang=zh-Hans", "澄岚对讲", "/a/b/intercom"},
       }) {
    SCOPED_TRACE(c.key);
    std::string tags = page_tags(c.key, c.base, c.language);
    EXPECT_NE(tags.find(std::string("rel=\"manifest\" href=\"") + c.manifest + "\""), std::string::npos);
    EXPECT_NE(tags.find(std::string("href=\"") + c.base + "/" + c.key + "-icon-192.png\""), std::string::npos);
    EXPECT_NE(tags.find(std::string("content=\"") + c.title + "\""), std::string::npos);
    Json config = script_config(tags);
    EXPECT_EQ(config["prefix"], c.base);
    // The scope is base path, slash and key: "/church" and "newcomers" give "/church/newcomers".
    EXPECT_EQ(config["scope"], c.scope);
    EXPECT_EQ(config["language"], c.language);
  }
  EXPECT_EQ(page_tags("music", "/x", "en"), page_tags("music", "/x", "en"));
  // An unknown app key and an unknown language both throw; neither falls back to a default.
  EXPECT_THROW(page_tags("radio", "", "en"), std::out_of_range);
  EXPECT_THROW(page_tags("music", "", "fr"), std::out_of_range);
}

}  // namespace

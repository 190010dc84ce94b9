/*
 * Checks the rules that translation catalogs, the shared help and the pages must meet, mostly by
 * the exact text of the failure. Catalogs are built as JSON, either parsed from text or put
 * together by the two helpers, and go to a validator along with a page's text or the fixture's
 * directory. content_failure turns the outcome into a string, so passing and failing rows share
 * one comparison. The messages are part of what is tested: their wording, the order of names and
 * which language comes first.
 */
#include <gtest/gtest.h>

#include "frontend_errors.h"
#include "frontend_fixture.h"
#include "page_validation.h"
#include "translation_catalogs.h"

namespace corvale::frontend {
namespace {

using testing::FrontendFixture;

// A content error gives its bare message and any other standard exception gets a prefix, so
// comparing with a bare message also checks the kind of error. Comparing for inequality with "(no
// failure)" accepts either kind.
std::string content_failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const FrontendContentError& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("other failure: ") + error.what();
  }
  return "(no failure)";
}

Json catalogs_with(Json help_en, Json help_hant) {
  Json i18n = Json::object();
  i18n["help"] = Json{{"en", std::move(help_en)}, {"zh-Hant", std::move(help_hant)}};
  return i18n;
}

TEST(TranslationCatalog, RepeatedKeysAreRefusedInnermostFirst) {
  struct Case {
    const char* json;
    const char* message;
  };
  // An object's repeats are reported once it closes, so an inner object comes before the one
  // around it: in the first row both a and x repeat, and x is named.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"a":1,"a":{"x":1,"x":2}})", "Duplicate translation key: x"},
           {R"({"s":{"en":{"k":"v"},"en":{}}})", "Duplicate translation key: en"},
           {R"({"s":{},"t":{},"s":{}})", "Duplicate translation key: s"},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(content_failure([&] { _parse_catalog_text(c.json); }), c.message);
  }
  // The same key in different objects is no repetition, and file order is kept.
  Json parsed = _parse_catalog_text(R"({"z":{"en":{"k":"1"},"zh-Hant":{"k":"2"}},"a":{"k":{}}})");
  // A map sorted by key would begin with "a" here.
  EXPECT_EQ(parsed.begin().key(), "z");
  EXPECT_TRUE(content_failure([] { _parse_catalog_text("\xEF\xBB\xBF{}"); }).starts_with("Unexpected UTF-8 BOM"));
  // The outer object never closes, so the broken syntax has to be reported and not the repeated
  // key.
  EXPECT_NE(content_failure([] { _parse_catalog_text(R"({"a":1,"a":2)"); }), "Duplicate translation key: a");
}

TEST(TranslationCatalog, KeysAndParametersAgreeAcrossLanguages) {
  struct Case {
    const char* json;
    const char* message;
  };
  // In common the key is itself the source text, so a value must carry the key's parameters, each
  // as often as the key does: {a}{a} translated as {a} fails. The intercom and screenShare rows
  // compare languages with each other instead. A value of nothing but blanks fails too, including
  // the no-break and the ideographic space.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"intercom":{"en":{"a":"A"},"zh-Hans":{"a":"甲","b":"乙"}}})", "Different translation keys: intercom/en"},
           {R"({"intercom":{"zh-Hans":{"a":"甲"},"zh-Hant":{"a":"甲","b":"乙"}}})", "Different translation keys: intercom/zh-Hant"},
           {R"({"common":{"en":{"已删除《{name}》":"Deleted"}}})", "Invalid translation: common/en/已删除《{name}》"},
           {R"({"common":{"en":{"{a}{a}":"{a}"}}})", "Invalid translation: common/en/{a}{a}"},
           {R"({"common":{"zh-Hant":{"空":" \u3000 "}}})", "Invalid translation: common/zh-Hant/空"},
           {R"({"intercom":{"zh-Hans":{"a":"\u00a0"}}})", "Invalid translation: intercom/zh-Hans/a"},
           {R"({"display":{"en":{"title":"{name}"}}})", "Invalid translation: display/en/title"},
           {R"({"screenShare":{"zh-Hans":{"n":"{count} 人"},"en":{"n":"{total} people"}}})", "Invalid translation: screenShare/en/n"},
           {R"({"common":{"en":{"a":"b"}},"traditionalFallback":{"common":{"x":""}},"lyrics":{"en":{"b":""}}})", "Invalid translation: lyrics/en/b"},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(content_failure([&] { validate_translation_catalogs(_parse_catalog_text(c.json)); }), c.message);
  }
  // Parameters may change their order, and common may have different keys per language. Braces
  // around a digit or a Han character are no parameter, so {1} may become {2}. In display, values
  // that are not strings pass, even with an empty string nested inside.
  for (const char* fine : {R"j({"common":{"en":{"({total}，显示 {shown})":"({shown} of {total})"},"zh-Hant":{"x":"y"}}})j",
                           R"({"display":{"en":{"menu":["a"],"titles":{"default":""},"n":1,"b":null}}})",
                           R"({"common":{"en":{"{1} {中}":"{2}"}}})",
                           R"({"traditionalFallback":{"common":{"x":""}}})"}) {
    SCOPED_TRACE(fine);
    EXPECT_EQ(content_failure([&] { validate_translation_catalogs(_parse_catalog_text(fine)); }), "(no failure)");
  }
}

TEST(SharedHelpCheck, RefusesLinuxCommandUsage) {
  FrontendFixture fixture;
  Json i18n = catalogs_with(Json::object(), Json::object());
  struct Case {
    const char* help;
    const char* message;  // null: passes
  };
  // Case does not matter and the message quotes the match as written, inner blanks included. The
  // passing rows mark the limits: a word that merely ends in sudo, sudo followed directly by a
  // tag, a longer option than -t, and /etc without a slash after it.
  for (const Case& c : std::initializer_list<Case>{
           {"sudo apt", "Shared help contains Linux-specific command usage: sudo"},
           {"<p>run\n  systemctl restart</p>", "Shared help contains Linux-specific command usage: systemctl"},
           {"<code>`chmod 600</code>", "Shared help contains Linux-specific command usage: `chmod"},
           {"<p>run NGINX   -t</p>", "Shared help contains Linux-specific command usage: NGINX   -t"},
           {"see http://x/var/log", "Shared help contains Linux-specific command usage: /var/"},
           {"pseudo code", nullptr},
           {"<b>sudo</b>", nullptr},
           {"nginx -tx", nullptr},
           {"/etc is a folder", nullptr},
       }) {
    SCOPED_TRACE(c.help);
    // Each row overwrites the same file. No row holds Han text, so the empty catalogs cannot cause
    // a failure of their own.
    fixture.write("help_content.html", c.help);
    EXPECT_EQ(content_failure([&] { validate_shared_resources(i18n, fixture.dir()); }),
              c.message ? c.message : "(no failure)");
  }
}

TEST(SharedHelpCheck, NeedsBothLanguagesOfTheHelpSection) {
  FrontendFixture fixture;
  fixture.write("help_content.html", "<p>乙</p><p title=\"甲\">sudo乙</p><p>__X__ 丙</p>");
  Json full = Json{{"乙", "b"}, {"甲", "a"}, {"sudo乙", "c"}, {"__X__ 丙", "d"}};
  // Both languages lack all four texts, yet English alone is reported. The names are in code point
  // order, so those starting with ASCII precede 乙 and 甲. The title attribute counts as text to
  // translate, and sudo directly before a Han character is no command.
  EXPECT_EQ(content_failure([&] { validate_shared_resources(catalogs_with(Json::object(), Json::object()), fixture.dir()); }),
            "Missing en help translations: __X__ 丙, sudo乙, 乙, 甲");
  EXPECT_EQ(content_failure([&] { validate_shared_resources(catalogs_with(full, Json{{"乙", "b"}}), fixture.dir()); }),
            "Missing zh-Hant help translations: __X__ 丙, sudo乙, 甲");
  EXPECT_EQ(content_failure([&] { validate_shared_resources(catalogs_with(full, full), fixture.dir()); }), "(no failure)");
  // An entry of another section does not count for the help.
  Json common_only = catalogs_with(Json::object(), Json::object());
  common_only["common"] = Json{{"en", full}, {"zh-Hant", full}};
  EXPECT_NE(content_failure([&] { validate_shared_resources(common_only, fixture.dir()); }), "(no failure)");
  EXPECT_NE(content_failure([&] { validate_shared_resources(Json::object(), fixture.dir()); }), "(no failure)");
  // The same catalogs passed while the file was there, so its absence alone causes the error,
  // which is checked by type.
  std::filesystem::remove(fixture.file("help_content.html"));
  EXPECT_THROW(validate_shared_resources(catalogs_with(full, full), fixture.dir()), FrontendReadError);
}

Json page_catalogs(Json en, Json hant) {
  Json i18n = Json::object();
  // Every section gets both languages, even if empty, so that a test fails over a missing entry
  // and not over a missing section.
  for (const char* section : {"common", "control", "help"}) i18n[section] = Json{{"en", Json::object()}, {"zh-Hant", Json::object()}};
  i18n["control"]["en"] = std::move(en);
  i18n["control"]["zh-Hant"] = std::move(hant);
  return i18n;
}

TEST(PageTranslationCheck, FindsUntranslatedHanText) {
  struct Case {
    const char* page;
    const char* message;
  };
  // Page text with a placeholder such as __MAX__ is passed over, but the same text as an argument
  // of tr is reported. In scripts the first argument counts if it is a whole quoted string: joined
  // strings, template strings and strings that begin with a blank do not. Escapes stay as written
  // in the message, and a call inside an HTML comment is still found.
  for (const Case& c : std::initializer_list<Case>{
           {"<p>甲</p><p>乙</p><p>甲</p>", "Missing en page translations in control.html: 乙, 甲"},
           {"<p>__APP_NAME_ZH__ 控制台</p><p>图片 0 / __MAX__</p>", nullptr},
           {"<p>abc 123 。，</p><p>\xEF\xA4\x80</p>", nullptr},
           {"<input placeholder=\"搜索\"><p data-i18n-skip>跳过</p>", "Missing en page translations in control.html: 搜索"},
           {"<script>tr('译') ; toast(\"提示\", 1); x.notify(\n '下一行');</script>",
            "Missing en page translations in control.html: 下一行, 提示, 译"},
           {"<script>notify('无第 ' + n + ' 节'); tr(' 空白'); tr(name, '不算'); tr(`模板`); xtr('前缀'); tr ('空格')</script>", nullptr},
           {"<script>tr('含\\'引号'); tr('a\\n乙')</script>", "Missing en page translations in control.html: a\\n乙, 含\\'引号"},
           {"<!-- flashToast('注释里') -->", "Missing en page translations in control.html: 注释里"},
           {"<p>__X__ 丙</p><script>tr('__X__ 丙')</script>", "Missing en page translations in control.html: __X__ 丙"},
       }) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(content_failure([&] { validate_page_translations("control.html", c.page, page_catalogs(Json::object(), Json::object())); }),
              c.message ? c.message : "(no failure)");
  }
}

TEST(PageTranslationCheck, EnglishIsReportedBeforeTraditionalAndAnySectionCounts) {
  // 甲 has its English in control and its Traditional in common, so 乙 is the one text missing, and
  // it is reported for English although Traditional lacks it too.
  Json i18n = page_catalogs(Json{{"甲", "A"}}, Json::object());
  i18n["common"]["zh-Hant"]["甲"] = "甲";
  EXPECT_EQ(content_failure([&] { validate_page_translations("control.html", "<p>甲</p><p>乙</p>", i18n); }),
            "Missing en page translations in control.html: 乙");
  EXPECT_EQ(content_failure([&] { validate_page_translations("control.html", "<p>甲</p>", i18n); }), "(no failure)");
  i18n["control"]["zh-Hant"] = Json::object();
  i18n["common"]["zh-Hant"] = Json::object();
  EXPECT_EQ(content_failure([&] { validate_page_translations("control.html", "<p>甲</p>", i18n); }),
            "Missing zh-Hant page translations in control.html: 甲");
  // These names pass with Han text and no catalogs at all.
  for (const char* free : {"display.html", "intercom.html", "screen.html", "audio_player.js"})
    EXPECT_EQ(content_failure([&] { validate_page_translations(free, "<p>甲</p>", Json::object()); }), "(no failure)") << free;
  // For a page that is checked, the catalogs must be there even when it has no Han text.
  EXPECT_NE(content_failure([&] { validate_page_translations("music.html", "<p>abc</p>", Json::object()); }), "(no failure)");
}

TEST(DuplicateIds, NamedOnceInCodePointOrder) {
  // The id b repeats first in the page, but the names are sorted, and each appears once however
  // often it repeats. B differs from b, as ids are compared with their case.
  EXPECT_EQ(content_failure([] { validate_html_resource("/x/control.html", "<a id=b></a><a id=a></a><i id=b></i><i id=a></i><b id=b></b><p id=B></p>"); }),
            "Duplicate HTML ids in /x/control.html: a, b");
  // Empty ids are not collected, so two of them are no duplicate.
  EXPECT_EQ(content_failure([] { validate_html_resource("/x/p.html", "<a id=A></a><a id=a></a><a id=\"\"></a><a id=\"\"></a>"); }),
            "(no failure)");
}

}  // namespace
}  // namespace corvale::frontend

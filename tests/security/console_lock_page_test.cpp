// The busy page and the lock widget as the server builds them.
#include <gtest/gtest.h>

#include "common/text.h"
#include "security/console_lock_page.h"

using namespace corvale;
using namespace corvale::security;

namespace {

// Returns what lies between the first open and the next close after it. A missing marker gives "",
// the same as an empty stretch, so compare against non-empty text.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  std::size_t start = text.find(open);
  if (start == std::string::npos) return "";
  start += open.size();
  std::size_t end = text.find(close, start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

}  // namespace

TEST(BusyPage, LanguagesTitlesAndFallback) {
  struct Case { const char* language; const char* lang; const char* title; const char* note; };
  // An unknown language and an empty one both fall back to zh-Hans, in the lang attribute as well
  // as in the texts.
  for (const Case& c : std::initializer_list<Case>{
         {"zh-Hans", "zh-Hans", "控制台已被占用", "释放后自动恢复。"},
         {"zh-Hant", "zh-Hant", "控制台已被佔用", "釋放後自動恢復。"},
         {"en", "en", "Console in use", "Reloads after release."},
         {"fr", "zh-Hans", "控制台已被占用", "释放后自动恢复。"},
         {"", "zh-Hans", "控制台已被占用", "释放后自动恢复。"}}) {
    SCOPED_TRACE(c.language);
    std::string page = busy_page("/api/console-lock", false, c.language);
    EXPECT_EQ(between(page, "<html lang=\"", "\""), c.lang);
    EXPECT_EQ(between(page, "<title>", "</title>"), c.title);
    EXPECT_EQ(between(page, "<h2>", "</h2>"), c.title);
    // The marker spans both tags, so the note has to follow the heading directly.
    EXPECT_EQ(between(page, "</h2><p>", "</p>"), c.note);
    EXPECT_NE(page.find("<body data-console-busy>"), std::string::npos);
    EXPECT_EQ(page.find("id=\"consoleTakeoverForm\""), std::string::npos) << "no takeover form in this system";
    EXPECT_EQ(page.find("__LOCK_"), std::string::npos) << "every placeholder filled";
  }
}

TEST(BusyPage, CarriesTheCooldownAndAWidgetWithoutInitialState) {
  // Called with the endpoint alone, so this covers the default arguments. The /church prefix has
  // to reach the script unchanged.
  std::string page = busy_page("/church/api/console-lock");
  std::size_t cooldown = page.find("createCorvaleLoginCooldown");
  std::size_t widget = page.find("var INITIAL = null;");
  ASSERT_NE(cooldown, std::string::npos);
  ASSERT_NE(widget, std::string::npos);
  // The cooldown code has to come before the widget in the page.
  EXPECT_LT(cooldown, widget);
  EXPECT_NE(page.find("var ENDPOINT = \"/church/api/console-lock\";"), std::string::npos);
  EXPECT_LT(widget, page.rfind("</body>"));
  // First and last match agree, so there is exactly one closing body tag. With the check above,
  // the widget sits inside the body.
  EXPECT_EQ(page.find("</body>"), page.rfind("</body>"));
}

TEST(BusyPage, TakeoverFormWhenAsked) {
  std::string page = busy_page("/api/console-lock", true, "en");
  EXPECT_NE(page.find("<summary>Admin takeover</summary>"), std::string::npos);
  // These labels are the English ones, so the form follows the language passed in, like the rest
  // of the page.
  EXPECT_NE(page.find("<button type=\"submit\">Take over</button>"), std::string::npos);
  EXPECT_NE(page.find("id=\"consoleAdminPassword\""), std::string::npos);
}

TEST(ConsoleLockWidget, StateAndEndpointCannotCloseTheScript) {
  Json state{{"locked", false}, {"mine", false}, {"revision", 3}, {"instance", "</script><script>alert(1)</script>"}};
  std::string html = client_html("/x</script>", state);
  // A browser ends a script element at the first closing tag, even inside a JavaScript string.
  // Written as <\/script> the tag is not recognised, yet the string keeps its value, because \/ is
  // just / in JavaScript.
  EXPECT_EQ(html.find("</script><script>alert(1)"), std::string::npos);
  EXPECT_NE(html.find("<\\/script><script>alert(1)<\\/script>"), std::string::npos);
  // The endpoint is escaped the same way as the state; both end up inside the script.
  EXPECT_NE(html.find("var ENDPOINT = \"/x<\\/script>\";"), std::string::npos);
  // The translations travel with the page, non-ASCII text kept as it is.
  EXPECT_NE(html.find("\"独占锁已释放\": \"Console lock released\""), std::string::npos);
}

TEST(ConsoleLockWidget, TranslationsCoverEveryText) {
  const Json& table = console_lock_translations();
  ASSERT_TRUE(table.contains("en"));
  ASSERT_TRUE(table.contains("zh-Hant"));
  // Both languages must carry the same number of texts. Adding or removing one means changing both
  // tables and both counts here.
  EXPECT_EQ(table["en"].size(), 21u);
  EXPECT_EQ(table["zh-Hant"].size(), 21u);
  EXPECT_EQ(table["en"]["仅 Linux 版支持"], "Linux only");
  EXPECT_EQ(table["zh-Hant"]["释放控制台"], "釋放控制台");
}

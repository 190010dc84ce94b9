// Page delivery without a server: the Accept-Encoding test, the gzip cache, the placeholder
// steps over the real templates and the login page.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/errors.h"
#include "common/regex.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "support/gzip_reader.h"
#include "web/embedded_frontend.h"
#include "web/login_page.h"
#include "web/page_delivery.h"
#include "web/page_placeholders.h"
#include "web/page_templates.h"

using namespace corvale;
using namespace corvale::web;

namespace {

// Lists the upper-case tokens still in a page. Lower-case marks do not match, and neighbouring
// tokens may join into one entry, because the middle part also accepts underscores: "__A____B__"
// gives one name. An empty list is therefore the result to rely on, not the number of names.
std::vector<std::string> placeholders_left(const std::string& page) {
  std::vector<std::string> names;
  for (const RegexMatch& match : Regex("__[A-Z][A-Z0-9_]*__").find_all(page)) names.push_back(match.group(0));
  return names;
}

class PageDelivery : public ::testing::Test {
 protected:
  // The page texts, icons, base path and gzip cache are globals that outlive a test, so each test
  // sets them up anew.
  void SetUp() override {
    run_load_phase({});
    prepare_pages();
    load_pwa_icons(std::filesystem::path("/nonexistent/corvale-icons"));  // the SVG fallback
    BASE_PATH.clear();
    SSL_CERT_FILE.clear();
    clear_html_gzip_cache_for_tests();
  }
  void TearDown() override { BASE_PATH.clear(); }
};

}  // namespace

TEST(AcceptsGzip, HeaderValues) {
  struct Case {
    std::optional<std::string> value;
    bool accepted;
  };
  // An explicit gzip entry overrules the wildcard ("gzip;q=0, *" is refused), while one accepted
  // gzip entry outweighs a refused one ("gzip;q=0, gzip"). A malformed weight such as "q=abc" or
  // "q=" refuses, but a bare "q" without "=" is no weight at all and leaves gzip accepted.
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, false}, {"", false}, {"x-gzip", false}, {"gzip;q=0", false}, {"gzip;q=0, *", false},
           {"*;q=0", false}, {"gzip;q=abc", false}, {"gzip;q=1;q=0", false}, {"gzip;q=inf", false},
           {"gzip;q=nan", false}, {"gzip;q=0x1", false}, {"gzip;q=", false}, {"gzip;q=-1", false}, {"deflate, br", false},
           {"gzip, deflate, br", true}, {"GZIP", true}, {"*", true}, {"deflate, *;q=0.1", true}, {"gzip;q=0.001", true},
           {"gzip; Q = 0.5", true}, {"gzip;q=0, gzip", true}, {"gzip;level=0", true}, {"gzip;q", true},
           {"gzip;q=1e-3", true}, {" , gzip ,", true}, {"gzip;q=.5", true}}) {
    // Keeps the absent header apart from the empty one in a failure message.
    SCOPED_TRACE(c.value.value_or("(absent)"));
    EXPECT_EQ(_accepts_gzip(c.value), c.accepted);
  }
}

TEST_F(PageDelivery, GzipIsStableAndCachedFirstInFirstOut) {
  std::string page = "<html>" + std::string(5000, 'x') + "</html>";
  std::string first = _gzip_html(page);
  // The gzip signature 1f 8b, then method 8 for deflate.
  EXPECT_EQ(first.substr(0, 3), std::string("\x1f\x8b\x08", 3));
  EXPECT_EQ(first.substr(4, 4), std::string(4, '\0')) << "modification time 0";
  EXPECT_EQ(first[3], '\0') << "no file name or other header fields";
  EXPECT_EQ(gunzip(first), page);
  // Without this the next call would return the kept copy, and the comparison would say nothing
  // about compressing twice.
  clear_html_gzip_cache_for_tests();
  EXPECT_EQ(_gzip_html(page), first) << "equal pages give equal bytes, cached or not";
  // The page itself and seven variants make eight entries, which fills the cache.
  for (int i = 1; i < 8; ++i) _gzip_html(page + std::to_string(i));
  EXPECT_EQ(html_gzip_cache_size_for_tests(), 8u);
  EXPECT_EQ(_gzip_html(page), first);  // a hit does not move the entry
  // The ninth distinct page pushes one out. A least-recently-used cache would drop page + "1"
  // here, because the page was just hit.
  _gzip_html(page + "9");
  EXPECT_EQ(html_gzip_cache_size_for_tests(), 8u);
  EXPECT_FALSE(html_gzip_cache_holds_for_tests(page)) << "the first inserted leaves first, even after a hit";
  EXPECT_TRUE(html_gzip_cache_holds_for_tests(page + "1"));
}

TEST_F(PageDelivery, TemplatesHaveEveryPlaceholderFilled) {
  // Throws, and so fails the test, if a template does not have exactly one closing body tag.
  check_page_body_markers();
  PageRequestFacts facts;
  for (const std::string* page : {&CONTROL_HTML, &LYRICS_HTML, &DISPLAY_HTML}) {
    std::string filled = fill_page_placeholders(*page, facts);
    EXPECT_EQ(placeholders_left(filled), std::vector<std::string>{});
  }
  std::string control = fill_page_placeholders(CONTROL_HTML, facts);
  for (const char* text : {"12.0.0", "澄岚投屏", "Corvale Dock", "window.CORVALE_BASE_PATH"})
    EXPECT_NE(control.find(text), std::string::npos) << text;
}

TEST_F(PageDelivery, RequestValuesAndBasePath) {
  // The import limit is given in bytes and filled in as megabytes: 1024 * 1048576 becomes "1024".
  PageRequestFacts local{.direct_https = false, .local_exempt = true, .media = LYRICS_MEDIA_LOCAL_LIMITS,
                         .import_source_limit = 1024LL * 1048576};
  PageRequestFacts remote{.direct_https = true, .local_exempt = false, .media = LYRICS_MEDIA_REMOTE_LIMITS,
                          .import_source_limit = 256LL * 1048576};
  // The bars split the text into fields, so that the six values before the first bar can be
  // compared on their own.
  std::string page =
      "__MAX_LYRICS_MEDIA_IMAGES__ __MAX_LYRICS_MEDIA_IMAGE_MB__ __MAX_LYRICS_MEDIA_SOURCE_TOTAL_MB__ "
      "__SYSTEM_ACTIONS_SUPPORTED__ __LOCAL_ADMIN_SUPPORTED__ __FLOW_DIRECTORY_SUPPORTED__|__APP_BASE_PATH__|"
      "__PWA_ICON_PATH__?v=__PWA_ICON_REVISION__|__UPDATE_CARD_HTML__";
  std::string local_page = fill_page_placeholders(page, local);
  EXPECT_EQ(local_page.substr(0, local_page.find('|')), "960 32 1024 true true true");
  std::string remote_page = fill_page_placeholders(page, remote);
  EXPECT_EQ(remote_page.substr(0, remote_page.find('|')), "240 8 256 false false false");
  EXPECT_EQ(placeholders_left(remote_page), std::vector<std::string>{}) << "the update card's own placeholders follow";

  // The base path is read while a page is filled, so the same text and facts now give other links.
  BASE_PATH = "/p";
  std::string based = fill_page_placeholders(page, local);
  // In turn: the base path, the icon address under it, and the revision that results from the
  // missing icon folder.
  EXPECT_NE(based.find("|/p|/p/icon.svg?v=fallback|"), std::string::npos) << based.substr(0, 80);
  std::string script = fill_page_placeholders("__BASE_PATH_JS__", remote);
  EXPECT_NE(script.find("var basePath = \"/p\";"), std::string::npos);
  EXPECT_NE(script.find("var directHttps = true;"), std::string::npos);
  EXPECT_NE(fill_page_placeholders("__BASE_PATH_JS__", local).find("var directHttps = false;"), std::string::npos);
  BASE_PATH.clear();
  // At the root the script still gets a quoted empty string, so the assignment stays valid
  // JavaScript.
  EXPECT_NE(fill_page_placeholders("__BASE_PATH_JS__", remote).find("var basePath = \"\";"), std::string::npos);
}

TEST_F(PageDelivery, BodyMarkerMustBeSingle) {
  // The template is a global that other tests read, so its text is kept and put back before the
  // last check.
  std::string saved = DISPLAY_HTML;
  // The check counts text and does not parse HTML: a closing tag inside a script string makes two.
  DISPLAY_HTML += "<script>var end = '</body>';</script>";
  EXPECT_THROW(check_page_body_markers(), std::runtime_error);
  // No closing tag at all is refused as well.
  DISPLAY_HTML = "<html></html>";
  EXPECT_THROW(check_page_body_markers(), std::runtime_error);
  DISPLAY_HTML = saved;
  EXPECT_NO_THROW(check_page_body_markers());
}

TEST_F(PageDelivery, LoginPageOfEachScope) {
  BASE_PATH = "/church";
  std::string access = fill_login_page("access", "zh-Hans");
  EXPECT_EQ(placeholders_left(access), std::vector<std::string>{});
  // The texts are compared literally, quotes and spaces included, so a change of attribute order
  // or spacing in the login page shows up here.
  for (const char* text : {"<html lang=\"zh-Hans\">", "id=\"loginForm\"", "id=\"loginTitle\"",
                           "name=\"username\" value=\"corvale-access\"", "data-password-credential=\"true\"",
                           "pattern=\"[!-~]{8,128}\"", "minlength=\"8\" maxlength=\"128\"", "id=\"durationBox\"",
                           "data-duration=\"12h\"", "data-duration=\"permanent\"", "id=\"loginButton\"", "id=\"err\"",
                           "var SCOPE = 'access';", "var BASE = '/church';", "var DEFAULT_DURATION = '7d';",
                           "<title>澄岚投屏 登录</title>", "createCorvaleLoginCooldown", "corvalePasswordValidationError"})
    EXPECT_NE(access.find(text), std::string::npos) << text;
  // The scope changes both the user name offered to password managers and the script's SCOPE, and
  // the language goes into the html tag.
  std::string display = fill_login_page("display", "en");
  EXPECT_NE(display.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(display.find("value=\"corvale-display\""), std::string::npos);
  EXPECT_NE(display.find("var SCOPE = 'display';"), std::string::npos);
}

TEST(FrontendResources, PackagedReadsTheTableDevelopmentComposes) {
  std::string embedded = _load_embedded_frontend_resource("display.html");
  // The rest of the test needs the composer unset: only then does the program count as compiled
  // and read its embedded table.
  ASSERT_FALSE(SOURCE_RESOURCE_COMPOSER);
  EXPECT_TRUE(_is_compiled_app());
  EXPECT_EQ(load_frontend_resource("display.html"), embedded);

  std::vector<std::string> asked;
  // The composer holds a reference to the local list, so it must be removed before the test
  // returns.
  SOURCE_RESOURCE_COMPOSER = [&](const std::string& name) -> std::optional<std::string> {
    asked.push_back(name);
    if (name == "display.html") return std::string("<composed/>");
    // No value means "use the embedded copy", whereas an exception means the content itself is
    // wrong and is not covered up by that copy.
    if (name == "control.html") return std::nullopt;  // the source tree cannot be read
    throw ValueError("Unknown frontend resource: " + name);
  };
  EXPECT_FALSE(_is_compiled_app());
  EXPECT_EQ(load_frontend_resource("display.html"), "<composed/>");
  EXPECT_EQ(load_frontend_resource("control.html"), _load_embedded_frontend_resource("control.html"));
  EXPECT_THROW(load_frontend_resource("nope.html"), ValueError) << "a content failure reaches the caller";
  // Each load asks the composer once, and the direct reads of the embedded table add nothing to
  // the list.
  EXPECT_EQ(asked, (std::vector<std::string>{"display.html", "control.html", "nope.html"}));
  SOURCE_RESOURCE_COMPOSER = nullptr;
}

/*
 * Checks that HTML fragments are put into the console pages directly before the first exact
 * closing body tag, each followed by a newline. The lyrics console receives the panel and then the
 * status link, the scripture console the link alone. A page without the tag raises an error that
 * names the console. The fragments are checked too, since one that held a closing body tag itself
 * would add a second place that looks like the page end.
 */
#include "features/cloud_console_assets.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace corvale::features::cloud {
namespace {

// Counts matches that do not overlap by searching on from the end of each one. The token must not
// be empty, or the search would stay at the same position forever.
std::size_t asset_token_count(const std::string& text, std::string_view token) {
  std::size_t n = 0;
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + token.size())) ++n;
  return n;
}

TEST(CloudConsoleAssets, TheFragmentGoesBeforeTheFirstClosingBodyTag) {
  struct Case { const char* html; const char* asset; const char* expected; };
  // The second row has two closing tags and only the first is used. The third shows that an empty
  // fragment still adds its newline.
  for (const Case& c : std::initializer_list<Case>{
           {"<p>x</p></body>", "<i>", "<p>x</p><i>\n</body>"},
           {"a</body>b</body>c", "F", "aF\n</body>b</body>c"},
           {"</body></html>\n", "", "\n</body></html>\n"}}) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(_inject_asset(c.html, c.asset, "lyrics"), c.expected);
  }
}

TEST(CloudConsoleAssets, APageWithoutTheExactMarkerStopsTheStart) {
  // The search is literal: upper case or a blank inside the tag does not count, even where a
  // browser would be more lenient.
  for (const char* html : {"<body>no end", "<p></BODY>", "</ body>"}) {
    SCOPED_TRACE(html);
    // Both functions have the same signature, so one loop can check each against its own message.
    for (auto [inject, message] : {std::pair{&inject_frontend, "lyrics frontend has no body closing tag"},
                                   std::pair{&inject_control_frontend, "control frontend has no body closing tag"}}) {
      try {
        inject(html);
        // Reached only when the call returns normally. An exception of another type is not caught
        // here and fails the test as well.
        ADD_FAILURE() << "no failure";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), message);
      }
    }
  }
}

TEST(CloudConsoleAssets, TheLyricsConsoleGetsThePanelThenTheLinkAndTheScriptureConsoleTheLinkOnly) {
  const std::string page = "<body><main></main></body></html>";
  EXPECT_EQ(inject_frontend(page), "<body><main></main>" + frontend_asset() + "\n" + status_asset() + "\n</body></html>");
  EXPECT_EQ(inject_control_frontend(page), "<body><main></main>" + status_asset() + "\n</body></html>");
}

TEST(CloudConsoleAssets, EachFragmentIsOneStyleAndOneScriptWithoutAPageEnd) {
  struct Case { const std::string* asset; const char* style_id; };
  // Named strings, because the cases below hold pointers to them.
  const std::string status = status_asset();
  const std::string frontend = frontend_asset();
  for (const Case& c : {Case{&status, "corvaleServerStatusStyles"}, Case{&frontend, "corvaleServerPanelStyles"}}) {
    SCOPED_TRACE(c.style_id);
    // Together with the counts and the ending checked below, this fixes the layout: the style
    // block comes first and the script block last.
    EXPECT_TRUE(c.asset->starts_with(std::string("<style id=\"") + c.style_id + "\">"));
    EXPECT_EQ(asset_token_count(*c.asset, "<style"), 1u);
    EXPECT_EQ(asset_token_count(*c.asset, "</style>"), 1u);
    EXPECT_EQ(asset_token_count(*c.asset, "<script>"), 1u);
    // Searched without the closing bracket, because an HTML parser ends a script at this text even
    // when blanks follow it. One inside the script's own code would cut it short.
    EXPECT_EQ(asset_token_count(*c.asset, "</script"), 1u);
    EXPECT_TRUE(c.asset->ends_with("</script>"));
    EXPECT_EQ(c.asset->find("</body>"), std::string::npos);
  }
  EXPECT_NE(status.find("corvaleServerStatusLink"), std::string::npos);
  EXPECT_NE(frontend.find("serverBrowserOverlay"), std::string::npos);
}

}  // namespace
}  // namespace corvale::features::cloud

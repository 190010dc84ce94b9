/*
 * Checks what start-up makes of the embedded frontend files: the page templates, the script
 * fragments, the font menu and the built-in images, all held in globals. The fixture runs the load
 * phase and then prepares the pages before each test, and the tests read the globals that result.
 * The composition test rebuilds the expected pages from the raw resources, while the failure tests
 * pass their own loader to prepare_page_templates. Small helpers split lines, count tokens and
 * read integers from image bytes.
 */
#include "web/page_templates.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "core/load_phase.h"
#include "features/cloud_console_assets.h"
#include "web/embedded_frontend.h"

namespace corvale::web {
namespace {

// A final newline adds no extra line, so a menu gives one entry per option whether or not it ends
// in a newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts occurrences that do not overlap. The token must not be empty, or the search position
// would never move on.
std::size_t count(const std::string& text, std::string_view token) {
  std::size_t n = 0;
  for (auto pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + token.size())) ++n;
  return n;
}

// Reads four bytes, highest first, as PNG stores numbers: 00 00 00 C8 gives 200. The casts to
// unsigned char keep bytes from 80 up from turning negative, and the top byte is widened before
// its shift so that it cannot overflow an int.
std::uint32_t png_field(const std::string& bytes, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
         (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
}
// The same with the lowest byte first, as in ICO and bitmap headers: 28 00 00 00 gives 40.
std::uint32_t little_endian(const std::string& bytes, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(bytes[at])) | (static_cast<unsigned char>(bytes[at + 1]) << 8) |
         (static_cast<unsigned char>(bytes[at + 2]) << 16) | (std::uint32_t(static_cast<unsigned char>(bytes[at + 3])) << 24);
}

class PageTemplates : public ::testing::Test {
 protected:
  // Preparing again for each test also undoes the pages that the composition test leaves built
  // with the feature off.
  void SetUp() override {
    run_load_phase({});
    prepare_pages();
  }
};

TEST_F(PageTemplates, StartUpLoadsTheTemplatesWithThePlayerInPlace) {
  std::string lyrics = embedded_frontend::load_frontend_resource("lyrics.html");
  // The module goes into the page without its trailing newlines and spaces, so they are stripped
  // before comparing.
  std::string player = embedded_frontend::load_frontend_resource("audio_player.js");
  while (!player.empty() && (player.back() == '\n' || player.back() == ' ')) player.pop_back();
  EXPECT_EQ(LYRICS_HTML.find("__AUDIO_PLAYER_JS__"), std::string::npos);
  EXPECT_EQ(count(LYRICS_HTML, player), 1u);
  std::size_t at = lyrics.find("__AUDIO_PLAYER_JS__");
  // The marker is 19 characters long, so at + 19 is the first character after it.
  std::string composed = lyrics.substr(0, at) + player + lyrics.substr(at + 19);
  std::string control = embedded_frontend::load_frontend_resource("control.html");
  ASSERT_TRUE(CORVALE_SERVER_FEATURE);
  EXPECT_EQ(LYRICS_HTML, features::cloud::inject_frontend(composed));
  EXPECT_EQ(CONTROL_HTML, features::cloud::inject_control_frontend(control));
  EXPECT_EQ(DISPLAY_HTML, embedded_frontend::load_frontend_resource("display.html"));
  // The injected parts must not bring a second closing body tag, which the start-up check would
  // refuse.
  for (const std::string* page : {&LYRICS_HTML, &CONTROL_HTML}) EXPECT_EQ(count(*page, "</body>"), 1u);

  // Switched off, the consoles stay exactly as composed.
  CORVALE_SERVER_FEATURE = false;
  // The switch takes effect while pages are prepared, so they are built again after it changes.
  prepare_pages();
  EXPECT_EQ(LYRICS_HTML, composed);
  EXPECT_EQ(CONTROL_HTML, control);
  EXPECT_EQ(LYRICS_HTML.find("corvaleServerStatusStyles"), std::string::npos);
  CORVALE_SERVER_FEATURE = true;
}

TEST_F(PageTemplates, TheMusicPlayerMarkerMustStandOnce) {
  // No marker and two markers are both refused, with the same message.
  for (const char* lyrics : {"<!DOCTYPE html>no marker", "__AUDIO_PLAYER_JS__ __AUDIO_PLAYER_JS__"}) {
    SCOPED_TRACE(lyrics);
    std::map<std::string, std::string> files{{"display.html", "d"}, {"lyrics.html", lyrics},
                                             {"audio_player.js", "p"}, {"control.html", "c"}};
    try {
      // A request for a name outside the map throws std::out_of_range, which the handler below
      // does not catch, so it cannot pass for the expected failure.
      prepare_page_templates([&](const std::string& name) { return files.at(name); });
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Music player module marker is invalid");
    }
  }
}

TEST_F(PageTemplates, ALoaderFailureStopsTheStart) {
  auto failing = [](const std::string& name) -> std::string {
    if (name == "control.html") throw std::runtime_error("Embedded frontend resource validation failed: control.html");
    // The lyrics text carries a valid marker. Without it the marker check would throw the same
    // exception type and hide whether the loader's failure got through.
    return name == "lyrics.html" ? "__AUDIO_PLAYER_JS__" : "x";
  };
  EXPECT_THROW(prepare_page_templates(failing), std::runtime_error);
}

TEST_F(PageTemplates, FontMenuHasTwentyOneOptions) {
  auto lines = lines_of(FONT_FAMILY_OPTIONS_HTML);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0], "<option value=\"\">默认字体</option>");
  int probed = 0;
  for (const std::string& line : lines) {
    bool probes = line.find("data-system-fonts=\"") != std::string::npos;
    probed += probes;
    // Hidden and probed go together: an option that needs a font probe starts hidden and disabled,
    // and no other option does.
    EXPECT_EQ(line.find("\" hidden disabled>") != std::string::npos, probes) << line;
  }
  EXPECT_EQ(probed, 4);
}

TEST_F(PageTemplates, FragmentsAreCompletedAtStart) {
  EXPECT_NE(BASE_PATH_JS.find("= 12000;"), std::string::npos);
  EXPECT_EQ(BASE_PATH_JS.find("__DEFAULT_PORT__"), std::string::npos);
  // The base path and the HTTPS flag differ between requests, so their marks must survive
  // start-up, unlike the port.
  EXPECT_NE(BASE_PATH_JS.find("__BASE_PATH_JSON__"), std::string::npos);
  EXPECT_NE(BASE_PATH_JS.find("__DIRECT_HTTPS_JSON__"), std::string::npos);
  // Each fragment begins with the one before it, so the autocomplete script also carries the
  // password policy and the login cooldown.
  EXPECT_TRUE(PASSWORD_POLICY_JS.starts_with(LOGIN_COOLDOWN_JS));
  EXPECT_TRUE(AUTOCOMPLETE_POLICY_JS.starts_with(PASSWORD_POLICY_JS));
  EXPECT_NE(PASSWORD_POLICY_JS.find("/^[!-~]{8,128}$/"), std::string::npos);
  EXPECT_NE(PASSWORD_POLICY_JS.find("\"口令必须为 8–128 位英文字母、数字或英文符号\""), std::string::npos);
  for (const std::string* fragment : {&PASSWORD_POLICY_JS, &REMOTE_ACCESS_SETTINGS_JS})
    for (const char* inner : {"__PASSWORD_RE__", "__PASSWORD_FORMAT_ERROR__", "__PASSWORD_PATTERN__"})
      EXPECT_EQ(fragment->find(inner), std::string::npos) << inner;
  EXPECT_NE(F12_SHORTCUT_JS.find("__WINDOWS_FULLSCREEN_PLATFORM__"), std::string::npos);
  EXPECT_NE(UPDATE_CARD_JS.find("__APP_NAME_HANT__"), std::string::npos);
}

TEST_F(PageTemplates, EmptyBrandBlock) {
  EXPECT_EQ(console_empty_brand_html("lyricsEmptyBrand"),
            "<div class=\"console-empty-brand\" id=\"lyricsEmptyBrand\" aria-hidden=\"true\" data-i18n-skip>"
            "<strong>CorvaleDock</strong><span>澄 岚 投 屏</span></div>");
}

TEST_F(PageTemplates, BuiltInImagesHaveTheirFormats) {
  const std::string& icon = EMBEDDED_IMAGE_DATA.at("/favicon.ico").bytes;
  EXPECT_EQ(EMBEDDED_IMAGE_DATA.at("/favicon.ico").content_type, "image/x-icon");
  // 22 bytes of directory and 270376 of image: a 40-byte header, 256 * 256 * 4 = 262144 bytes of
  // pixels and 256 * 256 / 8 = 8192 of mask.
  ASSERT_EQ(icon.size(), 270398u);
  // Reserved 0, type 1 for an icon, one image. The explicit length is needed because the literal
  // holds zero bytes.
  EXPECT_EQ(icon.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
  EXPECT_EQ(icon.substr(6, 4), std::string("\0\0\0\0", 4));        // 256 x 256, no palette
  EXPECT_EQ(little_endian(icon, 14), 270376u);                      // image bytes
  EXPECT_EQ(little_endian(icon, 18), 22u);                          // at offset 22
  EXPECT_EQ(little_endian(icon, 22), 40u);                          // bitmap header
  EXPECT_EQ(little_endian(icon, 26), 256u);
  // An icon's bitmap header states twice the height, as it covers the pixels and the mask.
  EXPECT_EQ(little_endian(icon, 30), 512u);
  EXPECT_EQ(little_endian(icon, 42), 262144u);
  for (const char* path : {"/QRC_1.png", "/QRC_2.png"}) {
    SCOPED_TRACE(path);
    const auto& image = EMBEDDED_IMAGE_DATA.at(path);
    EXPECT_EQ(image.content_type, "image/png");
    // Starts at byte 1, after the non-ASCII byte that opens a PNG signature.
    EXPECT_EQ(image.bytes.substr(1, 3), "PNG");
    // Width and height follow the 8-byte signature and the length and type of the first chunk, at
    // offsets 16 and 20.
    EXPECT_EQ(png_field(image.bytes, 16), 200u);
    EXPECT_EQ(png_field(image.bytes, 20), 200u);
  }
}

}  // namespace
}  // namespace corvale::web

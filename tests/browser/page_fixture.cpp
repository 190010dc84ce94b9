// Writes the consoles and the display page, as the server loads them at start, with their
// run-time placeholders filled by fixed test values, so the browser tests can serve them.
// Usage: page_fixture OUTPUT_FOLDER BASE_PATH [WINDOWS_FULLSCREEN_PLATFORM]
// The last argument, "true" or "false" (the default), is the display-window flag of the pages.
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "core/product.h"
#include "lyrics/jianpu_grammar.h"
#include "web/event_stream_session.h"
#include "web/page_templates.h"
#include "web/public_routes.h"

namespace {

using corvale::replace_all;

// Returns one page with its placeholders replaced. The page is taken by value, so each call
// changes its own copy and the shared template stays as it was. The base path is joined as it
// stands: /dock gives /dock/icon-192.png, while /dock/ would give /dock//icon-192.png. The
// fullscreen flag is pasted in as text, so the caller must pass the word true or false.
std::string fill(std::string page, const std::string& base, const std::string& windows_fullscreen) {
  // This script has placeholders of its own, so it is completed before it goes into the table. The
  // path becomes a JSON string with its quotes, so /dock arrives as "/dock" and the script must
  // not quote it again.
  std::string base_path_js = replace_all(corvale::web::BASE_PATH_JS, "__BASE_PATH_JSON__", corvale::json_dumps(base, {.ascii = true}));
  // A bare JSON false, not a string: script would treat the quoted text "false" as true.
  base_path_js = replace_all(base_path_js, "__DIRECT_HTTPS_JSON__", "false");
  // One table serves all three pages. Values are pasted without escaping here, so each must
  // already suit its place: the fixed values of the names ending in _JSON__ carry their own
  // quotes, while the plain font names come without. A placeholder that has no row stays in the
  // written page as literal text and nothing here reports it, so a new one in a template needs a
  // row.
  const std::vector<std::pair<std::string, std::string>> steps{
      {"__BASE_PATH_JS__", base_path_js},
      {"__APP_BASE_PATH__", base},
      {"__UPDATE_CARD_HTML__", corvale::web::UPDATE_CARD_HTML},
      {"__UPDATE_CARD_JS__", corvale::web::UPDATE_CARD_JS},
      {"__APP_VERSION__", std::string(corvale::APP_VERSION)},
      {"__APP_NAME_ZH__", std::string(corvale::APP_NAME_ZH)},
      {"__APP_NAME_HANT__", std::string(corvale::APP_NAME_HANT)},
      {"__APP_NAME_EN__", std::string(corvale::APP_NAME_EN)},
      {"__APP_DESCRIPTION_ZH__", corvale::web::app_description_for("zh-Hans")},
      {"__APP_DESCRIPTION_HANT__", corvale::web::app_description_for("zh-Hant")},
      {"__APP_DESCRIPTION_EN__", std::string(corvale::APP_DESCRIPTION_EN)},
      {"__APP_WEBSITE_URL__", std::string(corvale::APP_WEBSITE_URL)},
      {"__PWA_ICON_PATH__", base + "/icon-192.png"},
      {"__PWA_ICON_REVISION__", "fixture"},
      {"__SCRIPTURE_FONT_MIN__", "50"}, {"__SCRIPTURE_FONT_MAX__", "200"}, {"__SCRIPTURE_FONT_DEFAULT__", "100"},
      {"__VERSE_NUM_SIZE_MIN__", "50"}, {"__VERSE_NUM_SIZE_MAX__", "100"}, {"__VERSE_NUM_SIZE_DEFAULT__", "75"},
      {"__DEFAULT_SANS_FONT_SC__", "sans-serif"}, {"__DEFAULT_SANS_FONT_TC__", "sans-serif"},
      {"__DEFAULT_SANS_FONT_EN__", "sans-serif"}, {"__DEFAULT_SANS_FONT_JSON__", "\"sans-serif\""},
      {"__LYRICS_FIXED_CARD_MAX_ROWS__", "12"}, {"__MAX_LYRICS_MEDIA_IMAGES__", "960"},
      {"__MAX_LYRICS_MEDIA_IMAGE_MB__", "32"}, {"__MAX_LYRICS_MEDIA_SOURCE_TOTAL_MB__", "1024"},
      {"__MAX_LYRICS_JSON_BODY__", "2097152"}, {"__MAX_LYRIC_SONGS__", "300"}, {"__MAX_TRANSFER_ZIP_BODY__", "536870912"},
      {"__JIANPU_GRAMMAR__", corvale::lyrics::JIANPU_GRAMMAR_JSON}, {"__JIANPU_COPY_RULES__", "{}"},
      {"__FONT_FAMILY_OPTIONS__", corvale::web::FONT_FAMILY_OPTIONS_HTML},
      {"__OPTIONAL_FONT_PROBE_JS__", corvale::web::OPTIONAL_FONT_PROBE_JS},
      {"__CONSOLE_TOAST_CSS__", corvale::web::CONSOLE_TOAST_CSS},
      {"__BOTTOM_PROMPT_CSS__", corvale::web::BOTTOM_PROMPT_CSS},
      {"__CONSOLE_TOAST_JS__", corvale::web::CONSOLE_TOAST_JS},
      {"__CONSOLE_EMPTY_BRAND_CSS__", corvale::web::CONSOLE_EMPTY_BRAND_CSS},
      {"__CONSOLE_EMPTY_BRAND_JS__", corvale::web::CONSOLE_EMPTY_BRAND_JS},
      {"__SCRIPTURE_EMPTY_BRAND_HTML__", corvale::web::console_empty_brand_html("scriptureEmptyBrand")},
      {"__LYRICS_EMPTY_BRAND_HTML__", corvale::web::console_empty_brand_html("lyricsEmptyBrand")},
      {"__SYSTEM_ACTIONS_JS__", corvale::web::SYSTEM_ACTIONS_JS},
      {"__PANEL_CROSS_NAV_JS__", corvale::web::PANEL_CROSS_NAV_JS},
      {"__SETTINGS_CONTROLS_CSS__", corvale::web::SETTINGS_CONTROLS_CSS},
      {"__ACTION_TEXT_ICONS_CSS__", corvale::web::ACTION_TEXT_ICONS_CSS},
      {"__CONSOLE_NO_MOTION_CSS__", corvale::web::CONSOLE_NO_MOTION_CSS},
      {"__HELP_SPONSOR_CSS__", corvale::web::HELP_SPONSOR_CSS},
      {"__AUTOCOMPLETE_POLICY_JS__", corvale::web::AUTOCOMPLETE_POLICY_JS},
      {"__LOGIN_COOLDOWN_JS__", corvale::web::LOGIN_COOLDOWN_JS},
      {"__REMOTE_ACCESS_SETTINGS_JS__", corvale::web::REMOTE_ACCESS_SETTINGS_JS},
      {"__FILE_TRANSFER_JS__", corvale::web::FILE_TRANSFER_JS},
      {"__LOCAL_BACKUP_SETTINGS_JS__", corvale::web::LOCAL_BACKUP_SETTINGS_JS},
      {"__CLIPBOARD_WRITE_JS__", corvale::web::CLIPBOARD_WRITE_JS},
      {"__ACTION_TEXT_ICONS_JS__", corvale::web::ACTION_TEXT_ICONS_JS},
      {"__ESCAPE_FOCUS_RELEASE_JS__", corvale::web::ESCAPE_FOCUS_RELEASE_JS},
      {"__TEXT_INPUT_CONTEXT_JS__", corvale::web::TEXT_INPUT_CONTEXT_JS},
      {"__CONTEXT_SUBMENU_JS__", corvale::web::CONTEXT_SUBMENU_JS},
      {"__F12_SHORTCUT_JS__", corvale::web::F12_SHORTCUT_JS},
      {"__WORKSPACE_WIDE_SHORTCUT_JS__", corvale::web::WORKSPACE_WIDE_SHORTCUT_JS},
      {"__WINDOWS_FULLSCREEN_PLATFORM__", windows_fullscreen},
      {"__SYSTEM_ACTIONS_SUPPORTED__", "true"},
      {"__LOCAL_ADMIN_SUPPORTED__", "true"},
      {"__FLOW_DIRECTORY_SUPPORTED__", "true"},
      {"__LINUX_FLOW_DIRECTORY_MODE__", "false"},
      {"__FLOW_BACKUP_ROOT_DISPLAY_JSON__", "\"~/CorvaleDock/backup\""},
      {"__MEETING_FLOW_JS__", corvale::web::MEETING_FLOW_JS},
      {"__MAX_MEETING_FLOWS__", "12"},
      {"__NEWCOMER_MAX_TEXT__", "4000"},
      {"__NEWCOMER_ROW_EDITOR_JS__", "/* newcomer row editor */"},
      {"__NEWCOMER_ROW_EDITOR_CSS__", "/* newcomer row editor */"},
      {"__EVENT_STREAM_SILENCE_MS__", std::to_string(corvale::web::page_watchdog_silence_ms())},
  };
  // Each step searches the result of the step before, so text pasted by one row is searched again
  // by the rows after it. A snippet must therefore stand above the rows for any placeholders it
  // contains; a placeholder whose row has already run would remain in the page.
  for (const auto& [placeholder, value] : steps) page = replace_all(page, placeholder, value);
  return page;
}

}  // namespace

// Exits with 0 once all three pages are written, with 1 when a step throws a standard exception,
// and with 2 for a wrong number of arguments, before any file is touched. The program name counts
// in argc, so 3 means the two required arguments and 4 adds the flag.
int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: page_fixture OUTPUT_FOLDER BASE_PATH [WINDOWS_FULLSCREEN_PLATFORM]\n";
    return 2;
  }
  // Only the exact word true switches the flag on; TRUE or 1 gives false. The argc test must come
  // first, because argv[3] is a null pointer when the flag is left out.
  std::string windows_fullscreen = argc == 4 && std::string(argv[3]) == "true" ? "true" : "false";
  try {
    // The load phase and the page preparation both finish before the first template is read below.
    // Keep the calls to fill after them.
    corvale::run_load_phase({});
    corvale::web::prepare_pages();
    std::filesystem::path out(argv[1]);
    // An output folder that already exists is no error. It has to be there first, since
    // write_file_atomic throws when the parent folder does not exist.
    std::filesystem::create_directories(out);
    // Each page is replaced as a whole, but the three are not one unit: if the second write fails,
    // the new control.html stays beside whatever the folder held before.
    corvale::write_file_atomic(out / "control.html", fill(corvale::web::CONTROL_HTML, argv[2], windows_fullscreen));
    corvale::write_file_atomic(out / "lyrics.html", fill(corvale::web::LYRICS_HTML, argv[2], windows_fullscreen));
    corvale::write_file_atomic(out / "display.html", fill(corvale::web::DISPLAY_HTML, argv[2], windows_fullscreen));
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}

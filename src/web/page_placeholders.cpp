/*
 * Builds the list of substitutions for a page and applies such a list to a text.
 * page_request_facts reads from the request what differs between requests, page_placeholder_steps
 * turns those facts and the program's constants into ordered pairs, and fill_placeholder_steps
 * hands them to a _StepFill. That object lives for one fill and walks the text once, filling a
 * value when its placeholder is first met and reusing it afterwards. The order of the pairs
 * decides which placeholders inside a value are still filled.
 */
#include "web/page_placeholders.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "common/json.h"
#include "common/text.h"
#include "core/app_path.h"
#include "core/load_phase.h"
#include "core/product.h"
#include "core/records.h"
#include "core/style_defaults.h"
#include "features/feature_configs.h"
#include "lyrics/jianpu_grammar.h"
#include "lyrics/lyrics_format.h"
#include "web/event_stream_session.h"
#include "web/page_templates.h"
#include "web/public_routes.h"
#include "windows/display_platform.h"

namespace corvale::web {

namespace {

// On Linux the flow folders are subfolders of FLOW_BACKUP_ROOT and the console asks for one.
#if defined(__linux__)
constexpr const char* _LINUX_FLOW_DIRECTORY_MODE = "true";
#else
constexpr const char* _LINUX_FLOW_DIRECTORY_MODE = "false";
#endif

// Gives a complete JSON literal with its quotes, so a template must not put quotes around such a
// placeholder.
std::string _json_string(std::string_view text) { return json_dumps(std::string(text), {.ascii = true}); }
std::string _literal(bool value) { return value ? "true" : "false"; }

// The meeting-flow bar with its limits and the newcomer row editor filled in.
std::string _meeting_flow_js() {
  // The limits have to be filled here: the page's own __MAX_TRANSFER_ZIP_BODY__ step comes before
  // __MEETING_FLOW_JS__ and so no longer reaches this text. The row editor's script stands before
  // its style, so a style placeholder inside the script is filled too, while a limit placeholder
  // inside it would stay as it is.
  return fill_placeholder_steps(
      MEETING_FLOW_JS, {{"__MAX_TRANSFER_ZIP_BODY__", std::to_string(MAX_TRANSFER_ZIP_BODY)},
                        {"__MAX_MEETING_FLOWS__", std::to_string(MEETING_FLOW_MAX_SLOTS)},
                        {"__NEWCOMER_MAX_TEXT__", std::to_string(features::newcomer_registration::MAX_TEXT)},
                        {"__NEWCOMER_ROW_EDITOR_JS__", NEWCOMER_ROW_EDITOR_JS},
                        {"__NEWCOMER_ROW_EDITOR_CSS__", NEWCOMER_ROW_EDITOR_CSS}});
}

// One fill of a text by the steps. A page is about a megabyte and a step-by-step replacement
// copies it once per step, so the text is walked once: each placeholder found becomes its value
// with only the later steps filled in, as if the steps had run one after the other.
class _StepFill {
 public:
  explicit _StepFill(const PlaceholderSteps& steps) : steps_(steps), filled_(steps.size()) {
    for (std::size_t step = 0; step < steps.size(); ++step) {
      const std::string& placeholder = steps[step].first;
      // The walk stops only at "__", so a step without it would never be filled.
      if (!starts_with(placeholder, "__")) throw std::logic_error("placeholder without __: " + placeholder);
      index_.emplace(placeholder, step);  // a repeated placeholder has nothing left to fill at its later step
      if (std::find(lengths_.begin(), lengths_.end(), placeholder.size()) == lengths_.end())
        lengths_.push_back(placeholder.size());
    }
  }

  // Appends `text` with the steps from `first_step` on applied.
  void append(std::string& out, std::string_view text, std::size_t first_step) {
    // Everything before copied is already in out; a "__" that starts no placeholder leaves it
    // alone, so the plain text goes out in one stretch with the next match.
    std::size_t copied = 0;
    std::size_t hit = text.find("__");
    while (hit != std::string_view::npos) {
      std::optional<std::size_t> step = _step_at(text, hit, first_step);
      if (!step) {
        // Moves on by one character, not two, because underscores can overlap: in "a___X__" the
        // "__" at 1 starts nothing, but "__X__" starts at 2.
        hit = text.find("__", hit + 1);
        continue;
      }
      out.append(text.substr(copied, hit - copied));
      out.append(_filled_value(*step));
      copied = hit + steps_[*step].first.size();
      hit = text.find("__", copied);
    }
    out.append(text.substr(copied));
  }

 private:
  // The earliest step from `first_step` on whose placeholder starts at `at`: the one a
  // step-by-step replacement would meet first.
  std::optional<std::size_t> _step_at(std::string_view text, std::size_t at, std::size_t first_step) const {
    std::optional<std::size_t> found;
    for (std::size_t length : lengths_) {
      // Tests the closing "__" before the hash lookup, as most lengths fail here cheaply. A
      // placeholder must therefore end in "__" as well as begin with it. The subtraction cannot
      // wrap, since every length is at least 2.
      if (text.size() - at < length || text.compare(at + length - 2, 2, "__") != 0) continue;
      auto match = index_.find(text.substr(at, length));
      // Placeholders of different lengths can start at the same place, and the earlier step wins,
      // not the longer text. With "__A__" as step 0 and "__A__B__" as step 1, the text "__A__B__"
      // becomes the value of "__A__" followed by "B__".
      if (match != index_.end() && match->second >= first_step && (!found || match->second < *found)) found = match->second;
    }
    return found;
  }

  // A value is filled by the steps after its own, once however often its placeholder stands.
  const std::string& _filled_value(std::size_t step) {
    // The result depends on the step alone, not on where the placeholder stood, so one stored copy
    // serves every occurrence.
    if (!filled_[step]) {
      std::string value;
      value.reserve(steps_[step].second.size());
      // Starting at step + 1 makes every nested call go to a higher step, so the recursion ends
      // even when values name each other. With __A__ = "x __B__" and then __B__ = "1 __A__", the
      // text "__A__" becomes "x 1 __A__": the inner __A__ belongs to an earlier step and stays.
      append(value, steps_[step].second, step + 1);
      filled_[step] = std::move(value);
    }
    return *filled_[step];
  }

  // Held by reference, and the keys of index_ are views into it, so the list must outlive this
  // object and stay unchanged.
  const PlaceholderSteps& steps_;
  std::unordered_map<std::string_view, std::size_t> index_;
  // Each placeholder length once, so a "__" costs one try per length and not one per step.
  std::vector<std::size_t> lengths_;
  // One slot per step, empty until first needed. The vector never changes its size, so references
  // from _filled_value stay valid during nested fills.
  std::vector<std::optional<std::string>> filled_;
};

}  // namespace

std::string fill_placeholder_steps(std::span<const std::string_view> pieces, const PlaceholderSteps& steps) {
  // Room for the text with each value once, so that a page grows in place.
  std::size_t text = 0;
  for (std::string_view piece : pieces) text += piece.size();
  std::size_t values = 0;
  for (const auto& step : steps) values += step.second.size();
  std::string out;
  // The sum of the values also counts those the text never uses, so the extra room is capped at
  // the text's own size: 1000 bytes of text with 5000 of values reserve 2000. A longer result
  // still grows as needed.
  out.reserve(text + std::min(values, text));
  _StepFill fill(steps);
  // Each piece is walked on its own, so a placeholder must stand whole within one piece.
  for (std::string_view piece : pieces) fill.append(out, piece, 0);
  return out;
}

std::string fill_placeholder_steps(std::string_view text, const PlaceholderSteps& steps) {
  return fill_placeholder_steps(std::span<const std::string_view>(&text, 1), steps);
}

PageRequestFacts page_request_facts(const Handler& handler) {
  PageRequestFacts facts;
  facts.direct_https = !SSL_CERT_FILE.empty() && !handler._forwarded_request();
  facts.local_exempt = handler._local_exempt();
  facts.media = handler._lyrics_media_limits();
  facts.import_source_limit = handler._lyrics_import_source_limit();
  return facts;
}

PlaceholderSteps page_placeholder_steps(const PageRequestFacts& facts) {
  // The two placeholders inside this script are not page steps, so they are replaced here, before
  // the script becomes the value of the first step.
  std::string base_path_js = replace_all(BASE_PATH_JS, "__BASE_PATH_JSON__", _json_string(BASE_PATH));
  base_path_js = replace_all(base_path_js, "__DIRECT_HTTPS_JSON__", _literal(facts.direct_https));
  std::string local = _literal(facts.local_exempt);
  // A snippet has to stand before the steps whose placeholders it carries; moving a constant above
  // it would leave that placeholder raw in the page. The import limit is turned from bytes into
  // whole units of 1048576, rounded down: 1572864 gives 1.
  return {
      {"__BASE_PATH_JS__", base_path_js},
      {"__APP_BASE_PATH__", BASE_PATH},
      {"__UPDATE_CARD_HTML__", UPDATE_CARD_HTML},
      {"__UPDATE_CARD_JS__", UPDATE_CARD_JS},
      {"__APP_VERSION__", std::string(APP_VERSION)},
      {"__APP_NAME_ZH__", std::string(APP_NAME_ZH)},
      {"__APP_NAME_HANT__", std::string(APP_NAME_HANT)},
      {"__APP_NAME_EN__", std::string(APP_NAME_EN)},
      {"__APP_DESCRIPTION_ZH__", app_description_for("zh-Hans")},
      {"__APP_DESCRIPTION_HANT__", app_description_for("zh-Hant")},
      {"__APP_DESCRIPTION_EN__", std::string(APP_DESCRIPTION_EN)},
      {"__APP_WEBSITE_URL__", std::string(APP_WEBSITE_URL)},
      {"__PWA_ICON_PATH__", app_path(PWA_ICON_PATH)},
      {"__PWA_ICON_REVISION__", PWA_ICON_REVISION},
      {"__SCRIPTURE_FONT_MIN__", std::to_string(SCRIPTURE_FONT_MIN)},
      {"__SCRIPTURE_FONT_MAX__", std::to_string(SCRIPTURE_FONT_MAX)},
      {"__SCRIPTURE_FONT_DEFAULT__", std::to_string(SCRIPTURE_FONT_DEFAULT)},
      {"__VERSE_NUM_SIZE_MIN__", std::to_string(VERSE_NUM_SIZE_MIN)},
      {"__VERSE_NUM_SIZE_MAX__", std::to_string(VERSE_NUM_SIZE_MAX)},
      {"__VERSE_NUM_SIZE_DEFAULT__", std::to_string(VERSE_NUM_SIZE_DEFAULT)},
      {"__DEFAULT_SANS_FONT_SC__", std::string(DEFAULT_SANS_FONT_SC)},
      {"__DEFAULT_SANS_FONT_TC__", std::string(DEFAULT_SANS_FONT_TC)},
      {"__DEFAULT_SANS_FONT_EN__", std::string(DEFAULT_SANS_FONT_EN)},
      {"__DEFAULT_SANS_FONT_JSON__", _json_string(DEFAULT_SANS_FONT)},
      {"__LYRICS_FIXED_CARD_MAX_ROWS__", std::to_string(lyrics::LYRICS_FIXED_CARD_MAX_ROWS)},
      {"__MAX_LYRICS_MEDIA_IMAGES__", std::to_string(facts.media.images)},
      {"__MAX_LYRICS_MEDIA_IMAGE_MB__", std::to_string(facts.media.image_mb)},
      {"__MAX_LYRICS_MEDIA_SOURCE_TOTAL_MB__", std::to_string(facts.import_source_limit / 1048576)},
      {"__MAX_LYRICS_JSON_BODY__", std::to_string(MAX_LYRICS_JSON_BODY)},
      {"__MAX_LYRIC_SONGS__", std::to_string(MAX_LYRIC_SONGS)},
      {"__MAX_TRANSFER_ZIP_BODY__", std::to_string(MAX_TRANSFER_ZIP_BODY)},
      {"__JIANPU_GRAMMAR__", lyrics::JIANPU_GRAMMAR_JSON},
      {"__JIANPU_COPY_RULES__", lyrics::JIANPU_COPY_RULES_JSON},
      {"__FONT_FAMILY_OPTIONS__", FONT_FAMILY_OPTIONS_HTML},
      {"__OPTIONAL_FONT_PROBE_JS__", OPTIONAL_FONT_PROBE_JS},
      {"__CONSOLE_TOAST_CSS__", CONSOLE_TOAST_CSS},
      {"__BOTTOM_PROMPT_CSS__", BOTTOM_PROMPT_CSS},
      {"__CONSOLE_TOAST_JS__", CONSOLE_TOAST_JS},
      {"__CONSOLE_EMPTY_BRAND_CSS__", CONSOLE_EMPTY_BRAND_CSS},
      {"__CONSOLE_EMPTY_BRAND_JS__", CONSOLE_EMPTY_BRAND_JS},
      {"__SCRIPTURE_EMPTY_BRAND_HTML__", console_empty_brand_html("scriptureEmptyBrand")},
      {"__LYRICS_EMPTY_BRAND_HTML__", console_empty_brand_html("lyricsEmptyBrand")},
      {"__SYSTEM_ACTIONS_JS__", SYSTEM_ACTIONS_JS},
      {"__PANEL_CROSS_NAV_JS__", PANEL_CROSS_NAV_JS},
      {"__SETTINGS_CONTROLS_CSS__", SETTINGS_CONTROLS_CSS},
      {"__ACTION_TEXT_ICONS_CSS__", ACTION_TEXT_ICONS_CSS},
      {"__CONSOLE_NO_MOTION_CSS__", CONSOLE_NO_MOTION_CSS},
      {"__HELP_SPONSOR_CSS__", HELP_SPONSOR_CSS},
      {"__AUTOCOMPLETE_POLICY_JS__", AUTOCOMPLETE_POLICY_JS},
      {"__LOGIN_COOLDOWN_JS__", LOGIN_COOLDOWN_JS},
      {"__REMOTE_ACCESS_SETTINGS_JS__", REMOTE_ACCESS_SETTINGS_JS},
      {"__FILE_TRANSFER_JS__", FILE_TRANSFER_JS},
      {"__LOCAL_BACKUP_SETTINGS_JS__", LOCAL_BACKUP_SETTINGS_JS},
      {"__CLIPBOARD_WRITE_JS__", CLIPBOARD_WRITE_JS},
      {"__ACTION_TEXT_ICONS_JS__", ACTION_TEXT_ICONS_JS},
      {"__ESCAPE_FOCUS_RELEASE_JS__", ESCAPE_FOCUS_RELEASE_JS},
      {"__TEXT_INPUT_CONTEXT_JS__", TEXT_INPUT_CONTEXT_JS},
      {"__CONTEXT_SUBMENU_JS__", CONTEXT_SUBMENU_JS},
      {"__F12_SHORTCUT_JS__", F12_SHORTCUT_JS},
      {"__WORKSPACE_WIDE_SHORTCUT_JS__", WORKSPACE_WIDE_SHORTCUT_JS},
      {"__WINDOWS_FULLSCREEN_PLATFORM__", windows::windows_display_platform() ? "true" : "false"},
      {"__SYSTEM_ACTIONS_SUPPORTED__", local},
      {"__LOCAL_ADMIN_SUPPORTED__", local},
      {"__FLOW_DIRECTORY_SUPPORTED__", local},
      {"__LINUX_FLOW_DIRECTORY_MODE__", _LINUX_FLOW_DIRECTORY_MODE},
      {"__FLOW_BACKUP_ROOT_DISPLAY_JSON__", _json_string(FLOW_BACKUP_ROOT_DISPLAY)},
      {"__MEETING_FLOW_JS__", _meeting_flow_js()},
      {"__EVENT_STREAM_SILENCE_MS__", std::to_string(page_watchdog_silence_ms())},
  };
}

std::string fill_page_placeholders(std::string_view page, const PageRequestFacts& facts) {
  return fill_placeholder_steps(page, page_placeholder_steps(facts));
}

}  // namespace corvale::web

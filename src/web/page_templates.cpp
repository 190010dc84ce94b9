/*
 * Fills the global strings that page delivery serves, working from sources compiled into the
 * program and from the embedded page files. prepare_pages builds the shared fragments first,
 * trimming each source and filling in values such as the port and the password rule, and then
 * assembles the three large templates. The results are plain globals written without a lock, so
 * this work has to finish before any other thread reads them. A missing or repeated player marker
 * ends the preparation with an exception.
 */
#include "web/page_templates.h"

#include <stdexcept>

#include "common/json.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "core/style_defaults.h"
#include "features/cloud_console_assets.h"
#include "security/password_policy.h"
#include "web/embedded_frontend.h"
#include "web/page_delivery.h"

// Written by the build from the page files.
#include "page_fragments_data.inc"

namespace corvale::web {

namespace {

using namespace corvale::page_fragments;

// Only trailing whitespace goes, so fragments can be joined with one explicit newline; leading
// whitespace stays.
std::string _fragment(std::string_view source) { return trim_right(source); }

// One font menu entry. Nothing is escaped: callers pass the fixed font table only.
std::string _font_family_option_html(std::string_view value, std::string_view label, std::string_view probes) {
  std::string html = "<option value=\"" + std::string(value) + "\"";
  // An option with probes starts hidden and disabled and carries its probe list as data; one with
  // an empty list can be chosen at once.
  if (!probes.empty()) html += " data-system-fonts=\"" + std::string(probes) + "\" hidden disabled";
  html += ">" + std::string(label) + "</option>";
  return html;
}

}  // namespace

std::string console_empty_brand_html(std::string_view element_id) {
  return "<div class=\"console-empty-brand\" id=\"" + std::string(element_id) +
         "\" aria-hidden=\"true\" data-i18n-skip><strong>CorvaleDock</strong><span>澄 岚 投 屏</span></div>";
}

void build_page_fragments() {
  // Cleared because the loop appends: a second call would otherwise double the menu. The other
  // fragments are plainly assigned.
  FONT_FAMILY_OPTIONS_HTML.clear();
  for (const FontFamilyOption& option : font_family_options()) {
    // The newline goes between entries only: three fonts give two newlines and none at either end.
    if (!FONT_FAMILY_OPTIONS_HTML.empty()) FONT_FAMILY_OPTIONS_HTML += '\n';
    FONT_FAMILY_OPTIONS_HTML += _font_family_option_html(option.value, option.label, option.probes);
  }
  OPTIONAL_FONT_PROBE_JS = _fragment(OPTIONAL_FONT_PROBE_JS_SOURCE);
  BASE_PATH_JS = replace_all(_fragment(BASE_PATH_JS_SOURCE), "__DEFAULT_PORT__", std::to_string(DEFAULT_PORT));
  F12_BLOCK_JS = _fragment(F12_BLOCK_JS_SOURCE);

  // Has to come before PASSWORD_POLICY_JS, which copies it, and that before
  // AUTOCOMPLETE_POLICY_JS, which copies both. In another order the first run would embed empty
  // strings.
  LOGIN_COOLDOWN_JS = _fragment(LOGIN_COOLDOWN_JS_SOURCE);
  std::string policy = _fragment(PASSWORD_POLICY_JS_SOURCE);
  // The slashes and anchors turn the pattern into a JavaScript regex literal that tests the whole
  // password, not just a part of it.
  policy = replace_all(policy, "__PASSWORD_RE__", "/^" + std::string(security::PASSWORD_PATTERN) + "$/");
  // json_dumps adds the quotes and escapes, so the placeholder in the source stands for a complete
  // string literal.
  policy = replace_all(policy, "__PASSWORD_FORMAT_ERROR__", json_dumps(std::string(security::PASSWORD_FORMAT_ERROR)));
  PASSWORD_POLICY_JS = LOGIN_COOLDOWN_JS + "\n" + policy;
  AUTOCOMPLETE_POLICY_JS = PASSWORD_POLICY_JS + "\n" + _fragment(AUTOCOMPLETE_POLICY_JS_SOURCE);
  // Here the bare pattern goes in, without the slashes and anchors used above.
  REMOTE_ACCESS_SETTINGS_JS = replace_all(_fragment(REMOTE_ACCESS_SETTINGS_JS_SOURCE), "__PASSWORD_PATTERN__",
                                          security::PASSWORD_PATTERN);

  FILE_TRANSFER_JS = _fragment(FILE_TRANSFER_JS_SOURCE);
  LOCAL_BACKUP_SETTINGS_JS = _fragment(LOCAL_BACKUP_SETTINGS_JS_SOURCE);
  CLIPBOARD_WRITE_JS = _fragment(CLIPBOARD_WRITE_JS_SOURCE);
  ACTION_TEXT_ICONS_CSS = _fragment(ACTION_TEXT_ICONS_CSS_SOURCE);
  ACTION_TEXT_ICONS_JS = _fragment(ACTION_TEXT_ICONS_JS_SOURCE);
  ESCAPE_FOCUS_RELEASE_JS = _fragment(ESCAPE_FOCUS_RELEASE_JS_SOURCE);
  TEXT_INPUT_CONTEXT_JS = _fragment(TEXT_INPUT_CONTEXT_JS_SOURCE);
  CONTEXT_SUBMENU_JS = _fragment(CONTEXT_SUBMENU_JS_SOURCE);
  F12_SHORTCUT_JS = _fragment(F12_SHORTCUT_JS_SOURCE);
  WORKSPACE_WIDE_SHORTCUT_JS = _fragment(WORKSPACE_WIDE_SHORTCUT_JS_SOURCE);
  UPDATE_CARD_HTML = _fragment(UPDATE_CARD_HTML_SOURCE);
  UPDATE_CARD_JS = _fragment(UPDATE_CARD_JS_SOURCE);
  MEETING_FLOW_JS = _fragment(MEETING_FLOW_JS_SOURCE);
  CONSOLE_EMPTY_BRAND_CSS = _fragment(CONSOLE_EMPTY_BRAND_CSS_SOURCE);
  CONSOLE_EMPTY_BRAND_JS = _fragment(CONSOLE_EMPTY_BRAND_JS_SOURCE);
  CONSOLE_TOAST_CSS = _fragment(CONSOLE_TOAST_CSS_SOURCE);
  CONSOLE_NO_MOTION_CSS = _fragment(CONSOLE_NO_MOTION_CSS_SOURCE);
  BOTTOM_PROMPT_CSS = _fragment(BOTTOM_PROMPT_CSS_SOURCE);
  CONSOLE_TOAST_JS = _fragment(CONSOLE_TOAST_JS_SOURCE);
  SYSTEM_ACTIONS_JS = _fragment(SYSTEM_ACTIONS_JS_SOURCE);
  PANEL_CROSS_NAV_JS = _fragment(PANEL_CROSS_NAV_JS_SOURCE);
  SETTINGS_CONTROLS_CSS = _fragment(SETTINGS_CONTROLS_CSS_SOURCE);
  HELP_SPONSOR_CSS = _fragment(HELP_SPONSOR_CSS_SOURCE);
  NEWCOMER_PAGE_HTML = _fragment(NEWCOMER_PAGE_HTML_SOURCE);
  NEWCOMER_ROW_EDITOR_JS = trim(NEWCOMER_ROW_EDITOR_JS_SOURCE);
  NEWCOMER_ROW_EDITOR_CSS = trim(NEWCOMER_ROW_EDITOR_CSS_SOURCE);
}

void prepare_page_templates(const PageResourceLoader& load) {
  std::string display = load("display.html");
  std::string lyrics = load("lyrics.html");
  // Checked before the replacement, because replace_all would silently change nothing without a
  // marker and paste the player twice with two.
  if (count_occurrences(lyrics, _AUDIO_PLAYER_MARKER) != 1) throw std::runtime_error("Music player module marker is invalid");
  lyrics = replace_all(lyrics, _AUDIO_PLAYER_MARKER, trim_right(load("audio_player.js")));
  std::string control = load("control.html");
  // Once, at load: a switched-off client leaves both consoles exactly as composed.
  if (CORVALE_SERVER_FEATURE) {
    lyrics = features::cloud::inject_frontend(lyrics);
    control = features::cloud::inject_control_frontend(control);
  }
  // Assigned only after every load, check and injection has succeeded, so an exception leaves all
  // three globals as they were.
  DISPLAY_HTML = std::move(display);
  LYRICS_HTML = std::move(lyrics);
  CONTROL_HTML = std::move(control);
}

void prepare_pages() {
  build_page_fragments();
  prepare_page_templates(web::load_frontend_resource);
}

}  // namespace corvale::web

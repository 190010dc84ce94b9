/*
 * Turns the name of a resource into the finished content that gets embedded. Static tables say
 * which fragments and which catalog parts belong to which page, and the loader works through them
 * in a fixed order: source, shared fragments, translations, then the check of the page as a whole.
 * These steps edit the same text, so a fragment inserted early can bring in a placeholder that a
 * later step fills. Icons leave this path at the start, and scripts pass it with no table entries.
 */
#include "page_composition.h"

#include <algorithm>

#include "common/digest.h"
#include "common/text.h"
#include "frontend_errors.h"
#include "frontend_sources.h"
#include "page_validation.h"

namespace corvale::frontend {

namespace {

// Gives all pages of a block the same fragments: each of `pairs` goes into each of `pages`. The
// views point at string literals, so they stay valid for the whole run.
struct _Block {
  std::vector<std::string_view> pages;
  std::vector<SharedResource> pairs;
};

// Order matters, between blocks as well as inside one: a fragment may contain the placeholder of a
// pair further down, while the placeholder of an earlier pair would no longer be filled. A page
// must not get one placeholder from two blocks, because the second fill would find it already
// replaced and fail. That is why "__UI_LANGUAGE_JS__" stands in three blocks with no page in
// common.
const std::vector<_Block>& _blocks() {
  static const std::vector<_Block> blocks{
      {{"control.html", "display.html", "screen.html", "lyrics.html"},
       {{"__SCREEN_SHARE_JS__", "screen_share.js"},
        {"__SCREEN_SHARE_VIEW_JS__", "screen_share_view.js"},
        {"__SCREEN_SHARE_CSS__", "screen_share.css"}}},
      {{"screen.html"}, {{"__PLAYER_BASE_CSS__", "player_base.css"}, {"__UI_LANGUAGE_JS__", "ui_language.js"}}},
      {{"music.html", "lyrics.html"},
       {{"__PLAYER_BASE_CSS__", "player_base.css"},
        {"__AUDIO_PLAYER_CSS__", "audio_player.css"},
        {"__AUDIO_PLAYER_PANEL__", "audio_player_panel.html"},
        {"__TOUCH_RANGE_JS__", "touch_range.js"}}},
      {{"music.html", "screen.html"}, {{SCROLLBAR_CSS_PLACEHOLDER, SCROLLBAR_CSS_FILE}}},
      {{"music.html"},
       {{"__AUDIO_PLAYER_JS__", "audio_player.js"},
        {"__MUSIC_PAGE_JS__", "music.js"},
        {"__UI_LANGUAGE_JS__", "ui_language.js"}}},
      {{"control.html", "display.html", "lyrics.html", "intercom.html"},
       {{"__UI_LANGUAGE_JS__", "ui_language.js"},
        {"__MOBILE_WAKE_LOCK_JS__", "wake_lock.js"},
        {"__STREAM_WATCHDOG_JS__", "stream_watchdog.js"}}},
      {{"control.html", "display.html", "lyrics.html"}, {{"__SESSION_WATCH_JS__", "session_watch.js"}}},
      {{"control.html", "lyrics.html", "intercom.html"},
       {{"__INTERCOM_CSS__", "intercom.css"},
        {"__INTERCOM_DEVICES_JS__", "intercom_devices.js"},
        {"__INTERCOM_PANEL_JS__", "intercom_panel.js"},
        {"__INTERCOM_JS__", "intercom.js"}}},
      {{"control.html", "lyrics.html"},
       {{SCROLLBAR_CSS_PLACEHOLDER, SCROLLBAR_CSS_FILE},
        {CONSOLE_CSS_PLACEHOLDER, CONSOLE_CSS_FILE},
        {"__CONSOLE_ACTIVITY_HTML__", "console_activity.html"},
        {"__OBS_SCENE_BUTTON_HTML__", "obs_scene_button.html"},
        {"__OBS_SCENE_JS__", "obs_scene.js"},
        {"__CONSOLE_TOOLTIP_JS__", "console_tooltip.js"},
        {"__CONSOLE_CONNECTION_JS__", "console_connection.js"},
        {"__FAVORITE_FILTER_JS__", "favorite_filter.js"},
        {HELP_CONTENT_PLACEHOLDER, HELP_CONTENT_FILE},
        {HELP_CSS_PLACEHOLDER, HELP_CSS_FILE},
        {HELP_JS_PLACEHOLDER, HELP_JS_FILE}}},
      {{"lyrics.html"},
       {{"__SCRIPTURE_FAVORITES_JS__", "scripture_favorites.js"},
        {"__LYRICS_DISPLAY_SETTINGS_HTML__", "lyrics_display_settings.html"},
        {"__LYRICS_DISPLAY_SETTINGS_JS__", "lyrics_display_settings.js"},
        {"__LYRICS_CONSOLE_CSS__", "lyrics_console.css"},
        {"__LYRICS_JIANPU_NOTE_JS__", "lyrics_jianpu_note.js"},
        {"__LYRICS_CARD_PREVIEW_JS__", "lyrics_card_preview.js"},
        {"__LYRICS_CONSOLE_SHELL_JS__", "lyrics_console_shell.js"},
        {"__LYRICS_PLAYLIST_JS__", "lyrics_playlist.js"},
        {"__LYRICS_PLAYLIST_VIEW_JS__", "lyrics_playlist_view.js"},
        {"__LYRICS_PLAYLIST_MENU_JS__", "lyrics_playlist_menu.js"},
        {"__LYRICS_PLAYLIST_SEARCH_JS__", "lyrics_playlist_search.js"},
        {"__LYRICS_FLOW_MARKS_JS__", "lyrics_flow_marks.js"},
        {"__LYRICS_SELECTION_JS__", "lyrics_selection.js"},
        {"__LYRICS_ITEM_ACTIONS_JS__", "lyrics_item_actions.js"},
        {"__LYRICS_PAGES_JS__", "lyrics_pages.js"},
        {"__LYRICS_KEYS_JS__", "lyrics_keys.js"},
        {"__LYRICS_CONTEXT_MENU_JS__", "lyrics_context_menu.js"},
        {"__LYRICS_IMPORTS_JS__", "lyrics_imports.js"},
        {"__LYRICS_GALLERY_EDITOR_JS__", "lyrics_gallery_editor.js"},
        {"__HYMN_EDITOR_CSS__", "hymn_editor.css"},
        {"__HYMN_EDITOR_HTML__", "hymn_editor.html"},
        {"__HYMN_EDITOR_FORMAT_JS__", "hymn_editor_format.js"},
        {"__HYMN_EDITOR_CHECK_JS__", "hymn_editor_check.js"},
        {"__HYMN_EDITOR_REGROUP_JS__", "hymn_editor_regroup.js"},
        {"__HYMN_EDITOR_STATE_JS__", "hymn_editor_state.js"},
        {"__HYMN_EDITOR_TOOLS_JS__", "hymn_editor_tools.js"},
        {"__HYMN_EDITOR_JIANPU_TOOLS_JS__", "hymn_editor_jianpu_tools.js"},
        {"__HYMN_EDITOR_LINES_JS__", "hymn_editor_lines.js"},
        {"__HYMN_EDITOR_HIGHLIGHT_JS__", "hymn_editor_highlight.js"},
        {"__HYMN_EDITOR_HISTORY_JS__", "hymn_editor_history.js"},
        {"__HYMN_EDITOR_FIND_JS__", "hymn_editor_find.js"},
        {"__HYMN_EDITOR_SERMON_JS__", "hymn_editor_sermon.js"},
        {"__HYMN_EDITOR_SEARCH_JS__", "hymn_editor_search.js"},
        {"__HYMN_EDITOR_SOURCE_JS__", "hymn_editor_source.js"},
        {"__HYMN_EDITOR_PREVIEW_CARD_JS__", "hymn_editor_preview_card.js"},
        {"__HYMN_EDITOR_LAYOUT_JS__", "hymn_editor_layout.js"},
        {"__HYMN_EDITOR_LIVE_JS__", "hymn_editor_live.js"},
        {"__HYMN_EDITOR_SAVE_JS__", "hymn_editor_save.js"},
        {"__HYMN_EDITOR_INSTALL_JS__", "hymn_editor_install.js"}}},
      {{"display.html"},
       {{"__DISPLAY_LYRICS_CSS__", "display_lyrics.css"},
        {"__DISPLAY_PAGE_STATE_JS__", "display_page_state.js"},
        {"__DISPLAY_LANGUAGE_JS__", "display_language.js"},
        {"__DISPLAY_VERSES_JS__", "display_verses.js"},
        {"__DISPLAY_TEXT_FIT_JS__", "display_text_fit.js"},
        {"__DISPLAY_NOTICES_JS__", "display_notices.js"},
        {"__DISPLAY_JIANPU_JS__", "display_jianpu.js"},
        {"__DISPLAY_LYRICS_JS__", "display_lyrics.js"},
        {"__DISPLAY_GALLERY_JS__", "display_gallery.js"},
        {"__DISPLAY_RENDER_JS__", "display_render.js"},
        {"__DISPLAY_MENU_JS__", "display_menu.js"}}},
      {{"control.html"},
       {{"__CONTROL_PAGE_CSS__", "control_page.css"},
        {"__CONTROL_CONSOLE_JS__", "control_console.js"},
        {"__CONTROL_FAVORITES_JS__", "control_favorites.js"},
        {"__CONTROL_BROWSER_JS__", "control_browser.js"},
        {"__CONTROL_SEARCH_JS__", "control_search.js"},
        {"__CONTROL_KEYS_JS__", "control_keys.js"},
        {"__CONTROL_OBS_CSS__", "control_obs.css"},
        {"__CONTROL_OBS_JS__", "control_obs.js"},
        {"__OBS_SCENE_CSS__", "obs_scene.css"}}},
  };
  return blocks;
}

// Counts places that do not overlap, since the search goes on behind each hit. The token must not
// be empty: it would be found at the same position for ever.
std::size_t _count(std::string_view text, std::string_view token) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(token); pos != std::string_view::npos; pos = text.find(token, pos + token.size()))
    ++count;
  return count;
}

std::string _spaced(const Json& value) { return json_dumps(value); }
std::string _compact(const Json& value) { return json_dumps(value, {.compact = true}); }

const Json& _section(const TranslationCatalogs& i18n, std::string_view name) {
  const Json& section = member(i18n, name);
  // A null counts as missing, so no bare null is written into a page as its catalog.
  if (section.is_null()) throw FrontendContentError("Missing translation section: " + std::string(name));
  return section;
}

// Builds one object per language out of three sections, since the music page takes its texts as a
// single catalog with "en" and "zh-Hant" at the top.
Json _music_catalog(const TranslationCatalogs& i18n) {
  Json merged = Json::object();
  for (const char* language : {"en", "zh-Hant"}) {
    Json entries = Json::object();
    for (const char* section : {"common", "lyrics", "audio"}) {
      const Json& map = catalog_map(i18n, section, language);
      if (!map.is_object()) throw FrontendContentError(std::string("Translation language must be an object: ") + section + "/" + language);
      // Later sections overwrite earlier ones: a key found in both common and audio ends with the
      // audio text.
      for (auto it = map.begin(); it != map.end(); ++it) entries[it.key()] = it.value();
    }
    merged[language] = std::move(entries);
  }
  return merged;
}

bool _is_html(std::string_view name) { return ends_with(name, ".html"); }

}  // namespace

// Each row ties a placeholder to a path walked down from the catalog root. Paths may differ in
// length: {"common", "en"} gives the texts of one language, while {"display"} gives that section
// with everything in it. A placeholder used by two pages needs a row for each.
const std::vector<I18nPlaceholder>& I18N_PLACEHOLDERS() {
  static const std::vector<I18nPlaceholder> table{
      {"control.html", "__CORE_I18N_COMMON_EN__", {"common", "en"}},
      {"control.html", "__CORE_I18N_COMMON_HANT__", {"common", "zh-Hant"}},
      {"control.html", "__CORE_I18N_CONTROL_EN__", {"control", "en"}},
      {"control.html", "__CORE_I18N_CONTROL_HANT__", {"control", "zh-Hant"}},
      {"control.html", "__CORE_I18N_TRAD_CHARS_COMMON__", {"traditionalFallback", "common"}},
      {"control.html", "__CORE_I18N_TRAD_CHARS_CONTROL__", {"traditionalFallback", "control"}},
      {"control.html", "__UNIFIED_HELP_I18N_EN__", {"help", "en"}},
      {"control.html", "__UNIFIED_HELP_I18N_HANT__", {"help", "zh-Hant"}},
      {"lyrics.html", "__CORE_I18N_COMMON_EN__", {"common", "en"}},
      {"lyrics.html", "__CORE_I18N_COMMON_HANT__", {"common", "zh-Hant"}},
      {"lyrics.html", "__CORE_I18N_LYRICS_EN__", {"lyrics", "en"}},
      {"lyrics.html", "__CORE_I18N_LYRICS_HANT__", {"lyrics", "zh-Hant"}},
      {"lyrics.html", "__CORE_I18N_AUDIO_EN__", {"audio", "en"}},
      {"lyrics.html", "__CORE_I18N_AUDIO_HANT__", {"audio", "zh-Hant"}},
      {"lyrics.html", "__CORE_I18N_TRAD_CHARS_COMMON__", {"traditionalFallback", "common"}},
      {"lyrics.html", "__CORE_I18N_TRAD_CHARS_LYRICS__", {"traditionalFallback", "lyrics"}},
      {"lyrics.html", "__UNIFIED_HELP_I18N_EN__", {"help", "en"}},
      {"lyrics.html", "__UNIFIED_HELP_I18N_HANT__", {"help", "zh-Hant"}},
      {"display.html", "__CORE_I18N_DISPLAY__", {"display"}},
  };
  return table;
}

// Collects the pairs of each block that lists the page, in table order; "screen.html" gets 3 + 2 +
// 1 = 6. A name that no block lists, such as a script or an icon, gets an empty list and so no
// filling.
std::vector<SharedResource> shared_resources(std::string_view name) {
  std::vector<SharedResource> pairs;
  for (const _Block& block : _blocks())
    if (std::find(block.pages.begin(), block.pages.end(), name) != block.pages.end())
      pairs.insert(pairs.end(), block.pairs.begin(), block.pairs.end());
  return pairs;
}

std::string load_source_resource(std::string_view name, const TranslationCatalogs* i18n,
                                 const std::filesystem::path& frontend_dir) {
  if (std::find(RESOURCE_NAMES.begin(), RESOURCE_NAMES.end(), name) == RESOURCE_NAMES.end())
    throw FrontendContentError("Unknown frontend resource: " + std::string(name));
  const std::filesystem::path path = std::filesystem::absolute(find_frontend_source(frontend_dir, name));
  // This comes before any reading as text, which would refuse image bytes that are not UTF-8. No
  // catalog is needed or loaded for an icon.
  if (ends_with(name, ".png")) return base64_encode(read_source_bytes(path));

  std::string text = read_found_source(path);
  // Declared out here because `i18n` may point at it until the function returns; inside the branch
  // it would be gone too early.
  TranslationCatalogs loaded;
  if (!i18n) {
    loaded = _load_translation_catalog(frontend_dir);
    i18n = &loaded;
  }

  for (const auto& [placeholder, file] : shared_resources(name)) {
    // Counted in the text as it is now, earlier fragments included. None means the fragment would
    // be lost without notice, two would insert it twice.
    if (_count(text, placeholder) != 1)
      throw FrontendContentError("Shared frontend placeholder must appear once: " + path.string() + ": " +
                                 std::string(placeholder));
    text = replace_all(text, placeholder, trim(read_frontend_source(frontend_dir, file)));
  }

  if (name == "music.html") text = replace_all(text, "__MUSIC_I18N__", _spaced(_music_catalog(*i18n)));

  // Runs between the fills: the music texts are already in, while the catalogs below are still
  // bare placeholders, so the check meets the page's own markup and scripts without them.
  validate_page_translations(name, text, *i18n);

  if (text.find("__SCREEN_SHARE_I18N__") != std::string::npos)
    text = replace_all(text, "__SCREEN_SHARE_I18N__", _spaced(_section(*i18n, "screenShare")));
  // These are the three pages that get the intercom fragments. The section is looked up whether or
  // not the placeholder is there, so without it each of them fails.
  if (name == "control.html" || name == "lyrics.html" || name == "intercom.html")
    text = replace_all(text, "__INTERCOM_I18N__", _spaced(_section(*i18n, "intercom")));

  for (const I18nPlaceholder& entry : I18N_PLACEHOLDERS()) {
    if (entry.page != name) continue;
    if (_count(text, entry.placeholder) != 1)
      throw FrontendContentError("Translation placeholder must appear once: " + path.string() + ": " +
                                 std::string(entry.placeholder));
    // `value` moves one level down for each key, starting at the root, and `walked` keeps the path
    // for the message: a help section without its "zh-Hant" entry is reported as "help/zh-Hant".
    const Json* value = i18n;
    std::string walked;
    for (std::string_view key : entry.path) {
      walked += (walked.empty() ? "" : "/") + std::string(key);
      // The object test must come first: a path may run into a string or a list, where a key
      // lookup has no meaning.
      if (!value->is_object() || !value->contains(key))
        throw FrontendContentError("Missing translation section: " + walked);
      value = &(*value)[std::string(key)];
    }
    text = replace_all(text, entry.placeholder, _compact(*value));
  }

  if (_is_html(name)) {
    // "<!doctype html>" is 15 characters long, so 15 are enough; blanks before it and its letter
    // case do not matter.
    std::string head = ascii_lower(trim_left(text).substr(0, 15));
    if (!starts_with(head, "<!doctype html>"))
      throw FrontendContentError("Frontend template is not complete HTML: " + path.string());
    // Done last, with fragments and catalogs filled in, so that it judges the page as a whole and
    // not the bare template.
    validate_html_resource(path, text);
  }
  return normalize_line_ends(text);
}

}  // namespace corvale::frontend

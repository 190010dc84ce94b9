#pragma once
// The page templates and the shared page fragments, prepared once in the load phase and
// read-only afterwards. Page delivery pastes each fragment in place of its placeholder when
// it serves a page; the fragments' sources live in frontend/shared (the newcomer page in
// frontend/phone).
#include <functional>
#include <string>
#include <string_view>

namespace corvale::web {

// The three large templates, read from the embedded page table.
inline std::string DISPLAY_HTML;
inline std::string LYRICS_HTML;   // with the music player script in place of its marker (and the cloud panel)
inline std::string CONTROL_HTML;  // with the cloud status link while the cloud client is on
inline constexpr std::string_view _AUDIO_PLAYER_MARKER = "__AUDIO_PLAYER_JS__";

// Shared fragments (placeholder: the name in double underscores).
inline std::string FONT_FAMILY_OPTIONS_HTML;
inline std::string OPTIONAL_FONT_PROBE_JS;
inline std::string BASE_PATH_JS;  // the default port filled in; still carries the base path and HTTPS flag
inline std::string F12_BLOCK_JS;
inline std::string LOGIN_COOLDOWN_JS;
inline std::string PASSWORD_POLICY_JS;      // LOGIN_COOLDOWN_JS, then the password rule
inline std::string AUTOCOMPLETE_POLICY_JS;  // PASSWORD_POLICY_JS, then the autocomplete policy
inline std::string REMOTE_ACCESS_SETTINGS_JS;
inline std::string FILE_TRANSFER_JS;
inline std::string LOCAL_BACKUP_SETTINGS_JS;
inline std::string CLIPBOARD_WRITE_JS;
inline std::string ACTION_TEXT_ICONS_CSS;
inline std::string ACTION_TEXT_ICONS_JS;
inline std::string ESCAPE_FOCUS_RELEASE_JS;
inline std::string TEXT_INPUT_CONTEXT_JS;
inline std::string CONTEXT_SUBMENU_JS;
inline std::string F12_SHORTCUT_JS;
inline std::string WORKSPACE_WIDE_SHORTCUT_JS;
inline std::string UPDATE_CARD_HTML;
inline std::string UPDATE_CARD_JS;
inline std::string MEETING_FLOW_JS;
inline std::string CONSOLE_EMPTY_BRAND_CSS;
inline std::string CONSOLE_EMPTY_BRAND_JS;
inline std::string CONSOLE_TOAST_CSS;
inline std::string CONSOLE_NO_MOTION_CSS;
inline std::string BOTTOM_PROMPT_CSS;
inline std::string CONSOLE_TOAST_JS;
inline std::string SYSTEM_ACTIONS_JS;
inline std::string PANEL_CROSS_NAV_JS;
inline std::string SETTINGS_CONTROLS_CSS;
inline std::string HELP_SPONSOR_CSS;
// The newcomer page's template and its row editor, which the consoles' newcomer pane shares.
inline std::string NEWCOMER_PAGE_HTML;
inline std::string NEWCOMER_ROW_EDITOR_JS;
inline std::string NEWCOMER_ROW_EDITOR_CSS;

// The faint product mark of an empty console panel. The id is not escaped: callers pass fixed ids.
std::string console_empty_brand_html(std::string_view element_id);

// Builds every fragment, in source order.
void build_page_fragments();

using PageResourceLoader = std::function<std::string(const std::string&)>;
// Loads the three templates and the music player script, and adds the cloud song client's
// fragments to the consoles while the client is on. Throws the loader's failure, the
// injection's, or std::runtime_error "Music player module marker is invalid" unless the lyrics
// console holds the marker exactly once.
void prepare_page_templates(const PageResourceLoader& load);
// The fragments and the templates through the frontend resource loader: every page input, as
// the entry prepares them right after the load phase.
void prepare_pages();

}  // namespace corvale::web

#pragma once
// Composes one of the fourteen frontend resources from the page family folders (every source
// found by its file name): a page template with its shared fragments and translation catalogs
// filled in and checked, a script as stored, or an icon as Base64 text.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "translation_catalogs.h"

namespace corvale::frontend {

inline constexpr std::array<std::string_view, 14> RESOURCE_NAMES{
    "control.html",           "lyrics.html",           "display.html",          "audio_player.js",
    "intercom.html",          "music.html",            "screen.html",           "standalone-sw.js",
    "intercom-icon-192.png",  "intercom-icon-512.png", "newcomers-icon-192.png", "newcomers-icon-512.png",
    "music-icon-192.png",     "music-icon-512.png"};

inline constexpr std::string_view HELP_CONTENT_PLACEHOLDER = "__UNIFIED_HELP_CONTENT__";
inline constexpr std::string_view HELP_CSS_FILE = "help_shared.css";
inline constexpr std::string_view HELP_CSS_PLACEHOLDER = "__UNIFIED_HELP_CSS__";
inline constexpr std::string_view HELP_JS_FILE = "help_shared.js";
inline constexpr std::string_view HELP_JS_PLACEHOLDER = "__UNIFIED_HELP_JS__";
inline constexpr std::string_view SCROLLBAR_CSS_FILE = "scrollbar_shared.css";
inline constexpr std::string_view SCROLLBAR_CSS_PLACEHOLDER = "__CONSOLE_SCROLLBAR_CSS__";
inline constexpr std::string_view CONSOLE_CSS_FILE = "console_shared.css";
inline constexpr std::string_view CONSOLE_CSS_PLACEHOLDER = "__CONSOLE_SHARED_CSS__";

struct I18nPlaceholder {
  std::string_view page;
  std::string_view placeholder;
  std::vector<std::string_view> path;
};
const std::vector<I18nPlaceholder>& I18N_PLACEHOLDERS();

using SharedResource = std::pair<std::string_view, std::string_view>;  // placeholder, fragment file
// The fragments of one resource, in the order they are filled.
std::vector<SharedResource> shared_resources(std::string_view name);

// The composed text of `name` (LF line ends), or for an icon its Base64 text. Loads the
// catalogs itself when `i18n` is null. Throws FrontendReadError or FrontendContentError.
std::string load_source_resource(std::string_view name, const TranslationCatalogs* i18n = nullptr,
                                 const std::filesystem::path& frontend_dir = default_frontend_dir());

}  // namespace corvale::frontend

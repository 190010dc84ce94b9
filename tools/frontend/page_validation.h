#pragma once
// The build-time checks that refuse frontend sources unfit to ship: Linux command usage in
// the shared help, Han text of the consoles, the music remote and the help without both an
// "en" and a "zh-Hant" translation, and repeated element ids.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "translation_catalogs.h"

namespace corvale::frontend {

inline const std::map<std::string, std::vector<std::string>, std::less<>> PAGE_I18N_SECTIONS{
    {"control.html", {"common", "control", "help"}},
    {"lyrics.html", {"common", "lyrics", "audio", "help"}},
    {"music.html", {"common", "lyrics", "audio"}},
};

inline constexpr std::string_view HELP_CONTENT_FILE = "help_content.html";

inline constexpr std::string_view LINUX_HELP_COMMAND_RE =
    R"((?i)(?:^|[\s`])(?:sudo|systemctl|supervisorctl|chmod|chown)\b|(?:^|[\s`])nginx\s+-t\b|/(?:etc|home|var)/)";

// A call of a translating or message function whose first argument is a one-line string
// literal; group 1 is the quote, group 2 the literal's text as written.
inline constexpr std::string_view DYNAMIC_TRANSLATION_RE =
    R"(\b(?:tr|translateUiString|translateLyricsString|audioTr|flashToast|toast|notify)\(\s*)"
    R"((?P<quote>['"]))"
    R"((?P<text>(?:\\.|(?!(?P=quote)).)*)(?P=quote))";

// Any code point from U+3400 to U+9FFF.
bool is_han_text(std::string_view text);

void validate_shared_resources(const TranslationCatalogs& i18n,
                               const std::filesystem::path& frontend_dir = default_frontend_dir());
void validate_page_translations(std::string_view name, std::string_view text, const TranslationCatalogs& i18n);
void validate_html_resource(const std::filesystem::path& path, std::string_view text);

}  // namespace corvale::frontend

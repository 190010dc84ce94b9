#pragma once
// The interface language of the pages the server renders itself: the setting when it names
// a language, else the browser's best Accept-Language entry.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale {

// "auto", "zh-Hans", "zh-Hant" or "en": the value's text form when it is exactly one of them.
std::string ui_language_or_auto(const Json& value);

// Always "zh-Hans", "zh-Hant" or "en". `accept_language` is the header as read (nullopt when
// the request has none); `mode` replaces the uiLanguage setting when given.
std::string current_ui_language(std::optional<std::string_view> accept_language = std::string_view(),
                                std::optional<std::string> mode = std::nullopt);

// The lyrics console's own setting, cleaned but unresolved ("auto" stays "auto").
std::string current_lyrics_ui_language();

}  // namespace corvale

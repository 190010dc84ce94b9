#pragma once
// What the phone pages need to install as standalone apps. page_tags writes the head fragment
// of a page: the manifest link, the icons, the theme colour, the Apple web-app tags and the
// language-sync script that keeps the manifest, the title and the service worker in step with
// the language the page shows.
#include <string>
#include <string_view>

namespace corvale::features::standalone_pwa {

inline constexpr std::string_view THEME_COLOR = "#171b21";

// `key` one of "intercom", "newcomers", "music"; `base` the base path; `language` one of
// "zh-Hans", "zh-Hant", "en". Throws std::out_of_range for a key or language outside them.
std::string page_tags(std::string_view key, std::string_view base, std::string_view language);

}  // namespace corvale::features::standalone_pwa

#pragma once
// What the phone pages need to install as standalone apps. page_tags writes the head fragment
// of a page: the manifest link, the icons, the theme colour, the Apple web-app tags and the
// language-sync script that keeps the manifest, the title and the service worker in step with
// the language the page shows.
#include <array>
#include <string>
#include <string_view>

namespace corvale::features::standalone_pwa {

inline constexpr std::string_view THEME_COLOR = "#171b21";

// Every per-language table below follows this order.
inline constexpr std::array<std::string_view, 3> LANGUAGES{"zh-Hans", "zh-Hant", "en"};

struct App {
  std::string_view key;
  std::string_view prefix;
  std::array<std::string_view, 3> names;
};

inline constexpr std::array<App, 3> APPS{{
    {"intercom", "/intercom", {"澄岚对讲", "澄嵐對講", "Corvale Intercom"}},
    {"newcomers", "/newcomers", {"澄岚登记", "澄嵐登記", "Corvale Newcomers"}},
    {"music", "/music", {"澄岚音乐", "澄嵐音樂", "Corvale Music"}},
}};

// The offline page's message and its retry link's label.
inline constexpr std::array<std::string_view, 3> OFFLINE{"无法连接，请检查网络或服务器。", "無法連線，請檢查網路或伺服器。",
                                                          "Cannot connect. Check your network or server."};
inline constexpr std::array<std::string_view, 3> RETRY{"重试", "重試", "Retry"};

// Position in LANGUAGES; throws std::out_of_range for another text.
std::size_t language_index(std::string_view language);

// `key` one of "intercom", "newcomers", "music"; `base` the base path; `language` one of
// "zh-Hans", "zh-Hant", "en". Throws std::out_of_range for a key or language outside them.
std::string page_tags(std::string_view key, std::string_view base, std::string_view language);

}  // namespace corvale::features::standalone_pwa

#pragma once
// The product's names, version and addresses.
#include <array>
#include <string_view>

namespace corvale {

inline constexpr std::string_view APP_VERSION = "12.0.0";
inline constexpr std::string_view APP_NAME_ZH = "澄岚投屏";
inline constexpr std::string_view APP_NAME_HANT = "澄嵐投屏";
inline constexpr std::string_view APP_NAME_EN = "Corvale Dock";
inline constexpr std::string_view APP_DESCRIPTION_EN = "Scripture and hymn projection for OBS Studio and projectors";
inline constexpr std::string_view APP_WEBSITE_URL = "https://corvale.example/dock";
// The update feed is contacted only when a build names it; the download page is shown as a link.
inline constexpr std::string_view UPDATE_JSON_URL = CORVALE_UPDATE_JSON_URL;
inline constexpr std::string_view UPDATE_PAGE_URL = "https://corvale.example/dock/download";
inline constexpr std::array<std::string_view, 3> UPDATE_NOTE_LANGS{"zh-Hans", "zh-Hant", "en"};
inline constexpr int MAX_UPDATE_NOTES = 6;
inline constexpr int MAX_UPDATE_NOTE_LENGTH = 160;

inline constexpr std::string_view AUTOSTART_WIN_VALUE = APP_NAME_EN;
inline constexpr std::string_view AUTOSTART_MAC_LABEL = "org.corvale.dock";
inline constexpr std::string_view AUTOSTART_LINUX_FILE = "corvale-dock.desktop";

}  // namespace corvale

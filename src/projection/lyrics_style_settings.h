#pragma once
// The check of the lyrics and sermon display style a console sends: every style key the request
// carries, normalised in a fixed order, or the message of the first value that cannot be used.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::projection {

struct LyricsStyleUpdates {
  Json values = Json::object();  // keys of the 41 lyrics style settings, in check order
  std::string error;             // non-empty when refused
};

// `font`, `weight` and `opacity` are the request's "font", "lyricsWeight" and "lyricsBgOpacity"
// already read as integers (none when absent or unreadable).
LyricsStyleUpdates lyrics_style_updates(const Json& body, std::optional<std::int64_t> font,
                                         std::optional<std::int64_t> weight, std::optional<std::int64_t> opacity);

}  // namespace corvale::projection

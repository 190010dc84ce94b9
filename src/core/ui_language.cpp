/*
 * Settles the page language in two stages. A stored or passed setting wins as soon as it names a
 * language; otherwise the header text is scanned once for its heaviest entry, and that entry's
 * subtags are mapped to one of three results. Every setting passes through ui_language_or_auto, so
 * an unknown value behaves like "auto".
 */
#include "core/ui_language.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"

namespace corvale {

namespace {

// Returns at least one part: an empty text gives one empty string, so callers may read element 0
// unchecked. "a,,b" gives "a", "" and "b".
std::vector<std::string> _split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A plain decimal number with optional sign, point and exponent, blanks around it allowed.
// Hexadecimal, "inf" and "nan" are not weights.
std::string _setting(std::string_view key) {
  std::lock_guard guard(CONFIG_LOCK);
  return ui_language_or_auto(member(CONFIG, key));
}

}  // namespace

std::string ui_language_or_auto(const Json& value) {
  std::string text = value_text(value, "");
  return std::find(UI_LANGUAGE_CHOICES.begin(), UI_LANGUAGE_CHOICES.end(), text) != UI_LANGUAGE_CHOICES.end() ? text
                                                                                                             : "auto";
}

std::string current_ui_language(std::optional<std::string_view> accept_language, std::optional<std::string> mode) {
  std::string setting = mode ? ui_language_or_auto(Json(*mode)) : _setting("uiLanguage");
  if (setting != "auto") return setting;

  std::string preferred;
  double priority = 0.0;
  for (const std::string& raw_entry : _split(to_lower(accept_language.value_or("")), ',')) {
    std::vector<std::string> pieces = _split(trim(raw_entry), ';');
    const std::string& tag = pieces[0];
    double weight = 1.0;
    bool usable = true;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      std::string parameter = trim(pieces[i]);
      if (!starts_with(parameter, "q=")) continue;
      auto value = strict_decimal(trim(std::string_view(parameter).substr(2)));
      if (value) weight = *value;
      else usable = false;
      break;
    }
    // A q value that does not parse drops the whole entry; only a missing q means weight 1.0.
    if (!usable) continue;
    // The strict comparison keeps the first of equal weights and, with priority starting at 0.0,
    // ignores q=0. "en;q=0.8,zh-tw;q=0.9" ends with "zh-tw" at 0.9.
    if (!tag.empty() && priority < weight && weight <= 1.0) {
      preferred = tag;
      priority = weight;
    }
  }

  std::vector<std::string> subtags = _split(replace_all(preferred, "_", "-"), '-');
  auto has = [&](std::string_view subtag) { return std::find(subtags.begin(), subtags.end(), subtag) != subtags.end(); };
  if (subtags[0] != "zh") return "en";
  // The script outranks the region, so "zh-hans-hk" gives "zh-Hans".
  if (has("hant")) return "zh-Hant";
  if (has("hans")) return "zh-Hans";
  if (has("tw") || has("hk") || has("mo")) return "zh-Hant";
  return "zh-Hans";
}

std::string current_lyrics_ui_language() { return _setting("lyricsUiLanguage"); }

}  // namespace corvale

/*
 * Turns loosely typed JSON values into settings: a value is first read as an integer or text, then
 * checked against a list of choices, or clamped and rounded to a step. The history limit is read
 * through _as_integer, the other numeric settings through safe_int directly. Song names are
 * reduced to a key that also decides which locked names are duplicates.
 */
#include "store/setting_normalizers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>

#include "common/safe_int.h"
#include "common/text.h"

namespace corvale::store {

namespace {

constexpr std::size_t _LOCKED_NAME_MAX = 160;

template <class Container, class Value>
bool _contains(const Container& choices, const Value& value) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

// The value itself as an integer: a fraction cut toward zero, a boolean as 1 or 0, a text
// trimmed and read as a decimal integer. Non-finite and far-out numbers cannot be converted.
std::optional<std::int64_t> _as_integer(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_float()) {
    double number = value.get<double>();
    // Casting a number outside the 64-bit range is undefined, so such numbers count as unreadable.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(number));
  }
  return safe_int(value);
}

std::int64_t _clamp(std::int64_t value, std::int64_t low, std::int64_t high) { return std::max(low, std::min(value, high)); }

}  // namespace

int norm_hist_limit(const Json& n) {
  auto value = _as_integer(n);
  // A stored 20.9 is cut to 20 and accepted, while true becomes 1, which is no choice, and gives
  // 10.
  return value && _contains(HIST_LIMITS, *value) ? static_cast<int>(*value) : 10;
}

Json norm_lyrics_columns(const Json& value) {
  if (to_lower(trim(value_text(value, "auto"))) == "auto") return "auto";
  auto number = safe_int(value);
  if (number && _contains(LYRICS_COLUMN_CHOICES, *number)) return *number;
  return "auto";
}

int norm_lyrics_wrap_length(const Json& value) {
  std::int64_t length = safe_int(value, DEFAULT_LYRICS_WRAP_LENGTH);
  return _contains(LYRICS_WRAP_LENGTH_CHOICES, length) ? static_cast<int>(length) : DEFAULT_LYRICS_WRAP_LENGTH;
}

int norm_lyrics_default_font(const Json& value) {
  std::int64_t size = _clamp(safe_int(value, DEFAULT_LYRICS_FONT), LYRICS_DEFAULT_FONT_MIN, LYRICS_DEFAULT_FONT_MAX);
  constexpr int step = LYRICS_DEFAULT_FONT_STEP;
  // Adding half a step before the integer division rounds to the nearest step: 224 gives 200 and
  // 225 gives 250. Both limits are multiples of 50, so rounding after the clamp cannot leave the
  // range.
  return static_cast<int>((size + step / 2) / step * step);
}

int norm_animation_ms(const Json& value, int fallback) {
  std::int64_t ms = _clamp(safe_int(value, fallback), ANIMATION_MS_MIN, ANIMATION_MS_MAX);
  constexpr int step = ANIMATION_MS_STEP;
  // Steps count from the minimum, not from zero: 624 gives 500, while 625 is 125 above it, plus
  // 125 makes one full step, so 750.
  return static_cast<int>(ANIMATION_MS_MIN + (ms - ANIMATION_MS_MIN + step / 2) / step * step);
}

std::string norm_lyrics_song_name(const Json& value) { return case_fold(trim(value_text(value))); }

Json norm_lyrics_locked_names(const Json& values) {
  Json names = Json::array();
  if (!values.is_array()) return names;
  std::unordered_set<std::string> seen;
  for (const Json& item : values) {
    // Cut before the key is built, so two names that differ only after the limit count as the same
    // name.
    std::string name = cut_code_points(trim(value_text(item)), _LOCKED_NAME_MAX);
    std::string key = norm_lyrics_song_name(name);
    if (key.empty() || !seen.insert(key).second) continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace corvale::store

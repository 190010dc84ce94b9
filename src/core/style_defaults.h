#pragma once
// Defaults, limits and choice sets of the display style: what a fresh installation shows and
// what every stored or submitted style value is brought back to.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace corvale {

inline constexpr int SCRIPTURE_FONT_MIN = 50;
inline constexpr int SCRIPTURE_FONT_MAX = 200;
inline constexpr int SCRIPTURE_FONT_DEFAULT = 100;
inline constexpr int VERSE_NUM_SIZE_MIN = 50;
inline constexpr int VERSE_NUM_SIZE_MAX = 100;
inline constexpr int VERSE_NUM_SIZE_DEFAULT = 75;
inline constexpr int SAFE_MARGIN_MAX = 8;

struct IntRange {
  std::string_view key;
  int low;
  int high;
};

// Outline and shadow of scripture text, and the ranges of every effect key.
const Json& text_effect_defaults();
inline constexpr std::array<IntRange, 8> TEXT_EFFECT_LIMITS{{{"strokeWidth", 0, 8},
                                                             {"shadowBlur", 0, 30},
                                                             {"shadowOffset", 0, 20},
                                                             {"shadowOpacity", 0, 100},
                                                             {"lyricsStrokeWidth", 0, 8},
                                                             {"lyricsShadowBlur", 0, 30},
                                                             {"lyricsShadowOffset", 0, 20},
                                                             {"lyricsShadowOpacity", 0, 100}}};
inline constexpr std::array<std::string_view, 4> TEXT_EFFECT_COLOR_KEYS{"strokeColor", "shadowColor",
                                                                        "lyricsStrokeColor", "lyricsShadowColor"};

inline constexpr std::array<std::string_view, 10> DISPLAY_GRADIENT_STYLES{
    "midnight-blue", "forest-depth", "top-halo",   "burgundy-nebula", "violet-drift",
    "ember-dusk",    "aurora-depth", "moonlit-slate", "deep-sea",     "copper-night"};
const std::vector<std::string_view>& display_bg_styles();  // scripture backgrounds
const std::vector<std::string_view>& lyrics_bg_styles();   // lyrics backing and sermon backgrounds

inline constexpr std::array<int, 5> REFERENCE_WEIGHT_CHOICES{0, 500, 600, 700, 900};
inline constexpr std::array<std::string_view, 4> NOTICE_POSITIONS{"top", "bottom", "left-top", "right-top"};
inline constexpr std::array<int, 3> NOTICE_BACKGROUND_OPACITIES{55, 76, 90};
inline constexpr std::array<int, 4> NOTICE_DURATIONS{0, 5, 10, 30};

inline constexpr std::string_view DEFAULT_SANS_FONT =
    "'Noto Sans CJK SC', 'PingFang SC', 'Microsoft YaHei', 'Heiti SC', sans-serif";

struct FontFamilyOption {
  std::string_view value;   // the CSS font-family list stored in a style key ("" = the page's own font)
  std::string_view label;   // menu text (Simplified Chinese; the consoles translate it)
  std::string_view probes;  // local font names joined by "|", or empty
};
const std::vector<FontFamilyOption>& font_family_options();
bool is_font_family_choice(std::string_view value);

const Json& scripture_style_defaults();  // 27 keys: the text effects, then the scripture keys
const Json& lyrics_style_defaults();     // 41 keys
// The 68 persisted display keys, in their stored order.
const std::vector<std::string>& persist_keys();

// What a display-style value may be, key by key, as the consoles offer it and the display understands it.
struct StyleValueRule {
  enum Kind { RANGE, STEPPED_RANGE, INT_CHOICE, TEXT_CHOICE, COLOR, FLAG, SHORT_TEXT } kind;
  int low = 0;
  int high = 0;
  int step = 0;  // STEPPED_RANGE: values low, low + step, ...; SHORT_TEXT: at most `high` characters
  std::vector<Json> choices;
  bool accepts(const Json& value) const;
};
const StyleValueRule* style_value_rule(std::string_view key);

}  // namespace corvale

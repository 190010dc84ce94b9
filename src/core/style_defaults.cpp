/*
 * Builds the tables of style defaults, font and background choices and persisted keys, and checks
 * single style values against a rule per key. Each table is a function-local static, so it is
 * built on the first call, once even when several threads arrive together, and is only read
 * afterwards. The choice tables feed the rules: style_value_rule copies the font and background
 * lists into its own map, and the rule it returns judges a value through accepts. A new style key
 * needs a default, a place in persist_keys and a rule, because these three lists are written out
 * separately.
 */
#include "core/style_defaults.h"

#include <map>

#include "common/regex.h"
#include "common/text.h"
#include "core/limits.h"

namespace corvale {

namespace {

// Puts the plain styles first and the shared gradients after them, so a gradient added to
// DISPLAY_GRADIENT_STYLES reaches scripture, lyrics and sermon choices alike. The result holds
// views, not copies, so the names passed in must be literals or live as long as the returned list.
std::vector<std::string_view> _backgrounds(std::initializer_list<std::string_view> plain) {
  std::vector<std::string_view> out(plain);
  out.insert(out.end(), DISPLAY_GRADIENT_STYLES.begin(), DISPLAY_GRADIENT_STYLES.end());
  return out;
}

// Turns a list of numbers or of text views into JSON values that a rule can compare with a
// submitted value. Order and duplicates are kept, and an empty list gives no choices, which a
// choice rule would answer by refusing everything.
template <class Container>
std::vector<Json> _json_list(const Container& values) {
  std::vector<Json> out;
  for (const auto& v : values) {
    // The branch is picked at compile time by element type: a view is copied into an owned string,
    // so the rule no longer depends on the text it came from, while an int becomes a JSON number
    // directly.
    if constexpr (std::is_convertible_v<decltype(v), std::string_view>) out.emplace_back(std::string(v));
    else out.emplace_back(v);
  }
  return out;
}

}  // namespace

// Holds only the unprefixed effect keys; the lyrics have their own copies under "lyrics..." names
// in lyrics_style_defaults. A changed default has to stay inside TEXT_EFFECT_LIMITS, as the blur
// of 12 does within 0 to 30. Callers share this one object and must copy it before adding to it.
const Json& text_effect_defaults() {
  static const Json defaults = {{"strokeWidth", 2},  {"strokeColor", "#000000"}, {"shadowBlur", 12},
                                {"shadowOffset", 4}, {"shadowColor", "#000000"}, {"shadowOpacity", 70}};
  return defaults;
}

// Two plain styles and the ten gradients give 12 choices. "translucent" and "solid" are not among
// them, so a background valid for lyrics can be refused for scripture.
const std::vector<std::string_view>& display_bg_styles() {
  static const auto styles = _backgrounds({"transparent", "pure-black"});
  return styles;
}

// Three plain styles and the ten gradients give 13 choices. "pure-black" is missing here, so it is
// refused for "lyricsBgStyle" and "sermonBgStyle".
const std::vector<std::string_view>& lyrics_bg_styles() {
  static const auto styles = _backgrounds({"transparent", "translucent", "solid"});
  return styles;
}

// The value column is what gets stored and compared, so editing even a space or quote in it makes
// values saved earlier stop matching; labels can change without that effect. The first entry's
// empty value is a real choice, and the second must stay equal to DEFAULT_SANS_FONT, the default
// of the lyrics and sermon fonts.
const std::vector<FontFamilyOption>& font_family_options() {
  static const std::vector<FontFamilyOption> options{
      {"", "默认字体", ""},
      {DEFAULT_SANS_FONT, "常规黑体（自适应）", ""},
      {"system-ui, -apple-system, 'Segoe UI', sans-serif", "系统界面字体", ""},
      {"'Arial', 'Helvetica Neue', Helvetica, 'Liberation Sans', sans-serif", "英文黑体", ""},
      {"'Georgia', 'Times New Roman', 'Noto Serif', 'Liberation Serif', serif", "英文衬线", ""},
      {"'Verdana', 'Tahoma', 'DejaVu Sans', sans-serif", "英文屏幕字体", ""},
      {"'Microsoft YaHei', '微软雅黑', sans-serif", "微软雅黑（Windows）", ""},
      {"'PingFang SC', '苹方-简', sans-serif", "苹方（Mac）", ""},
      {"'Microsoft JhengHei', 'PingFang TC', 'Noto Sans TC', 'Noto Sans CJK TC', sans-serif", "繁体黑体", ""},
      {"'Source Han Sans SC', 'Source Han Sans SC VF', 'Noto Sans SC', 'Noto Sans CJK SC', sans-serif",
       "思源黑体（简体）", "Source Han Sans SC|Source Han Sans SC VF|Noto Sans SC|Noto Sans CJK SC"},
      {"'Source Han Sans TC', 'Source Han Sans TC VF', 'Noto Sans TC', 'Noto Sans CJK TC', sans-serif",
       "思源黑体（繁体）", "Source Han Sans TC|Source Han Sans TC VF|Noto Sans TC|Noto Sans CJK TC"},
      {"'Source Han Serif SC', 'Source Han Serif SC VF', 'Noto Serif SC', 'Noto Serif CJK SC', serif",
       "思源宋体（简体）", "Source Han Serif SC|Source Han Serif SC VF|Noto Serif SC|Noto Serif CJK SC"},
      {"'Source Han Serif TC', 'Source Han Serif TC VF', 'Noto Serif TC', 'Noto Serif CJK TC', serif",
       "思源宋体（繁体）", "Source Han Serif TC|Source Han Serif TC VF|Noto Serif TC|Noto Serif CJK TC"},
      {"'KaiTi', 'STKaiti', '楷体', serif", "楷体", ""},
      {"'Songti SC', 'SimSun', '宋体', serif", "宋体", ""},
      {"'FangSong', 'STFangsong', '仿宋', serif", "仿宋", ""},
      {"'LiSu', '隶书', serif", "隶书", ""},
      {"'STXingkai', '华文行楷', cursive", "华文行楷", ""},
      {"'STXinwei', '华文新魏', cursive", "华文新魏", ""},
      {"'STKaiti', '华文楷体', serif", "华文楷体", ""},
      {"'STHupo', '华文琥珀', sans-serif", "华文琥珀", ""},
  };
  return options;
}

// Compares the whole CSS list exactly, so "" passes, but a single family name taken out of a list,
// or the same list with other spacing, does not.
bool is_font_family_choice(std::string_view value) {
  for (const auto& option : font_family_options())
    if (option.value == value) return true;
  return false;
}

const Json& scripture_style_defaults() {
  static const Json defaults = [] {
    // This is a copy, so the keys added below do not leak into the shared text effect defaults.
    Json out = text_effect_defaults();
    const Json extra{{"font", SCRIPTURE_FONT_DEFAULT},
                                   {"verseNumSize", VERSE_NUM_SIZE_DEFAULT},
                                   {"fontFamily", ""},
                                   {"refFontFamily", ""},
                                   {"refWeight", 0},
                                   {"verseColor", "#ffffff"},
                                   {"refColor", "#ffd9a8"},
                                   {"anim", "none"},
                                   {"animMs", 500},
                                   {"position", "fullscreen"},
                                   {"safeMargin", 0},
                                   {"safeBottomMargin", 0},
                                   {"textAlign", "left"},
                                   {"shadow", 25},
                                   {"scrim", false},
                                   {"showRef", true},
                                   {"showNum", true},
                                   {"isBold", false},
                                   {"isMediumBold", false},
                                   {"isExtraBold", false},
                                   {"bgStyle", "midnight-blue"}};
    // Assignment lets a scripture key replace an effect key of the same name. At present the two
    // sets share none, so 6 effect keys and 21 scripture keys make 27.
    for (auto& [key, value] : extra.items()) out[key] = value;
    return out;
  }();
  return defaults;
}

// Every key here is distinct from the scripture ones, which lets both sets be stored side by side.
// The defaults also have to satisfy the rules below: "sermonTextScale" 90 lies within 70 to 120,
// and "lyricsTailHoldMs" 1000 is one of its listed choices.
const Json& lyrics_style_defaults() {
  static const Json defaults = {{"lyricsFont", DEFAULT_LYRICS_FONT},
                                {"lyricsWrapLength", DEFAULT_LYRICS_WRAP_LENGTH},
                                {"lyricsFontFamily", std::string(DEFAULT_SANS_FONT)},
                                {"lyricsColor", "#ffffff"},
                                {"notationColor", "#ffff00"},
                                {"notationLyricsColor", "#ffffff"},
                                {"notationBold", true},
                                {"notationLyricsBold", true},
                                {"notationSpacing", true},
                                {"notationEqualWidth", true},
                                {"sermonFontFamily", std::string(DEFAULT_SANS_FONT)},
                                {"sermonTitleColor", "#ffff00"},
                                {"sermonTextColor", "#ffffff"},
                                {"sermonAccentColor", "#ffd36a"},
                                {"sermonTitleScale", 140},
                                {"sermonTextScale", 90},
                                {"sermonAlign", "center"},
                                {"sermonPosition", "center"},
                                {"sermonLogoType", "cross"},
                                {"sermonLogoText", ""},
                                {"sermonLogoColor", "red"},
                                {"sermonLogoPosition", "right-top"},
                                {"sermonBgStyle", "midnight-blue"},
                                {"lyricsShowTitle", false},
                                {"lyricsWeight", 500},
                                {"lyricsPosition", "center"},
                                {"lyricsSafeMargin", 0},
                                {"lyricsSafeBottomMargin", 0},
                                {"lyricsAnim", "none"},
                                {"lyricsAnimMs", 500},
                                {"lyricsTailHoldMs", 1000},
                                {"lyricsTailRowMode", "normal"},
                                {"lyricsBgStyle", "translucent"},
                                {"lyricsBgColor", "#000000"},
                                {"lyricsBgOpacity", 65},
                                {"lyricsStrokeWidth", 2},
                                {"lyricsStrokeColor", "#000000"},
                                {"lyricsShadowBlur", 12},
                                {"lyricsShadowOffset", 4},
                                {"lyricsShadowColor", "#000000"},
                                {"lyricsShadowOpacity", 70}};
  return defaults;
}

// The list is exactly the keys of the two default sets, 27 for scripture and 41 for lyrics, in an
// order of its own. A key added to a default set does not appear here by itself.
const std::vector<std::string>& persist_keys() {
  static const std::vector<std::string> keys{
      "font", "verseNumSize", "fontFamily", "refFontFamily", "refWeight", "anim", "animMs", "scrim", "showRef",
      "showNum", "position", "shadow", "textAlign", "verseColor", "refColor", "isBold", "isMediumBold",
      "isExtraBold", "bgStyle", "lyricsFont", "lyricsWrapLength", "lyricsFontFamily", "lyricsColor",
      "notationColor", "notationLyricsColor", "notationBold", "notationLyricsBold", "notationSpacing",
      "notationEqualWidth", "sermonFontFamily", "sermonTitleColor", "sermonTextColor", "sermonAccentColor",
      "sermonTitleScale", "sermonTextScale", "sermonAlign", "sermonPosition", "sermonLogoType", "sermonLogoText",
      "sermonLogoColor", "sermonLogoPosition", "sermonBgStyle", "lyricsShowTitle", "lyricsWeight",
      "lyricsPosition", "lyricsSafeMargin", "lyricsSafeBottomMargin", "lyricsAnim", "lyricsAnimMs",
      "lyricsTailHoldMs", "lyricsTailRowMode", "lyricsBgStyle", "lyricsBgColor", "lyricsBgOpacity",
      "strokeWidth", "strokeColor", "shadowBlur", "shadowOffset", "shadowColor", "shadowOpacity",
      "lyricsStrokeWidth", "lyricsStrokeColor", "lyricsShadowBlur", "lyricsShadowOffset", "lyricsShadowColor",
      "lyricsShadowOpacity", "safeMargin", "safeBottomMargin"};
  return keys;
}

// Answers yes or no and never converts or clamps: the text "100" is refused where the number 100
// is expected, and 201 is refused for a range ending at 200. Which fields matter depends on the
// kind; the others stay at zero or empty.
bool StyleValueRule::accepts(const Json& value) const {
  switch (kind) {
    case RANGE:
    case STEPPED_RANGE: {
      if (!value.is_number_integer()) return false;
      // Read as 64 bits so that a large number is not cut down before the range check: 4294967396
      // would become 100 in 32 bits and pass as a font size.
      auto v = value.get<std::int64_t>();
      if (v < low || v > high) return false;
      // Steps count from low, not from zero: with low 50 and step 20, 70 is accepted and 60 is
      // not. Plain ranges carry step 0, so the kind must be tested first to keep the remainder
      // from dividing by zero.
      return kind == RANGE || (v - low) % step == 0;
    }
    case INT_CHOICE:
    case TEXT_CHOICE:
      // The JSON type must match as well as the value, so a number that compares equal but is held
      // as another type is refused.
      for (const Json& choice : choices)
        if (choice == value && choice.type() == value.type()) return true;
      return false;
    case COLOR: {
      // Exactly a hash and six digits are required: "#ffd9a8" matches, while the short form "#fff"
      // does not.
      static const Regex colour("#[0-9a-f]{6}");
      return value.is_string() && colour.full_match(value.get<std::string>());
    }
    case FLAG: return value.is_boolean();
    // The limit counts code points, not bytes: 12 Chinese characters pass although they take 36
    // bytes in UTF-8. Empty text passes too, as the default of "sermonLogoText" needs.
    case SHORT_TEXT:
      return value.is_string() && code_point_count(value.get<std::string>()) <= static_cast<std::size_t>(high);
  }
  // Reached only if kind holds something other than its named values; such a rule accepts nothing.
  return false;
}

// Returns null for a key without a rule, so the caller must test the pointer before calling
// accepts. A pointer that is returned leads into the static map, so it stays valid and must not be
// deleted.
const StyleValueRule* style_value_rule(std::string_view key) {
  using R = StyleValueRule;
  // The transparent comparison std::less<> lets find take the string_view key without building a
  // std::string for each lookup.
  static const std::map<std::string, R, std::less<>> rules = [] {
    // These helpers fill the rule by position, as kind, low, high, step, choices, so reordering
    // the fields of StyleValueRule would silently change their meaning.
    auto range = [](int low, int high) { return R{R::RANGE, low, high, 0, {}}; };
    auto stepped = [](int low, int high, int step) { return R{R::STEPPED_RANGE, low, high, step, {}}; };
    auto ints = [](std::initializer_list<int> values) { return R{R::INT_CHOICE, 0, 0, 0, _json_list(values)}; };
    auto texts = [](std::vector<std::string_view> values) { return R{R::TEXT_CHOICE, 0, 0, 0, _json_list(values)}; };
    R colour{R::COLOR, 0, 0, 0, {}};
    R flag{R::FLAG, 0, 0, 0, {}};
    // Taken from the menu options, so these rules and is_font_family_choice accept the same font
    // values.
    std::vector<std::string_view> fonts;
    for (const auto& option : font_family_options()) fonts.push_back(option.value);
    std::vector<std::string_view> anims{"fadeup", "fade", "slide", "none"};
    std::map<std::string, R, std::less<>> out{
        {"font", range(SCRIPTURE_FONT_MIN, SCRIPTURE_FONT_MAX)},
        {"verseNumSize", range(VERSE_NUM_SIZE_MIN, VERSE_NUM_SIZE_MAX)},
        {"fontFamily", texts(fonts)},
        {"refFontFamily", texts(fonts)},
        {"refWeight", R{R::INT_CHOICE, 0, 0, 0, _json_list(REFERENCE_WEIGHT_CHOICES)}},
        {"verseColor", colour},
        {"refColor", colour},
        {"anim", texts(anims)},
        {"animMs", stepped(ANIMATION_MS_MIN, ANIMATION_MS_MAX, ANIMATION_MS_STEP)},
        {"position", texts({"fullscreen", "top", "center", "bottom"})},
        {"safeMargin", range(0, SAFE_MARGIN_MAX)},
        {"safeBottomMargin", range(0, SAFE_MARGIN_MAX)},
        {"textAlign", texts({"left", "center", "newline"})},
        {"shadow", range(0, 100)},
        {"scrim", flag},
        {"showRef", flag},
        {"showNum", flag},
        {"isBold", flag},
        {"isMediumBold", flag},
        {"isExtraBold", flag},
        {"bgStyle", texts(display_bg_styles())},
        {"lyricsFont", stepped(LYRICS_DEFAULT_FONT_MIN, LYRICS_DEFAULT_FONT_MAX, LYRICS_DEFAULT_FONT_STEP)},
        {"lyricsWrapLength", R{R::INT_CHOICE, 0, 0, 0, _json_list(LYRICS_WRAP_LENGTH_CHOICES)}},
        {"lyricsFontFamily", texts(fonts)},
        {"sermonFontFamily", texts(fonts)},
        {"sermonTitleScale", range(100, 180)},
        {"sermonTextScale", range(70, 120)},
        {"sermonAlign", texts({"left", "center", "right"})},
        {"sermonPosition", texts({"top", "center", "bottom"})},
        {"sermonLogoType", texts({"cross", "text", "image", "none"})},
        {"sermonLogoText", R{R::SHORT_TEXT, 0, 12, 0, {}}},
        {"sermonLogoColor", texts({"red", "white", "gold"})},
        {"sermonLogoPosition", texts({"left-top", "right-top", "left-bottom", "right-bottom"})},
        {"sermonBgStyle", texts(lyrics_bg_styles())},
        {"lyricsShowTitle", flag},
        {"lyricsWeight", ints({400, 500, 600, 700, 900})},
        {"lyricsPosition", texts({"top", "center", "bottom"})},
        {"lyricsSafeMargin", range(0, SAFE_MARGIN_MAX)},
        {"lyricsSafeBottomMargin", range(0, SAFE_MARGIN_MAX)},
        {"lyricsAnim", texts(anims)},
        {"lyricsAnimMs", stepped(ANIMATION_MS_MIN, ANIMATION_MS_MAX, ANIMATION_MS_STEP)},
        {"lyricsTailHoldMs", ints({0, 500, 1000, 1500, 2000})},
        {"lyricsTailRowMode", texts({"normal", "pad"})},
        {"lyricsBgStyle", texts(lyrics_bg_styles())},
        {"lyricsBgOpacity", range(0, 100)},
    };
    // emplace leaves an existing entry alone, so a key that also stood in the table above would
    // keep the rule given there.
    for (const char* key : {"lyricsColor", "notationColor", "notationLyricsColor", "sermonTitleColor",
                            "sermonTextColor", "sermonAccentColor", "lyricsBgColor"})
      out.emplace(key, colour);
    for (const char* key : {"notationBold", "notationLyricsBold", "notationSpacing", "notationEqualWidth"})
      out.emplace(key, flag);
    // The limits cover the scripture and the "lyrics..." effect keys together, so "shadowBlur" and
    // "lyricsShadowBlur" both get 0 to 30 from the header. With the colour keys that follow, the
    // map reaches 68 rules, one for each key in persist_keys.
    for (const auto& limit : TEXT_EFFECT_LIMITS) out.emplace(std::string(limit.key), range(limit.low, limit.high));
    for (auto key : TEXT_EFFECT_COLOR_KEYS) out.emplace(std::string(key), colour);
    return out;
  }();
  auto it = rules.find(key);
  return it == rules.end() ? nullptr : &it->second;
}

}  // namespace corvale

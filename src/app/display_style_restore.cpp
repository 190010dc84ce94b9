/*
 * Copies the saved display object out of CONFIG, lays its persisted keys over STATE and then
 * forces the style keys of STATE into accepted values through _StyleCheck. Numbers are clamped or
 * matched against a list; texts and colours take their default when they do not fit. Only a
 * background style that had to be replaced travels back into CONFIG, by way of the list
 * written_back and the local copy. CONFIG_LOCK and STATE_LOCK are taken one after the other, never
 * nested, so this code adds no lock order that other threads must follow.
 */
#include "app/display_style_restore.h"

#include <algorithm>
#include <mutex>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "core/style_defaults.h"
#include "store/setting_normalizers.h"

namespace corvale {

namespace {

// Counted in code points, not bytes, so twelve accented or Chinese characters fit although their
// UTF-8 form is longer.
constexpr std::size_t _SERMON_LOGO_TEXT_MAX = 12;

// Accepts only '#' and six lower-case hex digits, so a caller lowers the case first; the short
// form '#fff' fails on its length of 4.
bool _is_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

template <class Choices>
bool _in(const Choices& choices, std::string_view text) {
  return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// Applies the rules to the style keys of `state`; returns the background keys that took their
// fall-back, which are written back into the persisted object.
class _StyleCheck {
 public:
  explicit _StyleCheck(Json& state) : state_(state) {}

  // A missing key reads as null, because operator[] inserts it, and safe_int then gets the default
  // to fall back on. The clamp is applied last: with 100 to 180, a saved 250 becomes 180 and 40
  // becomes 100.
  void range(const std::string& key, const Json& fallback, std::int64_t low, std::int64_t high) {
    std::int64_t value = safe_int(state_[key], fallback.get<std::int64_t>());
    state_[key] = std::max(low, std::min(value, high));
  }

  // There is no rounding to a neighbour: with the weights 400, 500, 600, 700 and 900, a saved 800
  // takes the default.
  template <class Choices>
  void int_choice(const std::string& key, const Json& fallback, const Choices& choices) {
    std::int64_t value = safe_int(state_[key], fallback.get<std::int64_t>());
    state_[key] = std::find(choices.begin(), choices.end(), value) != choices.end() ? Json(value) : fallback;
  }

  // Returns true only when the value was replaced, which is how _check_style learns what to write
  // back.
  template <class Choices>
  bool text_choice(const std::string& key, const Json& fallback, const Choices& choices) {
    const Json& value = state_[key];
    if (value.is_string() && _in(choices, value.get_ref<const std::string&>())) return false;
    state_[key] = fallback;
    return true;
  }

  // Lowers the case before the test and stores the lowered text, so '#FFAA00' is kept as
  // '#ffaa00'.
  void colour(const std::string& key, const Json& fallback) {
    const Json& value = state_[key];
    std::string lower = value.is_string() ? ascii_lower(value.get_ref<const std::string&>()) : "";
    state_[key] = _is_colour(lower) ? Json(lower) : fallback;
  }

  // Strict on type: a saved 1 or "true" is not a boolean and gives way to the default, whereas
  // truth() converts whatever it finds.
  void flag(const std::string& key, const Json& fallback) {
    if (!state_[key].is_boolean()) state_[key] = fallback;
  }

  void truth(const std::string& key) { state_[key] = truthy(state_[key]); }

  // Text over the limit is dropped whole, not cut: 13 code points after trimming leave an empty
  // logo text.
  void short_text(const std::string& key) {
    std::string text = trim(value_text(state_[key]));
    state_[key] = code_point_count(text) <= _SERMON_LOGO_TEXT_MAX ? text : "";
  }

 private:
  Json& state_;
};

void _check_style(Json& state, std::vector<std::string>& written_back) {
  const Json& s = scripture_style_defaults();
  const Json& l = lyrics_style_defaults();
  Json effects = text_effect_defaults();
  // Lyrics defaults overwrite equally named effect defaults, so the effect checks below fall back
  // on the lyrics value where there is one.
  for (auto& [key, value] : l.items()) effects[key] = value;
  std::vector<std::string_view> fonts;
  for (const auto& option : font_family_options()) fonts.push_back(option.value);
  const std::array<std::string_view, 3> places{"top", "center", "bottom"};

  _StyleCheck check(state);
  check.range("font", s["font"], SCRIPTURE_FONT_MIN, SCRIPTURE_FONT_MAX);
  check.range("verseNumSize", s["verseNumSize"], VERSE_NUM_SIZE_MIN, VERSE_NUM_SIZE_MAX);
  check.text_choice("fontFamily", s["fontFamily"], fonts);
  check.text_choice("refFontFamily", s["refFontFamily"], fonts);
  check.int_choice("refWeight", s["refWeight"], REFERENCE_WEIGHT_CHOICES);
  check.text_choice("lyricsFontFamily", l["lyricsFontFamily"], fonts);
  check.text_choice("sermonFontFamily", l["sermonFontFamily"], fonts);
  state["lyricsFont"] = store::norm_lyrics_default_font(state["lyricsFont"]);
  // Only an absent key gets the default here; operator[] alone would insert null and hand that to
  // the normaliser.
  state["lyricsWrapLength"] =
      store::norm_lyrics_wrap_length(state.contains("lyricsWrapLength") ? state["lyricsWrapLength"] : Json(DEFAULT_LYRICS_WRAP_LENGTH));
  for (const char* key : {"safeMargin", "safeBottomMargin"}) check.range(key, s[key], 0, SAFE_MARGIN_MAX);
  for (const char* key : {"lyricsSafeMargin", "lyricsSafeBottomMargin"}) check.range(key, l[key], 0, SAFE_MARGIN_MAX);
  check.truth("lyricsShowTitle");
  for (const char* key : {"notationBold", "notationLyricsBold", "notationSpacing", "notationEqualWidth"})
    check.flag(key, l[key]);
  for (const char* key : {"lyricsColor", "notationColor", "notationLyricsColor", "lyricsBgColor", "sermonTitleColor",
                          "sermonTextColor", "sermonAccentColor"})
    check.colour(key, l[key]);
  for (auto key : TEXT_EFFECT_COLOR_KEYS) check.colour(std::string(key), effects[std::string(key)]);
  for (const auto& limit : TEXT_EFFECT_LIMITS)
    check.range(std::string(limit.key), effects[std::string(limit.key)], limit.low, limit.high);
  check.int_choice("lyricsWeight", l["lyricsWeight"], std::array<int, 5>{400, 500, 600, 700, 900});
  check.text_choice("lyricsPosition", l["lyricsPosition"], places);
  check.range("sermonTitleScale", l["sermonTitleScale"], 100, 180);
  check.range("sermonTextScale", l["sermonTextScale"], 70, 120);
  check.text_choice("sermonAlign", l["sermonAlign"], std::array<std::string_view, 3>{"left", "center", "right"});
  check.text_choice("sermonPosition", l["sermonPosition"], places);
  check.text_choice("sermonLogoType", l["sermonLogoType"],
                    std::array<std::string_view, 4>{"cross", "text", "image", "none"});
  check.short_text("sermonLogoText");
  check.text_choice("sermonLogoColor", l["sermonLogoColor"], std::array<std::string_view, 3>{"red", "white", "gold"});
  check.text_choice("sermonLogoPosition", l["sermonLogoPosition"],
                    std::array<std::string_view, 4>{"left-top", "right-top", "left-bottom", "right-bottom"});
  check.text_choice("lyricsAnim", l["lyricsAnim"], std::array<std::string_view, 4>{"fadeup", "fade", "slide", "none"});
  state["animMs"] = store::norm_animation_ms(state["animMs"]);
  state["lyricsAnimMs"] = store::norm_animation_ms(state["lyricsAnimMs"]);
  check.int_choice("lyricsTailHoldMs", l["lyricsTailHoldMs"], std::array<int, 5>{0, 500, 1000, 1500, 2000});
  check.text_choice("lyricsTailRowMode", l["lyricsTailRowMode"], std::array<std::string_view, 2>{"normal", "pad"});
  if (check.text_choice("lyricsBgStyle", l["lyricsBgStyle"], lyrics_bg_styles())) written_back.push_back("lyricsBgStyle");
  if (check.text_choice("sermonBgStyle", l["sermonBgStyle"], lyrics_bg_styles())) written_back.push_back("sermonBgStyle");
  if (check.text_choice("bgStyle", s["bgStyle"], display_bg_styles())) written_back.push_back("bgStyle");
  check.range("lyricsBgOpacity", l["lyricsBgOpacity"], 0, 100);
}

}  // namespace

void restore_display_style(const std::vector<std::string>& registered_versions, const std::string& primary) {
  Json display;
  {
    std::lock_guard guard(CONFIG_LOCK);
    const Json& stored = member(CONFIG, "display");
    display = stored.is_object() ? stored : Json::object();
  }
  std::vector<std::string> written_back;
  {
    std::lock_guard guard(STATE_LOCK);
    for (const std::string& key : persist_keys())
      if (display.contains(key)) STATE[key] = display[key];
    // Must follow the copy above: keys the saved object lacks keep their current STATE value and
    // are checked as well.
    _check_style(STATE, written_back);
    STATE["biln"] = truthy(member(display, "biln"));
    const Json& ver2 = member(display, "ver2");
    bool known = ver2.is_string() && std::find(registered_versions.begin(), registered_versions.end(),
                                               ver2.get_ref<const std::string&>()) != registered_versions.end();
    STATE["ver2"] = known ? ver2 : Json(nullptr);
    STATE["verseVer"] = primary;
    // Carries the replacements out in the local copy, so STATE need not be read again once its
    // lock is released.
    for (const std::string& key : written_back) display[key] = STATE[key];
  }
  if (written_back.empty()) return;
  std::lock_guard guard(CONFIG_LOCK);
  // Looked up afresh because CONFIG_LOCK was released in between; writing single keys leaves other
  // changes made meanwhile in place.
  Json& stored = CONFIG["display"];
  if (!stored.is_object()) stored = Json::object();
  for (const std::string& key : written_back) stored[key] = display[key];
}

}  // namespace corvale

/*
 * Turns the style part of a console request into normalised values or a single error message. One
 * _Checker carries the whole request: each rule looks at its key, stores the cleaned value or
 * records the refusal, and after the first refusal the remaining rules do nothing. Nothing is
 * written to STATE here; applying the result is left to the caller. Numbers with a range are
 * mostly clamped, while choices, colours and flags must match exactly.
 */
#include "projection/lyrics_style_settings.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/style_defaults.h"
#include "store/setting_normalizers.h"

namespace corvale::projection {

namespace {

constexpr std::size_t _LOGO_TEXT_LIMIT = 12;

// Accepts "#" and six lowercase hex digits; "#FFF" and "#FFAA00" both fail, so callers lowercase
// the text first.
bool _is_lyrics_style_colour(std::string_view text) {
  return text.size() == 7 && text[0] == '#' &&
         std::all_of(text.begin() + 1, text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

template <class Values>
bool _contains(const Values& values, const auto& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Runs the checks of one request in order; the first refusal sticks.
class _Checker {
 public:
  // Keeps a reference to the body, so the checker must not outlive it.
  explicit _Checker(const Json& body) : body_(body) {}

  // Moves the collected values out, so call it once, at the end. After a refusal the values
  // accepted earlier are still in it, and the caller has to look at the error first.
  LyricsStyleUpdates result() { return {std::move(values_), error_}; }
  bool refused() const { return !error_.empty(); }

  void set(const char* key, Json value) {
    if (!refused()) values_[key] = std::move(value);
  }
  void refuse(const std::string& message) {
    if (!refused()) error_ = message;
  }

  // Runs `rule` on the key's value when the body carries the key; a nullopt refuses with `message`.
  void check(const char* key, const std::string& message, const std::function<std::optional<Json>(const Json&)>& rule) {
    // An absent key is not an error and yields no value, so a partial request touches only the
    // settings it names.
    if (refused() || !body_.contains(key)) return;
    std::optional<Json> value = rule(body_[key]);
    if (value) set(key, std::move(*value));
    else refuse(message);
  }

  void colour(std::initializer_list<const char*> keys, const std::string& message) {
    for (const char* key : keys)
      check(key, message, [](const Json& value) -> std::optional<Json> {
        std::string text = to_lower(value_text(value, ""));
        if (!_is_lyrics_style_colour(text)) return std::nullopt;
        return Json(text);
      });
  }

  // `fallback` is only passed on to value_text for a key that is present; it does not fill in a
  // missing key.
  void choice(const char* key, std::string_view fallback, const std::vector<std::string_view>& allowed,
              const std::string& message) {
    check(key, message, [&](const Json& value) -> std::optional<Json> {
      std::string text = value_text(value, fallback);
      if (!_contains(allowed, std::string_view(text))) return std::nullopt;
      return Json(text);
    });
  }

  // Out-of-range numbers are pulled to the nearest bound and only unreadable ones refuse: with
  // bounds 100 and 180, 250 becomes 180.
  void integer(const char* key, std::int64_t low, std::int64_t high, const std::string& message) {
    check(key, message, [&](const Json& value) -> std::optional<Json> {
      auto number = safe_int(value);
      if (!number) return std::nullopt;
      return Json(std::min(std::max(*number, low), high));
    });
  }

  // Strict on type: 0, 1 or "true" are refused, not converted.
  void flags(std::initializer_list<const char*> keys, const std::string& message) {
    for (const char* key : keys)
      check(key, message, [](const Json& value) -> std::optional<Json> {
        if (!value.is_boolean()) return std::nullopt;
        return value;
      });
  }

  void font_family(const char* key, const std::string& message) {
    check(key, message, [](const Json& value) -> std::optional<Json> {
      std::string text = value_text(value, "");
      if (!is_font_family_choice(text)) return std::nullopt;
      return Json(text);
    });
  }

 private:
  const Json& body_;
  Json values_ = Json::object();
  std::string error_;
};

// A key missing from TEXT_EFFECT_LIMITS gets {0, 0}, which would clamp every value to 0, so a new
// effect key needs its row in that table.
std::pair<std::int64_t, std::int64_t> _effect_bounds(std::string_view key) {
  for (const IntRange& range : TEXT_EFFECT_LIMITS)
    if (range.key == key) return {range.low, range.high};
  return {0, 0};
}

// The limit counts code points after trimming, so twelve Chinese characters fit although they take
// 36 bytes in UTF-8. A line break or tab left inside the text is refused. An empty text is
// accepted.
std::optional<Json> _logo_text(const Json& value) {
  std::string text = trim(value_text(value, ""));
  if (code_point_count(text) > _LOGO_TEXT_LIMIT) return std::nullopt;
  for (char32_t cp : utf8_to_u32(text))
    if (cp < 0x20) return std::nullopt;
  return Json(text);
}

}  // namespace

// The order of the checks matters in two ways: it decides which message is reported when several
// values are bad, and it is the order in which values are added. The three integers come from the
// arguments, not from the body, and none means the setting is left alone.
LyricsStyleUpdates lyrics_style_updates(const Json& body, std::optional<std::int64_t> font,
                                         std::optional<std::int64_t> weight, std::optional<std::int64_t> opacity) {
  static const std::vector<std::string_view> positions{"top", "center", "bottom"};
  _Checker c(body);
  if (font) c.set("lyricsFont", store::norm_lyrics_default_font(*font));
  c.font_family("lyricsFontFamily", "不支持的诗歌字体");
  c.font_family("sermonFontFamily", "不支持的讲章字体");
  c.check("lyricsWrapLength", "自动断行字符数只能是关闭、30、40、50、60 或 70", [](const Json& value) -> std::optional<Json> {
    auto number = safe_int(value);
    if (!number || !_contains(LYRICS_WRAP_LENGTH_CHOICES, *number)) return std::nullopt;
    return Json(*number);
  });
  c.colour({"lyricsColor"}, "诗歌颜色格式错误");
  c.colour({"notationColor", "notationLyricsColor"}, "简谱颜色格式错误");
  c.colour({"sermonTitleColor", "sermonTextColor", "sermonAccentColor"}, "讲章颜色格式错误");
  c.integer("sermonTitleScale", 100, 180, "讲章字号设置无效");
  c.integer("sermonTextScale", 70, 120, "讲章字号设置无效");
  c.choice("sermonAlign", "center", {"left", "center", "right"}, "讲章对齐设置无效");
  c.choice("sermonPosition", "center", positions, "讲章位置设置无效");
  c.choice("sermonLogoType", "cross", {"cross", "text", "image", "none"}, "讲章 LOGO 类型无效");
  c.check("sermonLogoText", "文字 LOGO 不能超过 12 个字符", _logo_text);
  c.choice("sermonLogoColor", "red", {"red", "white", "gold"}, "LOGO 颜色无效");
  c.choice("sermonLogoPosition", "right-top", {"left-top", "right-top", "left-bottom", "right-bottom"}, "讲章 LOGO 位置无效");
  c.choice("sermonBgStyle", "midnight-blue", lyrics_bg_styles(), "讲章底色样式无效");
  c.flags({"notationBold", "notationLyricsBold", "notationSpacing", "notationEqualWidth"}, "简谱样式设置无效");
  c.flags({"lyricsShowTitle"}, "显示歌名设置无效");
  if (weight) {
    // Only these exact weights pass; 450 is refused, not rounded to a neighbour.
    if (_contains(std::initializer_list<std::int64_t>{400, 500, 600, 700, 900}, *weight)) c.set("lyricsWeight", *weight);
    else c.refuse("诗歌字重无效");
  }
  c.choice("lyricsPosition", "center", positions, "诗歌位置无效");
  c.integer("lyricsSafeMargin", 0, SAFE_MARGIN_MAX, "诗歌安全边距无效");
  c.integer("lyricsSafeBottomMargin", 0, SAFE_MARGIN_MAX, "诗歌底部附加边距无效");
  c.choice("lyricsAnim", "none", {"fadeup", "fade", "slide", "none"}, "诗歌投屏动画无效");
  // Any readable duration is accepted here, and norm_animation_ms decides the value that is
  // stored.
  c.check("lyricsAnimMs", "诗歌动画时长无效", [](const Json& value) -> std::optional<Json> {
    auto number = safe_int(value);
    if (!number) return std::nullopt;
    return Json(store::norm_animation_ms(Json(*number)));
  });
  c.check("lyricsTailHoldMs", "歌词尾行停留时间无效", [](const Json& value) -> std::optional<Json> {
    auto number = safe_int(value);
    // Unlike the animation time, the hold must be one of the listed steps: 1200 is refused.
    if (!number || !_contains(std::initializer_list<std::int64_t>{0, 500, 1000, 1500, 2000}, *number)) return std::nullopt;
    return Json(*number);
  });
  c.choice("lyricsTailRowMode", "normal", {"normal", "pad"}, "尾行行数处理方式无效");
  c.choice("lyricsBgStyle", "translucent", lyrics_bg_styles(), "诗歌底色样式无效");
  c.colour({"lyricsBgColor"}, "诗歌底色格式错误");
  // Opacity is clamped and cannot refuse: 130 becomes 100 and -5 becomes 0.
  if (opacity) c.set("lyricsBgOpacity", std::min<std::int64_t>(std::max<std::int64_t>(*opacity, 0), 100));
  c.colour({"lyricsStrokeColor", "lyricsShadowColor"}, "诗歌文字效果颜色格式错误");
  // The bounds of these four come from the shared limits table, so changing a limit there changes
  // this check too.
  for (const char* key : {"lyricsStrokeWidth", "lyricsShadowBlur", "lyricsShadowOffset", "lyricsShadowOpacity"}) {
    auto [low, high] = _effect_bounds(key);
    c.integer(key, low, high, "诗歌文字效果数值无效");
  }
  return c.result();
}

}  // namespace corvale::projection

#include "lyrics/media_records.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/style_defaults.h"
#include "lyrics/media_store.h"

namespace corvale::lyrics {

namespace {

constexpr std::size_t _SHORT_TEXT = 160;
constexpr std::size_t _BODY_TEXT = 2000;

template <class Choices>
bool _member(const Choices& choices, std::string_view value) {
  return std::find(choices.begin(), choices.end(), value) != choices.end();
}

std::string _cut_text(const Json& value, std::size_t limit) { return cut_code_points(trim(value_text(value, "")), limit); }

std::string _colour(const Json& value, std::string_view fallback) {
  std::string text = to_lower(value_text(value, ""));
  bool valid = text.size() == 7 && text[0] == '#' &&
               std::all_of(text.begin() + 1, text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return valid ? text : std::string(fallback);
}

std::optional<std::int64_t> _scale(const Json& entry, const char* key) {
  if (!entry.contains(key)) return 100;
  auto value = safe_int(entry[key]);
  if (!value || *value < LYRICS_MEDIA_FONT_SCALE_MIN || *value > LYRICS_MEDIA_FONT_SCALE_MAX ||
      *value % LYRICS_MEDIA_FONT_SCALE_STEP != 0)
    return std::nullopt;
  return value;
}

LyricsMediaCheck _refused_media_check(std::string message) { return {Json(nullptr), std::move(message)}; }

std::string _media_url(const std::string& id, std::int64_t revision) {
  constexpr std::string_view prefix = "/api/lyrics/media-image?id=";
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, revision).ptr;
  std::string url;
  url.reserve(prefix.size() + id.size() + 3 + static_cast<std::size_t>(end - digits));
  url.append(prefix).append(id).append("&v=").append(digits, end);
  return url;
}

// The stored record with its three public keys, built at its final size: a copy that grew
// afterwards would copy every field a second time (their names are const, so never moved).
Json _public_image(const Json& entry, std::int64_t size, std::string url) {
  const auto& fields = entry.get_ref<const Json::object_t&>();
  Json image(Json::value_t::object);
  auto& out = image.get_ref<Json::object_t&>();
  out.reserve(fields.size() + 3);
  // The stored names are distinct already: appended as they come, without a search each.
  for (const auto& field : fields) out.Container::emplace_back(field.first, field.second);
  auto set = [&](std::string_view name, Json value) {
    auto found = std::find_if(out.begin(), out.end(), [&](const auto& field) { return field.first == name; });
    if (found != out.end()) found->second = std::move(value);
    else out.Container::emplace_back(std::string(name), std::move(value));
  };
  set("fileSize", size);
  set("available", size > 0);
  set("url", std::move(url));
  return image;
}

}  // namespace

LyricsMediaCheck _normalize_lyrics_image_media(const Json& raw) {
  if (!raw.is_object()) return _refused_media_check("缺少图集设置");
  const Json& images = member(raw, "images");
  if (!images.is_array() || images.empty()) return _refused_media_check("至少需要一张图片");
  if (static_cast<std::int64_t>(images.size()) > MAX_LYRICS_MEDIA_IMAGES)
    return _refused_media_check("最多只能包含 " + std::to_string(MAX_LYRICS_MEDIA_IMAGES) + " 张图片");
  Json cleaned = Json::array();
  std::size_t position = 0;
  for (const Json& entry : images) {
    std::string prefix = "的第 " + std::to_string(++position);
    if (!entry.is_object()) return _refused_media_check(prefix + " 张图片数据无效");
    std::string id = lyrics_media_id(member(entry, "mediaId"));
    if (id.empty()) return _refused_media_check(prefix + " 张图片 ID 无效");
    std::string templ = value_text(member(entry, "template"), "full");
    std::string align = value_text(member(entry, "textAlign"), "center");
    if (!_member(LYRICS_MEDIA_TEMPLATES, templ)) return _refused_media_check(prefix + " 张图片版式无效");
    if (!_member(LYRICS_MEDIA_TEXT_ALIGNS, align)) return _refused_media_check(prefix + " 张图片文字对齐方式无效");
    std::string title_font = value_text(member(entry, "titleFontFamily"), "");
    std::string body_font = value_text(member(entry, "bodyFontFamily"), "");
    if (!is_font_family_choice(title_font) || !is_font_family_choice(body_font))
      return _refused_media_check(prefix + " 张图片字体无效");
    auto title_scale = _scale(entry, "titleScale");
    auto body_scale = _scale(entry, "bodyScale");
    if (!title_scale || !body_scale) return _refused_media_check(prefix + " 张图片字号无效");
    cleaned.push_back(Json{{"mediaId", id},
                           {"revision", std::max<std::int64_t>(safe_int(member(entry, "revision"), 0), 0)},
                           {"label", _cut_text(member(entry, "label"), _SHORT_TEXT)},
                           {"template", templ},
                           {"title", _cut_text(member(entry, "title"), _SHORT_TEXT)},
                           {"body", _cut_text(member(entry, "body"), _BODY_TEXT)},
                           {"textAlign", align},
                           {"titleFontFamily", title_font},
                           {"bodyFontFamily", body_font},
                           {"titleScale", *title_scale},
                           {"bodyScale", *body_scale},
                           {"bgColor", _colour(member(entry, "bgColor"), "#000000")},
                           {"textColor", _colour(member(entry, "textColor"), "#ffffff")}});
  }
  return {Json{{"images", cleaned}}, {}};
}

Json _lyrics_public_media(const Json& raw_media) {
  // Every key but the image list is copied as it is; the list is built once, not copied first.
  Json media = Json::object();
  const Json* stored = nullptr;
  if (raw_media.is_object())
    for (const auto& [key, value] : raw_media.items()) {
      if (key != "images") {
        media[key] = value;
        continue;
      }
      stored = &value;
      media[key] = nullptr;  // the list keeps its place among the keys
    }
  Json images = Json::array();
  if (stored && stored->is_array()) {
    images.get_ref<Json::array_t&>().reserve(stored->size());
    for (const Json& entry : *stored) {
      if (!entry.is_object()) throw std::invalid_argument("gallery image record is not an object");
      // A stored id is a text already, and then its own text form.
      const Json& stored_id = member(entry, "mediaId");
      const Json id = stored_id.is_string() ? Json() : Json(value_text(stored_id, ""));
      const Json& id_text = stored_id.is_string() ? stored_id : id;
      const Json& revision = member(entry, "revision");
      std::int64_t size = lyrics_media_image_size(id_text, revision);
      const std::string& id_value = id_text.get_ref<const std::string&>();
      images.push_back(_public_image(entry, size, size > 0 ? _media_url(id_value, safe_int(revision, 0)) : std::string()));
    }
  }
  media["images"] = std::move(images);
  return media;
}

}  // namespace corvale::lyrics

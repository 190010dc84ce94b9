/*
 * Settles the name of a new gallery and what happens to an item of the same name before a
 * conversion starts, and decodes the password sent for a protected PDF. The target lookup compares
 * normalized names in the active playlist under the lyrics lock and returns a JSON form that tells
 * the importer to save, ask or skip. The password decoder takes strict Base64 and limits the
 * decoded text. Both report a refusal through an error string next to an empty optional.
 */
#include "gallery/presentation_target.h"

#include <mutex>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/records.h"
#include "lyrics/conflict_policies.h"
#include "lyrics/library_state.h"
#include "store/setting_normalizers.h"

namespace corvale::gallery {

namespace {

// 256 characters at UTF-8's maximum of four bytes make 1024 bytes, so this cap refuses nothing
// that the character limit would accept.
constexpr std::size_t _MAX_PASSWORD_BYTES = 1024;
constexpr std::size_t _MAX_PASSWORD_CHARACTERS = 256;

int _base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Canonical padded Base64 only: whole groups of four, "=" only at the end, no stray low bits.
std::optional<std::string> _strict_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    bool last = group + 4 == text.size();
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      char c = text[group + i];
      int value = 0;
      if (c == '=') {
        // With one "=" in the padding only index 3 of the last group may hold it, with two only
        // indexes 2 and 3. It adds six zero bits, which keeps the shifts aligned.
        if (!last || i < 4 - padding) return std::nullopt;
      } else {
        value = _base64_value(c);
        if (value < 0) return std::nullopt;
      }
      bits = bits << 6 | static_cast<std::uint32_t>(value);
    }
    std::size_t bytes = last ? 3 - padding : 3;
    if (last && padding == 1 && (bits & 0xFF) != 0) return std::nullopt;
    // TQ== gives 0x4D0000 and the single byte M. TR== gives 0x4D1000, whose set low bits would be
    // lost, so it is refused; otherwise two texts would decode to the same byte.
    if (last && padding == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(bits >> (16 - 8 * i) & 0xFF));
  }
  return out;
}

Json _counts(int duplicate, int replaced, int renamed, int skipped, int protected_count) {
  return Json{{"duplicateCount", duplicate}, {"replacedCount", replaced}, {"renamedCount", renamed},
              {"skippedCount", skipped}, {"protectedCount", protected_count}};
}

Json _target_form(const std::string& name, Json song_id, bool replace_type, Json counts) {
  Json form{{"name", name}, {"songId", std::move(song_id)}, {"replaceType", replace_type}};
  form.update(counts);
  return form;
}

}  // namespace

std::string _lyrics_media_limit_label(std::int64_t size_mb) {
  // Integer division drops the remainder: 1536 gives "1 GB", while 1023 stays "1023 MB".
  if (size_mb >= 1024) return std::to_string(size_mb / 1024) + " GB";
  return std::to_string(size_mb) + " MB";
}

std::string _presentation_total_size_error() {
  return "转换后的图片总大小不能超过 " + _lyrics_media_limit_label(ACTIVE_LYRICS_MEDIA_LIMITS.total_mb);
}

PresentationTarget _resolve_presentation_gallery_target(const Json& gallery_name, const Json& conflict_policy) {
  static const char* const policies[] = {"", "skip", "rename", "replace"};
  bool known = false;
  // The type is tested first because get_ref throws on a value that is not a string.
  if (conflict_policy.is_string())
    for (const char* policy : policies) known = known || conflict_policy.get_ref<const std::string&>() == policy;
  if (!known) return {std::nullopt, "同名项目处理方式无效"};
  const std::string policy = conflict_policy.get<std::string>();

  const std::string name = cut_code_points(trim(value_text(gallery_name)), MAX_GALLERY_NAME_LENGTH);
  const std::string key = store::norm_lyrics_song_name(Json(name));

  // The lock must be held while the code below refers into the playlist. The forms it returns hold
  // their own values, so they can be used after the lock is released.
  std::lock_guard guard(LYRICS_LOCK);
  const Json& songs = lyrics::_active_lyrics_playlist_locked()["songs"];
  const Json* same = nullptr;
  for (const Json& song : songs)
    if (lyrics::_lyrics_song_key(song) == key) {
      same = &song;
      break;
    }
  if (!same) return {_target_form(name, nullptr, false, _counts(0, 0, 0, 0, 0)), {}};
  const int locked = lyrics::_lyrics_song_readonly(*same) ? 1 : 0;
  // Without a policy the answer is the choice form, even when the existing item is read-only;
  // protectedCount is then 1.
  if (policy.empty()) {
    Json choice{{"requiresChoice", true}, {"targetName", lyrics::_active_lyrics_playlist_locked().value("name", "")},
                {"duplicateCount", 1}, {"duplicateNames", Json::array({name})}, {"protectedCount", locked}};
    return {std::move(choice), {}};
  }
  // A read-only item is not replaced, and it turns a rename into a skip as well.
  if (policy == "skip" || locked) {
    Json skip{{"skipped", true}, {"name", name}};
    skip.update(_counts(1, 0, 0, 1, locked));
    return {std::move(skip), {}};
  }
  if (policy == "rename") {
    lyrics::LyricsKeySet keys;
    for (const Json& song : songs)
      if (song.value("type", "") != "divider") keys.insert(lyrics::_lyrics_song_key(song));
    return {_target_form(lyrics::_lyrics_transfer_unique_name(Json(name), keys), nullptr, false, _counts(1, 0, 1, 0, 0)), {}};
  }
  // songId names the item to replace; the free and rename forms carry null there. replaceType is
  // true when the existing item is not of type "image".
  return {_target_form(name, same->value("id", Json()), same->value("type", "") != "image", _counts(1, 1, 0, 0, 0)), {}};
}

PdfPassword _decode_pdf_password(const std::optional<std::string>& value) {
  std::string text = value ? trim(*value) : std::string();
  // An absent or blank header leaves both fields empty, so a caller must look at the error, not
  // just at the missing password, to see a refusal.
  if (text.empty()) return {};
  std::optional<std::string> bytes = _strict_base64(text);
  if (!bytes || bytes->size() > _MAX_PASSWORD_BYTES || !valid_utf8(*bytes)) return {std::nullopt, PDF_PASSWORD_INVALID};
  std::size_t characters = code_point_count(*bytes);
  if (characters < 1 || characters > _MAX_PASSWORD_CHARACTERS || bytes->find('\0') != std::string::npos)
    return {std::nullopt, PDF_PASSWORD_INVALID};
  return {std::move(bytes), {}};
}

}  // namespace corvale::gallery

/*
 * Turns an image sent as a base64 data URL into a JPEG ready to store. The text passes a header
 * and alphabet check, strict decoding and a size limit, then the bytes themselves are examined and
 * recompressed, and the result is measured against the limit again. Each refusal is a ValueError
 * carrying the message to show.
 */
#include "lyrics/media_input.h"

#include <array>

#include "common/digest.h"
#include "common/errors.h"
#include "common/image_compress.h"
#include "common/text.h"
#include "lyrics/appearance_images.h"

namespace corvale::lyrics {

namespace {

// An integer, so limits in messages are whole megabytes: 5,242,880 reads as 5.
constexpr std::int64_t _MB = 1024 * 1024;

// The payload after an accepted header, or nullopt for anything else. Line breaks pass here and
// fail the strict decoding.
std::optional<std::string_view> _data_url_payload(std::string_view text) {
  static constexpr std::array<std::string_view, 3> headers{"data:image/jpeg;base64,", "data:image/png;base64,",
                                                           "data:image/webp;base64,"};
  // Headers are matched exactly, so other capitals or extra parameters before the comma are
  // refused. The returned view points into the caller's text and must not outlive it.
  for (std::string_view header : headers) {
    if (!starts_with(text, header)) continue;
    std::string_view payload = text.substr(header.size());
    if (payload.empty()) return std::nullopt;
    for (char c : payload) {
      bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                     c == '/' || c == '=' || c == '\r' || c == '\n';
      if (!allowed) return std::nullopt;
    }
    return payload;
  }
  return std::nullopt;
}

}  // namespace

std::string _decode_image_data_url(const Json& source, std::int64_t maximum, const std::string& invalid_error,
                                   const std::string& size_error) {
  std::optional<std::string_view> payload;
  if (source.is_string()) payload = _data_url_payload(source.get_ref<const std::string&>());
  if (!payload) throw ValueError("只支持 JPG、PNG 或 WebP 图片");
  std::optional<std::string> bytes = base64_decode(*payload);
  if (!bytes) throw ValueError(invalid_error);
  // An image of zero bytes gets the size message as well. A `size_error` from the caller replaces
  // the default text.
  if (bytes->empty() || static_cast<std::int64_t>(bytes->size()) > maximum)
    throw ValueError(!size_error.empty() ? size_error : "图片不能超过 " + std::to_string(maximum / _MB) + " MB");
  // Moves the bytes out of the optional; returning `*bytes` plainly would copy the whole image.
  return std::move(*bytes);
}

std::string _compress_lyrics_media_image(std::string_view data, const std::string& invalid_message,
                                         std::int64_t maximum) {
  // Judges the bytes, not the type the data URL declared, before any conversion is tried.
  if (!detect_lyrics_background_image(data)) throw ValueError(invalid_message);
  std::string jpeg;
  try {
    jpeg = compress_display_jpeg(data);
  } catch (const ImageConversionError&) {
    throw ValueError("压缩图片失败，请确认图片可以正常打开");
  }
  // Recompressing can also enlarge an image, so passing the first limit does not settle this one.
  if (jpeg.empty() || static_cast<std::int64_t>(jpeg.size()) > maximum)
    throw ValueError("压缩后的图片不能超过 " + std::to_string(maximum / _MB) + " MB");
  return jpeg;
}

// The same `maximum` bounds both the decoded upload and the finished JPEG.
std::string decode_lyrics_media_image(const Json& source, std::int64_t maximum) {
  return _compress_lyrics_media_image(_decode_image_data_url(source, maximum), "图片文件格式无效", maximum);
}

}  // namespace corvale::lyrics

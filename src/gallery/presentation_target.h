#pragma once
// What the gallery features share before anything is converted: the size texts of their
// messages, the target of a new gallery (its name and what happens to a same-name item), and
// the password of a protected PDF as the console sends it.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::gallery {

inline constexpr std::size_t MAX_GALLERY_NAME_LENGTH = 160;
inline constexpr const char* PDF_PASSWORD_INVALID = "PDF 密码格式无效";

// "256 MB", "1 GB": whole gigabytes from 1024 MB up.
std::string _lyrics_media_limit_label(std::int64_t size_mb);
// "转换后的图片总大小不能超过 " and the total of the request's limits.
std::string _presentation_total_size_error();

// The target of a gallery named `gallery_name` in the active playlist: one of the free, choice
// ("requiresChoice"), skip ("skipped"), rename and replace forms, or the policy error.
struct PresentationTarget {
  std::optional<Json> target;
  std::string error;
};
PresentationTarget _resolve_presentation_gallery_target(const Json& gallery_name, const Json& conflict_policy);

// The password from the header value (strict, padded Base64 of UTF-8): none for an absent or
// blank header, else the password or "PDF 密码格式无效".
struct PdfPassword {
  std::optional<std::string> password;
  std::string error;
};
PdfPassword _decode_pdf_password(const std::optional<std::string>& value);

}  // namespace corvale::gallery

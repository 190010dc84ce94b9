#pragma once
// The way pictures from the consoles enter: a Base64 data URL becomes bytes within a size limit,
// and gallery pictures become the display-form JPEG. Every refusal is a ValueError carrying the
// console's message.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "core/limits.h"

namespace corvale::lyrics {

// "data:image/(jpeg|png|webp);base64," and a strict Base64 payload of 1..maximum bytes. An empty
// size_error gives "图片不能超过 N MB".
std::string _decode_image_data_url(const Json& source, std::int64_t maximum,
                                   const std::string& invalid_error = "图片数据无效",
                                   const std::string& size_error = "");
std::string _compress_lyrics_media_image(std::string_view data, const std::string& invalid_message = "图片文件格式无效",
                                         std::int64_t maximum = MAX_LYRICS_MEDIA_IMAGE);
std::string decode_lyrics_media_image(const Json& source, std::int64_t maximum = MAX_LYRICS_MEDIA_IMAGE);

}  // namespace corvale::lyrics

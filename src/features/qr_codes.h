#pragma once
// QR code images of http and https addresses, as PNG: error correction level M, modules of
// 5 pixels, a quiet border of 2 modules, #111111 on #ffffff, the smallest version that fits.
#include <cstddef>
#include <string>

#include "common/json.h"

namespace corvale::features {

inline constexpr int QR_MODULE_PIXELS = 5;
inline constexpr int QR_BORDER_MODULES = 2;
inline constexpr std::size_t QR_CACHE_SIZE = 8;

// The PNG of the trimmed address. Throws ValueError "二维码地址无效" for an address over 512
// characters, with a scheme other than http or https, without a host, or with a user name or
// password. The last 8 distinct values and their images are kept.
std::string qr_png(const Json& value);

// How many images qr_png has drawn so far (test seam: a cache hit draws none).
std::size_t qr_draw_count_for_tests();

}  // namespace corvale::features

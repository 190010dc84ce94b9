#pragma once
// The display form of pictures: one upright, opaque sRGB JPEG within the display box, written
// without metadata, so that what a display loads is small, never turned twice and carries no
// camera or position data.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvale {

inline constexpr int DISPLAY_IMAGE_MAX_WIDTH = 1920;
inline constexpr int DISPLAY_IMAGE_MAX_HEIGHT = 1080;
// Pictures whose header declares more pixels are refused before any pixel is decoded, so a small
// file cannot make the decoder allocate gigabytes.
inline constexpr std::int64_t MAX_DECODED_IMAGE_PIXELS = 100'000'000;
inline constexpr int DISPLAY_JPEG_QUALITY = 75;

// Any failure of the image library: unreadable, truncated or oversized pictures, encoder errors.
class ImageConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes JPEG, PNG or WebP bytes shrunk on load into the display box (never enlarged), applies the
// EXIF orientation, converts to sRGB, flattens alpha and palette transparency on white (a colour
// key of a grey or RGB PNG keeps its stored colours) and encodes a progressive,
// optimised JPEG. Throws ImageConversionError.
std::string compress_display_jpeg(std::string_view data);
// The same for packed 8-bit RGB pixels (a rendered page): shrunk into the box when larger.
std::string compress_display_jpeg_rgb(const std::string& rgb, int width, int height);

}  // namespace corvale

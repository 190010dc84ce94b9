#pragma once
// Pictures made by the tests themselves: JPEGs with an EXIF orientation, transparent PNGs, WebP,
// a GIF header, and a PNG whose header declares far more pixels than it holds.
#include <vips/vips8>
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace corvale::testing {

inline std::string _saved(const vips::VImage& image, const char* suffix) {
  static const bool started = VIPS_INIT("corvale-tests") == 0;
  if (!started) throw std::runtime_error("the image library failed to start");
  void* buffer = nullptr;
  size_t length = 0;
  image.write_to_buffer(suffix, &buffer, &length);
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

// A grey picture, its top-left quarter red, so a turn shows in the pixels as well as the size.
inline vips::VImage marked_picture(int width, int height) {
  vips::VImage xy = vips::VImage::xyz(width, height);
  vips::VImage quarter = (xy[0] < width / 2) & (xy[1] < height / 2);
  vips::VImage image = quarter.ifthenelse(std::vector<double>{255, 0, 0}, std::vector<double>{128, 128, 128});
  return image.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

inline std::string jpeg_picture(int width, int height, int orientation = 1) {
  vips::VImage image = marked_picture(width, height).copy();
  image.set("orientation", orientation);
  return _saved(image, ".jpg");
}

// Fully transparent everywhere except an opaque black left half.
inline std::string transparent_png(int width, int height) {
  vips::VImage colour = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3));
  vips::VImage alpha = (vips::VImage::xyz(width, height)[0] < width / 2).ifthenelse(255, 0);
  return _saved(colour.bandjoin(alpha).cast(VIPS_FORMAT_UCHAR).copy(
                    vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
                ".png");
}

inline std::string webp_picture(int width, int height) { return _saved(marked_picture(width, height), ".webp"); }

inline const std::string GIF_BYTES = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";

// A real PNG whose IHDR is rewritten to declare width x height (with a valid checksum).
inline std::string png_declaring(int width, int height) {
  std::string png = _saved(marked_picture(8, 8), ".png");
  auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  };
  put(16, static_cast<std::uint32_t>(width));
  put(20, static_cast<std::uint32_t>(height));
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  put(29, static_cast<std::uint32_t>(crc));
  return png;
}

// Decoded into memory at once: the loader must not read the bytes after the call.
inline vips::VImage decoded(const std::string& bytes) {
  return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

// The grey-and-red picture as an RGB PNG whose tRNS chunk makes its grey (128, 128, 128) the
// transparent colour key.
inline std::string colour_key_png(int width, int height) {
  std::string png = _saved(marked_picture(width, height), ".png");
  std::string chunk = std::string("\0\0\0\x06tRNS", 8) + std::string("\0\x80\0\x80\0\x80", 6);
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), 10);
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<char>((crc >> (24 - 8 * i)) & 0xFF));
  return png.insert(33, chunk);
}

// A palette PNG with transparent entries (the left half opaque black, the rest transparent).
inline std::string palette_png(int width, int height) {
  vips::VImage colour = vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3));
  vips::VImage alpha = (vips::VImage::xyz(width, height)[0] < width / 2).ifthenelse(255, 0);
  vips::VImage image = colour.bandjoin(alpha).cast(VIPS_FORMAT_UCHAR).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  static const bool started = VIPS_INIT("corvale-tests") == 0;
  if (!started) throw std::runtime_error("the image library failed to start");
  void* buffer = nullptr;
  size_t length = 0;
  image.write_to_buffer(".png", &buffer, &length, vips::VImage::option()->set("palette", true));
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

}  // namespace corvale::testing

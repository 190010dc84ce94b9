/*
 * Turns encoded pictures or raw RGB pixels into display JPEGs with libvips. Both public functions
 * start the library on first use, shrink the picture into the display box and end in the same
 * encoder, which settles colour space, transparency and metadata. libvips computes pixels late,
 * mostly while the JPEG is written, so the input bytes must stay alive until then and decoding
 * errors can surface in the encoder.
 */
#include "common/image_compress.h"

#include <mutex>
#include <vips/vips8>

namespace corvale {

namespace {

void _start_image_library() {
  static std::once_flag once;
  // If the start throws, call_once leaves the flag unset and the next call tries again.
  std::call_once(once, [] {
    if (VIPS_INIT("corvale-dock") != 0) throw ImageConversionError("the image library failed to start");
    // Pictures are converted one at a time per request; a small operation cache keeps memory flat.
    vips_cache_set_max(0);
  });
}

// A grey or RGB PNG whose transparency is a tRNS colour key. Only alpha channels and palette
// transparency are blended onto white; a colour key keeps the stored colours.
bool _png_colour_key_transparency(std::string_view data) {
  static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
  // 33 bytes are the signature (8) and the whole IHDR chunk (4 length, 4 type, 13 data, 4
  // checksum). The colour type is the tenth data byte, at 8 + 8 + 9 = 25.
  if (data.substr(0, 8) != signature || data.size() < 33) return false;
  const unsigned char colour_type = static_cast<unsigned char>(data[25]);
  if (colour_type != 0 && colour_type != 2) return false;
  for (std::size_t at = 8; at + 8 <= data.size();) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(data[at + i]);
    std::string_view type = data.substr(at + 4, 4);
    if (type == "tRNS") return true;
    if (type == "IDAT" || type == "IEND") return false;
    // A chunk is its data plus 12 bytes of length, type and checksum, so the IHDR at 8 with 13
    // data bytes puts the next chunk at 33.
    at += 12 + static_cast<std::size_t>(length);
  }
  return false;
}

// One opaque sRGB JPEG without metadata, from a picture that fits the display box already.
std::string _encode_display_jpeg(vips::VImage image, bool flatten_transparency = true) {
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  // Dropping the last band removes alpha without touching the colours, so a pixel of the key
  // colour shows its stored colour instead of white.
  if (image.has_alpha() && flatten_transparency)
    image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
  else if (image.has_alpha()) image = image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1));
  image = image.cast(VIPS_FORMAT_UCHAR);

  void* buffer = nullptr;
  size_t length = 0;
  image.write_to_buffer(".jpg", &buffer, &length,
                        vips::VImage::option()
                            ->set("Q", DISPLAY_JPEG_QUALITY)
                            ->set("optimize_coding", true)
                            ->set("interlace", true)
                            ->set("strip", true));
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

}  // namespace

std::string compress_display_jpeg(std::string_view data) {
  _start_image_library();
  try {
    // Reading the header decodes no pixels.
    vips::VImage header = vips::VImage::new_from_buffer(data.data(), data.size(), "",
                                                        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    // The product is taken in 64 bits, as two large int sides could overflow. 10000 x 10000 is
    // exactly the limit and passes.
    if (static_cast<std::int64_t>(header.width()) * header.height() > MAX_DECODED_IMAGE_PIXELS)
      throw ImageConversionError("the picture declares too many pixels");

    // The blob borrows the bytes and has no release function. The reference held here is dropped
    // on success and on an exception alike.
    VipsBlob* blob = vips_blob_new(nullptr, data.data(), data.size());
    vips::VImage image;
    try {
      // A 4000 x 3000 picture is scaled by min(1920/4000, 1080/3000) = 0.36 to 1440 x 1080; an 800
      // x 600 one keeps its size.
      image = vips::VImage::thumbnail_buffer(blob, DISPLAY_IMAGE_MAX_WIDTH,
                                             vips::VImage::option()
                                                 ->set("height", DISPLAY_IMAGE_MAX_HEIGHT)
                                                 ->set("size", VIPS_SIZE_DOWN)
                                                 ->set("option_string", "fail_on=truncated"));
    } catch (...) {
      vips_area_unref(VIPS_AREA(blob));
      throw;
    }
    vips_area_unref(VIPS_AREA(blob));

    return _encode_display_jpeg(image, !_png_colour_key_transparency(data));
  } catch (const vips::VError& error) {
    throw ImageConversionError(error.what());
  }
}

std::string compress_display_jpeg_rgb(const std::string& rgb, int width, int height) {
  _start_image_library();
  // The sides are tested first, since a negative one would turn into a huge size_t. A 2 x 2
  // picture needs 12 bytes.
  if (width < 1 || height < 1 || rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
    throw ImageConversionError("pixel buffer does not match its size");
  try {
    vips::VImage image = vips::VImage::new_from_memory(const_cast<char*>(rgb.data()), rgb.size(), width, height, 3,
                                                       VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (width > DISPLAY_IMAGE_MAX_WIDTH || height > DISPLAY_IMAGE_MAX_HEIGHT)
      image = image.thumbnail_image(DISPLAY_IMAGE_MAX_WIDTH, vips::VImage::option()
                                                                 ->set("height", DISPLAY_IMAGE_MAX_HEIGHT)
                                                                 ->set("size", VIPS_SIZE_DOWN));
    return _encode_display_jpeg(image);
  } catch (const vips::VError& error) {
    throw ImageConversionError(error.what());
  }
}

}  // namespace corvale

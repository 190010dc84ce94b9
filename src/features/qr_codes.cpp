#include "features/qr_codes.h"

#include <qrencode.h>
#include <zlib.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/errors.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "common/zlib_stream.h"

namespace corvale::features {

namespace {

constexpr std::string_view _INVALID = "二维码地址无效";
constexpr unsigned char _DARK = 0x11;
constexpr unsigned char _LIGHT = 0xff;

// scheme "://" network location ...; the location must name a host and carry no user name or
// password (an empty user part before "@" is allowed).
bool _safe_address(const std::string& text) {
  if (code_point_count(text) > 512) return false;
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = ascii_lower(text.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  if (text.compare(colon + 1, 2, "//") != 0) return false;
  std::size_t start = colon + 3;
  std::size_t end = text.find_first_of("/?#", start);
  std::string location = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (location.empty()) return false;
  std::size_t at = location.rfind('@');
  if (at != std::string::npos) {
    std::string user_info = location.substr(0, at);
    std::size_t split = user_info.find(':');
    bool has_password = split != std::string::npos && split + 1 < user_info.size();
    if (user_info.substr(0, split) != "" || has_password) return false;
    location = location.substr(at + 1);
  }
  // A bare port ("http://:80") names no host.
  return !location.empty() && location[0] != ':';
}

void _put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void _chunk(std::string& out, const char* type, const std::string& data) {
  _put32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  _put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG of an 8-bit grey image, rows top to bottom (the encoder behind qr_png).
std::string _grey_png(int width, int height, const std::string& pixels) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // no filter
    raw.append(pixels, static_cast<std::size_t>(y) * static_cast<std::size_t>(width), static_cast<std::size_t>(width));
  }
  std::string header;
  _put32(header, static_cast<std::uint32_t>(width));
  _put32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit greyscale, deflate, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  _chunk(png, "IHDR", header);
  _chunk(png, "IDAT", zlib_compress(raw, 9));
  _chunk(png, "IEND", "");
  return png;
}

std::string _draw(const std::string& text) {
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                  QRcode_free);
  if (!code) throw std::runtime_error("QR code could not be encoded");
  int modules = code->width + 2 * QR_BORDER_MODULES;
  int side = modules * QR_MODULE_PIXELS;
  std::string pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), static_cast<char>(_LIGHT));
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x) {
      if (!(code->data[y * code->width + x] & 1)) continue;
      for (int dy = 0; dy < QR_MODULE_PIXELS; ++dy) {
        std::size_t row = static_cast<std::size_t>((y + QR_BORDER_MODULES) * QR_MODULE_PIXELS + dy);
        std::size_t column = static_cast<std::size_t>((x + QR_BORDER_MODULES) * QR_MODULE_PIXELS);
        std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(side) + column),
                    QR_MODULE_PIXELS, static_cast<char>(_DARK));
      }
    }
  return _grey_png(side, side, pixels);
}

std::atomic<std::size_t> _DRAWN{0};
std::mutex _CACHE_LOCK;
std::list<std::pair<std::string, std::string>> _CACHE;  // most recently used first

}  // namespace

std::size_t qr_draw_count_for_tests() { return _DRAWN.load(); }

std::string qr_png(const Json& value) {
  std::string text = value.is_null() ? std::string() : trim(value_text(value));
  if (!_safe_address(text)) throw ValueError(std::string(_INVALID));
  // Keyed by the argument as passed: " http://x/" and "http://x/" are two entries.
  std::string key = json_text(value);
  {
    std::lock_guard guard(_CACHE_LOCK);
    for (auto it = _CACHE.begin(); it != _CACHE.end(); ++it)
      if (it->first == key) {
        _CACHE.splice(_CACHE.begin(), _CACHE, it);
        return it->second;
      }
  }
  // Drawn outside the lock: two threads drawing the same address both get equal bytes.
  std::string png = _draw(text);
  ++_DRAWN;
  std::lock_guard guard(_CACHE_LOCK);
  for (const auto& entry : _CACHE)
    if (entry.first == key) return entry.second;
  _CACHE.emplace_front(key, png);
  while (_CACHE.size() > QR_CACHE_SIZE) _CACHE.pop_back();
  return png;
}

}  // namespace corvale::features

/*
 * Converts bytes to Base85 text and back, treating each group as one big-endian 32-bit number. A
 * short last group is filled up for the arithmetic and the surplus cut off again, so the length
 * survives without padding characters.
 */
#include "common/base85.h"

#include <array>
#include <cstdint>

#include "common/errors.h"

namespace corvale {

namespace {

constexpr std::string_view _ALPHABET =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~";

constexpr std::array<int, 256> _digit_values() {
  std::array<int, 256> values{};
  // -1 marks the bytes outside the alphabet, which the decoder rejects.
  for (auto& v : values) v = -1;
  for (std::size_t i = 0; i < _ALPHABET.size(); ++i) values[static_cast<unsigned char>(_ALPHABET[i])] = static_cast<int>(i);
  return values;
}
constexpr std::array<int, 256> _DIGIT_VALUES = _digit_values();

}  // namespace

std::string base85_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 5 + 3) / 4);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::size_t n = std::min<std::size_t>(4, bytes.size() - i);
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
      value = (value << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    char digits[5];
    for (int k = 4; k >= 0; --k) {
      digits[k] = _ALPHABET[value % 85];
      value /= 85;
    }
    // The zero bytes that filled a short group affect the dropped digits: the single byte 0x41
    // becomes digits 20 and 75, "K>".
    out.append(digits, n + 1);
  }
  return out;
}

std::string base85_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 5 * 4 + 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::size_t m = std::min<std::size_t>(5, text.size() - i);
    if (m == 1) throw ValueError("Base85 text ends in a group of one digit");
    // 64 bits wide because five digits reach 4437053124, more than 32 bits hold.
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      int digit = 84;  // a short last group is completed with the highest digit
      if (k < m) {
        digit = _DIGIT_VALUES[static_cast<unsigned char>(text[i + k])];
        if (digit < 0) throw ValueError("bad Base85 character at position " + std::to_string(i + k));
      }
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFull) throw ValueError("Base85 overflow in group starting at position " + std::to_string(i));
    char group[4];
    for (int k = 3; k >= 0; --k) {
      group[k] = static_cast<char>(value & 0xFF);
      value >>= 8;
    }
    // Digits 20 and 75 filled with 84s give 1090685999, whose top byte is 0x41 again; filling with
    // zeros would give 0x40.
    out.append(group, m - 1);
  }
  return out;
}

}  // namespace corvale

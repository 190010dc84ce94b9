/*
 * Draws all randomness through random_bytes, which throws when OpenSSL fails, and shapes it into
 * hex text or bounded integers.
 */
#include "common/random.h"

#include <openssl/rand.h>
#include <stdexcept>

#include "common/digest.h"

namespace corvale {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("secure random source failed");
  return out;
}

std::string random_hex(std::size_t bytes) { return hex_lower(random_bytes(bytes)); }

std::string uuid4_hex() {
  std::string bytes = random_bytes(16);
  // Byte 6 gets version 4 in its high nibble and byte 8 the variant bits 10 on top, so 0xFF
  // becomes 0x4F and 0xBF.
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
  return hex_lower(bytes);
}

std::uint64_t random_below(std::uint64_t bound) {
  // Also keeps a zero bound away from the modulo below.
  if (bound <= 1) return 0;
  // Rejection sampling keeps every value equally likely.
  std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  // The limit is a multiple of the bound; for 10, UINT64_MAX % 10 is 5, so the top six values are
  // drawn again.
  while (true) {
    std::string raw = random_bytes(8);
    std::uint64_t value = 0;
    for (unsigned char c : raw) value = (value << 8) | c;
    if (value < limit) return value % bound;
  }
}

}  // namespace corvale

#pragma once
// Secure random values from the operating system's source (through OpenSSL).
#include <cstdint>
#include <string>

namespace corvale {

std::string random_bytes(std::size_t count);
// 2 * bytes lowercase hexadecimal digits.
std::string random_hex(std::size_t bytes);
// A random version-4 UUID as 32 lowercase hexadecimal digits, without dashes.
std::string uuid4_hex();
// A uniform integer in [0, bound).
std::uint64_t random_below(std::uint64_t bound);

}  // namespace corvale

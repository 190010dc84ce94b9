#pragma once
// One-shot zlib streams (RFC 1950), as the embedded page table stores its resources.
#include <string>
#include <string_view>

namespace corvale {

std::string zlib_compress(std::string_view bytes, int level = 9);
// Throws ValueError unless the bytes are exactly one valid and complete zlib stream.
std::string zlib_inflate(std::string_view bytes);

}  // namespace corvale

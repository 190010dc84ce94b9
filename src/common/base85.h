#pragma once
// Base85 with the character set of RFC 1924, as the embedded page table stores its payloads:
// four bytes become five digits, most significant first; a last group of n bytes becomes
// n + 1 digits. No padding character, no white space.
#include <string>
#include <string_view>

namespace corvale {

std::string base85_encode(std::string_view bytes);
// Throws ValueError for a character outside the alphabet, a group worth more than 2^32 - 1
// or a last group of a single digit.
std::string base85_decode(std::string_view text);

}  // namespace corvale

#pragma once
// Hashes and binary-to-text codings shared by the program.
#include <optional>
#include <string>
#include <string_view>

namespace corvale {

std::string hex_lower(std::string_view bytes);
std::string sha256(std::string_view bytes);  // raw 32 bytes
std::string sha256_hex(std::string_view bytes);
// Raw 32 bytes of HMAC-SHA256 of `message` keyed with `key`.
std::string hmac_sha256(std::string_view key, std::string_view message);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; nullopt for text that is not valid Base64.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet ("-" and "_"), without padding.
std::string base64_url_encode(std::string_view bytes);
std::optional<std::string> base64_url_decode(std::string_view text);

}  // namespace corvale

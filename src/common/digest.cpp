#include "common/digest.h"

#include <algorithm>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace corvale {

namespace {

// OpenSSL takes the length as an int: long texts go through in pieces of whole groups
// (three bytes make four characters).
constexpr std::size_t _GROUPS_PER_PIECE = 1 << 20;

// The URL-safe alphabet differs from the standard one in two characters only.
std::string _swap_alphabet(std::string text, char from_62, char from_63, char to_62, char to_63) {
  for (char& c : text) {
    if (c == from_62) c = to_62;
    else if (c == from_63) c = to_63;
  }
  return text;
}

std::string _encode_padded(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // room for the NUL OpenSSL adds
  std::size_t written = 0;
  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t piece = std::min(bytes.size() - done, _GROUPS_PER_PIECE * 3);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + done),
                                                        static_cast<int>(piece)));
    done += piece;
  }
  out.resize(written);
  return out;
}

bool _in_alphabet(char c, char c62, char c63) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == c62 || c == c63;
}

// `text` is whole groups of standard characters, of which the last `pads` are "=".
// OpenSSL skips blanks around the text and reads "=" as zero bits, so the text is checked
// before it gets there and the bytes the padding stands for are cut off after.
std::optional<std::string> _decode_groups(std::string_view text, std::size_t pads) {
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t written = 0;
  for (std::size_t done = 0; done < text.size();) {
    std::size_t piece = std::min(text.size() - done, _GROUPS_PER_PIECE * 4);
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                            reinterpret_cast<const unsigned char*>(text.data() + done), static_cast<int>(piece));
    if (n < 0) return std::nullopt;
    written += static_cast<std::size_t>(n);
    done += piece;
  }
  out.resize(written - pads);
  return out;
}

}  // namespace

std::string hex_lower(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  return std::string(reinterpret_cast<char*>(digest), length);
}

std::string base64_encode(std::string_view bytes) { return _encode_padded(bytes); }

// Whole groups of four, at most two "=" at the end and nothing else outside the alphabet.
// Bits left over in the last character are not checked.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4) return std::nullopt;
  std::size_t pads = 0;
  while (pads < 2 && text.size() > pads && text[text.size() - 1 - pads] == '=') ++pads;
  if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(pads),
                   [](char c) { return _in_alphabet(c, '+', '/'); }))
    return std::nullopt;
  return _decode_groups(text, pads);
}

std::string base64_url_encode(std::string_view bytes) {
  std::string text = _swap_alphabet(_encode_padded(bytes), '+', '/', '-', '_');
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

// Never padded; a last group of one character cannot hold a byte.
std::optional<std::string> base64_url_decode(std::string_view text) {
  if (text.size() % 4 == 1 || !std::all_of(text.begin(), text.end(), [](char c) { return _in_alphabet(c, '-', '_'); }))
    return std::nullopt;
  std::size_t pads = (4 - text.size() % 4) % 4;
  std::string groups = _swap_alphabet(std::string(text), '-', '_', '+', '/') + std::string(pads, '=');
  return _decode_groups(groups, pads);
}

}  // namespace corvale

/*
 * Checks SHA-256, hexadecimal text and both Base64 alphabets against fixed values, then checks
 * that long binary data survives encoding and decoding. The decoders are held to exact acceptance
 * tables: the standard one demands padding, the URL-safe one refuses it, and both ignore leftover
 * bits in the last character. A refusal is an empty optional, which the tables keep apart from a
 * decoded empty string.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/digest.h"

using namespace corvale;

namespace {

// Not the same as an optional holding "": the URL-safe decoder must return that for empty text,
// which is valid input.
const std::optional<std::string> REFUSED = std::nullopt;

// Builds a string by length, so a zero byte is kept as content: {0x00, 0xff, 0x10, 0x00} gives
// four bytes. Unsigned values let bytes above 0x7f be listed without a cast.
std::string bytes_of(std::initializer_list<unsigned char> values) { return std::string(values.begin(), values.end()); }

}  // namespace

TEST(Digest, Sha256) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256("abc").size(), 32u);
  // Two digits for each byte, with leading zeros kept: 0x0f must give 0f, not f.
  EXPECT_EQ(hex_lower(bytes_of({0x00, 0x0f, 0xa0, 0xff})), "000fa0ff");
}

// Three bytes fill four characters, so a tail of one or two bytes needs its own handling. "f" is
// 01100110: the first six bits give Z, the last two with four zero bits give g, and the standard
// form adds == to complete the group.
TEST(Base64, EncodesEveryTail) {
  struct Case { std::string bytes; const char* standard; const char* url_safe; };
  for (const Case& c : std::initializer_list<Case>{
         {"", "", ""},
         {"f", "Zg==", "Zg"},
         {"fo", "Zm8=", "Zm8"},
         {"foo", "Zm9v", "Zm9v"},
         {"foob", "Zm9vYg==", "Zm9vYg"},
         {"ab", "YWI=", "YWI"},
         // The two characters where the alphabets differ, in every position of a group.
         {bytes_of({0xfb, 0xff}), "+/8=", "-_8"},
         {bytes_of({0xff, 0xef, 0xbe}), "/+++", "_---"},
         {bytes_of({0x00, 0xff, 0x10, 0x00}), "AP8QAA==", "AP8QAA"}}) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(c.bytes), c.standard);
    EXPECT_EQ(base64_url_encode(c.bytes), c.url_safe);
    EXPECT_EQ(base64_decode(c.standard), c.bytes);
    EXPECT_EQ(base64_url_decode(c.url_safe), c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteAcrossLongText) {
  std::string bytes;
  // The cast keeps the low eight bits, so every round adds all 256 byte values once, in an order
  // set by the round.
  for (int round = 0; round < 5000; ++round)
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value ^ round);
  // The full length is 5000 * 256 = 1280000 bytes, which leaves 2 when divided by 3. Cutting one
  // and two bytes leaves 1 and 0, so the three cuts cover every kind of tail.
  for (std::size_t cut : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
    std::string part = bytes.substr(0, cut);
    EXPECT_EQ(base64_decode(base64_encode(part)), part);
    EXPECT_EQ(base64_url_decode(base64_url_encode(part)), part);
  }
}

TEST(Base64, StandardDecodingAcceptance) {
  struct Case { const char* text; std::optional<std::string> bytes; };
  for (const Case& c : std::initializer_list<Case>{
         {"Zm9v", "foo"},
         {"Zg==", "f"},
         {"Zm8=", "fo"},
         // Bits left over in the last character are ignored.
         {"Zh==", "f"},
         {"Zm9=", "fo"},
         // Padding is required, and only at the end.
         {"Zg", REFUSED},
         {"Zm8", REFUSED},
         {"Zg=", REFUSED},
         {"Zg===", REFUSED},
         {"Z===", REFUSED},
         {"====", REFUSED},
         {"Zg==Zg==", REFUSED},
         {"Z=g=", REFUSED},
         // Whole groups only.
         {"Z", REFUSED},
         {"Zm9vY", REFUSED},
         // Nothing outside the standard alphabet: no URL-safe characters, no blanks.
         {"Y$I=", REFUSED},
         {"-_8=", REFUSED},
         {" Zm9v", REFUSED},
         {"Zm9v ", REFUSED},
         {"Zm9v\n", REFUSED},
         {"Zm\n9v", REFUSED},
         {"Zm9v\r\n", REFUSED},
         {"Zm 9", REFUSED},
         {"Zm9\xc3", REFUSED}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
  // These two stand outside the table because its text is a plain C string, which would end at the
  // zero byte: the first would become "Zm9v" and be accepted. The explicit length keeps the zero
  // byte in the input.
  EXPECT_EQ(base64_decode(std::string("Zm9v\0", 5)), REFUSED);
  EXPECT_EQ(base64_decode(std::string("Zm\0=", 4)), REFUSED);
}

// Without padding the length alone tells the tail: two characters over a whole group hold one byte
// and three hold two, so "Zm9vYg" gives 3 + 1 bytes. One character over holds six bits, too few
// for a byte, and is refused.
TEST(Base64, UrlSafeDecodingAcceptance) {
  struct Case { const char* text; std::optional<std::string> bytes; };
  for (const Case& c : std::initializer_list<Case>{
         {"", ""},
         {"Zg", "f"},
         {"Zm8", "fo"},
         {"Zm9v", "foo"},
         {"Zm9vYg", "foob"},
         {"Zh", "f"},  // leftover bits ignored
         {"-_8", bytes_of({0xfb, 0xff})},
         // Never padded.
         {"Zg==", REFUSED},
         {"Zm8=", REFUSED},
         {"=", REFUSED},
         // A last group of one character holds no byte.
         {"Z", REFUSED},
         {"Zm9vY", REFUSED},
         // Nothing outside the URL-safe alphabet.
         {"+/8", REFUSED},
         {"Zm9v+", REFUSED},
         {" Zg", REFUSED},
         {"Zg ", REFUSED},
         {"Zg\n", REFUSED},
         {"Z.g", REFUSED}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_url_decode(c.text), c.bytes);
  }
}

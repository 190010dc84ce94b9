/*
 * Decodes, trims, cuts, maps and searches UTF-8 text, and checks decimal numbers. Code that walks
 * characters relies on utf8_next(), which moves forward by at least one byte even on invalid
 * input, so those loops end. White space is decided by is_space() alone. Case mapping beyond ASCII
 * goes through ICU's UTF-16 strings, while searching and joining work on bytes.
 */
#include "common/text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace corvale {

// The caller must make sure that pos is below text.size(). The bytes E2 82 AC start with 2, become
// 0x82 and then 0x20AC, and pos moves by 3.
char32_t utf8_next(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = byte(pos);
  if (c < 0x80) { ++pos; return c; }
  int extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // C0 and C1 could start only overlong forms, and F5 upwards only values above U+10FFFF, so
  // neither is accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; minimum = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; minimum = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; minimum = 0x10000; }
  else { ++pos; return 0xFFFD; }
  if (pos + extra >= text.size()) { ++pos; return 0xFFFD; }
  for (int i = 1; i <= extra; ++i) {
    unsigned char next = byte(pos + i);
    // Skipping just the lead byte keeps what follows: E2 41 42 yields U+FFFD, then "A" and "B".
    if ((next & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
    cp = (cp << 6) | (next & 0x3F);
  }
  // Catches what the lead byte cannot show: overlong forms such as E0 80 80, and surrogates such
  // as ED A0 80.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return 0xFFFD; }
  pos += extra + 1;
  return cp;
}

// Does not check cp; the caller passes a valid code point. 0x20AC takes the three-byte branch and
// gives E2 82 AC.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string utf8_to_u32(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out += utf8_next(text, i);
  return out;
}

std::string u32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) utf8_append(out, cp);
  return out;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    // U+FFFD may also stand in the text itself, as EF BF BD. Comparing the source bytes tells it
    // from a decoding error.
    if (utf8_next(text, i) == 0xFFFD && text.substr(start, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

bool is_space(char32_t cp) {
  // These separators lack the Unicode White_Space property and are added by hand.
  if (cp >= 0x1C && cp <= 0x1F) return true;
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

namespace {

// Byte offsets of the first non-space code point and one past the last (both at the end when all is space).
std::pair<std::size_t, std::size_t> _content_bounds(std::string_view text) {
  std::size_t pos = 0, begin = text.size(), end = text.size();
  bool seen = false;
  while (pos < text.size()) {
    std::size_t start = pos;
    if (!is_space(utf8_next(text, pos))) {
      if (!seen) begin = start;
      seen = true;
      // Moves on with each non-space character, so it ends behind the last one: " a b " gives 1
      // and 4.
      end = pos;
    }
  }
  return {begin, end};
}

std::string _from_unicode(const icu::UnicodeString& value) {
  std::string out;
  value.toUTF8String(out);
  return out;
}

}  // namespace

std::string trim(std::string_view text) {
  auto [begin, end] = _content_bounds(text);
  return std::string(text.substr(begin, end - begin));
}

std::string trim_left(std::string_view text) { return std::string(text.substr(_content_bounds(text).first)); }

std::string trim_right(std::string_view text) {
  auto [begin, end] = _content_bounds(text);
  // For text that is all space, end equals the size, and cutting there would return the blanks
  // instead of nothing.
  return begin == text.size() ? std::string() : std::string(text.substr(0, end));
}

std::string collapse_space(std::string_view text) {
  std::string out;
  bool pending = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    if (is_space(utf8_next(text, pos))) {
      pending = true;
      continue;
    }
    // The blank is written when the next content arrives, so leading and trailing runs leave none:
    // "  a  b " becomes "a b".
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) utf8_next(text, i);
  return count;
}

// Counts whole code points, so a multi-byte character is not split: "aéb" cut to 2 gives three
// bytes. A limit beyond the end returns the full text.
std::string cut_code_points(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < limit && pos < text.size(); ++n) utf8_next(text, pos);
  return std::string(text.substr(0, pos));
}

namespace {

bool _is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string to_lower(std::string_view text) {
  // ASCII text maps to itself but for A-Z, without the round trip through UTF-16.
  if (_is_ascii(text)) return ascii_lower(text);
  auto value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's language settings, such as the
  // Turkish rules for "i".
  return _from_unicode(value.toLower(icu::Locale::getRoot()));
}

// The result may be longer than the input: "ß" becomes "SS".
std::string to_upper(std::string_view text) {
  auto value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  return _from_unicode(value.toUpper(icu::Locale::getRoot()));
}

std::string case_fold(std::string_view text) {
  // Plain ASCII folds to its lower case alone (every meeting-flow view folds thousands of names).
  if (_is_ascii(text)) return ascii_lower(text);
  auto value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Folding is meant for comparison, not display: "Straße" and "STRASSE" both become "strasse".
  return _from_unicode(value.foldCase(U_FOLD_CASE_DEFAULT));
}

// Bytes from 0x80 up stay as they are, so multi-byte characters survive.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int decimal_digit_value(char32_t cp) {
  // The category check keeps out characters that merely look like digits, such as superscript two.
  if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(cp));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first, because the subtraction would wrap around for a suffix longer
  // than the text.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out.append(part);
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text would be found at the same place again and again, so the text is returned
  // unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // Continues behind the hit in the source, so inserted text is not searched again: "aaa" with
    // "aa" replaced by "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::size_t count_occurrences(std::string_view text, std::string_view token) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(token); pos != std::string_view::npos; pos = text.find(token, pos + token.size()))
    ++count;
  return count;
}

// Walks the grammar by hand first, because strtod() alone would also accept leading blanks,
// hexadecimal and "inf".
std::optional<double> strict_decimal(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&]() {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t whole = digits();
  std::size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = digits();
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "." does not.
  if (whole + fraction == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // strtod() needs a terminating null, which a string_view does not promise, hence the copy.
  double value = std::strtod(std::string(text).c_str(), nullptr);
  // A well-formed number can still overflow: "1e999" becomes infinite and is refused.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace corvale

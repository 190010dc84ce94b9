/*
 * Reads integers from JSON values or text and turns stored values into text. safe_int() passes
 * JSON strings to safe_int_text(), which trims, reads a sign and then decodes digit by digit.
 * Malformed input gives nullopt, while a well-formed number that is too large ends at the nearest
 * 64-bit bound.
 */
#include "common/safe_int.h"

#include <limits>

#include "common/text.h"

namespace corvale {

std::optional<std::int64_t> safe_int_text(std::string_view raw) {
  std::string text = trim(raw);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  constexpr std::size_t MAX_DIGITS = 4300;
  std::size_t digits = 0;
  bool previous_digit = false;
  bool saturated = false;
  std::uint64_t value = 0;
  // The limit is a magnitude: 2^63 for negative numbers, 2^63-1 for the others.
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  while (pos < text.size()) {
    if (text[pos] == '_') {
      // One underscore between two digits only.
      if (!previous_digit) return std::nullopt;
      // Clearing the flag refuses a second underscore in a row, and the check after the loop
      // refuses a trailing one: "1_000" is read, "1__0" and "1_" are not.
      previous_digit = false;
      ++pos;
      continue;
    }
    int digit = decimal_digit_value(utf8_next(text, pos));
    // Invalid UTF-8 ends here too, since it decodes to U+FFFD, which is no digit.
    if (digit < 0) return std::nullopt;
    previous_digit = true;
    if (++digits > MAX_DIGITS) return std::nullopt;
    if (!saturated) {
      // Tests before multiplying, so value cannot overflow. At 922337203685477580 a positive
      // number still accepts the digit 7 but saturates on 8. Later characters are still checked,
      // so a long number followed by "x" is refused.
      if (value > (limit - static_cast<std::uint64_t>(digit)) / 10) saturated = true;
      else value = value * 10 + static_cast<std::uint64_t>(digit);
    }
  }
  if (digits == 0 || !previous_digit) return std::nullopt;
  if (saturated) value = limit;
  // The magnitude 2^63 does not fit in int64_t, so the minimum is returned directly instead of by
  // negation.
  if (negative) return value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> safe_int(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      return v > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                        : static_cast<std::int64_t>(v);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_string()) return safe_int_text(value.get_ref<const std::string&>());
  // Floats are refused even when whole, as are booleans and null.
  return std::nullopt;
}

std::string value_text(const Json& value, std::string_view fallback) {
  if (!truthy(value)) return std::string(fallback);
  switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return "True";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return float_text(value.get<double>());
    default: return json_compact(value);
  }
}

}  // namespace corvale

#pragma once
// Unicode text helpers on UTF-8 strings. Characters are counted as code points everywhere,
// and "white space" is one set for the whole program (see is_space).
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace corvale {

// Decodes the code point at text[pos] and advances pos; invalid bytes yield U+FFFD and advance by one.
char32_t utf8_next(std::string_view text, std::size_t& pos);
void utf8_append(std::string& out, char32_t cp);
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
bool valid_utf8(std::string_view text);

// Unicode White_Space plus the information separators U+001C to U+001F.
bool is_space(char32_t cp);
std::string trim(std::string_view text);
std::string trim_left(std::string_view text);
std::string trim_right(std::string_view text);

// Every run of white space as one blank, with none at either end.
std::string collapse_space(std::string_view text);

std::size_t code_point_count(std::string_view text);
// The first `limit` code points of the text.
std::string cut_code_points(std::string_view text, std::size_t limit);

std::string to_lower(std::string_view text);   // full Unicode lower-case mapping
std::string to_upper(std::string_view text);   // full Unicode upper-case mapping
std::string case_fold(std::string_view text);  // full Unicode case folding
std::string ascii_lower(std::string_view text);

// The value 0-9 of a decimal digit of any script (category Nd), or -1.
int decimal_digit_value(char32_t cp);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// The parts one after the other, built in one buffer. A chain of `+` on temporaries does the
// same, but its inlined copies look out of bounds to the optimiser's warnings.
std::string concat(std::initializer_list<std::string_view> parts);
// How often `token` stands in `text`, counting non-overlapping occurrences.
std::size_t count_occurrences(std::string_view text, std::string_view token);
// A plain finite decimal number: optional sign, digits with an optional point, optional
// exponent. Anything else (hexadecimal, "inf", "nan", surrounding text) is no number.
std::optional<double> strict_decimal(std::string_view text);

}  // namespace corvale

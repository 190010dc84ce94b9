#pragma once
// The shared integer reader of settings and request values.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace corvale {

// A JSON integer as it is; a text holding an optional sign and decimal digits of any script
// (single underscores between digits allowed, leading zeros allowed, surrounding white space
// trimmed); anything else gives nullopt. Values beyond 64 bits saturate, so a clamping caller
// still ends at its bound; texts of more than 4300 digits are refused.
std::optional<std::int64_t> safe_int(const Json& value);
std::optional<std::int64_t> safe_int_text(std::string_view text);

inline std::int64_t safe_int(const Json& value, std::int64_t fallback) { return safe_int(value).value_or(fallback); }

// The text form of a stored value: null, false, 0, "", [] and {} give `fallback`; a text gives
// itself; a number its decimal form; true "True"; other lists and objects their compact JSON.
std::string value_text(const Json& value, std::string_view fallback = "");

}  // namespace corvale

#pragma once
// The one JSON value model of the program, with a reader and a writer whose text forms
// are fixed here: every file, reply and event the program writes goes through json_dumps.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale {

using Json = nlohmann::ordered_json;

struct JsonDumpOptions {
  // Escape every character outside ASCII as \uXXXX (surrogate pairs above U+FFFF).
  bool ascii = false;
  // Negative: one line. Zero or more: a line break before every member, indented by that many spaces per level.
  int indent = -1;
  // "," and ":" instead of ", " and ": " (on one line; with an indent the item separator has no blank anyway).
  bool compact = false;
  bool sort_keys = false;
};

std::string json_dumps(const Json& value, const JsonDumpOptions& options = {});
// Appends `text` as json_dumps writes a string by default (no ASCII escaping), for texts that
// are assembled without building a value first.
void json_append_string(std::string& out, std::string_view text);

// Shorthands for the forms the program uses most.
inline std::string json_text(const Json& value) { return json_dumps(value); }
inline std::string json_compact(const Json& value) { return json_dumps(value, {.compact = true}); }

// Nesting deeper than this is refused as invalid JSON rather than risking the stack.
inline constexpr int JSON_MAX_DEPTH = 512;

// No value budget: the reader builds whatever the text holds.
inline constexpr std::size_t JSON_UNLIMITED_VALUES = static_cast<std::size_t>(-1);

struct JsonLoadOptions {
  bool allow_nan = true;   // NaN, Infinity and -Infinity as bare words
  bool allow_bom = false;  // a leading UTF-8 byte-order mark is skipped instead of refused
  int max_depth = JSON_MAX_DEPTH;
  // An integer beyond a double's range fails with JSON_HUGE_INTEGER instead of reading as infinity.
  bool refuse_huge_integers = false;
  // A text of more values than this (object keys count as values) fails with JSON_TOO_MANY_VALUES
  // before anything is built: a tree takes tens of bytes per value, so a small text of millions of
  // tiny values ("[{},{},...]") would otherwise take gigabytes.
  std::size_t max_values = JSON_UNLIMITED_VALUES;
};

// The start of the error text for an integer refused by `refuse_huge_integers`.
inline constexpr std::string_view JSON_HUGE_INTEGER = "Integer too large for a double";
// The start of the error text for a text refused by `max_values`.
inline constexpr std::string_view JSON_TOO_MANY_VALUES = "Too many values";

// The values (object keys included) that reading `text` would build, counted without building
// anything and without checking the text; counting stops once it passes `limit`.
std::size_t json_value_count(std::string_view text, std::size_t limit = JSON_UNLIMITED_VALUES);

// The members of an object in the order a text gives them, before they become the object
// (whose keys are constant: each regrowth of its own list would copy every member, values and all).
using JsonMembers = std::vector<std::pair<std::string, Json>>;

// Makes `object` the object of `members`: a repeated key keeps the place where it first came and
// takes its last value. The ordered object is a list, which finds a key by a scan of every key
// before it; here the repeats are found at once, so an object of many keys costs what its size
// does. `members` is left empty, its room kept for the next object.
void json_object_from(Json& object, JsonMembers& members);

struct JsonLoadResult {
  std::optional<Json> value;
  std::string error;  // empty when value is set
};

// Reads one JSON document (surrounding white space allowed, nothing else after it).
// Never throws for bad input.
JsonLoadResult json_loads(std::string_view text, const JsonLoadOptions& options = {});

// Whether this thread has read a text of some hundred thousand values or more (a tree of tens of
// megabytes, built whole or in part) since it last asked; asking clears it.
bool json_large_text_read();

// Convenience: the value, or nullopt for anything that is not valid JSON.
inline std::optional<Json> json_parse(std::string_view text, const JsonLoadOptions& options = {}) {
  return json_loads(text, options).value;
}

// Truth of a stored value read as a switch: false for null, false, 0, 0.0, "", [] and {}.
bool truthy(const Json& value);

// Python-style text of a float (shortest round-trip digits, "1.0", "1e+16", "NaN", "Infinity").
std::string float_text(double value);

// A member of an object, or null when the value is no object or lacks the key.
const Json& member(const Json& object, std::string_view key);

}  // namespace corvale

// One input is one JSON text; its first byte picks the reader's options. Every text the reader
// accepts must be writable in every writer form and read back to the same value, must build the
// tree the JSON library's own reader builds where that reads it too (repeated keys included), and
// the reader's own rules (depth, NaN and Infinity words, the byte-order mark, the value budget)
// must hold for it.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.h"

namespace {

using namespace corvale;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "json_fuzz: broken promise: %s\n", what);
  std::abort();
}

int depth_of(const Json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const Json& item : value) deepest = std::max(deepest, depth_of(item));
  return deepest + 1;
}

bool has_non_finite(const Json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured())
    for (const Json& item : value)
      if (has_non_finite(item)) return true;
  return false;
}

// Values and object keys, as the value budget counts them.
std::size_t values_of(const Json& value) {
  std::size_t count = 1;
  if (value.is_object())
    for (const auto& item : value.items()) count += 1 + values_of(item.value());
  else if (value.is_array())
    for (const Json& item : value) count += values_of(item);
  return count;
}

// Equal as values, with NaN equal to itself (the one value the writer keeps but == refuses).
bool same(const Json& a, const Json& b) {
  if (a.is_number_float() && b.is_number_float() && std::isnan(a.get<double>()) && std::isnan(b.get<double>()))
    return true;
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (!same(a[k], b[k])) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    auto left = a.begin();
    auto right = b.begin();
    for (; left != a.end(); ++left, ++right)
      if (left.key() != right.key() || !same(left.value(), right.value())) return false;
    return true;
  }
  return a == b;
}

void check_round_trip(const Json& value) {
  for (bool ascii : {false, true})
    for (int indent : {-1, 0, 2})
      for (bool compact : {false, true})
        for (bool sort_keys : {false, true}) {
          std::string text = json_dumps(value, {.ascii = ascii, .indent = indent, .compact = compact, .sort_keys = sort_keys});
          JsonLoadResult again = json_loads(text, {.allow_nan = true});
          require(again.value.has_value(), "the writer's text is read back");
          if (!sort_keys) require(same(*again.value, value), "the writer's text reads back to the same value");
          if (ascii)
            for (unsigned char c : text) require(c < 0x80, "the ASCII form has only ASCII bytes");
          require(json_dumps(*again.value, {.ascii = ascii, .indent = indent, .compact = compact, .sort_keys = sort_keys}) == text,
                  "writing is stable");
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  JsonLoadOptions options{.allow_nan = (flags & 1) != 0, .allow_bom = (flags & 2) != 0,
                          .max_depth = (flags & 4) ? 8 : JSON_MAX_DEPTH,
                          .max_values = (flags & 8) ? 16 : JSON_UNLIMITED_VALUES};

  JsonLoadResult result = json_loads(text, options);
  require(result.value.has_value() == result.error.empty(), "a refusal always says why, an acceptance never");
  const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
  if (!result.value) return 0;

  const Json& value = *result.value;
  require(depth_of(value) <= options.max_depth, "no value nests deeper than the limit");
  // A repeated key builds one member, so the count may only be above what is built.
  require(json_value_count(text) >= values_of(value), "the budget counts every value that is built");
  require(values_of(value) <= options.max_values, "no more values than the budget");
  if (!options.allow_nan) require(!has_non_finite(value), "NaN and Infinity only when allowed");
  // The JSON library's own reader keeps a repeated key in its first place with its last value, as
  // this one does; where both read a text they build the same tree.
  Json library = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!library.is_discarded()) require(same(value, library), "the tree is the one the JSON library builds");
  if (bom) {
    require(options.allow_bom, "a byte-order mark only when allowed");
    JsonLoadResult without = json_loads(text.substr(3), options);
    require(without.value && same(*without.value, value), "the mark changes nothing else");
  }
  check_round_trip(value);
  return 0;
}

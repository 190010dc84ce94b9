/*
 * Reads JSON text into Json values and writes them back, with options for strictness, limits and
 * layout. json_loads runs one _Reader, a recursive descent parser whose methods store the first
 * error and return false; their callers return at once, so that message survives. Objects are
 * first gathered as plain member lists and then built by json_object_from, which settles repeated
 * keys. json_dumps walks the tree through _write, which takes strings from _write_string and
 * floats from float_text. Between calls only a flag per thread is kept, telling that a large text
 * was read.
 */
#include "common/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/text.h"

namespace corvale {

namespace {

void _append_hex4(std::string& out, unsigned value) {
  static const char* digits = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

// Appends `text` as a quoted JSON string. `run` marks where the bytes not yet copied begin: each
// escape first flushes up to itself and then moves `run` behind itself, or bytes would be lost or
// doubled. Bytes that utf8_next reads as U+FFFD go out as that character.
void _write_string(std::string& out, std::string_view text, bool ascii) {
  out += '"';
  // Bytes that stand as they are go out in runs; only escapes and replacements break a run.
  std::size_t run = 0;
  auto flush = [&](std::size_t end) { out.append(text.data() + run, end - run); };
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: _append_hex4(out, c);
      }
      run = ++i;
      continue;
    }
    std::size_t start = i;
    char32_t cp = utf8_next(text, i);
    if (!ascii) {
      // A genuine U+FFFD in the text is three valid bytes and stays in the run; only one that
      // stands for bad bytes is written anew.
      if (cp != 0xFFFD || (i - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD")) continue;
      flush(start);
      out += "\xEF\xBF\xBD";
      run = i;
      continue;
    }
    flush(start);
    if (cp >= 0x10000) {
      // A surrogate pair: for U+1F600, v is 0xF600, which gives d83d (0xD800 + 0x3D) and de00
      // (0xDC00 + 0x200).
      char32_t v = cp - 0x10000;
      _append_hex4(out, 0xD800 + (v >> 10));
      _append_hex4(out, 0xDC00 + (v & 0x3FF));
    } else {
      _append_hex4(out, cp);
    }
    run = i;
  }
  flush(text.size());
  out += '"';
}

template <class Integer>
void _write_integer(std::string& out, Integer value) {
  // Enough for any 64-bit integer: the longest, with or without a sign, take 20 characters.
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, written.ptr);
}

// Writes one value and, by recursion, what it holds; `level` is its depth and sets the
// indentation. A negative indent keeps everything on one line, and 0 breaks lines without
// indenting. Commas lose their space when a line break follows, so that no line ends in a blank.
void _write(std::string& out, const Json& value, const JsonDumpOptions& options, int level) {
  const bool pretty = options.indent >= 0;
  const std::string_view item_sep = (options.compact || pretty) ? "," : ", ";
  const std::string_view key_sep = options.compact ? ":" : ": ";
  auto newline = [&](int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(options.indent * depth), ' ');
  };
  auto write_member = [&](bool first, const std::string& key, const Json& item) {
    if (!first) out += item_sep;
    if (pretty) newline(level + 1);
    _write_string(out, key, options.ascii);
    out += key_sep;
    _write(out, item, options, level + 1);
  };
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: _write_integer(out, value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: _write_integer(out, value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += float_text(value.get<double>()); return;
    case Json::value_t::string: _write_string(out, value.get_ref<const std::string&>(), options.ascii); return;
    case Json::value_t::array: {
      if (value.empty()) { out += "[]"; return; }
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += item_sep;
        first = false;
        if (pretty) newline(level + 1);
        _write(out, item, options, level + 1);
      }
      if (pretty) newline(level);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (value.empty()) { out += "{}"; return; }
      out += '{';
      const auto& members = value.get_ref<const Json::object_t&>();
      if (options.sort_keys) {
        std::vector<const Json::object_t::value_type*> sorted;
        sorted.reserve(members.size());
        for (const auto& entry : members) sorted.push_back(&entry);
        std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
        for (std::size_t i = 0; i < sorted.size(); ++i) write_member(i == 0, sorted[i]->first, sorted[i]->second);
      } else {
        bool first = true;
        for (const auto& [key, item] : members) {
          write_member(first, key, item);
          first = false;
        }
      }
      if (pretty) newline(level);
      out += '}';
      return;
    }
    // Neither has a JSON form; null keeps the output parseable.
    case Json::value_t::binary:
    case Json::value_t::discarded: out += "null"; return;
  }
}

// Values and keys of a tree that takes some tens of megabytes.
constexpr std::size_t _LARGE_TREE_VALUES = 250000;

thread_local bool _large_text_read = false;

// Parses one text. An object serves a single run(), since position, count and error are not reset.
// Text and options are held by reference and must outlive it.
class _Reader {
 public:
  _Reader(std::string_view text, const JsonLoadOptions& options) : text_(text), options_(options) {}

  JsonLoadResult run() {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
      if (!options_.allow_bom) return fail("Unexpected UTF-8 BOM");
      pos_ = 3;
    }
    // Counted before anything is built, so a text with too many values costs one scan and no tree.
    // The scan ends as soon as it passes the limit.
    if (options_.max_values != JSON_UNLIMITED_VALUES && json_value_count(text_, options_.max_values) > options_.max_values)
      return fail(std::string(JSON_TOO_MANY_VALUES));
    skip_space();
    Json value;
    bool parsed = parse_value(value, 0);
    // Built whole or in part, a tree of this size is worth handing back to the system once it is gone.
    if (values_ >= _LARGE_TREE_VALUES) _large_text_read = true;
    if (!parsed) return {std::nullopt, error_};
    skip_space();
    if (pos_ != text_.size()) return fail("Extra data");
    return {std::move(value), ""};
  }

 private:
  JsonLoadResult fail(const std::string& message) {
    error_ = message + " at position " + std::to_string(pos_);
    return {std::nullopt, error_};
  }
  bool error(const std::string& message) {
    error_ = message + " at position " + std::to_string(pos_);
    return false;
  }
  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++pos_;
      else break;
    }
  }
  // Leaves the position alone when the word does not match, so the error that follows points at
  // its start. What comes after the word is not looked at: "truex" fails on the "x" in the caller.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Reads the value at the position into `out`; white space before it has been skipped already.
  // Only brackets raise the depth, so with max_depth 2 the text [[1]] passes and [[[1]]] does not.
  // This limit also bounds the recursion, and with it the stack.
  bool parse_value(Json& out, int depth) {
    ++values_;
    if (pos_ >= text_.size()) return error("Expecting value");
    char c = text_[pos_];
    switch (c) {
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': if (literal("true")) { out = true; return true; } break;
      case 'f': if (literal("false")) { out = false; return true; } break;
      case 'n': if (literal("null")) { out = nullptr; return true; } break;
      case 'N':
        if (options_.allow_nan && literal("NaN")) { out = std::nan(""); return true; }
        break;
      case 'I':
        if (options_.allow_nan && literal("Infinity")) { out = HUGE_VAL; return true; }
        break;
      default: break;
    }
    if (c == '-' && options_.allow_nan && text_.substr(pos_, 9) == "-Infinity") {
      pos_ += 9;
      out = -HUGE_VAL;
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
    return error("Expecting value");
  }

  // Takes the longest prefix that is a JSON number and leaves the rest to the caller: of "01" it
  // reads 0, of "1.x" it reads 1, and the next character then fails there.
  bool parse_number(Json& out) {
    std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    auto digit = [&](std::size_t p) { return p < text_.size() && text_[p] >= '0' && text_[p] <= '9'; };
    if (!digit(pos_)) return error("Expecting value");
    if (text_[pos_] == '0') ++pos_;
    else while (digit(pos_)) ++pos_;
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.' && digit(pos_ + 1)) {
      is_float = true;
      ++pos_;
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      // An "e" without digits is not part of the number, so the position goes back to it.
      std::size_t save = pos_;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (digit(pos_)) {
        is_float = true;
        while (digit(pos_)) ++pos_;
      } else {
        pos_ = save;
      }
    }
    std::string_view number = text_.substr(start, pos_ - start);
    if (!is_float) {
      // Signed 64 bits are tried first, unsigned ones for what lies above. 9223372036854775807 is
      // stored signed, 9223372036854775808 unsigned, and 18446744073709551616 falls through to a
      // double.
      std::int64_t signed_value = 0;
      auto r = std::from_chars(number.data(), number.data() + number.size(), signed_value);
      if (r.ec == std::errc() && r.ptr == number.data() + number.size()) { out = signed_value; return true; }
      if (number[0] != '-') {
        std::uint64_t unsigned_value = 0;
        auto u = std::from_chars(number.data(), number.data() + number.size(), unsigned_value);
        if (u.ec == std::errc() && u.ptr == number.data() + number.size()) { out = unsigned_value; return true; }
      }
    }
    // Fractions, exponents and integers beyond 64 bits become doubles. Overflow gives infinity,
    // which a reader that refuses the Infinity word must refuse in this form too.
    std::string copy(number);
    double value = std::strtod(copy.c_str(), nullptr);
    // Only integers too large even for a double are refused here, such as a 1 with 400 zeros; one
    // of 30 digits is kept, rounded. Written as 1e400 the value meets the next test instead, which
    // lets it pass when allow_nan is set.
    if (!is_float && options_.refuse_huge_integers && std::isinf(value)) return error(std::string(JSON_HUGE_INTEGER));
    if (!options_.allow_nan && std::isinf(value)) return error("Number out of range");
    out = value;
    return true;
  }

  bool parse_hex4(unsigned& value) {
    if (pos_ + 4 > text_.size()) return error("Invalid \\uXXXX escape");
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_ + i];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= c - '0';
      else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
      else return error("Invalid \\uXXXX escape");
    }
    pos_ += 4;
    return true;
  }

  // Appends the decoded string to `out` and leaves the position behind the closing quote. Each
  // turn copies a run of plain text and then handles the one character that ended it: quote,
  // escape or control character.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      // Text without escapes goes over in runs, its UTF-8 checked on the way.
      std::size_t run = pos_;
      while (run < text_.size()) {
        auto c = static_cast<unsigned char>(text_[run]);
        if (c < 0x80) {
          if (c < 0x20 || c == '"' || c == '\\') break;
          ++run;
          continue;
        }
        std::size_t start = run;
        // utf8_next returns U+FFFD for a genuine U+FFFD too, so the bytes themselves decide
        // whether the text is malformed.
        if (utf8_next(text_, run) == 0xFFFD && text_.substr(start, run - start) != "\xEF\xBF\xBD") {
          pos_ = start;
          return error("Invalid UTF-8");
        }
      }
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= text_.size()) return error("Unterminated string");
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') { ++pos_; return true; }
      if (c == '\\') {
        ++pos_;
        if (pos_ >= text_.size()) return error("Unterminated string");
        char e = text_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            unsigned unit = 0;
            if (!parse_hex4(unit)) return false;
            char32_t cp = unit;
            // A high surrogate needs the low one from the next escape: d83d and de00 give 0x10000
            // + (0x3D << 10) + 0x200 = 0x1F600. If the next escape is no low surrogate, the
            // position returns to it and it is read on its own, so d83d followed by 0041 becomes
            // U+FFFD and "A".
            if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
              std::size_t save = pos_;
              pos_ += 2;
              unsigned low = 0;
              if (!parse_hex4(low)) return false;
              if (low >= 0xDC00 && low <= 0xDFFF) cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
              else pos_ = save;
            }
            // A lone surrogate cannot be stored as UTF-8; it reads as the replacement character.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            utf8_append(out, cp);
            break;
          }
          // Steps back so that the position in the message is that of the unknown letter.
          default: --pos_; return error("Invalid \\escape");
        }
        continue;
      }
      return error("Invalid control character");
    }
  }

  bool parse_array(Json& out, int depth) {
    if (depth > options_.max_depth) return error("Nesting too deep");
    ++pos_;
    out = Json::array();
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') { ++pos_; return true; }
    // Each item is read in its place: no value is built twice.
    auto& items = out.get_ref<Json::array_t&>();
    while (true) {
      skip_space();
      // The new item stays where it is while it is read, because nothing is added to `items` until
      // this call returns. After a comma a value must follow, so "[1,]" fails here on the bracket.
      if (!parse_value(items.emplace_back(), depth)) return false;
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') { ++pos_; continue; }
      if (pos_ < text_.size() && text_[pos_] == ']') { ++pos_; return true; }
      return error("Expecting ',' delimiter");
    }
  }

  // Gathers the members in the list of this level and builds the object at the closing brace.
  // Objects start at depth 1, so list 0 stays empty.
  bool parse_object(Json& out, int depth) {
    if (depth > options_.max_depth) return error("Nesting too deep");
    ++pos_;
    out = Json::object();
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') { ++pos_; return true; }
    // One list of members for each level, reused by the objects that follow at that level.
    if (members_.size() <= static_cast<std::size_t>(depth)) members_.resize(static_cast<std::size_t>(depth) + 1);
    while (true) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return error("Expecting property name enclosed in double quotes");
      std::string key;
      ++values_;
      if (!parse_string(key)) return false;
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return error("Expecting ':' delimiter");
      ++pos_;
      skip_space();
      // Read in its place; a deeper object uses the list of its own level, so this one stays put.
      Json& item = members_[static_cast<std::size_t>(depth)].emplace_back(std::move(key), Json()).second;
      if (!parse_value(item, depth)) return false;
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') { ++pos_; continue; }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        // This also empties the list, which the next object at this level needs.
        json_object_from(out, members_[static_cast<std::size_t>(depth)]);
        return true;
      }
      return error("Expecting ',' delimiter");
    }
  }

  std::string_view text_;
  const JsonLoadOptions& options_;
  std::size_t pos_ = 0;
  std::string error_;
  std::vector<JsonMembers> members_;  // of the objects being read, by level
  std::size_t values_ = 0;            // values and keys read so far
};

// Up to this many members, repeats are found by comparing every key with the ones before it.
constexpr std::size_t _SCANNED_MEMBERS = 16;

// Each member whose key came before, paired with the first member of that key.
using _Repeats = std::vector<std::pair<std::size_t, std::size_t>>;

// Adds the repeats among `positions` (in text order) to `repeats`; `hashes` (by position) may be
// null. Positions fit 32 bits: no object of four thousand million members could be held. A few keys are compared pairwise; many (keys made to share their hash bits) are sorted,
// so that no shape of keys costs more than a sort of them.
void _add_repeats_among(const JsonMembers& members, const std::uint32_t* hashes, std::uint32_t* positions,
                        std::size_t count, _Repeats& repeats) {
  auto same = [&](std::uint32_t a, std::uint32_t b) {
    return (!hashes || hashes[a] == hashes[b]) && members[a].first == members[b].first;
  };
  // Without hashes only this path may be taken, as the sort below reads them.
  if (count <= _SCANNED_MEMBERS) {
    for (std::size_t later = 1; later < count; ++later)
      for (std::size_t first = 0; first < later; ++first)
        if (same(positions[first], positions[later])) {
          // Positions rise in the list, so the first match is the first member of that key: for
          // keys a, b, a, a the pairs are (2, 0) and (3, 0).
          repeats.emplace_back(positions[later], positions[first]);
          break;
        }
    return;
  }
  // Equal keys end up side by side with the earliest position in front, so the head of each group
  // is the member that the others repeat.
  std::sort(positions, positions + count, [&](std::uint32_t a, std::uint32_t b) {
    if (hashes[a] != hashes[b]) return hashes[a] < hashes[b];
    if (int order = members[a].first.compare(members[b].first); order != 0) return order < 0;
    return a < b;
  });
  for (std::size_t at = 1, first = 0; at < count; ++at) {
    if (same(positions[at], positions[first])) repeats.emplace_back(positions[at], positions[first]);
    else first = at;
  }
}

// The repeats of `members`, in text order.
_Repeats _repeated_keys(const JsonMembers& members) {
  _Repeats repeats;
  const std::size_t count = members.size();
  if (count <= _SCANNED_MEMBERS) {
    std::uint32_t positions[_SCANNED_MEMBERS];
    for (std::uint32_t position = 0; position < count; ++position) positions[position] = position;
    _add_repeats_among(members, nullptr, positions, count, repeats);
    return repeats;
  }
  // Buckets of about eight keys by the top bits of their hash: only the keys of one bucket are
  // compared, and few buckets keep the counts in the cache.
  int bits = 1;
  while ((std::size_t{8} << bits) < count) ++bits;
  // 1000 members give 7 bits, as 8 << 7 is the first to reach 1000, and thus 128 buckets.
  std::vector<std::uint32_t> hashes(count);
  std::vector<std::uint32_t> starts((std::size_t{1} << bits) + 1, 0);
  for (std::size_t position = 0; position < count; ++position) {
    hashes[position] = static_cast<std::uint32_t>(std::hash<std::string_view>{}(members[position].first) >> 32);
    // Counts go one place further on, so that the running sum turns them into the start of each
    // bucket: sizes 2, 0, 3 become 0, 2, 2, 5.
    ++starts[(hashes[position] >> (32 - bits)) + 1];
  }
  for (std::size_t bucket = 1; bucket < starts.size(); ++bucket) starts[bucket] += starts[bucket - 1];
  std::vector<std::uint32_t> positions(count);
  // A copy to advance while filling; `starts` keeps the bounds. Going through the members in order
  // leaves each bucket in text order, which the pairwise search relies on.
  std::vector<std::uint32_t> filled(starts.begin(), starts.end() - 1);
  for (std::uint32_t position = 0; position < count; ++position) positions[filled[hashes[position] >> (32 - bits)]++] = position;
  for (std::size_t bucket = 0; bucket + 1 < starts.size(); ++bucket)
    if (std::size_t size = starts[bucket + 1] - starts[bucket]; size > 1)
      _add_repeats_among(members, hashes.data(), positions.data() + starts[bucket], size, repeats);
  // Buckets are visited in hash order, but json_object_from needs the repeats in text order.
  std::sort(repeats.begin(), repeats.end());
  return repeats;
}

}  // namespace

// Builds `object` from `members`, which it empties. A repeated key keeps the place of its first
// member and the value of its last: a:1, b:2, a:3 gives the repeat (2, 0) and the object {"a": 3,
// "b": 2}.
void json_object_from(Json& object, JsonMembers& members) {
  _Repeats repeats = _repeated_keys(members);
  // In text order, so the last value of a key is the one its first member keeps.
  for (auto [later, first] : repeats) members[first].second = std::move(members[later].second);
  object = Json::object();
  // Members go straight into the underlying list, which does not look for an equal key at each
  // insertion. That works only because the repeats are left out below.
  auto& list = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  list.reserve(members.size() - repeats.size());
  auto repeat = repeats.begin();
  for (std::size_t position = 0; position < members.size(); ++position) {
    if (repeat != repeats.end() && repeat->first == position) {
      ++repeat;
      continue;
    }
    list.emplace_back(std::move(members[position].first), std::move(members[position].second));
  }
  members.clear();
}

// Writes the shortest digits that read back as the same double, plain for ordinary sizes and with
// an exponent beyond them. 1234.5 arrives as "1.2345e+03": the digits are 12345, the exponent 3
// and so `point` 4, which gives "1234.5".
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string sci(buffer, result.ptr);
  // sci is "[-]d[.ddd]e[+-]xx": split into sign, digits and decimal exponent.
  bool negative = sci[0] == '-';
  std::string body = negative ? sci.substr(1) : sci;
  auto e = body.find('e');
  std::string mantissa = body.substr(0, e);
  int exponent = std::stoi(body.substr(e + 1));
  std::string digits;
  for (char c : mantissa) if (c != '.') digits += c;
  int point = exponent + 1;  // digits are 0.d1d2... times 10^point
  std::string out = negative ? "-" : "";
  // 1e+16 has point 17 and keeps its exponent, while 1e+15 is written out. At the small end 0.0001
  // (point -3) is plain and 0.00001 becomes 1e-05.
  if (point > 16 || point < -3) {
    out += digits[0];
    if (digits.size() > 1) { out += '.'; out += digits.substr(1); }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    std::string exp_digits = std::to_string(std::abs(exponent));
    if (exp_digits.size() < 2) exp_digits = "0" + exp_digits;
    out += exp_digits;
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // A whole number: digits "1" and point 3 give "100.0". Without the ".0" parse_number would
    // read it back as an integer.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string json_dumps(const Json& value, const JsonDumpOptions& options) {
  std::string out;
  _write(out, value, options, 0);
  return out;
}

void json_append_string(std::string& out, std::string_view text) { _write_string(out, text, false); }

// Counts values and keys without parsing and stops one above `limit`, so a result over the limit
// means just "too many". {"a": [1, true]} counts 5: the brace, the key, the bracket and two words.
std::size_t json_value_count(std::string_view text, std::size_t limit) {
  // Every value begins with a bracket, a quote (keys too) or the first character of a word
  // (numbers, true, false, null, NaN, Infinity).
  auto word_character = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' || c == '.';
  };
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size() && count <= limit; ++i) {
    char c = text[i];
    if (c == '"') {
      ++count;
      // Runs to the closing quote; the character after a backslash is skipped, so an escaped quote
      // does not end the string.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      in_word = false;
      continue;
    }
    bool word = word_character(c);
    if ((word && !in_word) || c == '{' || c == '[') ++count;
    in_word = word;
  }
  return count;
}

JsonLoadResult json_loads(std::string_view text, const JsonLoadOptions& options) {
  return _Reader(text, options).run();
}

// Reading the flag clears it, so large texts read since the last call are reported once, on the
// thread that read them.
bool json_large_text_read() { return std::exchange(_large_text_read, false); }

// Null, false, zero, and empty strings and containers are false. NaN differs from zero and counts
// as true, as does the string "0".
bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return false;
  }
}

// Returns a shared null for a missing key or a value that is no object, so lookups can be chained
// without checks; a member that holds null looks the same. The reference points into `object` and
// lasts only as long as the member does.
const Json& member(const Json& object, std::string_view key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  // The member list itself, without the iterator objects of a find: every view reads thousands.
  for (const auto& [name, value] : object.get_ref<const Json::object_t&>())
    if (std::string_view(name) == key) return value;
  return null_value;
}

}  // namespace corvale

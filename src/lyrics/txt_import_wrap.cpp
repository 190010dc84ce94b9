/*
 * Breaks long lyric lines into pieces that fit a limit counted in code points. The song function
 * copies a record and swaps its lines for what the line function returns. That one cleans the
 * text, lets short lines and markup through, and fills segments greedily from left to right. Its
 * unit is an English word with its quotes and punctuation, as the scanner finds it, or else a
 * single code point, so text without such words can break between two characters.
 */
#include "lyrics/txt_import_wrap.h"

#include <unicode/uchar.h>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "lyrics/jianpu_grammar.h"
#include "lyrics/lyrics_format.h"

namespace corvale::lyrics {

namespace {

bool _opening_mark(char32_t c) { return c == U'"' || c == U'“' || c == U'‘' || c == U'(' || c == U'['; }
bool _word_char(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); }
bool _joiner(char32_t c) { return c == U'\'' || c == U'’' || c == U'-' || c == U'‐' || c == U'‑'; }
bool _closing_mark(char32_t c) {
  switch (c) {
    case U'.': case U',': case U';': case U':': case U'!': case U'?': case U'…': case U'\'': case U'’':
    case U'"': case U'”': case U')': case U']':
      return true;
    default:
      return false;
  }
}

// The white space of the patterns' \s: horizontal and vertical spaces and the Z categories.
bool _pattern_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0x180E) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// "\s*(.+)" over the whole rest: white space up to and including the last line feed, then at
// least one character.
bool _space_then_text(std::u32string_view rest) {
  std::size_t last_feed = rest.rfind(U'\n');
  std::size_t text_from = last_feed == std::u32string_view::npos ? 0 : last_feed + 1;
  // The text cannot cross a line feed, so a rest that is empty or ends in one fails. A lone space
  // passes as text: text_from is 0 and the size is 1.
  if (text_from >= rest.size()) return false;
  for (std::size_t k = 0; k < text_from; ++k)
    if (!_pattern_space(rest[k])) return false;
  return true;
}

}  // namespace

bool matches_sermon_directive(std::string_view line) {
  if (line.size() < 2 || line[1] != ':' || sermon_item_type(line.substr(0, 1)).empty()) return false;
  std::u32string rest = utf8_to_u32(line.substr(2));
  if (_space_then_text(rest)) return true;
  // Without a line feed the first try has already taken a marker as plain text. This one matters
  // when a feed follows the marker: in ">\nx" the '>' fails the first try, and the "\nx" after it
  // passes.
  return !rest.empty() && (rest[0] == U'<' || rest[0] == U'|' || rest[0] == U'>') &&
         _space_then_text(std::u32string_view(rest).substr(1));
}

EnglishWordScanner::EnglishWordScanner(const std::u32string& chars) : chars_(chars), opening_run_end_(chars.size()) {
  // Filled from the back, so the entry for k + 1 is ready when k needs it; a run reaching the end
  // of the text gets the text's size. Without the table, a long run of opening marks with no word
  // behind it would be walked again from each mark.
  for (std::size_t k = chars.size(); k-- > 0;)
    opening_run_end_[k] = !_opening_mark(chars[k]) ? k : k + 1 < chars.size() ? opening_run_end_[k + 1] : k + 1;
}

// Needs an index below the text's size. For ("don't!") at index 0, the table leads to 2, the loops
// take don, then the joiner with t, then three closing marks, and the result is 10.
std::size_t EnglishWordScanner::word_end(std::size_t index) const {
  const std::size_t n = chars_.size();
  std::size_t k = opening_run_end_[index];
  if (k >= n || !_word_char(chars_[k])) return index;
  while (k < n && _word_char(chars_[k])) ++k;
  while (k + 1 < n && _joiner(chars_[k]) && _word_char(chars_[k + 1])) {
    k += 2;
    while (k < n && _word_char(chars_[k])) ++k;
  }
  while (k < n && _closing_mark(chars_[k])) ++k;
  return k;
}

bool _is_lyrics_control_line(std::string_view line) {
  if (line == "[[" || line == "]]" || line == "@sermon") return true;
  if (line.starts_with("[") || line.ends_with("]")) return true;
  if (matches_sermon_directive(line)) return true;
  return LYRIC_TAG_LINE_RE.full_match(line) || LYRIC_TAG_LIKE_RE.contains(line) ||
         LYRIC_FULLWIDTH_TAG_RE.contains(line) || JIANPU_META_RE.full_match(line) ||
         JIANPU_NOTES_RE.full_match(line) || JIANPU_LYRICS_RE.full_match(line) || JIANPU_DYNAMICS_RE.full_match(line);
}

std::vector<std::string> _wrap_imported_lyric_line(const Json& value, const Json& limit_value) {
  std::string line = clean_lyric_line(lyric_line_text(value));
  std::int64_t limit = safe_int(limit_value, DEFAULT_LYRICS_WRAP_LENGTH);
  // A line of exactly the limit stays whole. The control check comes last, so its patterns run
  // only on lines that are too long.
  if (limit <= 0 || line.empty() || code_point_count(line) <= static_cast<std::size_t>(limit) ||
      _is_lyrics_control_line(line))
    return {line};

  const std::u32string chars = utf8_to_u32(line);
  const EnglishWordScanner words(chars);
  const auto room = static_cast<std::size_t>(limit);
  std::vector<std::string> result;
  std::u32string segment;
  bool segment_has_text = false;
  auto close = [&] {
    if (segment_has_text) result.push_back(trim_right(u32_to_utf8(segment)));
  };
  for (std::size_t index = 0; index < chars.size();) {
    std::size_t end = words.word_end(index);
    if (end == index) end = index + 1;
    std::u32string_view unit = std::u32string_view(chars).substr(index, end - index);
    index = end;
    const bool space = unit.size() == 1 && is_space(unit[0]);
    if (space && segment.empty()) continue;
    if (segment.size() + unit.size() <= room) {
      segment += unit;
      segment_has_text = segment_has_text || !space;
      continue;
    }
    close();
    // A unit longer than the limit is kept whole, so a piece can exceed it. With limit 8, "hello
    // world" holds 6 code points after the space, and world would make 11, so the pieces are hello
    // and world.
    segment = space ? std::u32string() : std::u32string(unit);
    segment_has_text = !space;
  }
  close();
  if (result.empty()) result.emplace_back();
  return result;
}

Json _wrap_imported_lyrics_songs(const Json& raw_songs, const Json& limit) {
  if (!raw_songs.is_array()) return raw_songs;
  Json out = Json::array();
  for (const Json& song : raw_songs) {
    if (!song.is_object() || !member(song, "lines").is_array()) {
      out.push_back(song);
      continue;
    }
    Json copy = song;
    Json lines = Json::array();
    // Pieces take their source line's place in order, as plain strings whatever form the line had.
    for (const Json& line : song.at("lines"))
      for (std::string& piece : _wrap_imported_lyric_line(line, limit)) lines.push_back(std::move(piece));
    copy["lines"] = std::move(lines);
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace corvale::lyrics

/*
 * Small readers shared by the lyrics code: sermon types are looked up in one table, and a stored
 * line goes from JSON value to text to cleaned text. A cleaned line can then be read as a
 * structural tag.
 */
#include "lyrics/lyrics_format.h"

#include "common/safe_int.h"
#include "common/text.h"

namespace corvale::lyrics {

// The view points into the static table, so it outlives the call.
std::string_view sermon_item_type(std::string_view letter) {
  for (const auto& [code, type] : SERMON_DIRECTIVE_TYPES)
    if (code == letter) return type;
  return {};
}

bool is_sermon_item_type(std::string_view type) {
  for (const auto& entry : SERMON_DIRECTIVE_TYPES)
    if (entry.second == type) return true;
  return false;
}

std::string lyric_line_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return json_compact(value);
}

std::string clean_lyric_line(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  // Runs before the trim, since a NUL at the edge would shield the space behind it: NUL, space,
  // "a" ends up as "a".
  for (char c : text)
    if (c != '\0' && c != '\r') kept += c;
  // Stored texts can come from anywhere; invalid bytes become U+FFFD so every pattern can read them.
  if (!valid_utf8(kept)) kept = u32_to_utf8(utf8_to_u32(kept));
  return trim(kept);
}

std::optional<LyricsTagLine> lyrics_tag_of_text(std::string_view text) {
  std::string line = trim(text);
  auto m = LYRIC_TAG_LINE_RE.full_match_groups(line);
  if (!m) return std::nullopt;
  LyricsTagLine tag;
  // Group 1 is the opening alternative of the pattern; a closing tag leaves it unmatched.
  tag.opening = m->matched(1);
  std::string key;
  // Both card brackets share one key. Otherwise the bracket is cut off: "[+3" and "+3]" give "+3",
  // "2]" gives "2".
  if (line == "[[" || line == "]]") key = "[[";
  else if (tag.opening) key = line.substr(1);
  else key = line.substr(0, line.size() - 1);
  tag.tokens.push_back({line, key});
  return tag;
}

std::optional<LyricsTagLine> _lyrics_tag_line(const Json& value) { return lyrics_tag_of_text(value_text(value)); }

std::string lyrics_refusal(std::string_view name, std::size_t line_number, std::string_view message) {
  std::string out = "《";
  out.append(name);
  out += "》第 ";
  out += std::to_string(line_number);
  out += " 行：";
  out.append(message);
  return out;
}

}  // namespace corvale::lyrics

#pragma once
// The lyrics text format: the tag, sermon and word patterns shared by the parser, the TXT
// import, the page items and the editor grammar, the line cleaning and the tag-line reader.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/regex.h"

namespace corvale::lyrics {

// Structural tags: "[[" "]]" fixed card, "[*" "*]" chorus, "[N" "N]" repeat, "[+N" "+N]" duplicate.
inline const std::string LYRIC_TAG_KEY_PATTERN = R"re((?:\*|[2-9]|\+[2-9]))re";
inline const std::string LYRIC_OPEN_TAG_PATTERN = R"re((?:\[\[|\[)re" + LYRIC_TAG_KEY_PATTERN + ")";
inline const std::string LYRIC_CLOSE_TAG_PATTERN = R"re((?:\]\]|)re" + LYRIC_TAG_KEY_PATTERN + R"re(\]))re";
inline const std::string LYRIC_TAG_TOKEN_PATTERN =
    "(?:" + LYRIC_OPEN_TAG_PATTERN + "|" + LYRIC_CLOSE_TAG_PATTERN + ")";
inline const std::string LYRIC_TAG_LINE_PATTERN =
    "^(?:(" + LYRIC_OPEN_TAG_PATTERN + ")|(" + LYRIC_CLOSE_TAG_PATTERN + "))$";
inline const std::string LYRIC_TAG_LIKE_PATTERN = "(?:<<|>>|<[^<>]*>|" + LYRIC_TAG_TOKEN_PATTERN + ")";
inline const std::string LYRIC_FULLWIDTH_TAG_PATTERN = "[＜＞［］]";
inline const std::string LYRIC_ENGLISH_WORD_PATTERN =
    R"re(["“‘(\[]*[A-Za-z0-9]+(?:['’\-‐‑][A-Za-z0-9]+)*[.,;:!?…'’"”’)\]]*)re";

inline constexpr int LYRICS_FIXED_CARD_MAX_ROWS = 12;

// Sermon directive letters and the item type of each, in the order the pattern lists them.
inline const std::vector<std::pair<std::string, std::string>> SERMON_DIRECTIVE_TYPES{
    {"T", "sermon-title"},     {"P", "sermon-point"},   {"B", "sermon-bullet"},  {"E", "sermon-emphasis"},
    {"Q", "sermon-quote"},     {"R", "sermon-reference"}, {"A", "sermon-speaker"}, {"D", "sermon-date"}};
inline const std::map<std::string, std::string, std::less<>> SERMON_ALIGNMENTS{
    {"<", "left"}, {"|", "center"}, {">", "right"}};
inline const std::string SERMON_DIRECTIVE_PATTERN = [] {
  std::string letters;
  for (const auto& [letter, type] : SERMON_DIRECTIVE_TYPES) letters += (letters.empty() ? "" : "|") + letter;
  return "^(" + letters + R"re():([<|>])?\s*(.+)$)re";
}();
inline const std::string SERMON_POINT_SPLIT_PATTERN = R"re(\s+(?=P:[<|>]?\s*\S))re";
inline const std::string SERMON_POINT_PREFIX_PATTERN =
    R"re(^\s*(?:(?:\d+|[一二三四五六七八九十百]+)[.．、:：)）]|[（(](?:\d+|[一二三四五六七八九十百]+)[)）]|第(?:\d+|[一二三四五六七八九十百]+)[点點项項])\s*)re";

// Compiled once, when the program starts; a pattern that does not compile stops it.
inline const Regex LYRIC_TAG_TOKEN_RE{LYRIC_TAG_TOKEN_PATTERN};
inline const Regex LYRIC_TAG_LINE_RE{LYRIC_TAG_LINE_PATTERN};
inline const Regex LYRIC_TAG_LIKE_RE{LYRIC_TAG_LIKE_PATTERN};
inline const Regex LYRIC_FULLWIDTH_TAG_RE{LYRIC_FULLWIDTH_TAG_PATTERN};
inline const Regex LYRIC_ENGLISH_WORD_RE{LYRIC_ENGLISH_WORD_PATTERN};
inline const Regex SERMON_DIRECTIVE_RE{SERMON_DIRECTIVE_PATTERN};
inline const Regex SERMON_POINT_SPLIT_RE{SERMON_POINT_SPLIT_PATTERN};
inline const Regex SERMON_POINT_PREFIX_RE{SERMON_POINT_PREFIX_PATTERN};

// The item type of a directive letter, or the empty text.
std::string_view sermon_item_type(std::string_view letter);
// One of the eight sermon item types.
bool is_sermon_item_type(std::string_view type);

// The text form of one source line entry: a text as it is, null as the empty text, any other
// value as its compact JSON (numbers in decimal), so every entry yields exactly one line.
std::string lyric_line_text(const Json& value);
// The cleaned line every format rule looks at: NUL and carriage returns removed, trimmed.
std::string clean_lyric_line(std::string_view text);

struct LyricsTagToken {
  std::string token;  // as written: "[+3", "2]", "]]"
  std::string key;    // shared by an opening tag and its closing tag: "+3", "*", "[["
  bool operator==(const LyricsTagToken&) const = default;
};
struct LyricsTagLine {
  bool opening = false;
  std::vector<LyricsTagToken> tokens;  // always exactly one
};
// The tag of a line that holds exactly one structural tag (surrounding white space aside), or
// nullopt. A missing or false value (null, false, 0, "") reads as the empty text.
std::optional<LyricsTagLine> _lyrics_tag_line(const Json& value);
std::optional<LyricsTagLine> lyrics_tag_of_text(std::string_view text);

// "《name》第 N 行：message", the one form in which a text is refused.
std::string lyrics_refusal(std::string_view name, std::size_t line_number, std::string_view message);

}  // namespace corvale::lyrics

#pragma once
// The one jianpu syntax record: the server compiles its patterns for the parser, and the lyrics
// console and the display page receive its grammar as compact JSON and compile the same texts,
// so the editor, the previews and the server agree character for character.
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/regex.h"
#include "lyrics/lyrics_format.h"

namespace corvale::lyrics {

// The record {"version", "basis", "standardRules", "grammar", "copyRules"}; version "1.2".
Json build_jianpu_spec();

inline const Json JIANPU_SPEC = build_jianpu_spec();
inline const Json& JIANPU_GRAMMAR = JIANPU_SPEC.at("grammar");
// Written into the pages where their scripts expect a literal value.
inline const std::string JIANPU_COPY_RULES_JSON = json_compact(JIANPU_SPEC.at("copyRules"));
inline const std::string JIANPU_GRAMMAR_JSON = json_compact(JIANPU_GRAMMAR);

inline const Regex JIANPU_META_RE{JIANPU_GRAMMAR.at("metaPattern").get<std::string>()};
// The text every header line opens with once trimmed: lines without it need no match.
inline constexpr std::string_view JIANPU_META_OPENING = "@music ";
inline const Regex JIANPU_META_ANY_CASE_RE{JIANPU_GRAMMAR.at("metaLikePattern").get<std::string>(), Regex::CASELESS};
inline const Regex JIANPU_NOTES_RE{JIANPU_GRAMMAR.at("notesPattern").get<std::string>()};
inline const Regex JIANPU_LYRICS_RE{JIANPU_GRAMMAR.at("lyricsPattern").get<std::string>()};
inline const Regex JIANPU_DYNAMICS_RE{JIANPU_GRAMMAR.at("dynamicsPattern").get<std::string>()};
// The near forms of a prefix are recognised only to report them.
inline const Regex JIANPU_PREFIX_LIKE_RE{R"re(^(?:[ND]|L\d*)\s*[:：])re", Regex::CASELESS};
inline const Regex JIANPU_PREFIX_RE{R"re(^(?:N:|L[1-9]?:|D:))re"};
inline const Regex JIANPU_NOTE_RE{JIANPU_GRAMMAR.at("notePattern").get<std::string>()};
inline const Regex JIANPU_NOTE_TOKEN_RE{JIANPU_GRAMMAR.at("noteTokenPattern").get<std::string>()};
inline const Regex JIANPU_BASE_NOTE_RE{JIANPU_GRAMMAR.at("baseNotePattern").get<std::string>()};
inline const Regex JIANPU_GRACE_PREFIX_RE{JIANPU_GRAMMAR.at("gracePrefixPattern").get<std::string>()};
inline const Regex JIANPU_GRACE_SUFFIX_RE{JIANPU_GRAMMAR.at("graceSuffixPattern").get<std::string>()};

std::set<std::string, std::less<>> jianpu_bar_tokens();
std::set<char32_t> jianpu_code_point_set(const std::string& member);

inline const std::set<std::string, std::less<>> JIANPU_BAR_TOKENS = jianpu_bar_tokens();
inline const std::set<char32_t> JIANPU_LYRIC_OPENING_PUNCTUATION = jianpu_code_point_set("lyricOpeningPunctuation");
inline const std::set<char32_t> JIANPU_LYRIC_CLOSING_PUNCTUATION = jianpu_code_point_set("lyricClosingPunctuation");
inline const int MAX_JIANPU_CELLS = JIANPU_GRAMMAR.at("maxCells").get<int>();

inline bool is_jianpu_bar(std::string_view token) { return JIANPU_BAR_TOKENS.contains(token); }

}  // namespace corvale::lyrics

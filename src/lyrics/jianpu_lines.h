#pragma once
// One note line and one lyric line of a score block: split into cells, slurs and tuplets read
// from their brackets, and the pair checked measure by measure.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace corvale::lyrics {

// Raw tokens of a note text, slur and tuplet brackets still attached: "T(12/3/)" gives
// "T(1", "2/", "3/)".
std::vector<std::string> _jianpu_note_tokens(std::string_view text);

// A token without its grace notes: one leading and one trailing grace group removed.
std::string jianpu_without_grace(std::string_view token);

// True for a note 1-7 (grace notes allowed): the only tokens a slur may start or end on.
bool _jianpu_slur_endpoint(std::string_view token);

struct JianpuNoteTokens {
  std::vector<std::string> tokens;  // brackets removed
  Json slurs = Json::array();       // [start, end] token indexes
  Json tuplets = Json::array();     // [start, end, count]
  std::string error;                // empty on success; then the lists above are set
};
JianpuNoteTokens _parse_jianpu_note_tokens(std::string_view text);

// A CJK ideograph of the unified and compatibility blocks (kana, hangul and 〇 are not).
bool _is_jianpu_cjk(char32_t cp);

// Lyric cells: CJK characters, words, single other characters, "_" and bars, with opening
// punctuation glued to the next cell and closing punctuation to the previous one.
std::vector<std::string> _jianpu_lyric_tokens(std::string_view text);

struct JianpuPairResult {
  Json score;         // JianpuPairScore {"type", "notes", "lyrics", "slurs", "tuplets"}, or null
  std::string error;  // empty on success
};
JianpuPairResult _validate_jianpu_pair(std::string_view note_text, std::string_view lyric_text);

// The checks of a pair that read the note line alone, so a block with several verses runs them
// once: validating each lyric line against the result gives what _validate_jianpu_pair gives.
struct JianpuNoteLine {
  JianpuNoteTokens parsed;  // parsed.error holds the first refusal of the note line, if any
};
JianpuNoteLine check_jianpu_note_line(std::string_view note_text);
JianpuPairResult validate_jianpu_lyrics(const JianpuNoteLine& notes, std::string_view lyric_text);

}  // namespace corvale::lyrics

#pragma once
// Long lines of imported plain-text songs broken at the TXT wrap length, between words, before
// the songs are validated. Lines that belong to the markup pass through whole. Everything here
// runs in linear time: an import body can hold megabytes on one line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace corvale::lyrics {

// The songs with every line of every song record wrapped; a value that is not a list comes
// back unchanged, and so does an entry that is no record or has no list of lines.
Json _wrap_imported_lyrics_songs(const Json& raw_songs, const Json& limit);

// The lines that replace one source line (never an empty list). `limit` is read with safe_int
// (default DEFAULT_LYRICS_WRAP_LENGTH); 0 or less only cleans the line.
std::vector<std::string> _wrap_imported_lyric_line(const Json& value, const Json& limit);

// A cleaned line that the wrapper never breaks: tags, tag-like text, jianpu and sermon lines.
bool _is_lyrics_control_line(std::string_view line);

// The answer of SERMON_DIRECTIVE_RE matched against the whole line, found in one pass.
bool matches_sermon_directive(std::string_view line);

// The end (an index into `chars`) of the English word unit that LYRIC_ENGLISH_WORD_RE matches
// at each index, or the index itself where none starts; one pass to build, O(1) per question.
class EnglishWordScanner {
 public:
  explicit EnglishWordScanner(const std::u32string& chars);
  EnglishWordScanner(std::u32string&&) = delete;  // it keeps a reference to the text
  std::size_t word_end(std::size_t index) const;

 private:
  const std::u32string& chars_;
  std::vector<std::size_t> opening_run_end_;  // end of the run of opening marks starting here
};

}  // namespace corvale::lyrics

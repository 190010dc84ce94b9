#pragma once
// The parse of one lyrics item's text into its node tree: one pass over the cleaned lines with
// a stack of open tag blocks, score blocks collected until their last lyric line, and sermon
// points numbered as they come. A text is accepted whole or refused with one message.
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale::lyrics {

struct LyricsParseResult {
  Json tree;          // the root node, or null when the text is refused
  Json lines;         // the cleaned lines, one per source line, or null when refused
  std::string error;  // "《name》第 N 行：message" when refused, else empty

  bool ok() const { return error.empty(); }
};

// `raw_lines` is the list of line values (entries that are not texts are read as their text
// form; a value that is not a list reads as no lines). Pure: it keeps and touches no state.
LyricsParseResult _parse_lyrics_tree(std::string_view name, const Json& raw_lines);

}  // namespace corvale::lyrics

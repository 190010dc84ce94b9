#pragma once
// The pager: cuts the children of a tree into display pages. Flowing lines fill pages of
// `default_lines` items, verse runs go verse by verse, a fixed card is one page per verse, and
// chorus, repeat and duplicate blocks always start and end their own pages.
#include <cstdint>

#include "common/json.h"

namespace corvale::lyrics {

// A new list of LyricsPage records; the nodes are only read.
Json _lyrics_pages_from_nodes(const Json& nodes, std::int64_t default_lines, bool inherited_chorus = false);

}  // namespace corvale::lyrics

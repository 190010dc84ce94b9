#pragma once
// Page items and pages: the vocabulary of the lyrics output. Every node of the tree becomes one
// item (a score node one item per verse), and a page wraps a list of items with its source
// range, card type and screen rows.
#include <cstdint>

#include "common/json.h"

namespace corvale::lyrics {

// The score node's "lyricsRows" when it is a list (the list itself), else an empty list.
const Json& _lyrics_score_rows(const Json& node);

// A new LyricsPageItem, or null for block nodes and for a score node without rows. A verse
// index below 0 shows the first verse, one past the end the last.
Json _lyrics_item_from_node(const Json& node, std::int64_t verse_index = 0);

// Screen rows of the items; the points of one inline group count once, as tall as the tallest.
std::int64_t _lyrics_items_visual_rows(const Json& items);

// A new LyricsPage holding `items` itself.
Json _lyrics_page(Json items, bool inherited_chorus, std::int64_t lines_per_page);

}  // namespace corvale::lyrics

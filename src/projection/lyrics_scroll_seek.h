#pragma once
// Holding a scrolling lyrics display at a page: after a page turn in scroll mode the running
// scroll pauses and the displays jump to the new page.
#include "common/json.h"

namespace corvale::projection {

// When `output` is in scroll mode and is still the projected lyrics in lyrics mode: "scroll" 0,
// "_scrollPage" its page, "_scrollSeek" now in nanoseconds. Otherwise nothing. Takes STATE_LOCK.
void seek_lyrics_scroll_page(const Json& output);

}  // namespace corvale::projection

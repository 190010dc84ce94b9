#pragma once
// The cut pages and audience pages of every library item, kept beside the item records (which
// are plain JSON values) and keyed by the item's id. An entry remembers the parse tree it was cut
// from: an item whose text or tree changed, by whatever operation, is cut again on its next
// output, and an unchanged item is never cut twice. All of it is guarded by LYRICS_LOCK.
#include "common/json.h"
#include "lyrics/display_pages.h"

namespace corvale::projection {

struct LyricsItemPages {
  lyrics::LyricsPageList pages;        // the display pages (with "chorusStart" and "chorus")
  lyrics::LyricsAudiencePtr audience;  // public pages, fit items, chorus flag
};

// The pages of a library item from its cache entry, cut anew when the item changed. The
// caller holds LYRICS_LOCK.
LyricsItemPages lyrics_item_pages_locked(const Json& song);
// The same for an item of no playlist, with caches of the caller's own.
LyricsItemPages lyrics_item_pages(const Json& song, lyrics::LyricsPageCaches& caches);

// The number of cuts made through the cache entries since start-up (for the tests and benchmarks).
long long lyrics_page_cuts();

}  // namespace corvale::projection

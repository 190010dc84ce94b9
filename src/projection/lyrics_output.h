#pragma once
// The lyrics output (what the displays show of one playlist item at one page): the text form
// for songs, scores and sermons, the gallery form for image galleries, and the output of the
// selected item. Building an output also writes the item's clamped settings back into it.
#include <cstdint>

#include "common/json.h"
#include "core/limits.h"
#include "lyrics/display_pages.h"

namespace corvale::projection {

// The text form for `song`; the caller holds LYRICS_LOCK when the item belongs to the library.
Json _lyrics_song_output(Json& song, std::int64_t song_index, std::int64_t song_count, const Json& page_index,
                         const Json& default_font = DEFAULT_LYRICS_FONT);
// The same for an item of no playlist, with page caches of the caller's own (no lock needed).
Json _lyrics_song_output(Json& song, std::int64_t song_index, std::int64_t song_count, const Json& page_index,
                         const Json& default_font, lyrics::LyricsPageCaches& caches);
// The gallery form for an item whose "type" is "image", else the text form. Holds LYRICS_LOCK.
Json _lyrics_item_output_locked(Json& song, std::int64_t song_index, std::int64_t song_count, const Json& page_index,
                                const Json& default_font);
// The selected item of the active playlist at the selected page (the clamped page is stored
// back as LYRICS "pageIndex"); null when nothing can be selected. Holds LYRICS_LOCK.
Json _lyrics_current_locked(const Json& default_font = DEFAULT_LYRICS_FONT);

// An item's scroll speed: safe_int, default 2, clamped to 1..5.
std::int64_t lyrics_scroll_speed(const Json& value);

}  // namespace corvale::projection

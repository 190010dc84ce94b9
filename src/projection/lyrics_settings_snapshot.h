#pragma once
// What the lyrics console receives of the lyrics display settings, and the scroll-page jump the
// displays make after the layout of a scrolling item changed.
#include "common/json.h"

namespace corvale::projection {

// Every lyrics style key (STATE value or its default), then "lyricsBgImages",
// "lyricsBgImageSlot" and "sermonLogoRevision". The caller holds STATE_LOCK.
Json _lyrics_settings_snapshot_locked();

// With an output in scroll mode that is still the one shown in lyrics mode: pauses the scroll and
// tells the displays to jump to its page. Takes STATE_LOCK.
void seek_lyrics_scroll_page(const Json& current);

}  // namespace corvale::projection

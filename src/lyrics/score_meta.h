#pragma once
// Two passes over a finished page list: every score page repeats the music information in force
// on its first score line and gets the beam joins of its lines, and the point pages of a sermon
// carry the sermon's caption.
#include "common/json.h"

namespace corvale::lyrics {

// Changes the pages in place and returns the same list.
Json& _repeat_music_meta_on_score_pages(Json& pages);

// Puts {"type": "sermon-header", "text": caption} first on every page but the cover that holds
// a sermon point; the caption is title · reference · date of the cover card.
void _apply_sermon_card_headers(Json& pages);

}  // namespace corvale::lyrics

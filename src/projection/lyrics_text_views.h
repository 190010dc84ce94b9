#pragma once
// The source text of the active playlist's items: one item's export (for the hymn editor, text
// files and the cloud client's submissions) and the texts of every text item at once (for the
// find and replace across songs). Both take LYRICS_LOCK only; any thread may call them.
#include "common/json.h"

namespace corvale::projection {

// {"name", "content", "contentType", "linesPerPage", "sermonWrapChars", "locked"}, or null for an
// empty, unknown or gallery id. The id is read as text and trimmed.
Json lyrics_export_view(const Json& song_id);
// {"playlistId", "songs": [{"id", "name", "content", "locked"}]} without dividers and galleries.
Json lyrics_texts_view();

}  // namespace corvale::projection

#pragma once
// The lyrics output synchronisation as the projection routes call it. The lyrics library installs
// its own (install_lyrics_output_sync); until then no playlist item can be shown, so the output
// is always none.
#include <functional>

#include "common/json.h"

namespace corvale::projection {

// (set_mode: null, "verse" or "lyrics"; preserve_projection) -> the new LyricsOutput or null.
using LyricsOutputSync = std::function<Json(const Json& set_mode, bool preserve_projection)>;
void set_lyrics_output_sync(LyricsOutputSync sync);

// Call with no data lock held.
Json sync_lyrics_output(const Json& set_mode = nullptr, bool preserve_projection = false);

}  // namespace corvale::projection

#pragma once
// The output lines of a node tree once every duplicate block is expanded: what the library's
// song and playlist limits measure.
#include <cstdint>

#include "common/json.h"

namespace corvale::lyrics {

// `nodes` is normally the children of an item's root. Only duplicate ("[+N") blocks multiply;
// a fixed card counts its entries once per verse of its widest score.
std::int64_t _lyrics_output_line_count(const Json& nodes);

}  // namespace corvale::lyrics

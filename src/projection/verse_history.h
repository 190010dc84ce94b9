#pragma once
// The in-memory list of the most recently projected verses (HISTORY, newest first, no two
// entries with the same ids), which the scripture console offers for projecting again.
#include "common/json.h"

namespace corvale::projection {

// Moves the verse to the front (dropping an entry with the same ids) and cuts the list to the
// history length setting. Ignores a null or empty verse. Takes CONFIG_LOCK, then HISTORY_LOCK.
void push_history(const Json& verse);
// A copy of the list, newest first.
Json history_copy();
void clear_history();
// Cuts the list to a new history length (the settings route, when "histLimit" changes).
void trim_history(int limit);

}  // namespace corvale::projection

#pragma once
// The entries of one meeting-flow slot (scripture passages and lyrics items) and the cleaner
// every list of entries passes through when it enters the system.
#include "common/json.h"

namespace corvale::flow {

// At most the first 200 elements are examined; invalid ones are dropped, an element without an
// id gets a new "flow-<32 hex>" id. A value that is not a list gives the empty list. Never fails.
Json norm_meeting_flow(const Json& values);

// What an entry points at, as a JSON array of three members: ["scripture", version, sorted
// distinct triples] or ["lyrics", playlist id, item id]. Ids, titles and start pages play no part.
Json meeting_flow_reference_key(const Json& item);
// The key as compact JSON text, byte for byte what the console pages build with JSON.stringify.
std::string meeting_flow_reference_token(const Json& item);

}  // namespace corvale::flow

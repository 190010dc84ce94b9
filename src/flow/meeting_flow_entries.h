#pragma once
// The entries of one meeting-flow slot (scripture passages and lyrics items) and the cleaner
// every list of entries passes through when it enters the system.
#include "common/json.h"

namespace corvale::flow {

// At most the first 200 elements are examined; invalid ones are dropped, an element without an
// id gets a new "flow-<32 hex>" id. A value that is not a list gives the empty list. Never fails.
Json norm_meeting_flow(const Json& values);

}  // namespace corvale::flow

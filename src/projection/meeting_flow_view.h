#pragma once
// The whole meeting-flow state as consoles receive it (GET "/api/flow" and every successful
// flow action): the active slot's entries decorated with what the lyrics library says of them
// now, every slot's summary, memo, newcomers, undo state, revisions, memberships and the page of
// the projected lyrics entry.
#include <cstdint>
#include <utility>

#include "common/json.h"

namespace corvale::projection {

// (start page, page count) of a lyrics entry on the item it resolved to: the stored start page
// limited to the item's pages now. The caller holds LYRICS_LOCK.
std::pair<std::int64_t, std::int64_t> _meeting_flow_page_info(const Json& item, const Json& song);

// Takes STORE_LOCK, LYRICS_LOCK and STATE_LOCK one after the other; never call it holding STATE_LOCK.
Json meeting_flow_view();

}  // namespace corvale::projection

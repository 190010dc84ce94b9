#pragma once
// How a change of the stored meeting flows is announced: the changed slots' modified times are
// recorded, the settings save follows shortly, the flow revision rises and the change source
// tells consoles whether another console ("client") or a lyrics library edit ("lyrics") made it.
#include <string>
#include <vector>

#include "common/json.h"

namespace corvale::flow {

inline constexpr double MEETING_FLOW_SAVE_DELAY = 0.3;

// Records the slot's last change; an unreadable or out-of-range timestamp means now. With
// `preserve_newer` the time never goes back and moves by at least 1 ms. Unknown slots are
// ignored. The caller holds STORE_LOCK.
void _set_meeting_flow_modified_locked(std::string_view flow_id, const Json& timestamp = nullptr,
                                       bool preserve_newer = true);

// Marks the given slots modified, schedules the save, raises "flowRev" and broadcasts. Call with
// no data lock held.
void meeting_flow_touch(const std::vector<std::string>& modified_flow_ids = {}, const std::string& source = "client");
void meeting_flow_touch(const std::string& modified_flow_id, const std::string& source = "client");

// The same for song references rewritten after a library edit, without the broadcast (the
// library route broadcasts once for both revisions). False, and nothing done, without slots.
bool _meeting_flow_commit_reference_changes(const std::vector<std::string>& flow_ids,
                                            const std::string& source = "lyrics");

// Drops the running-entry mark (STATE "flowActiveId"); the displays keep what they show.
void clear_meeting_flow_active_entry();

}  // namespace corvale::flow

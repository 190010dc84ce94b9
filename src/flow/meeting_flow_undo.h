#pragma once
// One undo step and one redo step per slot for the slot's entry list, in memory only
// (MEETING_FLOW_UNDO, MEETING_FLOW_REDO, guarded by STORE_LOCK). Steps are deep copies, never
// shared with STORE.
#include <string>

#include "common/json.h"
#include "flow/flow_refusal.h"

namespace corvale::flow {

// A recorded change: `before` becomes the slot's undo step and its redo step goes.
void record_meeting_flow_undo_locked(const std::string& flow_id, const Json& before);
void discard_meeting_flow_steps_locked(const std::string& flow_id);
bool meeting_flow_can_undo_locked(const std::string& flow_id);
bool meeting_flow_can_redo_locked(const std::string& flow_id);

// The "undo" and "redo" actions on the active slot: exchange its entries with the step, drop
// the running-entry mark and announce the change. Call with no data lock held.
FlowOutcome undo_meeting_flow();
FlowOutcome redo_meeting_flow();

}  // namespace corvale::flow

/*
 * Swaps the active slot's entry list with a saved step, so that an undo leaves behind what a redo
 * needs, and the reverse. Recording a change overwrites the undo step and erases the redo step.
 * The functions ending in _locked take no lock themselves and need STORE_LOCK held.
 */
#include "flow/meeting_flow_undo.h"

#include <mutex>

#include "core/records.h"
#include "flow/meeting_flow_changes.h"
#include "flow/meeting_flow_slots.h"

namespace corvale::flow {

namespace {

Json& _steps(Json& record) {
  if (!record.is_object()) record = Json::object();
  return record;
}

// Moves the active slot's step out of `from` into its list, the replaced list into `to`.
FlowOutcome _exchange(Json& from, Json& to, const char* refusal) {
  std::string flow_id;
  {
    std::lock_guard guard(STORE_LOCK);
    ActiveMeetingFlow active = _active_meeting_flow_locked();
    flow_id = active.id;
    Json& source = _steps(from);
    if (!source.contains(flow_id)) return flow_refusal(refusal);
    // The step is moved out before its key is erased, and the current list is copied into `to`
    // before it is overwritten; another order would lose one of the two lists.
    Json step = std::move(source[flow_id]);
    source.erase(flow_id);
    _steps(to)[flow_id] = active.items;
    active.items = std::move(step);
  }
  clear_meeting_flow_active_entry();
  meeting_flow_touch(flow_id);
  return std::nullopt;
}

}  // namespace

void record_meeting_flow_undo_locked(const std::string& flow_id, const Json& before) {
  _steps(MEETING_FLOW_UNDO)[flow_id] = before;
  _steps(MEETING_FLOW_REDO).erase(flow_id);
}

void discard_meeting_flow_steps_locked(const std::string& flow_id) {
  _steps(MEETING_FLOW_UNDO).erase(flow_id);
  _steps(MEETING_FLOW_REDO).erase(flow_id);
}

bool meeting_flow_can_undo_locked(const std::string& flow_id) { return _steps(MEETING_FLOW_UNDO).contains(flow_id); }

bool meeting_flow_can_redo_locked(const std::string& flow_id) { return _steps(MEETING_FLOW_REDO).contains(flow_id); }

FlowOutcome undo_meeting_flow() { return _exchange(MEETING_FLOW_UNDO, MEETING_FLOW_REDO, "没有可撤销的流程操作"); }

FlowOutcome redo_meeting_flow() { return _exchange(MEETING_FLOW_REDO, MEETING_FLOW_UNDO, "没有可重做的流程操作"); }

}  // namespace corvale::flow

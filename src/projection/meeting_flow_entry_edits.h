#pragma once
// What a console selected becoming a meeting-flow entry, and the entry actions of the flow
// route ("toggle_selected", "remove", "remove_missing", "reorder", "clear"): each change of a
// slot's list records its undo step and announces the change; a change of nothing does neither.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "flow/flow_refusal.h"

namespace corvale::projection {

struct SelectedEntry {
  Json entry;         // a new MeetingFlowEntry with a fresh id, or null
  std::string error;  // the refusal when there is no entry
};
// One selection record of a console (scope "scripture" or "lyrics"). Changes nothing.
SelectedEntry meeting_flow_selected_entry(const Json& selection);

struct EntryEdit {
  flow::FlowOutcome refusal;
  std::string toggle_state;  // "added", "removed" or ""
  std::int64_t changed_count = 0;
};
// Any action that is not an entry action is refused with "未知流程操作". Call with no data lock held.
EntryEdit edit_meeting_flow_entries(const std::string& action, const Json& body);

}  // namespace corvale::projection

#pragma once
// The slot actions of the meeting-flow route: each reads its fields from the request body,
// refuses before it changes anything, changes the slot records under STORE_LOCK and announces
// a change only when something changed. Call with no data lock held.
#include "common/json.h"
#include "flow/flow_refusal.h"

namespace corvale::flow {

FlowOutcome switch_meeting_flow(const Json& body);
FlowOutcome create_meeting_flow(const Json& body);
FlowOutcome move_meeting_flow(const Json& body);
FlowOutcome lock_meeting_flow(const Json& body);
FlowOutcome delete_meeting_flow(const Json& body);
FlowOutcome set_meeting_flow_memo(const Json& body);
// "rename" and "note" (`note` true).
FlowOutcome set_meeting_flow_label(const Json& body, bool note);

}  // namespace corvale::flow

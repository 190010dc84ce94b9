#pragma once
// The per-slot records of the meeting flow as STORE holds them (order, names, notes, memos,
// times) and the cleaners that every stored or restored value passes through. None of the
// normalisers fails; each returns a new value and never changes its argument.
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::flow {

inline constexpr std::size_t MEETING_FLOW_MEMO_MAX = 4000;

// The existing slot ids in display order: distinct known ids, at most twelve, never empty.
// A value that is not a list gives the three default slots.
Json norm_meeting_flow_order(const Json& values);
// Slot id to custom name for the slots of the order; effective names stay unique by case
// folding and never take the letter of another slot.
Json norm_meeting_flow_names(const Json& values, const Json& flow_ids);
Json norm_meeting_flow_notes(const Json& values, const Json& flow_ids);
// Slot id to memo, cut to 4000 characters but never trimmed; blank memos are left out.
Json norm_meeting_flow_memos(const Json& values, const Json& flow_ids);
// Slot id to a time in milliseconds, kept only when 0 < time < 10^13.
Json norm_meeting_flow_times(const Json& values, const Json& flow_ids);

// "A" for "flow1" up to "L" for "flow12".
std::string _meeting_flow_default_name(std::string_view flow_id);

// The functions below expect the caller to hold STORE_LOCK and hand out live STORE records.
// A reference into an object is lost when a member is added to that object, so each of them
// creates what it may create before it hands anything out.

// Repairs STORE "meetingFlowOrder" in place and returns it.
const Json& _meeting_flow_ids_locked();
bool meeting_flow_exists_locked(std::string_view flow_id);
// The custom name, trimmed, else the default letter.
std::string _meeting_flow_display_name_locked(std::string_view flow_id);
// The existing slot whose effective name equals `flow_name` after trimming and case folding.
std::optional<std::string> _meeting_flow_name_target_locked(const Json& flow_name);

struct ActiveMeetingFlow {
  std::string id;
  Json& flows;  // STORE "meetingFlows"
  Json& items;  // the active slot's entry list inside it
};
// Repairs the active slot id, creates the per-slot maps and an empty list for every slot.
ActiveMeetingFlow _active_meeting_flow_locked();

}  // namespace corvale::flow

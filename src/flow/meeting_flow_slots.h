#pragma once
// The per-slot records of the meeting flow as STORE holds them (order, names, notes, memos,
// times) and the cleaners that every stored or restored value passes through. None of the
// normalisers fails; each returns a new value and never changes its argument.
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
// Slot id to trimmed text of at most `limit` characters; empty texts are left out.
Json _norm_meeting_flow_texts(const Json& values, const Json& flow_ids, std::size_t limit);
Json norm_meeting_flow_notes(const Json& values, const Json& flow_ids);
// Slot id to memo, cut to 4000 characters but never trimmed; blank memos are left out.
Json norm_meeting_flow_memos(const Json& values, const Json& flow_ids);
// Slot id to a time in milliseconds, kept only when 0 < time < 10^13.
Json norm_meeting_flow_times(const Json& values, const Json& flow_ids);

// "A" for "flow1" up to "L" for "flow12".
std::string _meeting_flow_default_name(std::string_view flow_id);

// Repairs STORE "meetingFlowOrder" in place and returns it. The caller holds STORE_LOCK.
const Json& _meeting_flow_ids_locked();

}  // namespace corvale::flow

#pragma once
// Projecting the entries of the active meeting-flow slot: one entry on request, or the next or
// previous step (a page of the running lyrics entry first, then the neighbouring entry). Neither
// changes stored flow data. Call with no data lock held.
#include <string>

#include "common/json.h"

namespace corvale::projection {

struct FlowActivation {
  Json result;        // {"type": "scripture", "verse"} or {"type": "lyrics", "lyrics"}; null on failure
  std::string error;  // the failure message, empty on success
};

// `version`: the calling console's Bible version (null when it sent none), used only when the
// entry's own version is not installed. `from_end` starts a lyrics entry at its last page.
FlowActivation activate_meeting_flow_item(const std::string& item_id, const Json& version, bool from_end = false);
// Forward when `direction` > 0, otherwise backward.
FlowActivation step_meeting_flow(std::int64_t direction, const Json& version);

}  // namespace corvale::projection

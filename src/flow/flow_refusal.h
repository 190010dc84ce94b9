#pragma once
// The refusal of a meeting-flow action: the status and message the route answers with.
#include <optional>
#include <string>

namespace corvale::flow {

struct FlowRefusal {
  int status = 400;
  std::string error;
};
// Nothing on success.
using FlowOutcome = std::optional<FlowRefusal>;

inline FlowOutcome flow_refusal(std::string error, int status = 400) { return FlowRefusal{status, std::move(error)}; }

}  // namespace corvale::flow

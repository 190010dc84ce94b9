#pragma once
// The answer of a projection operation that a route sends as it is: a status and a JSON body.
#include "common/json.h"

namespace corvale::projection {

struct Reply {
  int status = 200;
  Json body;
};

inline Reply refusal(std::string_view message, int status = 400) {
  return Reply{status, Json{{"ok", false}, {"error", message}}};
}

}  // namespace corvale::projection

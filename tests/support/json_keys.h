#pragma once
// The member names of a JSON object in their order, for tests of key orders.
#include <string>
#include <vector>

#include "common/json.h"

namespace corvale::testing {

inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

}  // namespace corvale::testing

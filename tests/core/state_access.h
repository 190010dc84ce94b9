#pragma once
// Reads and writes of single STATE keys from tests, each under STATE_LOCK.
#include <mutex>

#include "core/records.h"

namespace corvale::testing {

inline Json state_value(const char* key) {
  std::lock_guard guard(STATE_LOCK);
  return member(STATE, key);
}

inline void set_state_value(const char* key, Json value) {
  std::lock_guard guard(STATE_LOCK);
  STATE[key] = std::move(value);
}

}  // namespace corvale::testing

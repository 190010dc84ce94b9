#pragma once
// Copies and replacements of STORE members under STORE_LOCK, for the meeting-flow tests.
#include <mutex>

#include "core/records.h"

namespace corvale::flow::testing {

inline Json store_copy(const char* key) {
  std::lock_guard guard(STORE_LOCK);
  return STORE[key];
}

inline void store_put(const char* key, Json value) {
  std::lock_guard guard(STORE_LOCK);
  STORE[key] = std::move(value);
}

}  // namespace corvale::flow::testing

#pragma once
// Pointing the settings saves at a test's folder. A delayed save that a route scheduled earlier
// may be running on its own thread: it reads the path under SAVE_IO_LOCK.
#include <mutex>
#include <string>

#include "core/records.h"

namespace corvale::testing {

inline void set_data_path(std::string path) {
  std::lock_guard io(SAVE_IO_LOCK);
  DATA_PATH = std::move(path);
}

}  // namespace corvale::testing

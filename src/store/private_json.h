#pragma once
// The one writer of private JSON files (settings, restored settings, reset passwords): the
// text goes to "<path>.tmp" beside the target, readable by the owner only from its first byte,
// is flushed to disk and then renamed over the target in one step.
#include <functional>
#include <string>

#include "common/json.h"

namespace corvale::store {

struct PrivateJsonOptions {
  // Keep the owner, group and permission bits of the file being replaced (which must exist);
  // otherwise the file ends with mode 0600.
  bool preserve_permissions = false;
};

// JSON in UTF-8 with non-ASCII kept, one space of indent per level, NaN and Infinity as bare
// words, no final newline. Throws std::system_error after removing the temporary file; the old
// file stays as it was unless only the final permission change failed.
void _write_private_json(const std::string& path, const Json& data, const PrivateJsonOptions& options = {});

// Test seam: runs once the temporary file is complete and closed, just before it replaces the
// target (a test that kills the process there proves the old file survives).
void set_before_replace_hook_for_tests(std::function<void(const std::string& temporary)> hook);

}  // namespace corvale::store

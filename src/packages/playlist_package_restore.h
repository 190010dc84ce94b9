#pragma once
// Bringing a playlist package into the library: the package is read and its images staged in
// memory, the merge plan is made under the conflict policy, only the images of taken items are
// stored, and the library's own playlist restore applies the result.
#include <string>

#include "common/json.h"

namespace corvale::packages {

struct PlaylistPackageOutcome {
  Json lyrics;        // the lyrics output after a restore, else null
  Json summary;       // the import summary or the choice request, else null
  std::string error;  // empty unless refused
  int status = 200;
  bool nothing_taken = false;  // every item was skipped: the library is as it was
};

// Refusals come back as values; only unexpected failures are raised.
PlaylistPackageOutcome restore_playlist_package(const std::string& package_path, const std::string& conflict_policy = "");

}  // namespace corvale::packages

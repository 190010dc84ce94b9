#pragma once
// Whether Keynote can be driven through the macOS script runner, as the Keynote import and the
// settings replies ask. This build has no script runner: every check answers that the
// automation tool is missing, and nothing is looked up or started.
#include <string>

namespace corvale::host {

struct KeynoteCapability {
  bool supported = false;
  std::string target;  // the application specifier that answered; empty when none did
  std::string error;   // empty when supported
};

// Answers from the last check while it is younger than 60 s, unless `refresh` asks for a new
// one. Works under KEYNOTE_CAPABILITY_LOCK; a failure is cached like a success.
KeynoteCapability keynote_import_capability(bool refresh = false);

}  // namespace corvale::host

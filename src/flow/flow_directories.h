#pragma once
// The check of a flow folder typed in a console, before the settings store it. On Linux every
// folder is a subfolder of FLOW_BACKUP_ROOT, and what is stored is that subfolder.
#include <string>

#include "common/json.h"

namespace corvale::flow {

struct PreparedFlowDirectory {
  std::string directory;  // the text to store; empty with no error: remove the assignment
  std::string error;      // the message for the operator; empty on success
};

// `purpose` "backup" creates a missing folder (mode 0700) and needs it writable; "import" needs
// an existing, readable folder and never creates one.
PreparedFlowDirectory _prepare_flow_directory(const Json& value, const std::string& purpose);

}  // namespace corvale::flow

#pragma once
// The check of a flow folder typed in a console, before the settings store it. On Linux every
// folder is a subfolder of FLOW_BACKUP_ROOT, and what is stored is that subfolder.
#include <filesystem>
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

// Creates a backup folder and its missing parents; only the folder itself is made private
// (0700), since the root above it may be shared by every instance. Throws filesystem_error.
void create_flow_backup_directory(const std::filesystem::path& directory);

// The slot's usable folder of that purpose ("import", else backup) as an absolute path below
// FLOW_BACKUP_ROOT, or "" when it has none or the stored text no longer passes the rules (links
// are resolved again). `config` is an already normalised section, or null to read CONFIG under
// CONFIG_LOCK. Touches the disk only to resolve links.
std::string _resolved_flow_directory(const Json& flow_id, const std::string& purpose = "backup",
                                     const Json& config = nullptr);

}  // namespace corvale::flow

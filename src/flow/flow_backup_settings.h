#pragma once
// The "flowBackup" settings section: per slot, the folder a flow is backed up to and the folder
// it is loaded from. On Linux both are subfolders of FLOW_BACKUP_ROOT, stored relative to it.
#include <string>
#include <vector>

#include "common/json.h"

namespace corvale::flow {

inline constexpr std::size_t FLOW_DIRECTORY_MAX = 1024;

// {"backupDirectories", "importDirectories"}, each slot id to a cleaned folder text, in slot
// order; anything unusable is left out. Never fails and never changes its argument.
Json norm_flow_backup_config(const Json& value);

// What the consoles receive: the two maps plus "backupDisplayPaths" and "importDisplayPaths"
// (copies of them). Only a request from this computer learns the folders it may write to; any
// other gets empty directory maps and keeps the display maps.
Json flow_backup_config_view(const Json& value, bool local_access = false);

// Whether CONFIG holds a folder text for the slot (purpose "import", else backup), before any
// rule is applied: a folder that stopped passing the rules since it was set is still assigned,
// so its use reports the defect instead of acting as if none had been set. Takes CONFIG_LOCK.
bool flow_directory_assigned(const std::string& flow_id, const std::string& purpose);

// The non-empty components of a POSIX path text, split at "/" only ("." and ".." kept).
std::vector<std::string> slash_components(const std::string& text);

// The Linux subfolder rule: the folder below FLOW_BACKUP_ROOT written relative to it with "/"
// between components, or the empty text for anything that could leave the root (absolute paths
// elsewhere, "..", links pointing outside, the root itself). Touches the disk only to resolve links.
std::string linux_subdirectory(const std::string& raw);

}  // namespace corvale::flow

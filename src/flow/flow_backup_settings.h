#pragma once
// The "flowBackup" settings section: per slot, the folder a flow is backed up to and the folder
// it is loaded from. On Linux both are subfolders of FLOW_BACKUP_ROOT, stored relative to it.
#include "common/json.h"

namespace corvale::flow {

inline constexpr std::size_t FLOW_DIRECTORY_MAX = 1024;

// {"backupDirectories", "importDirectories"}, each slot id to a cleaned folder text, in slot
// order; anything unusable is left out. Never fails and never changes its argument.
Json norm_flow_backup_config(const Json& value);

}  // namespace corvale::flow

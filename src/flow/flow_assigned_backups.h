#pragma once
// Loading slots from the same-named ZIP in their assigned load folders: the active slot on a
// console's request (with the older-backup question), or every assigned slot once at start-up
// (without it).
#include <string>
#include <vector>

#include "flow/flow_package_restore.h"

namespace corvale::flow {

// The restore's result with "filename" added to a payload; refusals of its own:
// "当前流程未指定载入目录" (400), "流程载入目录不存在：<folder>" (400),
// "指定载入目录中没有同名流程备份" (404).
FlowRestoreResult load_assigned_flow_backup(bool force_older = false);

struct StartupFlowLoad {
  int loaded = 0;
  std::vector<std::string> errors;  // slot order, at most one a slot
};
// Replaces every slot that has a load folder and its same-named file, even when the slot is
// newer; the slot active before stays active. Run before the server serves.
StartupFlowLoad load_assigned_flow_backups_on_startup();

}  // namespace corvale::flow

#pragma once
// A slot's same-named ZIP in its backup folder: written atomically from a fresh flow package,
// found again by deletion and loading under the same name, and deleted again.
#include <stdexcept>
#include <string>

#include "common/json.h"

namespace corvale::flow {

// The backup file that `delete_flow_backup_file` looked for is not there.
class MissingFlowBackup : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `directory` joined with the download stem of `flow_name` (fallback "A") and ".zip": a name
// without separators, never "." or "..", so the file always lies directly in the folder.
std::string _flow_backup_path(const std::string& directory, const std::string& flow_name);

// Writes the slot's package (the active slot when `flow_id` is null) over its same-named file
// through a temporary file beside it, records the file's time as the slot's backup time and
// schedules the settings save; returns the written path. Throws ValueError
// "请先指定当前流程的备份目录", the package's refusals, or the file system's error; no
// temporary file remains after any outcome.
std::string save_flow_package_to_backup_directory(const Json& flow_id = nullptr);

// Deletes the same-named file of an empty slot (the active one unless `flow_id` names a slot)
// and forgets its backup time; returns the file name. Throws ValueError "请先手动清空当前流程"
// or "请先指定当前流程的备份目录", MissingFlowBackup "未找到备份文件", or the removal's error.
std::string delete_flow_backup_file(const Json& flow_id = nullptr);

}  // namespace corvale::flow

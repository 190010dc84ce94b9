#include "flow/flow_assigned_backups.h"

#include <filesystem>
#include <mutex>

#include "core/records.h"
#include "flow/flow_backup_file.h"
#include "flow/flow_backup_settings.h"
#include "flow/flow_directories.h"
#include "flow/meeting_flow_changes.h"
#include "flow/meeting_flow_slots.h"

namespace corvale::flow {

namespace {

namespace fs = std::filesystem;

Json _normalized_flow_backup_settings() {
  std::lock_guard guard(CONFIG_LOCK);
  return flow::norm_flow_backup_config(member(CONFIG, "flowBackup"));
}

bool _existing_directory(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

bool _existing_file(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

FlowRestoreResult load_assigned_flow_backup(bool force_older) {
  Json config = _normalized_flow_backup_settings();
  std::string slot, name;
  {
    std::lock_guard guard(STORE_LOCK);
    slot = flow::_active_meeting_flow_locked().id;
    name = flow::_meeting_flow_display_name_locked(slot);
  }
  if (!flow::flow_directory_assigned(slot, "import")) return {nullptr, "当前流程未指定载入目录", 400};
  std::string directory = flow::_resolved_flow_directory(slot, "import", config);
  if (!_existing_directory(directory)) return {nullptr, "流程载入目录不存在：" + directory, 400};
  std::string path = _flow_backup_path(directory, name);
  if (!_existing_file(path)) return {nullptr, "指定载入目录中没有同名流程备份", 404};
  FlowRestoreOptions options;
  options.expected_flow_id = slot;
  options.protect_newer = true;
  options.force_older = force_older;
  FlowRestoreResult result = restore_flow_package(path, options);
  if (!result.error.empty()) return result;
  result.payload["filename"] = fs::path(path).filename().string();
  result.status = 200;
  return result;
}

StartupFlowLoad load_assigned_flow_backups_on_startup() {
  Json config = _normalized_flow_backup_settings();
  std::string active;
  std::vector<std::pair<std::string, std::string>> slots;
  {
    std::lock_guard guard(STORE_LOCK);
    active = flow::_active_meeting_flow_locked().id;
    Json ids = flow::_meeting_flow_ids_locked();
    for (const Json& id : ids) slots.emplace_back(id.get<std::string>(), flow::_meeting_flow_display_name_locked(id.get<std::string>()));
  }
  StartupFlowLoad summary;
  for (const auto& [slot, name] : slots) {
    if (!flow::flow_directory_assigned(slot, "import")) continue;
    std::string directory = flow::_resolved_flow_directory(slot, "import", config);
    if (!_existing_directory(directory)) {
      summary.errors.push_back("流程载入目录不存在：" + directory);
      continue;
    }
    std::string path = _flow_backup_path(directory, name);
    if (!_existing_file(path)) continue;
    FlowRestoreOptions options;
    options.expected_flow_id = slot;
    options.notify_change = false;
    FlowRestoreResult result = restore_flow_package(path, options);
    if (!result.error.empty())
      summary.errors.push_back(fs::path(path).filename().string() + "：" + result.error);
    else if (member(result.payload, "targetFlowId") == slot)
      ++summary.loaded;
  }
  {
    std::lock_guard guard(STORE_LOCK);
    STORE["activeMeetingFlowId"] = active;
  }
  flow::clear_meeting_flow_active_entry();
  if (summary.loaded > 0) flow::meeting_flow_touch();
  return summary;
}

}  // namespace corvale::flow

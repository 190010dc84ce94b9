/*
 * Turns folder text into a subfolder of the backup root in two situations: when it is typed, and
 * when a stored one is about to be used. Both paths go through linux_subdirectory; the first then
 * creates or tests the folder, while the second repeats the containment test and returns an
 * absolute path.
 */
#include "flow/flow_directories.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "flow/flow_backup_settings.h"
#include "flow/flow_directory_rules.h"

namespace corvale::flow {

namespace {

namespace fs = std::filesystem;

PreparedFlowDirectory _refused(std::string message) { return {"", std::move(message)}; }

}  // namespace

void create_flow_backup_directory(const std::filesystem::path& directory) {
  if (fs::is_directory(directory)) return;
  fs::create_directories(directory.parent_path());
  // create_directory returns true only when it made the folder, so one that appeared in the
  // meantime keeps its permissions.
  if (fs::create_directory(directory)) fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace);
}

PreparedFlowDirectory _prepare_flow_directory(const Json& value, const std::string& purpose) {
  std::string text = cut_code_points(trim(value_text(value)), FLOW_DIRECTORY_MAX);
  if (text.empty()) return {};
  if (has_control_character(text)) return _refused("指定目录无效");
  std::string subdirectory = linux_subdirectory(text);
  if (subdirectory.empty()) return _refused("子目录无效或超出备份根目录");
  fs::path directory = fs::path(FLOW_BACKUP_ROOT) / subdirectory;
  // Every purpose other than "import" is handled as a backup.
  bool backup = purpose != "import";
  try {
    if (backup)
      create_flow_backup_directory(directory);
    else if (!fs::is_directory(directory))
      return _refused("指定载入目录不存在");
  } catch (const fs::filesystem_error&) {
    return _refused("无法创建指定备份目录");
  }
  // This test stands outside the try block, so it uses the overload that reports through an error
  // code instead of throwing.
  std::error_code error;
  if (!fs::is_directory(directory, error)) return _refused("指定目录无效");
  if (backup && ::access(directory.c_str(), W_OK) != 0) return _refused("指定备份目录不可写");
  if (!backup && ::access(directory.c_str(), R_OK) != 0) return _refused("指定载入目录不可读");
  return {subdirectory, ""};
}

std::string _resolved_flow_directory(const Json& flow_id, const std::string& purpose, const Json& config) {
  Json section;
  // The lock covers only the reading of CONFIG. The normalised section is a separate value, so
  // links are resolved after the lock is released.
  if (config.is_null()) {
    std::lock_guard guard(CONFIG_LOCK);
    section = norm_flow_backup_config(member(CONFIG, "flowBackup"));
  } else {
    section = config;
  }
  const Json& entries = member(section, purpose == "import" ? "importDirectories" : "backupDirectories");
  std::string slot = value_text(flow_id);
  if (slot.empty()) return "";
  // The file may have been edited and a link may have changed since the folder was stored.
  std::string subdirectory = linux_subdirectory(value_text(member(entries, slot)));
  if (subdirectory.empty()) return "";
  std::string directory = (fs::path(FLOW_BACKUP_ROOT) / subdirectory).string();
  if (!_directory_within(directory, FLOW_BACKUP_ROOT, system_real_path)) return "";
  return directory;
}

}  // namespace corvale::flow

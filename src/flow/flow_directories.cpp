#include "flow/flow_directories.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "flow/flow_backup_settings.h"

namespace corvale::flow {

namespace {

namespace fs = std::filesystem;

PreparedFlowDirectory _refused(std::string message) { return {"", std::move(message)}; }

bool _has_control_character(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32) return true;
  return false;
}

// Creates the folder and its missing parents; only the folder itself is made private, since
// the root above it may be shared by every instance.
void _create_backup_directory(const fs::path& directory) {
  if (fs::is_directory(directory)) return;
  fs::create_directories(directory.parent_path());
  if (fs::create_directory(directory)) fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace

PreparedFlowDirectory _prepare_flow_directory(const Json& value, const std::string& purpose) {
  std::string text = cut_code_points(trim(value_text(value)), FLOW_DIRECTORY_MAX);
  if (text.empty()) return {};
  if (_has_control_character(text)) return _refused("指定目录无效");
  std::string subdirectory = _linux_subdirectory(text);
  if (subdirectory.empty()) return _refused("子目录无效或超出备份根目录");
  fs::path directory = fs::path(FLOW_BACKUP_ROOT) / subdirectory;
  bool backup = purpose != "import";
  try {
    if (backup)
      _create_backup_directory(directory);
    else if (!fs::is_directory(directory))
      return _refused("指定载入目录不存在");
  } catch (const fs::filesystem_error&) {
    return _refused("无法创建指定备份目录");
  }
  std::error_code error;
  if (!fs::is_directory(directory, error)) return _refused("指定目录无效");
  if (backup && ::access(directory.c_str(), W_OK) != 0) return _refused("指定备份目录不可写");
  if (!backup && ::access(directory.c_str(), R_OK) != 0) return _refused("指定载入目录不可读");
  return {subdirectory, ""};
}

}  // namespace corvale::flow

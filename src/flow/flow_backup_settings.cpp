#include "flow/flow_backup_settings.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/paths.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/load_phase.h"
#include "core/records.h"

namespace corvale::flow {

namespace {

namespace fs = std::filesystem;

// Symbolic links resolved as far as the path exists; nullopt when that fails.
std::optional<fs::path> _real_path(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(absolute_normalized(path), error);
  if (error) return std::nullopt;
  return real.lexically_normal();
}

bool _within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The text below the root with "/" between components, or nullopt when it is not below it.
std::optional<std::string> _below_root(const fs::path& resolved, const fs::path& root) {
  if (!_within(resolved, root)) return std::nullopt;
  return resolved.lexically_relative(root).generic_string();
}

}  // namespace

std::vector<std::string> slash_components(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string linux_subdirectory(const std::string& raw) {
  std::string text = trim(raw);
  if (text.empty()) return "";
  if (text.find('\\') != std::string::npos || text.find('\0') != std::string::npos) return "";
  const std::string& display = FLOW_BACKUP_ROOT_DISPLAY;
  if (text == display) return "";
  if (starts_with(text, display + "/")) text = text.substr(display.size() + 1);
  auto root = _real_path(FLOW_BACKUP_ROOT);
  if (!root) return "";
  if (starts_with(text, "/") || starts_with(text, "~")) {
    auto resolved = _real_path(expand_user(text));
    if (!resolved) return "";
    auto relative = _below_root(*resolved, *root);
    if (!relative) return "";
    text = *relative;
  }
  fs::path joined = *root;
  std::vector<std::string> parts = slash_components(text);
  if (parts.empty()) return "";
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return "";
    joined /= part;
  }
  auto resolved = _real_path(joined);
  if (!resolved) return "";
  auto relative = _below_root(*resolved, *root);
  if (!relative || relative->empty() || *relative == ".") return "";
  return cut_code_points(*relative, FLOW_DIRECTORY_MAX);
}

namespace {

Json _norm_directories(const Json& raw) {
  Json directories = Json::object();
  if (!raw.is_object()) return directories;
  for (auto slot : MEETING_FLOW_SLOT_IDS) {
    std::string text = cut_code_points(trim(value_text(member(raw, slot))), FLOW_DIRECTORY_MAX);
#if defined(__linux__)
    text = linux_subdirectory(text);
#endif
    if (!text.empty()) directories[std::string(slot)] = text;
  }
  return directories;
}

}  // namespace

Json norm_flow_backup_config(const Json& value) {
  return Json{{"backupDirectories", _norm_directories(member(value, "backupDirectories"))},
              {"importDirectories", _norm_directories(member(value, "importDirectories"))}};
}

bool flow_directory_assigned(const std::string& flow_id, const std::string& purpose) {
  std::lock_guard guard(CONFIG_LOCK);
  const Json& section = member(CONFIG, "flowBackup");
  const Json& entries = member(section, purpose == "import" ? "importDirectories" : "backupDirectories");
  return !trim(value_text(member(entries, flow_id))).empty();
}

Json flow_backup_config_view(const Json& value, bool local_access) {
  Json config = norm_flow_backup_config(value);
  return Json{{"backupDirectories", local_access ? config["backupDirectories"] : Json::object()},
              {"importDirectories", local_access ? config["importDirectories"] : Json::object()},
              {"backupDisplayPaths", config["backupDirectories"]},
              {"importDisplayPaths", config["importDirectories"]}};
}

}  // namespace corvale::flow

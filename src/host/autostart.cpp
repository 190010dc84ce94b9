#include "host/autostart.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "core/product.h"
#include "core/records.h"
#include "core/standard_dirs.h"
#include "host/desktop_system.h"
#include "host/launch_agent.h"
#include "host/restart_command.h"
#include "windows/fullscreen_info.h"

namespace corvale::host {

namespace fs = std::filesystem;

namespace {

Json _fresh_info() {
  return Json{{"supported", true}, {"enabled", false}, {"exists", false}, {"matches", false}, {"platform", ""}, {"error", ""}};
}

std::string _quote(const std::string& text) {
  if (text.find_first_of("\r\n") != std::string::npos) throw ValueError("程序路径不能包含换行符");
  std::string escaped = replace_all(text, "\\", "\\\\");
  escaped = replace_all(escaped, "\"", "\\\"");
  escaped = replace_all(escaped, "`", "\\`");
  escaped = replace_all(escaped, "$", "\\$");
  return "\"" + escaped + "\"";
}

// The desktop entry as this program writes it. The Exec value passes the desktop-entry string
// escaping (backslashes doubled) and literal percent signs are doubled, so that the launcher
// hands every argument over exactly.
std::string _entry_text(const std::vector<std::string>& args) {
  std::string exec = replace_all(replace_all(_desktop_exec_line(args), "\\", "\\\\"), "%", "%%");
  return "[Desktop Entry]\nType=Application\nName=" + std::string(APP_NAME_EN) + "\nComment=" +
         std::string(APP_DESCRIPTION_EN) + "\nExec=" + exec + "\nTerminal=false\nHidden=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

struct _Entry {
  std::string exec;
  bool hidden = false;
};

// A file without its "[Desktop Entry]" group or without an Exec key there is damaged: the
// launcher would start nothing, and the settings page must say why.
_Entry _read_entry(const std::string& text) {
  _Entry entry;
  bool has_group = false, has_exec = false, in_main_group = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_main_group = line == "[Desktop Entry]";
      has_group = has_group || in_main_group;
      continue;
    }
    if (!in_main_group) continue;
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = trim(line.substr(0, equals));
    std::string value = trim(line.substr(equals + 1));
    if (key == "Exec") {
      entry.exec = value;
      has_exec = true;
    } else if (key == "Hidden" && value == "true") entry.hidden = true;
    else if (key == "X-GNOME-Autostart-enabled" && value == "false") entry.hidden = true;
  }
  if (!has_group) throw ValueError("自启项缺少 [Desktop Entry] 组");
  if (!has_exec) throw ValueError("自启项缺少 Exec 键");
  return entry;
}

bool _is_macos() { return desktop_system() == DesktopSystem::macos; }

AutostartEntryState _read_desktop_entry(const std::string& text, const std::string& expected_exec) {
  _Entry entry = _read_entry(text);
  // The file keeps the Exec value with its string escaping applied; undo it to compare.
  std::string exec = replace_all(replace_all(entry.exec, "%%", "%"), "\\\\", "\\");
  return {!entry.hidden, exec == expected_exec};
}

}  // namespace

std::vector<std::string> _autostart_command() {
  std::vector<std::string> command{program_element(), "--autostart"};
  for (auto& argument : _https_arguments()) command.push_back(argument);
  if (!BASE_PATH.empty()) {
    command.push_back("--base-path");
    command.push_back(BASE_PATH);
  }
  if (!ACTIVE_INSTANCE_NAME.empty()) {
    command.push_back("--instance");
    command.push_back(ACTIVE_INSTANCE_NAME);
  } else if (ACTIVE_PORT_INSTANCE != DEFAULT_PORT) {
    command.push_back("--port");
    command.push_back(std::to_string(ACTIVE_PORT_INSTANCE));
  }
  return command;
}

std::string _desktop_exec_line(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& argument : args) out += (out.empty() ? "" : " ") + _quote(argument);
  return out;
}

std::optional<std::string> _autostart_paths() {
  if (_is_macos()) return launch_agent_path();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base = xdg && fs::path(xdg).is_absolute() ? fs::path(xdg) : home_dir() / ".config";
  return (base / "autostart" / std::string(AUTOSTART_LINUX_FILE)).string();
}

Json get_autostart_info() {
  Json info = _fresh_info();
  if (MSIX_EDITION) {
    info["supported"] = false;
    info["platform"] = "Windows MSIX";
    return info;
  }
  try {
    std::vector<std::string> command = _autostart_command();
    std::string expected_exec = _is_macos() ? "" : _desktop_exec_line(command);
    info["platform"] = _is_macos() ? "macOS" : "Linux";
    fs::path path = *_autostart_paths();
    std::error_code error;
    info["exists"] = fs::exists(path, error);  // a link counts by its target
    if (info["exists"]) {
      std::string bytes = read_file(path);
      AutostartEntryState state =
          _is_macos() ? read_launch_agent(bytes, command) : _read_desktop_entry(bytes, expected_exec);
      info["enabled"] = state.enabled;
      info["matches"] = state.matches;
    }
  } catch (const std::exception& failure) {
    info["error"] = failure.what();
  }
  return info;
}

Json set_autostart(const Json& enabled_value) {
  bool enabled = truthy(enabled_value);
  Json info = get_autostart_info();
  if (!info["supported"].get<bool>()) {
    info["ok"] = false;
    return info;
  }
  try {
    fs::path path = *_autostart_paths();
    if (enabled) {
      std::vector<std::string> command = _autostart_command();
      std::string text = _is_macos() ? launch_agent_xml(command, get_exe_dir()) : _entry_text(command);
      fs::create_directories(path.parent_path());
      write_file_atomic(path, text, SHARED_FILE_MODE);
    } else {
      std::error_code error;
      fs::remove(path, error);
      if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot remove", path, error);
    }
  } catch (const std::exception& failure) {
    Json current = get_autostart_info();
    current["ok"] = false;
    current["error"] = failure.what();
    return current;
  }
  Json current = get_autostart_info();
  current["ok"] = current["enabled"].get<bool>() == enabled;
  if (current["ok"].get<bool>() && enabled && !current["matches"].get<bool>()) {
    current["ok"] = false;
    current["error"] = "自启项已创建，但启动路径校验失败";
  } else if (!current["ok"].get<bool>() && current["error"].get_ref<const std::string&>().empty()) {
    current["error"] = "无法更新系统自启项";
  }
  return current;
}

Json sync_autostart_on_launch() {
  Json current = get_autostart_info();
  bool desired = truthy(member(CONFIG, "autoStart")) || current["enabled"].get<bool>();
  if (desired && current["supported"].get<bool>()) {
    Json result = set_autostart(true);
    if (result["ok"].get<bool>()) CONFIG["autoStart"] = true;
    else if (!result["error"].get_ref<const std::string&>().empty())
      std::cout << "[Warning] Failed to configure system autostart." << std::endl;
    return result;
  }
  if (!current["supported"].get<bool>()) CONFIG["autoStart"] = false;
  return current;
}

Json& _attach_autostart_info(Json& cfg, const Json& info) {
  Json state = truthy(info) ? info : get_autostart_info();
  cfg["autoStart"] = truthy(member(state, "enabled"));
  cfg["autoStartSupported"] = truthy(member(state, "supported"));
  cfg["autoStartPlatform"] = member(state, "platform").is_string() ? member(state, "platform") : Json("");
  cfg["autoStartError"] = member(state, "error").is_string() ? member(state, "error") : Json("");
  return windows::_attach_windows_fullscreen_info(cfg);
}

}  // namespace corvale::host

/*
 * Decides whether a Windows path may serve as a flow folder, and answers with the message of the
 * first failed test. The path is first split into a drive and a tail and its form is checked, then
 * its place on the system drive, then the protected folders. Environment values come through the
 * lookup that is passed in, with fixed fallbacks when they are unset or empty.
 */
#include "flow/windows_flow_directories.h"

#include <set>
#include <vector>

#include "common/text.h"

namespace corvale::flow {

namespace {

bool _windows_separator(char c) { return c == '/' || c == '\\'; }

// (drive, tail) by the Windows path rules; the drive keeps its characters as written.
std::pair<std::string, std::string> _split_drive(const std::string& text) {
  // For a network path the drive is the server and share together: `\\srv\share\a\b` has its first
  // separator after the prefix at 5 and the next at 11, which gives `\\srv\share` and `\a\b`.
  if (text.size() >= 2 && _windows_separator(text[0]) && _windows_separator(text[1])) {
    std::string slashes = text;
    for (char& c : slashes)
      if (c == '/') c = '\\';
    // The slashes are unified in a copy just for this comparison. A `\\?\UNC\` prefix is 8
    // characters long, so the server name starts after it instead of after the two leading
    // separators.
    std::size_t from = ascii_lower(slashes.substr(0, 8)) == "\\\\?\\unc\\" ? 8 : 2;
    std::size_t first = std::string::npos;
    for (std::size_t i = from; i < text.size(); ++i)
      if (_windows_separator(text[i])) {
        first = i;
        break;
      }
    std::size_t next = std::string::npos;
    if (first != std::string::npos)
      for (std::size_t i = first + 1; i < text.size(); ++i)
        if (_windows_separator(text[i])) {
          next = i;
          break;
        }
    // Without two further separators the whole text is the drive and the tail is empty, as for
    // `\\srv\share`.
    if (first == std::string::npos || next == std::string::npos) return {text, ""};
    return {text.substr(0, next), text.substr(next)};
  }
  // Any character before the colon passes here; the caller that validates the path checks that it
  // is an ASCII letter.
  if (text.size() >= 2 && text[1] == ':') return {text.substr(0, 2), text.substr(2)};
  return {"", text};
}

// Runs of separators and those at either end yield no empty part, which _component_accepted relies
// on when it calls back().
std::vector<std::string> _windows_parts(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (_windows_separator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool _reserved_device(const std::string& upper) {
  static const std::set<std::string> plain{"CON", "PRN", "AUX", "NUL"};
  if (plain.count(upper)) return true;
  // COM1 to COM9 and LPT1 to LPT9 are reserved, as are the superscript forms, which are compared
  // as strings because they take more than one byte in UTF-8. COM0 and COM10 pass.
  if (!starts_with(upper, "COM") && !starts_with(upper, "LPT")) return false;
  std::string digit = upper.substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "¹" || digit == "²" || digit == "³";
}

bool _component_accepted(const std::string& part) {
  for (char c : part)
    if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
  // This also refuses "." and "..", so an accepted path cannot climb out of its folder by name.
  if (part.back() == ' ' || part.back() == '.') return false;
  // A device name stays reserved with an extension or with blanks before it: "nul.txt" and "con
  // .log" are cut to "nul" and "con", and both are refused.
  std::string stem = part.substr(0, part.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  return !_reserved_device(to_upper(stem));
}

std::string _windows_variable(const EnvironmentLookup& environment, const std::string& name) {
  std::optional<std::string> value = environment(name);
  return value ? *value : "";
}

std::string _system_root(const EnvironmentLookup& environment) {
  std::string root = _windows_variable(environment, "SystemRoot");
  return root.empty() ? "C:\\Windows" : root;
}

std::string _system_drive(const EnvironmentLookup& environment) {
  // With SystemDrive unset, a SystemRoot of `D:\Windows` gives "D:"; "C:" is the last resort.
  std::string drive = _windows_variable(environment, "SystemDrive");
  if (!drive.empty()) return drive;
  drive = _split_drive(_system_root(environment)).first;
  return drive.empty() ? "C:" : drive;
}

// An absolute drive-letter or network-share path whose components Windows accepts (no
// forbidden character, no trailing space or dot, no reserved device name).
bool _valid_windows_flow_directory(const std::string& path) {
  if (starts_with(path, "\\\\?\\") || starts_with(path, "\\\\.\\")) return false;
  auto [drive, tail] = _split_drive(path);
  // The tail must begin with a separator, since `C:work` is relative to the current folder of that
  // drive.
  bool letter = drive.size() == 2 && std::isalpha(static_cast<unsigned char>(drive[0])) &&
                static_cast<unsigned char>(drive[0]) < 128 && drive[1] == ':' && !tail.empty() && _windows_separator(tail[0]);
  bool share = starts_with(drive, "\\\\") && _windows_parts(drive.substr(2)).size() == 2 &&
               drive.size() > 2 && !_windows_separator(drive[2]);
  if (!letter && !share) return false;
  for (const std::string& part : _windows_parts(tail))
    if (!_component_accepted(part)) return false;
  return true;
}

// Off the system drive, or at least two levels inside its "Users" folder.
bool _windows_flow_directory_allowed(const std::string& path, const EnvironmentLookup& environment, const RealPath& real) {
  std::string system_drive = _system_drive(environment);
  // A share's drive, such as `\\srv\share`, differs from a drive letter, so shares pass this test.
  if (ascii_lower(_split_drive(path).first) != ascii_lower(system_drive)) return true;
  return _directory_below_root(path, system_drive + "\\Users", 2, real, true);
}

}  // namespace

bool _protected_windows_flow_directory(const std::string& path, const EnvironmentLookup& environment,
                                       const RealPath& real) {
  std::string drive = _system_drive(environment);
  std::vector<std::pair<const char*, std::string>> folders{
      {"SystemRoot", _system_root(environment)},
      {"ProgramFiles", drive + "\\Program Files"},
      {"ProgramFiles(x86)", drive + "\\Program Files (x86)"},
      {"ProgramData", drive + "\\ProgramData"}};
  for (auto& [name, fallback] : folders) {
    std::string value = _windows_variable(environment, name);
    std::string folder = value.empty() ? fallback : value;
    if (_directory_within(path, folder, real, true)) return true;
  }
  return false;
}

std::string windows_flow_directory_refusal(const std::string& path, const EnvironmentLookup& environment,
                                            const RealPath& real) {
  if (!_valid_windows_flow_directory(path)) return "Windows 路径必须以盘符或网络共享开头";
  // A system-drive folder that is also a system folder is told it must lie under Users: the
  // place it may go says more than the place it may not.
  if (!_windows_flow_directory_allowed(path, environment, real)) return "系统盘目录必须位于用户目录的子目录中";
  // This still matters off the system drive: with SystemDrive "C:" and ProgramFiles set to
  // `D:\Programs`, a folder inside the latter passes the test above and is refused here.
  if (_protected_windows_flow_directory(path, environment, real)) return "不能使用系统目录作为流程目录";
  return "";
}

}  // namespace corvale::flow

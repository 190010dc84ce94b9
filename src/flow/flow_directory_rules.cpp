/*
 * Decides by text whether a folder lies deep enough below an allowed root, and builds the absolute
 * path that is tested. Paths are resolved through the RealPath function passed in, split into an
 * anchor and components, and compared component by component. The macOS functions chain expansion,
 * normalisation and that test, in this order. No state is kept between calls.
 */
#include "flow/flow_directory_rules.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/paths.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "flow/flow_backup_settings.h"

namespace corvale::flow {

namespace {

bool _rule_separator(char c) { return c == '/' || c == '\\'; }

// Empty components and "." vanish, while ".." stays as an ordinary component: "/a//./b" gives a
// and b. Callers therefore pass paths that have already been resolved.
std::vector<std::string> _rule_components(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (_rule_separator(c)) {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

// (anchor, components): the anchor is "/" for an absolute POSIX path, the drive and its root
// separator for a Windows path, empty for a relative one.
struct _RulePath {
  std::string anchor;
  std::vector<std::string> parts;
};

_RulePath _split_rule_path(const std::string& path, bool windows) {
  if (!windows) return {starts_with(path, "/") ? "/" : "", _rule_components(path)};
  std::string text = path;
  for (char& c : text)
    if (c == '/') c = '\\';
  std::string anchor;
  std::size_t rest = 0;
  // A network path keeps its server and share in the anchor: "\\server\share\x" gives the anchor
  // "\\server\share\" and the single component x. Two shares of one server therefore have
  // different anchors.
  if (starts_with(text, "\\\\")) {
    std::size_t first = text.find('\\', 2);
    std::size_t second = first == std::string::npos ? std::string::npos : text.find('\\', first + 1);
    rest = second == std::string::npos ? text.size() : second;
    anchor = text.substr(0, rest) + "\\";
  } else if (text.size() >= 2 && text[1] == ':') {
    // The separator after the drive is part of the anchor, so "c:\x" and the drive-relative "c:x"
    // do not compare as being on the same root.
    anchor = text.substr(0, 2);
    rest = 2;
    if (text.size() > 2 && text[2] == '\\') anchor += "\\";
  } else if (starts_with(text, "\\")) {
    anchor = "\\";
  }
  return {anchor, _rule_components(text.substr(rest))};
}

std::string _rule_case_normalized(const std::string& path, bool windows) {
  if (!windows) return path;
  std::string text = to_lower(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

// How many components `path` lies below `root`, or nullopt when it is not within it.
std::optional<std::size_t> _rule_depth(const std::string& path, const std::string& root, const RealPath& real, bool windows) {
  // Links are resolved on both sides before splitting; otherwise a link inside the root could lead
  // out of it and still look contained.
  _RulePath p = _split_rule_path(_rule_case_normalized(real(path), windows), windows);
  _RulePath r = _split_rule_path(_rule_case_normalized(real(root), windows), windows);
  // An empty anchor means a relative path, and even two relative paths are refused.
  if (p.anchor != r.anchor || p.anchor.empty()) return std::nullopt;
  if (p.parts.size() < r.parts.size()) return std::nullopt;
  // Whole components are compared, not a text prefix, so "/srv/flow2" is not inside "/srv/flow". A
  // path equal to the root passes with depth 0.
  for (std::size_t i = 0; i < r.parts.size(); ++i)
    if (p.parts[i] != r.parts[i]) return std::nullopt;
  return p.parts.size() - r.parts.size();
}

bool _variable_name_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

bool _directory_within(const std::string& path, const std::string& root, const RealPath& real, bool windows) {
  return _rule_depth(path, root, real, windows).has_value();
}

bool _directory_below_root(const std::string& path, const std::string& root, int minimum_rule_depth, const RealPath& real,
                           bool windows) {
  std::optional<std::size_t> depth = _rule_depth(path, root, real, windows);
  // With the root "/Users" and a minimum of 2, "/Users/me/flows" has depth 2 and passes, while
  // "/Users/me" has depth 1 and does not.
  return depth && static_cast<std::int64_t>(*depth) >= minimum_rule_depth;
}

namespace {

// At least two levels below "/Users" or "/Volumes", links resolved.
bool _macos_flow_directory_allowed(const std::string& path, const RealPath& real) {
  return _directory_below_root(path, "/Users", 2, real) || _directory_below_root(path, "/Volumes", 2, real);
}

}  // namespace

// Variables are replaced in one pass from left to right, and an inserted value is not scanned
// again: with A set to "$B", the text "$A/x" becomes "$B/x". The "~" step comes afterwards and
// looks at the result, so a variable's value may supply the leading "~".
std::string expand_flow_directory_text(const std::string& text, const EnvironmentLookup& environment,
                                        const HomeLookup& home) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    std::size_t start = i + 1;
    bool braces = start < text.size() && text[start] == '{';
    std::size_t name_start = braces ? start + 1 : start;
    std::size_t end = name_start;
    while (end < text.size() && _variable_name_character(text[end])) ++end;
    bool closed = !braces || (end < text.size() && text[end] == '}');
    std::string name = text.substr(name_start, end - name_start);
    // The lookup is skipped for an empty name, a missing closing brace or a name that starts with
    // a digit, so "$1" stays as typed.
    std::optional<std::string> value =
        !name.empty() && closed && !std::isdigit(static_cast<unsigned char>(name[0])) ? environment(name) : std::nullopt;
    std::size_t after = braces ? end + 1 : end;
    if (value) {
      out += *value;
      i = after;
    } else {
      // Text that was not replaced is copied as written. After an unclosed brace the scan resumes
      // at the character that ended the name, so "${A$B" keeps "${A" and still expands "$B".
      out += text.substr(i, (closed ? after : end) - i);
      i = closed ? after : end;
    }
  }
  if (!starts_with(out, "~")) return out;
  std::size_t slash = out.find('/');
  // For "~user/flows" the slash is at 5, the name is the four characters after "~", and the rest
  // is appended from the slash on.
  std::string user = out.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::optional<std::string> folder = home(user);
  if (!folder) return out;
  return *folder + (slash == std::string::npos ? "" : out.substr(slash));
}

namespace {

// Absolute POSIX path by text alone: repeated separators merged, "." dropped, ".." cancelling
// the component before it, no trailing separator.
std::string _normalize_posix_directory_text(const std::string& text) {
  // Only "/" separates here: a backslash is an ordinary character of a POSIX name.
  std::vector<std::string> parts;
  for (const std::string& part : slash_components(text)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." with nothing left to cancel is dropped, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

bool has_control_character(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32) return true;
  return false;
}

FlowDirectoryText macos_flow_directory_text(const Json& value, const EnvironmentLookup& environment,
                                             const HomeLookup& home, const RealPath& real) {
  std::string text = cut_code_points(trim(value_text(value)), FLOW_DIRECTORY_MAX);
  if (text.empty()) return {};
  std::string expanded = expand_flow_directory_text(text, environment, home);
  // Control characters and the leading "/" are tested after expansion, since a variable can bring
  // in the former and "~/flows" only becomes absolute there.
  if (has_control_character(expanded)) return {"", "指定目录无效"};
  if (!starts_with(expanded, "/")) return {"", "macOS 路径必须是绝对路径"};
  std::string directory = _normalize_posix_directory_text(expanded);
  if (!_macos_flow_directory_allowed(directory, real)) return {"", "macOS 目录必须位于用户或挂载磁盘的子目录中"};
  // The normalised text is returned, not the link-resolved path that the rule looked at, so a link
  // that changes later is noticed when the folder is checked again.
  return {directory, ""};
}

std::string macos_resolved_flow_directory_text(const Json& stored, const EnvironmentLookup& environment,
                                                const HomeLookup& home, const RealPath& real) {
  std::string text = trim(value_text(stored));
  if (text.empty()) return "";
  std::string expanded = expand_flow_directory_text(text, environment, home);
  if (expanded.empty() || has_control_character(expanded) || !starts_with(expanded, "/")) return "";
  std::string directory = _normalize_posix_directory_text(expanded);
  return _macos_flow_directory_allowed(directory, real) ? directory : "";
}

std::string system_real_path(const std::string& path) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::weakly_canonical(absolute_normalized(path), error);
  // When resolving fails, the absolute path by text alone is returned, so callers get a path
  // rather than an exception.
  return error ? absolute_normalized(path).string() : real.lexically_normal().string();
}

}  // namespace corvale::flow

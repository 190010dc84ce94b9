#pragma once
// The location rules of typed flow folders as pure functions over text: the containment tests,
// the macOS rule and the expansion of "$NAME", "${NAME}", "~" and "~user". The file system and
// the environment come in as functions, so every platform's rule can be checked anywhere; the
// Linux build stores subfolders of FLOW_BACKUP_ROOT instead and applies none of the others.
#include <functional>
#include <optional>
#include <string>

#include "common/json.h"

namespace corvale::flow {

// The path with every symbolic link resolved as far as its components exist, the rest as written.
using RealPath = std::function<std::string(const std::string&)>;
// An environment variable (nullopt when unset).
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;
// A user's home folder; the empty name asks for the current user's.
using HomeLookup = std::function<std::optional<std::string>(const std::string&)>;

// Whether `path` lies in the tree of `root` (the root included), both as real paths, compared by
// whole components; on Windows after lower-casing and turning "/" into "\". Paths on different
// drives, or an absolute path beside a relative one, are never within each other.
bool _directory_within(const std::string& path, const std::string& root, const RealPath& real, bool windows = false);
// The same, at least `minimum_depth` components below the root ("/" and "\" both separate).
bool _directory_below_root(const std::string& path, const std::string& root, int minimum_depth, const RealPath& real,
                           bool windows = false);

// "$NAME" and "${NAME}" replaced when set, then a leading "~" or "~user" when that user is
// known; everything else stays as written. Nothing is ever run.
std::string expand_flow_directory_text(const std::string& text, const EnvironmentLookup& environment,
                                        const HomeLookup& home);
bool has_control_character(const std::string& text);

struct FlowDirectoryText {
  std::string directory;  // the text to store; empty without error: remove the assignment
  std::string error;
};
// The text steps of a typed macOS folder: trimmed and cut to 1024 characters, expanded, no
// control character, absolute, normalised, inside the macOS rule.
FlowDirectoryText macos_flow_directory_text(const Json& value, const EnvironmentLookup& environment,
                                             const HomeLookup& home, const RealPath& real);
// A stored macOS folder checked again at its use: the directory, or "" on any defect.
std::string macos_resolved_flow_directory_text(const Json& stored, const EnvironmentLookup& environment,
                                                const HomeLookup& home, const RealPath& real);

// The real path by the running system (std::filesystem::weakly_canonical of the absolute path).
std::string system_real_path(const std::string& path);

}  // namespace corvale::flow

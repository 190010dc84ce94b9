/*
 * Resolves paths as text, and finds home folders and the running executable through the
 * environment, the password database and /proc.
 */
#include "common/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace corvale {

std::filesystem::path absolute_normalized(const std::filesystem::path& path) {
  std::filesystem::path full = path.is_absolute() ? path : std::filesystem::current_path() / path;
  std::vector<std::string> parts;
  for (const auto& part : full.relative_path()) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    if (text == "..") {
      // A ".." at the root is dropped, so "/a/../../b" gives "/b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(text);
  }
  std::filesystem::path out = "/";
  for (const auto& part : parts) out /= part;
  return out;
}

std::filesystem::path home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path expand_user(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  std::size_t slash = path.find('/');
  // For "~user/x" the slash is at 5, giving "user" and "x"; "~" and "~/x" leave the name empty,
  // meaning the current user.
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  std::filesystem::path home;
  if (user.empty()) {
    home = home_dir();
  } else {
    const passwd* entry = ::getpwnam(user.c_str());
    // An unknown user leaves the path as given, tilde included.
    if (!entry || !entry->pw_dir) return path;
    home = entry->pw_dir;
  }
  // Joining an empty rest would add a trailing separator to the home folder.
  return rest.empty() ? home : home / rest;
}

std::filesystem::path executable_path() {
  std::error_code error;
  // The error_code overload reports failure as an empty path instead of throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

}  // namespace corvale

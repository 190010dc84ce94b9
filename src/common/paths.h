#pragma once
// Path arithmetic on text, without touching the disk unless a name says so.
#include <filesystem>
#include <string>

namespace corvale {

// Joined to the current working folder when relative, then "." and ".." segments, repeated
// and trailing separators removed; symbolic links are left as they are.
std::filesystem::path absolute_normalized(const std::filesystem::path& path);
// The home folder of the user running the process ($HOME, else the password database).
std::filesystem::path home_dir();
// A leading "~" or "~user" replaced by that user's home folder.
std::filesystem::path expand_user(const std::string& path);
// The real location of the running executable (symbolic links resolved).
std::filesystem::path executable_path();

}  // namespace corvale

#pragma once
// File stems for package downloads and flow backup files, made from names operators chose:
// accepted by Windows, macOS and Linux alike, the same for the same name, at most 100 characters,
// and carrying a digest of the name whenever cleaning changed it, so two names never collide.
#include <optional>
#include <string>

namespace corvale::packages {

// Never empty and never fails; the caller appends ".zip".
std::string _package_download_stem(const std::optional<std::string>& value,
                                   const std::optional<std::string>& fallback = std::nullopt);

}  // namespace corvale::packages

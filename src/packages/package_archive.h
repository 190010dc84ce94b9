#pragma once
// The ZIP container of every package (local backup, playlist, gallery and flow packages):
// "manifest.json" first, then the package's files, all stored uncompressed. An archive that
// arrives is judged by its central directory alone before any entry is read, and entry names
// are only looked up in the archive, never used as paths.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

struct zip;

namespace corvale::packages {

// A file that is not a readable ZIP archive, or an entry whose data is damaged. Routes tell it
// apart from refusals (ValueError) and file-system errors (std::system_error).
class ZipFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PackageEntry {
  std::string name;
  std::uint64_t size = 0;  // declared uncompressed size
  bool directory = false;  // the name ends with "/"
  std::uint64_t index = 0;
};
using PackageEntries = std::map<std::string, PackageEntry>;

// A ZIP opened for reading; closed when the object ends.
class PackageArchive {
 public:
  // Throws ZipFormatError for a file that is no ZIP, std::system_error when it cannot be opened.
  explicit PackageArchive(const std::string& path);
  ~PackageArchive();
  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;

  std::uint64_t entry_count() const;
  // The central directory's record of entry `index` (names decoded strictly: UTF-8 when the
  // entry says so, else code page 437).
  PackageEntry entry(std::uint64_t index) const;
  // The whole entry, never more than its declared size: data that goes on past it, fails its
  // checksum or cannot be inflated throws ZipFormatError.
  std::string read(const PackageEntry& entry) const;
  // The same within a budget: nullopt for an entry that declares more than `budget` bytes, and
  // nothing past its declared size is ever inflated, so no more than `budget` + 1 bytes are.
  std::optional<std::string> read_within(const PackageEntry& entry, std::uint64_t budget) const;

 private:
  struct zip* zip_ = nullptr;
};

inline constexpr std::string_view PACKAGE_MANIFEST_TOO_LARGE = "ZIP 中的 manifest.json 过大";

using PackageSources = std::vector<std::pair<std::string, std::string>>;  // (archive name, file path)

// Where a package goes as it is written. `start`, when set, gets the package's exact length
// before the first byte and may refuse the package by throwing; `write` gets the bytes in order.
struct PackageSink {
  std::function<void(std::uint64_t length)> start;
  std::function<void(std::string_view bytes)> write;
};
// Writes the package into `sink`. Every source is a file inside `folder` taken as the served files
// are (a link below the folder, or anything but a regular file, counts as missing). Every source
// is looked at first, so a source that is missing fails before `start`; after it, a failure (a
// source that cannot be read, whatever `write` throws) passes on unchanged and leaves the
// package cut short.
void stream_package(const Json& manifest, const std::string& folder, const PackageSources& sources, const PackageSink& sink);
// Writes the package into a new temporary file and returns its path; any failure removes the
// file and passes on unchanged.
std::string _write_package(std::string_view prefix, const Json& manifest, const std::string& folder,
                           const PackageSources& sources);
// The entry map, or ValueError "ZIP 文件数量过多", "ZIP 包含重复文件" or "ZIP 解压后体积过大".
PackageEntries _validate_package_archive(const PackageArchive& archive);
// (manifest object, entry map); adds ValueError "ZIP 缺少有效的 manifest.json", "ZIP 清单无效" and
// PACKAGE_MANIFEST_TOO_LARGE (more than MAX_PACKAGE_MANIFEST bytes or MAX_PACKAGE_MANIFEST_VALUES
// values, refused before any of it is parsed).
std::pair<Json, PackageEntries> _package_json(const PackageArchive& archive);

}  // namespace corvale::packages

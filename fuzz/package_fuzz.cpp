// One input is one uploaded package file. It is judged the way every package import judges it
// (central directory, then manifest) and every listed entry is read. A package is refused only
// for a damaged ZIP or with one of the package messages; an entry read is exactly its size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/errors.h"
#include "packages/package_archive.h"

namespace {

using namespace corvale;
using namespace corvale::packages;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "package_fuzz: broken promise: %s\n", what);
  std::abort();
}

const std::set<std::string> REFUSALS = {"ZIP 文件数量过多", "ZIP 包含重复文件", "ZIP 解压后体积过大",
                                        "ZIP 缺少有效的 manifest.json", "ZIP 清单无效",
                                        std::string(packages::PACKAGE_MANIFEST_TOO_LARGE)};

std::filesystem::path FILE_PATH;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FILE_PATH = std::filesystem::temp_directory_path() / ("corvale-package-fuzz-" + std::to_string(getpid()) + ".zip");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(FILE_PATH, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    packages::PackageArchive archive(FILE_PATH.string());
    auto [manifest, entries] = packages::_package_json(archive);
    require(manifest.is_object(), "a manifest is an object");
    require(entries.contains("manifest.json"), "the manifest is an entry");
    for (const auto& [name, entry] : entries) {
      require(name == entry.name, "entries are listed under their names");
      if (entry.directory) continue;
      try {
        require(archive.read(entry).size() == entry.size, "an entry read is its declared size");
      } catch (const ZipFormatError&) {
      }
    }
  } catch (const ZipFormatError&) {
  } catch (const ValueError& refusal) {
    require(REFUSALS.contains(refusal.what()), "a refusal is one of the package messages");
  }
  return 0;
}

#pragma once
// A temporary copy of the frontend sources that a test may break on purpose. Sources are
// named by file name, as the build names them, wherever their family folder is.
#include <filesystem>
#include <string>

#include "common/atomic_file.h"
#include "common/random.h"
#include "frontend_sources.h"

namespace corvale::frontend::testing {

class FrontendFixture {
 public:
  FrontendFixture() {
    root_ = std::filesystem::temp_directory_path() / ("corvale-frontend-test-" + random_hex(8));
    std::filesystem::create_directories(root_);
    std::filesystem::copy(std::filesystem::path(CORVALE_SOURCE_DIR) / "frontend", root_ / "frontend",
                          std::filesystem::copy_options::recursive);
  }
  ~FrontendFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FrontendFixture(const FrontendFixture&) = delete;
  FrontendFixture& operator=(const FrontendFixture&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir() const { return root_ / "frontend"; }
  // The file, or a split script's part folder, that the build reads for `name`.
  std::filesystem::path file(const std::string& name) const { return find_frontend_source(dir(), name); }
  // The bytes of a file; a split script's parts joined.
  std::string read(const std::string& name) const {
    std::filesystem::path path = file(name);
    return std::filesystem::is_directory(path) ? read_found_source(path) : read_file(path);
  }
  // Replaces the source's text; a split script becomes one file in its family folder.
  void write(const std::string& name, const std::string& text) const {
    std::filesystem::path path = file(name);
    if (std::filesystem::is_directory(path)) {
      std::filesystem::remove_all(path);
      path = path.parent_path() / name;
    }
    write_file_atomic(path, text);
  }
  // Replaces the first occurrence of `from` in a source file; the text must hold it.
  void edit(const std::string& name, const std::string& from, const std::string& to) const {
    std::string text = read(name);
    auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error(name + " lacks " + from);
    write(name, text.substr(0, at) + to + text.substr(at + from.size()));
  }

 private:
  std::filesystem::path root_;
};

}  // namespace corvale::frontend::testing

#pragma once
// A temporary copy of the frontend sources that a test may break on purpose.
#include <filesystem>
#include <string>

#include "common/atomic_file.h"
#include "common/random.h"

namespace corvale::frontend::testing {

class FrontendFixture {
 public:
  FrontendFixture() {
    root_ = std::filesystem::temp_directory_path() / ("corvale-frontend-test-" + random_hex(8));
    std::filesystem::create_directories(root_ / "frontend");
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(CORVALE_SOURCE_DIR) / "frontend"))
      if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), root_ / "frontend" / entry.path().filename());
  }
  ~FrontendFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FrontendFixture(const FrontendFixture&) = delete;
  FrontendFixture& operator=(const FrontendFixture&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir() const { return root_ / "frontend"; }
  std::filesystem::path file(const std::string& name) const { return dir() / name; }
  std::string read(const std::string& name) const { return read_file(file(name)); }
  void write(const std::string& name, const std::string& text) const { write_file_atomic(file(name), text); }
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

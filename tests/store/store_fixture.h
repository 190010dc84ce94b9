/*
 * Gives store tests an isolated place on disk: setup makes a unique folder, runs the load phase
 * and points the data path at a file that doesn't exist yet; teardown clears the path and deletes
 * the folder. The helpers read and write raw bytes, so tests can compare exact file content.
 */
#pragma once
// A temporary instance folder with DATA_PATH pointing into it and fresh process records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/json.h"
#include "core/load_phase.h"
#include "core/records.h"

namespace store_test {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, without an error.
inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvale-store-XXXXXX").string();
    // `mkdtemp` replaces the X's in place, so afterwards `pattern` holds the real folder name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    corvale::run_load_phase({});
    corvale::DATA_PATH = (folder_ / "corvale-store.json").string();
    corvale::_SETTINGS_LOAD_FAILED = false;
  }
  void TearDown() override {
    corvale::DATA_PATH.clear();
    corvale::_SETTINGS_LOAD_FAILED = false;
    std::error_code ignored;
    // A test may have made the folder read-only, which would stop its entries from being deleted.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder_, ignored);
  }

  fs::path path() const { return corvale::DATA_PATH; }
  void write_settings(const std::string& bytes) const { write_bytes(path(), bytes); }
  void write_settings(const corvale::Json& value) const { write_bytes(path(), corvale::json_dumps(value)); }
  std::string settings_text() const { return read_bytes(path()); }
  corvale::Json settings_json() const {
    auto parsed = corvale::json_parse(settings_text());
    return parsed ? *parsed : corvale::Json();
  }

  fs::path folder_;
};

}  // namespace store_test

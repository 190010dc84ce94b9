#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/regex.h"
#include "support/temp_dir.h"

using namespace corvale;

TEST(AtomicFile, ReplacesWholeFileWithExactMode) {
  TempDir dir;
  auto target = dir.path() / "settings.json";
  write_file_atomic(target, "first", PRIVATE_FILE_MODE);
  write_file_atomic(target, "second", PRIVATE_FILE_MODE);
  EXPECT_EQ(read_file(target), "second");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, FailureLeavesTargetUntouched) {
  TempDir dir;
  // A folder where the file must be: root cannot write through that either.
  auto target = dir.path() / "blocked";
  std::filesystem::create_directory(target);
  std::filesystem::create_directory(target / "inside");
  EXPECT_THROW(write_file_atomic(target, "data"), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_THROW(write_file_atomic(dir.path() / "missing" / "x.json", "data"), std::system_error);
}

TEST(Regex, WholeTextMatchDoesNotForgiveTrailingLineFeed) {
  Regex instance(R"(^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$)", Regex::ASCII);
  EXPECT_TRUE(instance.full_match("Room_2"));
  EXPECT_FALSE(instance.full_match("a\n"));
  Regex digits(R"(\d+)");
  EXPECT_TRUE(digits.full_match("８０"));  // Unicode digits by default
  EXPECT_FALSE(Regex(R"(\d+)", Regex::ASCII).full_match("８０"));
}

TEST(Regex, SearchSplitAndReplace) {
  Regex separators(R"([\.\-:\s]+)");
  EXPECT_EQ(separators.split("3:16-18"), (std::vector<std::string>{"3", "16", "18"}));
  EXPECT_EQ(separators.replace_all("a - b", "|"), "a|b");
  auto m = Regex(R"((\d+)(x)?)").search("ab12c");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "12");
  EXPECT_FALSE(m->matched(2));
  EXPECT_THROW(Regex("("), ValueError);
}

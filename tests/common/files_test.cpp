/*
 * Checks the file helpers that guard stored data, and the regex wrapper, each test in a temporary
 * folder of its own where it needs files. Atomic writes must replace a file completely or leave
 * the target alone. Reads and writes inside a folder must not pass through a link below that
 * folder, though the folder itself may be reached through one. The file tests also look at what is
 * left on disk afterwards, such as modes, stray files and folders made on the way.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/file_inside.h"
#include "common/regex.h"
#include "support/temp_dir.h"

using namespace corvale;

TEST(AtomicFile, ReplacesWholeFileWithExactMode) {
  TempDir dir;
  auto target = dir.path() / "settings.json";
  write_file_atomic(target, "first", PRIVATE_FILE_MODE);
  // The second save meets an existing file, so this covers replacing as well as creating.
  write_file_atomic(target, "second", PRIVATE_FILE_MODE);
  EXPECT_EQ(read_file(target), "second");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, FailureLeavesTargetUntouched) {
  TempDir dir;
  // A folder where the file must be: root cannot write through that either.
  auto target = dir.path() / "blocked";
  std::filesystem::create_directory(target);
  // The entry inside shows that the failed write neither emptied nor replaced the folder.
  std::filesystem::create_directory(target / "inside");
  EXPECT_THROW(write_file_atomic(target, "data"), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  // Only the blocked folder may be listed; a second entry would be a temporary file left by the
  // failed write.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // The plain atomic write does not create parent folders, unlike write_file_inside, which a later
  // test relies on to make them.
  EXPECT_THROW(write_file_atomic(dir.path() / "missing" / "x.json", "data"), std::system_error);
}

// In Perl-style patterns $ also matches just before a final line feed, so "a\n" could pass as a
// name. full_match must cover the whole text, line feed included. The pattern itself allows 1 to
// 64 characters: one leading letter or digit and up to 63 more.
TEST(Regex, WholeTextMatchDoesNotForgiveTrailingLineFeed) {
  Regex instance(R"(^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$)", Regex::ASCII);
  EXPECT_TRUE(instance.full_match("Room_2"));
  EXPECT_FALSE(instance.full_match("a\n"));
  Regex digits(R"(\d+)");
  EXPECT_TRUE(digits.full_match("８０"));  // Unicode digits by default
  // The same fullwidth digits are refused here, because the ASCII flag limits \d to 0 to 9.
  EXPECT_FALSE(Regex(R"(\d+)", Regex::ASCII).full_match("８０"));
}

TEST(Regex, SearchSplitAndReplace) {
  Regex separators(R"([\.\-:\s]+)");
  EXPECT_EQ(separators.split("3:16-18"), (std::vector<std::string>{"3", "16", "18"}));
  // Space, hyphen and space form one run of separators, so they become a single bar, not three.
  EXPECT_EQ(separators.replace_all("a - b", "|"), "a|b");
  // search finds a match anywhere, here "12" after "ab". The optional second group takes no part
  // because c follows the digits, and matched tells that apart from a group that matched empty
  // text.
  auto m = Regex(R"((\d+)(x)?)").search("ab12c");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "12");
  EXPECT_FALSE(m->matched(2));
  // A malformed pattern is reported when the object is built, not at the first match.
  EXPECT_THROW(Regex("("), ValueError);
}

// Only a regular file reached from the folder without a link is opened; everything else at the
// name is no file, and a FIFO in its place answers at once instead of holding the caller.
TEST(FileInside, OpensOnlyRegularFilesReachedWithoutALink) {
  TempDir dir;
  const std::filesystem::path data = dir.path() / "data", outside = dir.path() / "outside.txt";
  std::filesystem::create_directories(data / "media");
  write_file_atomic(data / "media" / "kept.jpg", "stored picture");
  write_file_atomic(data / "settings.json", "password digests");
  write_file_atomic(outside, "someone else's file");
  // The three links cover a target inside the folder, one outside it and a relative one. All of
  // them lead to existing regular files, so a refusal can only come from the link.
  std::filesystem::create_symlink(data / "settings.json", data / "media" / "settings.jpg");
  std::filesystem::create_symlink(outside, data / "media" / "outside.jpg");
  std::filesystem::create_symlink("kept.jpg", data / "media" / "relative.jpg");
  std::filesystem::create_directory(data / "media" / "folder.jpg");
  ASSERT_EQ(::mkfifo((data / "media" / "fifo.jpg").c_str(), 0600), 0);
  std::filesystem::create_directory_symlink(data / "media", data / "linked-media");
  std::filesystem::create_directory_symlink(dir.path(), data / "escape");
  // This link leads to the data folder from outside. Links on the way to the folder are allowed,
  // so reading through this name must work.
  std::filesystem::create_directory_symlink(data, dir.path() / "moved-data");
  // Creating a device node usually needs privileges. Without them the test still runs, leaves out
  // the device case below and records that it did.
  bool device = ::mknod((data / "media" / "device.jpg").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  if (!device) RecordProperty("device", "not tried: this account may not create device nodes");

  // A null content means the file must be refused; otherwise it is the exact text expected.
  struct Case { const char* what; std::filesystem::path folder; std::filesystem::path file; const char* content; };
  std::vector<Case> cases{
      {"a stored file", data, data / "media" / "kept.jpg", "stored picture"},
      {"the folder itself reached through a link", dir.path() / "moved-data", dir.path() / "moved-data" / "media" / "kept.jpg",
       "stored picture"},
      {"a link to the settings file", data, data / "media" / "settings.jpg", nullptr},
      {"a link out of the folder", data, data / "media" / "outside.jpg", nullptr},
      {"a link to a stored file", data, data / "media" / "relative.jpg", nullptr},
      {"a folder", data, data / "media" / "folder.jpg", nullptr},
      {"a FIFO", data, data / "media" / "fifo.jpg", nullptr},
      {"a subfolder that is a link", data, data / "linked-media" / "kept.jpg", nullptr},
      {"a subfolder linked out of the folder", data, data / "escape" / "outside.txt", nullptr},
      {"a name that climbs out", data, data / "media" / ".." / ".." / "outside.txt", nullptr},
      {"a file beside the folder", data, outside, nullptr},
      {"the folder itself", data, data, nullptr},
      {"a missing file", data, data / "media" / "gone.jpg", nullptr},
  };
  if (device) cases.push_back({"a device", data, data / "media" / "device.jpg", nullptr});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both functions get the same case and must agree: one opens the file, the other only reports
    // its status.
    FileInside file = FileInside::open(c.folder, c.file);
    std::optional<struct stat> status = regular_file_inside(c.folder, c.file);
    EXPECT_EQ(static_cast<bool>(file), c.content != nullptr);
    EXPECT_EQ(status.has_value(), c.content != nullptr);
    if (!c.content) {
      EXPECT_TRUE(file.error()) << "no reason given";
      // Reading after a refused open throws instead of returning empty content, which could pass
      // for an empty file.
      EXPECT_THROW(file.read(100), std::system_error);
      continue;
    }
    EXPECT_EQ(file.read(1000), c.content);
    // The read above already took all 14 bytes, so a kept file position would give nothing here.
    // The limit of 6 cuts "stored picture" after its first word.
    EXPECT_EQ(file.read(6), "stored") << "every read starts at the beginning";
    EXPECT_EQ(static_cast<std::size_t>(status->st_size), std::string(c.content).size());
  }
}

// Unlike a refused read, a refused save must tell the user which link is in the way. The error
// carries the link's path relative to the data folder, and its message quotes that path and
// mentions moving the whole data folder.
TEST(FileInside, SavesReachTheirFolderWithoutALinkAndNameTheOneInTheWay) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path data = dir.path() / "data", other_disk = dir.path() / "other-disk";
  fs::create_directories(data / "media");
  fs::create_directories(other_disk / "images");
  fs::create_directory_symlink(other_disk, data / "lyrics-media");
  fs::create_directory_symlink(other_disk / "images", data / "media" / "images");
  fs::create_directory_symlink(data, dir.path() / "moved-data");

  // A null link means the save must succeed; otherwise it is the path of the link that must be
  // named, relative to the folder.
  struct Case { const char* what; fs::path folder; fs::path file; const char* link; };
  for (const Case& c : std::initializer_list<Case>{
           {"folders still missing are made", data, data / "assets" / "appearance" / "logo.jpg", nullptr},
           {"the data folder itself reached through a link", dir.path() / "moved-data",
            dir.path() / "moved-data" / "media" / "kept.jpg", nullptr},
           {"a subfolder that is a link", data, data / "lyrics-media" / "images" / "a.jpg", "lyrics-media"},
           {"a deeper subfolder that is a link", data, data / "media" / "images" / "a.jpg", "media/images"},
       }) {
    SCOPED_TRACE(c.what);
    if (!c.link) {
      write_file_inside(c.folder, c.file, "picture");
      EXPECT_EQ(read_file(c.file), "picture");
      continue;
    }
    try {
      write_file_inside(c.folder, c.file, "picture");
      ADD_FAILURE() << "the save went through the link";
    } catch (const LinkedFolderError& refused) {
      EXPECT_EQ(refused.link(), fs::path(c.link));
      EXPECT_NE(std::string(refused.what()).find("“" + std::string(c.link) + "”"), std::string::npos) << refused.what();
      EXPECT_NE(std::string(refused.what()).find("移动整个数据文件夹"), std::string::npos) << refused.what();
    }
    // Nothing was made or written behind the link.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(other_disk), {}), 1) << "only the images folder";
  }
  // Only folders made by write_file_inside itself are checked: neither existed before the first
  // case, and both the outer and the inner one must be private to the owner.
  for (const fs::path& made : {data / "assets", data / "assets" / "appearance"}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  // Paths are relative to the folder and compared in order. The moved-data link lies beside the
  // data folder, not below it, so it is not listed.
  EXPECT_EQ(links_below(data), (std::vector<fs::path>{"lyrics-media", "media/images"}))
      << "every link below the folder, none followed";
}

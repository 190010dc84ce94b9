/*
 * Checks the per-instance folder for staged uploads. Its name comes from the user id and the data
 * path's identity, and prepare_upload_folder() returns either that name, with the folder ready for
 * use, or std::nullopt. The first test calls it twice, once to create the folder and once over
 * leftovers; the second puts something else at the name beforehand and expects a refusal.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "common/atomic_file.h"
#include "host/instance_locks.h"
#include "host/instance_uploads.h"
#include "host_support.h"

using namespace corvale;
using namespace corvale::testing_host;
namespace fs = std::filesystem;

class InstanceUploads : public HostFiles {
 protected:
  std::string data() const { return (tmp() / "instances" / "12000" / "corvale-store.json").string(); }
  fs::path folder() const {
    return tmp() / ("corvale_dock_uploads_" + std::to_string(::getuid()) + "_" + host::data_identity(data()));
  }
  static mode_t mode_of(const fs::path& path) {
    // lstat reads the entry itself, so a link would not pass with its target's mode. A failure
    // yields 0, which cannot equal the expected 0700.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
};

// The folder is the instance's own: keyed like its data lock, owner only, and what a killed run
// left in it goes while anything that is not a staged upload stays.
TEST_F(InstanceUploads, TheStartTakesItsOwnFolderAndRemovesOnlyStagedUploads) {
  EXPECT_EQ(host::upload_folder_path(data()), folder().string());
  EXPECT_NE(host::upload_folder_path((tmp() / "instances" / "12001" / "corvale-store.json").string()), folder().string());
  ASSERT_EQ(host::prepare_upload_folder(data()), std::optional<std::string>(folder().string()));
  EXPECT_EQ(mode_of(folder()), 0700u);

  ::chmod(folder().c_str(), 0755);
  write_file_atomic(folder() / "corvale-upload-0123456789abcdef.zip", "left by a killed run");
  write_file_atomic(folder() / "corvale-upload-fedcba9876543210.pdf", "left by a killed run");
  write_file_atomic(tmp() / "outside.zip", "not the instance's");
  fs::create_symlink(tmp() / "outside.zip", folder() / "corvale-upload-link.zip");
  fs::create_directory(folder() / "corvale-upload-folder");
  write_file_atomic(folder() / "notes.txt", "not an upload");
  write_file_atomic(tmp() / "corvale-upload-shared.zip", "beside the folder, another program's");
  ASSERT_EQ(host::prepare_upload_folder(data()), std::optional<std::string>(folder().string()));
  EXPECT_EQ(mode_of(folder()), 0700u) << "made owner-only again";
  std::set<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder())) left.insert(entry.path().filename().string());
  // Removal needs both a fitting name and the right kind of entry: corvale-upload-folder has the
  // prefix but is a directory, and notes.txt is a file without the prefix. The two staged files
  // and the link are gone.
  EXPECT_EQ(left, (std::set<std::string>{"corvale-upload-folder", "notes.txt"}));
  EXPECT_EQ(read_file(tmp() / "outside.zip"), "not the instance's") << "a link is removed, never what it points at";
  EXPECT_TRUE(fs::exists(tmp() / "corvale-upload-shared.zip"));
}

// Whatever someone else put at the folder's name first is never used.
TEST_F(InstanceUploads, AnythingButAFolderOfThisUserIsRefused) {
  struct Case { const char* what; std::function<void()> put; };
  const std::vector<Case> cases = {
      {"a link to a folder", [&] {
         fs::create_directory(tmp() / "elsewhere");
         fs::create_directory_symlink(tmp() / "elsewhere", folder());
       }},
      {"a file", [&] { write_file_atomic(folder(), "squatted"); }},
      {"another user's folder", [&] {
         fs::create_directory(folder());
         // Giving a folder away needs privileges. If chown fails, the folder is removed again so
         // that the check below finds nothing and skips the row, instead of testing a folder of
         // our own.
         if (::chown(folder().c_str(), 65534, 65534) != 0) fs::remove(folder());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.put();
    if (!fs::exists(fs::symlink_status(folder()))) {
      RecordProperty(c.what, "not tried: this account may not give a folder away");
      continue;
    }
    EXPECT_EQ(host::prepare_upload_folder(data()), std::nullopt);
    fs::remove_all(folder());
    // remove_all on a link removes the link alone, so its target needs a call of its own; in the
    // rows that make no such folder this does nothing.
    fs::remove_all(tmp() / "elsewhere");
  }
}

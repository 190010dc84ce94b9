/*
 * Checks the two flock-based locks that keep a second instance out: one file named by user id and
 * port, the other by user id and a hash of the data file's path. The host functions hold the locks
 * in state shared by the whole process, so a lock taken in a test lasts until
 * _release_instance_locks() or the end of the process. Results are looked at from three sides: a
 * second call here, a child process, and the separate flock program.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/file.h>

#include "host/instance_locks.h"
#include "host_support.h"

using namespace corvale;
using namespace corvale::testing_host;
namespace fs = std::filesystem;

class InstanceLocks : public HostFiles {
 protected:
  // The locks belong to the process and not to the fixture, so they are given up before the base
  // fixture's own teardown; otherwise they would last into the next test.
  void TearDown() override {
    host::_release_instance_locks();
    HostFiles::TearDown();
  }
  fs::path port_lock(int port) const { return tmp() / ("corvale_dock_" + std::to_string(::getuid()) + "_" + std::to_string(port) + ".lock"); }
  // Whether an independent tool can take the lock at this moment.
  static bool free_for_others(const fs::path& path) {
    // With -n flock gives up at once instead of waiting, so a held lock shows as a non-zero exit.
    // A free lock is kept only while true runs. flock also creates a missing file, so success does
    // not show that the file was there before.
    std::string command = "flock -n '" + path.string() + "' true";
    return std::system(command.c_str()) == 0;
  }
};

TEST_F(InstanceLocks, NamesNormaliseThePortAndHashTheCanonicalPath) {
  // Spaces around the text are dropped, and 0 and 70000 lie outside 1 to 65535, so both fall back
  // to 12000.
  EXPECT_EQ(host::port_lock_path(" 12000 "), port_lock(12000).string());
  EXPECT_EQ(host::port_lock_path(0), port_lock(12000).string());
  EXPECT_EQ(host::port_lock_path(70000), port_lock(12000).string());

  fs::create_directories(tmp() / "real/choir");
  fs::create_directory_symlink(tmp() / "real", tmp() / "link");
  std::string real = (tmp() / "real/choir/corvale-store.json").string();
  std::string id = host::data_identity(real);
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(host::data_identity((tmp() / "link/choir/corvale-store.json").string()), id);
  EXPECT_EQ(host::data_identity((tmp() / "real/choir/../choir/./corvale-store.json").string()), id);
  EXPECT_NE(host::data_identity((tmp() / "real/Choir/corvale-store.json").string()), id);
  EXPECT_EQ(host::data_lock_path(real),
            (tmp() / ("corvale_dock_data_" + std::to_string(::getuid()) + "_" + id + ".lock")).string());
  // A folder that does not exist yet is taken as written.
  EXPECT_EQ(host::data_identity((tmp() / "link/new/corvale-store.json").string()),
            host::data_identity((tmp() / "real/new/corvale-store.json").string()));
}

TEST_F(InstanceLocks, PortLockIsExclusiveAcrossProcessesAndEndsWithTheHolder) {
  HoldingChild holder([] { return host::enforce_single_instance(12000); });
  ASSERT_TRUE(holder.ready());
  EXPECT_FALSE(host::enforce_single_instance(12000));
  EXPECT_TRUE(host::enforce_single_instance(12001));  // another port is another lock
  holder.stop();
  // The file outlives its holder. Only the lock on it says whether the port is taken, so a
  // leftover file does not block the next start.
  EXPECT_TRUE(fs::exists(port_lock(12000)));
  EXPECT_TRUE(host::enforce_single_instance(12000));
  EXPECT_FALSE(free_for_others(port_lock(12000)));
}

TEST_F(InstanceLocks, ASecondOpeningInTheSameProcessConflicts) {
  ASSERT_TRUE(host::enforce_single_instance(12000));
  // A flock lock belongs to one opening of the file and not to the process, so opening the file
  // again conflicts even with ourselves.
  EXPECT_FALSE(host::enforce_single_instance(12000));
  EXPECT_FALSE(free_for_others(port_lock(12000)));  // the held lock survived the refused attempt
  EXPECT_EQ(in_child([] { return host::enforce_single_instance(12000) ? 1 : 0; }), 0);
}

TEST_F(InstanceLocks, DataLockFollowsTheDataFolderWhateverThePort) {
  std::string data = (tmp() / "instances/choir/corvale-store.json").string();
  fs::create_directories(tmp() / "instances/choir");
  fs::create_directory_symlink(tmp() / "instances", tmp() / "alias");
  ASSERT_TRUE(host::enforce_data_instance(data));
  EXPECT_EQ(in_child([&] { return host::enforce_data_instance((tmp() / "alias/choir/corvale-store.json").string()) ? 1 : 0; }), 0);
  EXPECT_EQ(in_child([&] { return host::enforce_data_instance((tmp() / "instances/other/corvale-store.json").string()) ? 1 : 0; }), 1);
}

TEST_F(InstanceLocks, ReleaseEndsBothLocksAndKeepsTheEmptyFiles) {
  std::string data = (tmp() / "d/corvale-store.json").string();
  ASSERT_TRUE(host::enforce_single_instance(12000));
  ASSERT_TRUE(host::enforce_data_instance(data));
  fs::path data_lock = host::data_lock_path(data);
  EXPECT_FALSE(free_for_others(data_lock));
  host::_release_instance_locks();
  for (const fs::path& file : {port_lock(12000), data_lock}) {
    SCOPED_TRACE(file.string());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(free_for_others(file));
  }
  EXPECT_EQ(in_child([&] { return host::enforce_single_instance(12000) && host::enforce_data_instance(data) ? 1 : 0; }), 1);
  host::_release_instance_locks();  // nothing held: nothing happens
}

TEST_F(InstanceLocks, ExistingContentIsNeverTouched) {
  write_text(port_lock(12000), "left by someone");
  ASSERT_TRUE(host::enforce_single_instance(12000));
  host::_release_instance_locks();
  EXPECT_EQ(read_text(port_lock(12000)), "left by someone");
}

TEST_F(InstanceLocks, UnusableLockFilesCountAsHeld) {
  fs::create_directory(port_lock(12000));  // a folder of that name
  EXPECT_FALSE(host::enforce_single_instance(12000));
  write_text(tmp() / "target", "");
  // The link's target is an ordinary file that could be locked, so the refusal is due to the link
  // itself.
  fs::create_symlink(tmp() / "target", port_lock(12001));  // a planted link
  EXPECT_FALSE(host::enforce_single_instance(12001));
  // A refused attempt leaves a lock already held in place.
  ASSERT_TRUE(host::enforce_single_instance(12002));
  EXPECT_FALSE(host::enforce_single_instance(12000));
  EXPECT_FALSE(free_for_others(port_lock(12002)));
}

TEST_F(InstanceLocks, AChildProgramDoesNotKeepTheLock) {
  ASSERT_TRUE(host::enforce_single_instance(12000));
  // A long-running child started while the lock is held, such as a browser.
  FILE* child = ::popen("sleep 1", "r");
  ASSERT_NE(child, nullptr);
  host::_release_instance_locks();
  // A flock lock lasts while a copy of its descriptor stays open, unless it is unlocked
  // explicitly, so a copy inherited by sleep could keep the port taken after the release. The
  // check comes before pclose, which waits for the child to end and would hide that.
  EXPECT_TRUE(free_for_others(port_lock(12000)));
  ::pclose(child);
}

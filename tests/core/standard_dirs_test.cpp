/*
 * Checks where the data folder and the static data folder are found. HOME points to a temporary
 * folder and XDG_DATA_HOME is set or, with null, unset, so the result does not depend on the
 * user's own environment. Asking for the data folder also creates it, or throws when that is
 * impossible.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/paths.h"
#include "core/standard_dirs.h"
#include "support/temp_dir.h"

using namespace corvale;

TEST(StandardDirs, DataFolderFollowsXdgOrHome) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().c_str());
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(get_app_data_dir(), (home.path() / ".local/share/Corvale Dock").string());
    // The call has to create the missing parents too, since the test makes none of them.
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".local/share/Corvale Dock"));
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/dir");  // ignored: not absolute
    EXPECT_EQ(get_app_data_dir(), (home.path() / ".local/share/Corvale Dock").string());
  }
  {
    auto xdg_dir = home.path() / "xdg";
    ScopedEnv xdg("XDG_DATA_HOME", xdg_dir.c_str());
    EXPECT_EQ(get_app_data_dir(), (xdg_dir / "Corvale Dock").string());
  }
}

TEST(StandardDirs, FileInTheWayFailsAndStaysUntouched) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().c_str());
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  // Makes the parents first, so that the plain file is the only thing in the way.
  std::filesystem::create_directories(home.path() / ".local/share");
  { std::ofstream(home.path() / ".local/share/Corvale Dock") << "keep"; }
  EXPECT_THROW(get_app_data_dir(), std::filesystem::filesystem_error);
  // Read back to show that the failed call neither replaced nor emptied the file.
  std::ifstream in(home.path() / ".local/share/Corvale Dock");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep");
}

TEST(StandardDirs, StaticDataBesideTheRealExecutable) {
  // The test program lives in the build tree, where the build also puts static_data.
  auto program_folder = absolute_normalized(executable_path().parent_path());
  // Follows the same choice as the lookup: static_data beside the program if it exists, otherwise
  // the program's folder, so the test holds in both layouts.
  std::string expected = std::filesystem::exists(program_folder / "static_data") ? (program_folder / "static_data").string()
                                                                                  : program_folder.string();
  EXPECT_EQ(get_static_dir(), expected);
}

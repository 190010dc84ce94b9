// The settings side of the local backup: reading the settings file, leaving passwords out of a
// package and keeping the running instance's passwords on restore; the package size limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "packages/local_backup.h"
#include "packages/playlist_package.h"
#include "support/temp_dir.h"

using namespace corvale;
using namespace corvale::packages;
namespace fs = std::filesystem;

TEST(LocalBackupSettings, FileDataAndSecretsLeftOut) {
  TempDir dir;
  DATA_PATH = (dir.path() / "corvale-store.json").string();
  EXPECT_EQ(_settings_file_data(), Json::object());
  write_file_atomic(DATA_PATH, "[1, 2]");
  try {
    _settings_file_data();
    FAIL() << "a list was accepted";
  } catch (const ValueError& refusal) {
    EXPECT_STREQ(refusal.what(), "本机设置文件无效");
  }
  Json settings = {{"network", {{"port", 12000}, {"passwordHash", "x"}, {"displayPasswordHash", "y"}}},
                   {"musicAccess", "plain text"},
                   {"obsScene", {{"password", "p"}, {"host", "h"}}},
                   {"favorites", {{{"password", "kept: not a secret section"}}}}};
  write_file_atomic(DATA_PATH, settings.dump());
  EXPECT_EQ(_settings_file_data(), settings);
  Json stripped = _local_backup_settings(settings);
  EXPECT_EQ(stripped, (Json{{"network", {{"port", 12000}}},
                            {"musicAccess", "plain text"},
                            {"obsScene", {{"host", "h"}}},
                            {"favorites", {{{"password", "kept: not a secret section"}}}}}));
  EXPECT_FALSE(stripped.contains("intercom"));
  EXPECT_EQ(settings["network"]["passwordHash"], "x");
  DATA_PATH.clear();
}

TEST(LocalBackupSettings, RestoreKeepsTheCurrentPasswordsOnly) {
  Json package = {{"network", {{"port", 13000}, {"passwordHash", "from backup"}}},
                  {"intercom", "text"},
                  {"theme", "dark"}};
  Json current = {{"network", {{"port", 12000}, {"displayPasswordHash", "current display"}}},
                  {"intercom", {{"password", "current intercom"}}},
                  {"onlyHere", true}};
  Json restored = _restore_local_backup_settings(package, current);
  EXPECT_EQ(restored["network"], (Json{{"port", 13000}, {"displayPasswordHash", "current display"}}));
  EXPECT_EQ(restored["intercom"], (Json{{"password", "current intercom"}}));
  EXPECT_EQ(restored["theme"], "dark");
  EXPECT_FALSE(restored.contains("onlyHere"));
  EXPECT_EQ(package["network"]["passwordHash"], "from backup");

  Json without_current = _restore_local_backup_settings(package, Json::object());
  for (const char* section : {"network", "adminSecurity", "newcomerAccess", "intercom", "musicAccess", "screenAccess", "obsScene"}) {
    SCOPED_TRACE(section);
    ASSERT_TRUE(without_current[section].is_object());
  }
  EXPECT_EQ(without_current["network"], (Json{{"port", 13000}}));
  EXPECT_EQ(without_current["adminSecurity"], Json::object());
}

TEST(LocalBackupSize, TheLimitIsTestedOnTheFinishedFile) {
  TempDir dir;
  struct Case { std::uintmax_t size; bool kept; };
  for (const Case& c : {Case{536870912, true}, Case{536870913, false}}) {
    SCOPED_TRACE(c.size);
    fs::path file = dir.path() / "package.zip";
    { std::ofstream create(file); }
    fs::resize_file(file, c.size);  // sparse: no disk is used
    if (c.kept) {
      EXPECT_NO_THROW(refuse_oversized_package(file.string(), "too large"));
    } else {
      EXPECT_THROW(refuse_oversized_package(file.string(), "too large"), ValueError);
    }
    EXPECT_EQ(fs::exists(file), c.kept);
    fs::remove(file);
  }
}

TEST(PlaylistPackage, UnnamedGalleryFallsBackAndEmptyPlaylistsAreRefused) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().c_str());
  run_load_phase({});
  PackageFile unnamed = _build_playlist_package(Json{{"songs", {{{"name", "一"}, {"lines", {"x"}}}}}}, "图集");
  EXPECT_EQ(unnamed.filename, "图集.zip");
  fs::remove(unnamed.path);
  try {
    _build_playlist_package(Json{{"songs", Json::array()}, {"name", "空"}});
    FAIL() << "an empty playlist was packed";
  } catch (const ValueError& refusal) {
    EXPECT_STREQ(refusal.what(), "歌单为空");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

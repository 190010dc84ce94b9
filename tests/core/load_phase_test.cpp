#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/digest.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "support/temp_dir.h"
#include "windows/windows_package.h"

using namespace corvale;

namespace {
void write(const std::filesystem::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
}  // namespace

TEST(LoadPhase, BuiltInImagesDecodeToRealFiles) {
  run_load_phase({});
  const auto& favicon = EMBEDDED_IMAGE_DATA.at("/favicon.ico");
  EXPECT_EQ(favicon.content_type, "image/x-icon");
  EXPECT_EQ(favicon.bytes.substr(0, 4), std::string("\0\0\1\0", 4));
  for (const char* path : {"/QRC_1.png", "/QRC_2.png"}) {
    EXPECT_EQ(EMBEDDED_IMAGE_DATA.at(path).content_type, "image/png");
    EXPECT_EQ(EMBEDDED_IMAGE_DATA.at(path).bytes.substr(1, 3), "PNG");
  }
}

TEST(LoadPhase, WebAppIconsNeedBothFiles) {
  TempDir dir;
  run_load_phase({dir.path(), nullptr});
  EXPECT_EQ(PWA_ICON_REVISION, "fallback");
  EXPECT_EQ(PWA_ICON_PATH, "/icon.svg");
  EXPECT_EQ(PWA_MANIFEST_ICONS, Json::array({Json{{"src", "/icon.svg"}, {"sizes", "any"}, {"type", "image/svg+xml"},
                                                  {"purpose", "any maskable"}}}));
  EXPECT_EQ(EMBEDDED_IMAGE_DATA.size(), 3u);

  write(dir.path() / "icon-192.png", "small");
  run_load_phase({dir.path(), nullptr});
  EXPECT_EQ(PWA_ICON_REVISION, "fallback");  // one file alone is not served
  EXPECT_FALSE(EMBEDDED_IMAGE_DATA.count("/icon-192.png"));

  write(dir.path() / "icon-512.png", "large");
  run_load_phase({dir.path(), nullptr});
  std::string revision = sha256_hex("large").substr(0, 12);
  EXPECT_EQ(PWA_ICON_REVISION, revision);
  EXPECT_EQ(PWA_ICON_PATH, "/icon-192.png");
  EXPECT_EQ(PWA_MANIFEST_ICONS[0]["src"], "/icon-192.png?v=" + revision);
  EXPECT_EQ(PWA_MANIFEST_ICONS[1]["src"], "/icon-512.png?v=" + revision);
  EXPECT_EQ(EMBEDDED_IMAGE_DATA.at("/icon-192.png").bytes, "small");

  write(dir.path() / "icon-192.png", "other");  // only the large icon names the revision
  run_load_phase({dir.path(), nullptr});
  EXPECT_EQ(PWA_ICON_REVISION, revision);
}

TEST(LoadPhase, CloudSwitch) {
  for (const char* off : {"0", " FALSE ", "Off", "no"}) EXPECT_FALSE(cloud_client_switched_on(off)) << off;
  for (const char* on : {"", "1", "yes", "true", "on", "2"}) EXPECT_TRUE(cloud_client_switched_on(on)) << on;
  EXPECT_TRUE(cloud_client_switched_on(nullptr));
}

TEST(LoadPhase, StoreEditionValues) {
  windows::set_is_msix_source([] { return true; });
  run_load_phase({});
  EXPECT_EQ(FLOW_BACKUP_ROOT_DISPLAY, "~/CorvaleDock-MSIX/backup");
  EXPECT_EQ(DEFAULT_PORT, 12001);
  windows::set_is_msix_source(nullptr);
  run_load_phase({});
  EXPECT_EQ(FLOW_BACKUP_ROOT_DISPLAY, "~/CorvaleDock/backup");
  EXPECT_EQ(DEFAULT_PORT, 12000);
}

TEST(FlowBackupRoot, HomeThroughASymbolicLink) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "real-home");
  std::filesystem::create_directory_symlink(dir.path() / "real-home", dir.path() / "home-link");
  ScopedEnv home_env("HOME", (dir.path() / "home-link").c_str());
  run_load_phase({});
  EXPECT_EQ(FLOW_BACKUP_ROOT_DISPLAY, "~/CorvaleDock/backup");
  EXPECT_EQ(FLOW_BACKUP_ROOT, (std::filesystem::canonical(dir.path()) / "real-home/CorvaleDock/backup").string());
}

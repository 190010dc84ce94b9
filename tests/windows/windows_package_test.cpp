/*
 * Tests what the program learns from its Windows package: the settings file beside the
 * installation, the package family, the update details and the data folder. Values are read on
 * first use and then kept, so a test that changes them calls set_package_platform again to have
 * them read anew. The tests of the data folder matter most to a maintainer, as its path depends on
 * family, configured name and local folder together.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "core/load_phase.h"
#include "core/standard_dirs.h"
#include "support/fake_package_platform.h"
#include "support/temp_dir.h"
#include "windows/windows_package.h"

namespace corvale::fake_windows {
namespace {

namespace fs = std::filesystem;

class Package : public ::testing::Test {
 protected:
  // The install folder is made but the local one is only named, so a test can tell whether the
  // code under test creates it.
  void SetUp() override {
    fake->folder = (dir.path() / "install").string();
    fake->local = (dir.path() / "local").string();
    fs::create_directories(fake->folder);
    windows::set_package_platform(fake);
  }
  void TearDown() override { windows::set_package_platform(nullptr); }
  // Writes the settings where the package code looks for them. Settings that were already read
  // successfully stay in use until the platform is set again.
  void settings(const std::string& text) { write_file_atomic(fs::path(fake->folder) / "msix_config.json", text); }

  TempDir dir;
  std::shared_ptr<FakePackage> fake = std::make_shared<FakePackage>();
};

// A missing settings file is normal and gives an empty object, unlike a damaged one, which throws.
// The dumped text is compared, so the order of the members is fixed too.
TEST_F(Package, WithoutSettingsFile) {
  EXPECT_EQ(windows::configuration(), Json::object());
  Json answer = windows::update_info("12.0.0");
  EXPECT_EQ(answer.dump(), Json({{"current_version", "12.0.0"}, {"latest_version", ""}, {"available", false},
                                 {"package_name", ""}, {"url", ""}, {"notes", Json::object()}, {"checked", true},
                                 {"store_managed", true}}).dump());
  EXPECT_EQ(windows::data_directory(), (fs::path(*fake->local) / "CorvaleDock-MSIX-Test").string());
  EXPECT_FALSE(fs::exists(*fake->local));  // nothing is created
}

// The store id is trimmed before it goes into the address, and a blank one gives no address. The
// package name is passed on untouched, leading space included.
TEST_F(Package, StoreAddress) {
  struct Case { std::string settings; std::string url; std::string name; };
  for (const Case& c : std::vector<Case>{
           {R"({"store_id": "  9NBLGGH4NNS1 ", "package_name": " Corvale.Dock"})", "/detail/9NBLGGH4NNS1", " Corvale.Dock"},
           {R"({"store_id": "   "})", "", ""},
       }) {
    SCOPED_TRACE(c.settings);
    windows::set_package_platform(fake);  // forget the kept settings
    settings(c.settings);
    Json answer = windows::update_info("12.0.0");
    std::string url = answer["url"];
    // Only the scheme and the end of the address are checked; what lies between them may change
    // without breaking this test.
    EXPECT_TRUE(c.url.empty() ? url.empty() : url.rfind("https://", 0) == 0 && url.ends_with(c.url)) << url;
    EXPECT_EQ(answer["package_name"], c.name);
  }
}

// The configured name must equal the family name up to its underscore, ignoring case. "Example.Ap"
// is refused although it is a prefix, and "Example.App" does not match "Example.AppTools". An
// empty name skips the check. In the last row the local folder is missing too, yet the refusal is
// reported, so the name is checked first.
TEST_F(Package, DataFolderChecksThePackageFamily) {
  struct Case { std::string family; std::string name; bool local; std::string result; };
  const std::string refusal = "Launch this MSIX from its installed application entry";
  for (const Case& c : std::vector<Case>{
           {"Example.App_1a2b3c", "example.app", true, "Packages/Example.App_1a2b3c/LocalState/CorvaleDock"},
           {"Example.App_1a2b3c", "EXAMPLE.APP", true, "Packages/Example.App_1a2b3c/LocalState/CorvaleDock"},
           {"Example.App_1a2b3c", "Example.Ap", true, refusal},
           {"Example.AppTools_1a2b3c", "Example.App", true, refusal},
           {"Example.App_1a2b3c", " Example.App", true, refusal},
           {"Example.App_1a2b3c", "", true, "Packages/Example.App_1a2b3c/LocalState/CorvaleDock"},
           {"", "Example.App", true, "CorvaleDock-MSIX-Test"},
           {"", "", false, "LOCALAPPDATA is unavailable"},
           {"Example.App_1a2b3c", "Example.Ap", false, refusal},
       }) {
    SCOPED_TRACE(c.family + " / " + c.name);
    fake->family = c.family;
    fake->local = c.local ? std::optional<std::string>((dir.path() / "local").string()) : std::nullopt;
    windows::set_package_platform(fake);
    settings(Json{{"package_name", c.name}}.dump());
    // The expected text is either a folder or an error message. A row that ends the wrong way
    // fails too, since a path never equals the message, nor a message the path.
    try {
      EXPECT_EQ(windows::data_directory(), (dir.path() / "local" / c.result).string());
    } catch (const windows::PackageFileError& error) {
      EXPECT_EQ(error.what(), c.result);
      // Callers that catch std::system_error must receive this error as well.
      EXPECT_TRUE(dynamic_cast<const std::system_error*>(&error));
    }
  }
  fake->local = "";
  windows::set_package_platform(fake);
  EXPECT_THROW(windows::data_directory(), windows::PackageFileError);
}

// Settings and family are each read once and kept, so an edit made while the program runs has no
// effect. Only a successful read is kept.
TEST_F(Package, KeptValues) {
  settings(R"({"package_name": "A"})");
  EXPECT_EQ(windows::configuration()["package_name"], "A");
  settings(R"({"package_name": "B"})");
  EXPECT_EQ(windows::configuration()["package_name"], "A");  // later changes are not seen
  windows::package_family();
  windows::package_family();
  EXPECT_EQ(fake->family_queries, 1);

  windows::set_package_platform(fake);
  // The three contents fail for different reasons: broken JSON, valid JSON that is not an object,
  // and bytes that are not UTF-8. All must surface as ValueError, also through update_info.
  for (const char* bad : {"{not json", "[1, 2]", "\xff\xfe{}"}) {
    SCOPED_TRACE(bad);
    settings(bad);
    EXPECT_THROW(windows::configuration(), ValueError);
    EXPECT_THROW(windows::update_info("1"), ValueError);
  }
  // The platform is deliberately not set again here; otherwise the test could not show that the
  // failure itself left nothing behind.
  settings(R"({"package_name": "C"})");
  EXPECT_EQ(windows::configuration()["package_name"], "C");  // a failed read kept nothing
}

// The package code only works out the path, and get_app_data_dir is what creates the folder. The
// flag decides whether that source is used: once it is false, the ordinary folder is returned even
// though the source is still registered.
TEST_F(Package, EditionDataFolderIsCreatedByTheAppDataFolder) {
  set_edition_data_dir_source(windows::data_directory);
  MSIX_EDITION = true;
  std::string folder = get_app_data_dir();
  MSIX_EDITION = false;
  EXPECT_EQ(folder, (fs::path(*fake->local) / "CorvaleDock-MSIX-Test").string());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_NE(get_app_data_dir(), folder);  // the ordinary folder outside the edition
  // The source and the flag are global, so the source is removed at the end, as the flag was reset
  // above.
  set_edition_data_dir_source({});
}

// Without a platform both questions have a plain answer, false and an empty family, and neither
// throws.
TEST(PackageElsewhere, NoPackageHere) {
  windows::set_package_platform(nullptr);
  EXPECT_FALSE(windows::is_msix());
  EXPECT_EQ(windows::package_family(), "");
}

}  // namespace
}  // namespace corvale::fake_windows

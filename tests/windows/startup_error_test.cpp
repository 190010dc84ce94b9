/*
 * Checks how a failed start is reported to the user: the text in the chosen language, the message
 * box and the log file. The fixture fixes the clock and the folders, so whole texts can be
 * compared, timestamp and log path included. Writing the log is optional throughout; when it
 * fails, the message still has to appear, only without the lines that point to the log.
 */
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "support/fake_package_platform.h"
#include "support/temp_dir.h"
#include "windows/startup_error.h"

namespace corvale::fake_windows {
namespace {

namespace fs = std::filesystem;
using windows::StartupError;
using windows::StartupKind;

// The exception's own text does not depend on the display language. Details follow the sentence
// after a space, as in "key. bad key", and with no details nothing is appended.
TEST(StartupErrorText, OwnMessageIsEnglish) {
  struct Case { StartupError error; std::string message; };
  for (const Case& c : std::vector<Case>{
           {StartupError(StartupKind::port, "", 12001), "Port 12001 is in use. Choose another port with --port."},
           {StartupError(StartupKind::https, "bad key"), "HTTPS failed. Check the certificate and key. bad key"},
           {StartupError(StartupKind::data_busy), "This data instance is in use. Close it first."},
       }) {
    EXPECT_EQ(std::string(c.error.what()), c.message);
  }
  EXPECT_EQ(StartupError(StartupKind::listen).kind_name(), "listen");
}

class StartupReport : public ::testing::Test {
 protected:
  void SetUp() override {
    fake->folder = (dir.path() / "install").string();
    fake->local = (dir.path() / "L").string();
    windows::set_package_platform(fake);
    Clock::set_wall_source([] { return 1765912800.25; });  // 2025-12-16T19:20:00.25 UTC
  }
  // The clock source and the platform are global, so both are put back for the tests that follow.
  void TearDown() override {
    Clock::set_wall_source({});
    windows::set_package_platform(nullptr);
  }
  // No package family is set in these tests, hence the folder name used outside a package.
  fs::path log_path() { return dir.path() / "L" / "CorvaleDock-MSIX-Test" / "logs" / "startup.log"; }

  TempDir dir;
  std::shared_ptr<FakePackage> fake = std::make_shared<FakePackage>();
};

// The three supported names are returned as given, without asking Windows. Everything else goes by
// the Windows language, where an unknown or missing one gives English. The match is exact:
// "ZH-HANT" is not recognised, so Windows is asked, and 0x0409 gives "en".
TEST_F(StartupReport, LanguageChoice) {
  struct Case { std::string given; std::optional<std::uint16_t> windows; std::string result; bool asks; };
  for (const Case& c : std::vector<Case>{
           {"zh-Hant", 0x0409, "zh-Hant", false}, {"en", 0x0804, "en", false}, {"zh-Hans", 0x0409, "zh-Hans", false},
           {"auto", 0x0404, "zh-Hant", true},     {"auto", 0x0C04, "zh-Hant", true}, {"auto", 0x1404, "zh-Hant", true},
           {"auto", 0x0804, "zh-Hans", true},     {"auto", 0x1004, "zh-Hans", true}, {"auto", 0x0409, "en", true},
           {"auto", 0x7777, "en", true},          {"zh-TW", 0x0409, "en", true},     {"ZH-HANT", 0x0409, "en", true},
           {"auto", std::nullopt, "en", true},
       }) {
    SCOPED_TRACE(c.given + " " + std::to_string(c.windows.value_or(0)));
    fake->language = c.windows;
    // The fake is shared by all rows, so the counter starts again from zero for each one.
    fake->language_queries = 0;
    EXPECT_EQ(windows::startup_language(c.given), c.result);
    EXPECT_EQ(fake->language_queries, c.asks ? 1 : 0);
  }
}

TEST_F(StartupReport, DialogAndLog) {
  windows::show_startup_error(StartupError(StartupKind::port, "", 12001), "zh-Hans");
  ASSERT_EQ(fake->boxes.size(), 1u);
  EXPECT_EQ(fake->boxes[0].caption, "Corvale Dock");
  EXPECT_EQ(fake->boxes[0].style, 4112u);
  EXPECT_EQ(fake->boxes[0].text, "端口 12001 已占用。请使用 --port 指定其它端口。\n\n错误日志：\n" + log_path().string());
  // The log holds the time and the message but not the lines about the log's own location. Its
  // line ends are those of the platform, while the dialog text keeps plain newlines.
  EXPECT_EQ(read_file(log_path()), "2025-12-16T19:20:00.250000+00:00\r\n端口 12001 已占用。请使用 --port 指定其它端口。\r\n");

  // A second report replaces the log; a whole second leaves the fraction out.
  Clock::set_wall_source([] { return 1765912801.0; });
  // Changing the platform's line end must change the log and leave the dialog text as it is.
  fake->eol = "\n";
  // Any other exception gets a general opening sentence, with its own text as the details.
  windows::show_startup_error(std::runtime_error("boom"), "en");
  EXPECT_EQ(fake->boxes[1].text, "Corvale Dock could not start.\n\nboom\n\nError log:\n" + log_path().string());
  EXPECT_EQ(read_file(log_path()), "2025-12-16T19:20:01+00:00\nCorvale Dock could not start.\n\nboom\n");
}

// Details are cut to 2000 characters, not bytes. This character takes three bytes in UTF-8, so
// 6000 of 7500 bytes remain; a cut after 2000 bytes would keep 666 characters and break the next
// one.
TEST_F(StartupReport, DetailsAreCutAndEmptyOnesLeftOut) {
  std::string details;
  for (int i = 0; i < 2500; ++i) details += "界";
  StartupError error(StartupKind::data, details);
  EXPECT_NE(std::string(error.what()).find(details), std::string::npos);  // the error keeps all
  windows::show_startup_error(error, "zh-Hant");
  std::string cut;
  for (int i = 0; i < 2000; ++i) cut += "界";
  EXPECT_EQ(fake->boxes[0].text, "無法讀取資料，請檢查檔案及存取權限。\n\n" + cut + "\n\n錯誤記錄：\n" + log_path().string());
  // Empty details drop their whole paragraph, so no extra blank lines appear before the log path.
  windows::show_startup_error(std::runtime_error(""), "zh-Hans");
  EXPECT_EQ(fake->boxes[1].text, "澄岚投屏无法启动。\n\n错误日志：\n" + log_path().string());
}

// The log step can fail for want of a local folder or because of an unreadable settings file. Both
// times the box shows the plain message, and no part of the log folder is left behind.
TEST_F(StartupReport, FailingLogStepLeavesNothing) {
  fake->local = std::nullopt;
  // Setting the platform again discards the values kept from before, so the changed folder is
  // noticed.
  windows::set_package_platform(fake);
  windows::show_startup_error(StartupError(StartupKind::database), "en");
  EXPECT_EQ(fake->boxes.at(0).text, "No Bible database found. Check the installation.");
  EXPECT_FALSE(fs::exists(dir.path() / "L"));

  // A settings file that cannot be read as JSON ends the log step too.
  fake->local = (dir.path() / "L").string();
  // The fixture only names the install folder, so it has to be made before a file can go into it.
  fs::create_directories(fake->folder);
  write_file_atomic(fs::path(fake->folder) / "msix_config.json", "{oops");
  windows::set_package_platform(fake);
  windows::show_startup_error(StartupError(StartupKind::data_busy), "en");
  EXPECT_EQ(fake->boxes.at(1).text, "This data instance is in use. Close it first.");
  EXPECT_FALSE(fs::exists(dir.path() / "L"));
}

// Standard error receives the same text as the box would, followed by one newline. The log is
// still written, as its path is part of the text.
TEST_F(StartupReport, WithoutAMessageBoxTheTextGoesToStandardError) {
  fake->has_message_box = false;
  ::testing::internal::CaptureStderr();
  windows::show_startup_error(StartupError(StartupKind::listen, "127.0.0.1:12001 (OS error 13): denied"), "en");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Cannot start the local server. Check the port and permissions.\n\n127.0.0.1:12001 (OS error 13): denied"
            "\n\nError log:\n" + log_path().string() + "\n");
}

}  // namespace
}  // namespace corvale::fake_windows

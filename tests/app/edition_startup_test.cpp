// The Store edition's failed starts, in process with a fake package platform: each is shown once
// in its dialog, in the Windows language, and ends the start with status 1.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/application.h"
#include "core/load_phase.h"
#include "support/fake_package_platform.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "windows/windows_package.h"

namespace corvale::fake_windows {
namespace {

namespace fs = std::filesystem;

// The program name goes in before any pointer is taken, since inserting moves the strings. The
// pointers stay valid during the call because `arguments` is this function's own copy.
int run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "corvale-dock");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  return run_application(static_cast<int>(argv.size()), argv.data());
}

TEST(EditionStartup, FailedStartsShowTheirDialogOnce) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  auto fake = std::make_shared<FakePackage>();
  // Both folders lie under the temporary HOME; `local` is where the dialog's log path is expected
  // to begin. With this language the expected first lines are Chinese.
  fake->folder = (dir.path() / "install").string();
  fake->local = (dir.path() / "L").string();
  fake->language = 0x0804;
  windows::set_package_platform(fake);
  windows::set_is_msix_source([] { return true; });
  struct Case { std::vector<std::string> arguments; std::string first_line; };
  std::string port = std::to_string(free_port());
  for (const Case& c : std::vector<Case>{
           {{"--ssl-cert", "/missing/server.pem", "--ssl-key", "/missing/server-key.pem", "--no-open"},
            "HTTPS 启动失败，请检查证书和私钥。"},
           {{"--db", (dir.path() / "none.db").string(), "--no-open", "--port", port}, "未找到圣经数据库，请检查安装文件。"},
       }) {
    SCOPED_TRACE(c.first_line);
    // The same fake serves both cases, so its boxes are emptied first; the count of one below then
    // belongs to this start alone.
    fake->boxes.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(c.arguments), 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(fake->boxes.size(), 1u);
    // The length is in bytes, not characters, which suits a comparison of UTF-8 prefixes.
    EXPECT_EQ(fake->boxes[0].text.substr(0, c.first_line.size()), c.first_line);
    EXPECT_NE(fake->boxes[0].text.find("错误日志：\n" + (dir.path() / "L" / "CorvaleDock-MSIX-Test" / "logs" / "startup.log").string()),
              std::string::npos);
  }
  // These settings belong to the whole process, so they are put back for the tests that run after
  // this one.
  windows::set_is_msix_source(nullptr);
  windows::set_package_platform(nullptr);
  MSIX_EDITION = false;
}

}  // namespace
}  // namespace corvale::fake_windows

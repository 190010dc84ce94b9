#include <gtest/gtest.h>

#include <filesystem>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "core/standard_dirs.h"
#include "host/autostart.h"
#include "support/temp_dir.h"
#include "windows/windows_package.h"

using namespace corvale;
using namespace corvale::host;
namespace fs = std::filesystem;

namespace {

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    remember_program_invocation("/opt/corvale dock/corvale-dock");
    BASE_PATH.clear();
    ACTIVE_INSTANCE_NAME.clear();
    ACTIVE_PORT_INSTANCE = DEFAULT_PORT;
  }
  void TearDown() override {
    BASE_PATH.clear();
    ACTIVE_INSTANCE_NAME.clear();
    SSL_CERT_FILE.clear();
    SSL_KEY_FILE.clear();
  }
  fs::path entry() const { return home_.path() / ".config/autostart/corvale-dock.desktop"; }
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
};

}  // namespace

TEST_F(Autostart, CommandCarriesInstanceBasePathAndTls) {
  const std::string p = "/opt/corvale dock/corvale-dock";
  EXPECT_EQ(_autostart_command(), (std::vector<std::string>{p, "--autostart"}));
  ACTIVE_PORT_INSTANCE = 12345;
  EXPECT_EQ(_autostart_command(), (std::vector<std::string>{p, "--autostart", "--port", "12345"}));
  SSL_CERT_FILE = "/c.pem";
  SSL_KEY_FILE = "/k.pem";
  BASE_PATH = "/hm";
  ACTIVE_INSTANCE_NAME = "choir";
  EXPECT_EQ(_autostart_command(), (std::vector<std::string>{p, "--autostart", "--ssl-cert", "/c.pem", "--ssl-key", "/k.pem",
                                                            "--base-path", "/hm", "--instance", "choir"}));
}

TEST(DesktopExecLine, QuotesEveryArgument) {
  EXPECT_EQ(_desktop_exec_line({"/usr/bin/x", "--autostart"}), "\"/usr/bin/x\" \"--autostart\"");
  EXPECT_EQ(_desktop_exec_line({"a$b", "q\"", "t`", "b\\", "b\\\"", "", "s 'x'\t"}),
            "\"a\\$b\" \"q\\\"\" \"t\\`\" \"b\\\\\" \"b\\\\\\\"\" \"\" \"s 'x'\t\"");
  EXPECT_EQ(_desktop_exec_line({}), "");
  EXPECT_THROW(_desktop_exec_line({"/x", "a\nb"}), ValueError);
  EXPECT_THROW(_desktop_exec_line({"a\rb"}), ValueError);
}

TEST_F(Autostart, WriteReadBackAndRemove) {
  Json info = get_autostart_info();
  EXPECT_EQ(info, (Json{{"supported", true}, {"enabled", false}, {"exists", false}, {"matches", false},
                        {"platform", "Linux"}, {"error", ""}}));
  Json written = set_autostart(true);
  EXPECT_EQ(written["ok"], true) << written.dump();
  EXPECT_EQ(written["matches"], true);
  std::string text = read_file(entry());
  EXPECT_NE(text.find("Exec=\"/opt/corvale dock/corvale-dock\" \"--autostart\""), std::string::npos) << text;
  // Another instance now: the stored entry no longer matches.
  ACTIVE_INSTANCE_NAME = "choir";
  EXPECT_EQ(get_autostart_info()["matches"], false);
  EXPECT_EQ(get_autostart_info()["enabled"], true);
  Json removed = set_autostart(0);
  EXPECT_EQ(removed["ok"], true);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(set_autostart("")["ok"], true);  // removing a missing entry is no failure
}

TEST_F(Autostart, HiddenEntryIsNotEnabled) {
  fs::create_directories(entry().parent_path());
  write_file_atomic(entry(), "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
  Json info = get_autostart_info();
  EXPECT_EQ(info["exists"], true);
  EXPECT_EQ(info["enabled"], false);
}

TEST_F(Autostart, UnwritableFolderIsReportedNotThrown) {
  fs::create_directories(home_.path() / ".config");
  write_file_atomic(home_.path() / ".config/autostart", "a file where the folder must be");
  CONFIG["autoStart"] = true;
  Json result = sync_autostart_on_launch();
  EXPECT_EQ(result["ok"], false);
  EXPECT_FALSE(result["error"].get<std::string>().empty());
  EXPECT_EQ(CONFIG["autoStart"], true);  // the wish stays: the next start tries again
}

TEST_F(Autostart, LaunchAdoptsAnEnabledEntryAndStoreEditionTurnsItOff) {
  CONFIG["autoStart"] = false;
  set_autostart(true);
  ACTIVE_INSTANCE_NAME = "choir";  // the entry points at another instance
  Json result = sync_autostart_on_launch();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["matches"], true);
  EXPECT_EQ(CONFIG["autoStart"], true);

  windows::set_is_msix_source([] { return true; });
  run_load_phase({});
  CONFIG["autoStart"] = true;
  Json store = sync_autostart_on_launch();
  windows::set_is_msix_source(nullptr);
  EXPECT_EQ(store["supported"], false);
  EXPECT_EQ(store["platform"], "Windows MSIX");
  EXPECT_EQ(CONFIG["autoStart"], false);
}

TEST_F(Autostart, SettingsReplyShowsTheRealEntry) {
  Json cfg{{"autoStart", true}};
  _attach_autostart_info(cfg);
  EXPECT_EQ(cfg["autoStart"], false);
  EXPECT_EQ(cfg["autoStartSupported"], true);
  EXPECT_EQ(cfg["autoStartPlatform"], "Linux");
  EXPECT_EQ(cfg["autoStartError"], "");
}

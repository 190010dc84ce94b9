// The autostart entry as the real executable keeps it: what every settings reply reports, and
// what a start does with a damaged entry or an entry it cannot write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/atomic_file.h"
#include "common/json.h"
#include "support/server_process.h"

using namespace corvale;
namespace fs = std::filesystem;

namespace {

class AutostartStartup : public ::testing::Test {
 protected:
  std::unique_ptr<ServerProcess> start() {
    auto server = std::make_unique<ServerProcess>(std::vector<std::string>{"--no-open", "--port", std::to_string(port_)},
                                                  home_.path());
    EXPECT_TRUE(server->wait_until_serving(port_)) << server->output();
    return server;
  }
  void quit(ServerProcess& server) {
    EXPECT_EQ(http_request("POST", url("/api/quit"), "", {"Origin: " + url("")}).status, 200);
    EXPECT_EQ(server.wait_for_exit(), 0) << server.output();
  }
  Json settings() {
    HttpReply reply = http_request("GET", url("/api/config"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json_parse(reply.body).value_or(Json());
  }
  void want_autostart() {
    HttpReply reply = http_request("POST", url("/api/config"), R"({"autoStart": true})",
                                   {"Content-Type: application/json", "Origin: " + url("")});
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(json_parse(reply.body)->at("autoStartError"), "");
  }
  std::string url(const std::string& path) const { return server_base_url(port_) + path; }
  fs::path entry() const { return home_.path() / ".config/autostart/corvale-dock.desktop"; }

  TempDir home_;
  int port_ = free_port();
};

}  // namespace

TEST_F(AutostartStartup, SettingsReplyEndsWithTheEntryAndThePlatform) {
  auto server = start();
  Json view = settings();
  std::vector<std::string> keys;
  for (const auto& item : view.items()) keys.push_back(item.key());
  ASSERT_GT(keys.size(), 10u);
  std::vector<std::string> tail(keys.end() - 10, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"autoStartSupported", "autoStartPlatform", "autoStartError",
                                            "windowsFullscreenPlatform", "windowsFullscreenSupported",
                                            "windowsFullscreenMonitors", "pptxImportPlatform", "keynoteImportPlatform",
                                            "keynoteImportSupported", "keynoteImportError"}));
  // "autoStart" keeps the place the stored settings give it.
  EXPECT_EQ(std::count(keys.begin(), keys.end() - 10, "autoStart"), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "autoStart"), 1);
  Json expected_tail{{"autoStartSupported", true},
                     {"autoStartPlatform", "Linux"},
                     {"autoStartError", ""},
                     {"windowsFullscreenPlatform", false},
                     {"windowsFullscreenSupported", false},
                     {"windowsFullscreenMonitors", Json::array()},
                     {"pptxImportPlatform", false},
                     {"keynoteImportPlatform", false},
                     {"keynoteImportSupported", false},
                     {"keynoteImportError", "找不到 macOS 自动化工具"}};
  for (const auto& item : expected_tail.items()) EXPECT_EQ(view[item.key()], item.value()) << item.key();
  EXPECT_EQ(view["autoStart"], false);
  for (const char* hidden : {"exists", "matches", "ok", "supported", "enabled"}) EXPECT_FALSE(view.contains(hidden)) << hidden;

  // A damaged entry while autostart is not wanted: reported, not touched.
  fs::create_directories(entry().parent_path());
  write_file_atomic(entry(), "Exec=\"/somewhere/else\"\n");
  Json damaged = settings();
  EXPECT_EQ(damaged["autoStart"], false);
  EXPECT_FALSE(damaged["autoStartError"].get<std::string>().empty());
  quit(*server);
  // And at the next start: nothing printed, nothing written.
  auto again = start();
  EXPECT_FALSE(settings()["autoStartError"].get<std::string>().empty());
  quit(*again);
  EXPECT_EQ(again->output().find("[Warning]"), std::string::npos) << again->output();
  EXPECT_EQ(read_file(entry()), "Exec=\"/somewhere/else\"\n");
}

TEST_F(AutostartStartup, StartReplacesADamagedEntryWhenAutostartIsWanted) {
  auto first = start();
  want_autostart();
  quit(*first);
  write_file_atomic(entry(), "[Desktop Entry]\nType=Application\n");

  auto second = start();
  Json view = settings();
  EXPECT_EQ(view["autoStart"], true);
  EXPECT_EQ(view["autoStartError"], "");
  EXPECT_NE(read_file(entry()).find("\nExec="), std::string::npos);
  quit(*second);
  EXPECT_EQ(second->output().find("[Warning]"), std::string::npos) << second->output();
}

TEST_F(AutostartStartup, FileWhereTheFolderMustBePrintsBothWarningsAndServes) {
  auto first = start();
  want_autostart();
  quit(*first);
  fs::remove_all(entry().parent_path());
  write_file_atomic(entry().parent_path(), "in the way");

  auto second = start();
  Json view = settings();
  EXPECT_EQ(view["autoStart"], false);
  quit(*second);
  std::string out = second->output();
  std::size_t failed = out.find("[Warning] Failed to configure system autostart.\n");
  std::size_t not_configured = out.find("[Warning] System autostart is not configured correctly.\n");
  ASSERT_NE(failed, std::string::npos) << out;
  ASSERT_NE(not_configured, std::string::npos) << out;
  EXPECT_LT(failed, not_configured);
  // The wish stays stored, so the next start tries again.
  auto stored = json_parse(read_file(instance_data_folder(home_.path(), port_) / "corvale-store.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["autoStart"], true);
}

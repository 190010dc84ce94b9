#include <gtest/gtest.h>

#include <atomic>

#include "common/clock.h"
#include "core/records.h"
#include "host/keynote_capability.h"

namespace corvale::host {
namespace {

// A fake macOS: a script runner that answers the probe of chosen specifiers.
class KeynoteCapabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::set_monotonic_source([this] { return now.load(); });
    std::lock_guard guard(KEYNOTE_CAPABILITY_LOCK);
    KEYNOTE_CAPABILITY_CACHE = Json();
  }
  void TearDown() override {
    set_keynote_platform(std::nullopt);
    Clock::set_monotonic_source(nullptr);
    std::lock_guard guard(KEYNOTE_CAPABILITY_LOCK);
    KEYNOTE_CAPABILITY_CACHE = Json();
  }
  void install(bool has_runner, std::vector<std::string> bundles, std::string answering_target,
               std::string answer = "com.apple.Keynote\n") {
    KeynotePlatform platform;
    platform.find_program = [has_runner](std::string_view name) -> std::optional<std::string> {
      if (has_runner && name == "osascript") return "/usr/bin/osascript";
      return std::nullopt;
    };
    platform.bundle_candidates = [this, bundles] {
      ++discoveries;
      return bundles;
    };
    platform.run = [this, answering_target, answer](const std::vector<std::string>& argv, double limit) {
      probes.push_back(argv);
      EXPECT_EQ(limit, KEYNOTE_PROBE_TIME_LIMIT);
      ChildRun run;
      run.started = true;
      run.exit_status = argv.back() == "get id of " + answering_target ? 0 : 1;
      if (run.exit_status == 0) run.out = answer;
      return run;
    };
    set_keynote_platform(platform);
  }

  std::atomic<double> now{1000.0};
  int discoveries = 0;
  std::vector<std::vector<std::string>> probes;
};

TEST_F(KeynoteCapabilityTest, LinuxHasNoScriptRunnerAndStartsNothing) {
  KeynoteCapability record = keynote_import_capability();
  EXPECT_FALSE(record.supported);
  EXPECT_EQ(record.target, "");
  EXPECT_EQ(record.error, "找不到 macOS 自动化工具");
}

TEST_F(KeynoteCapabilityTest, SpecifiersInProbeOrderWithBundlePathsAsJsonStrings) {
  EXPECT_EQ(keynote_application_targets({"/Applications/Key \"note\".app", "/Apps/键\\盘.app"}),
            (std::vector<std::string>{"application id \"com.apple.Keynote\"", "application \"Keynote\"",
                                      "application \"/Applications/Key \\\"note\\\".app\"",
                                      "application \"/Apps/键\\\\盘.app\""}));
}

TEST_F(KeynoteCapabilityTest, ProbesUntilOneAnswersWithTheBundleId) {
  struct Case {
    const char* name;
    bool has_runner;
    std::string answering;
    std::string answer;
    bool supported;
    std::string target;
    std::string error;
    std::size_t probes;
  };
  const std::string by_path = "application \"/Applications/Keynote 12.app\"";
  for (const Case& c : std::initializer_list<Case>{
           {"first specifier", true, "application id \"com.apple.Keynote\"", "com.apple.Keynote", true,
            "application id \"com.apple.Keynote\"", "", 1},
           {"bundle path", true, by_path, "com.apple.Keynote\n", true, by_path, "", 3},
           {"answer without the id", true, by_path, "com.example.Other", false, "",
            "未检测到可用的 Keynote，请确认已安装并允许自动化控制", 3},
           {"nothing answers", true, "none", "", false, "",
            "未检测到可用的 Keynote，请确认已安装并允许自动化控制", 3},
           {"no script runner", false, by_path, "com.apple.Keynote", false, "", "找不到 macOS 自动化工具", 0}}) {
    SCOPED_TRACE(c.name);
    probes.clear();
    discoveries = 0;
    install(c.has_runner, {"/Applications/Keynote 12.app"}, c.answering, c.answer);
    KeynoteCapability record = keynote_import_capability(true);
    EXPECT_EQ(record.supported, c.supported);
    EXPECT_EQ(record.target, c.target);
    EXPECT_EQ(record.error, c.error);
    EXPECT_EQ(probes.size(), c.probes);
    // Discovery runs on every check that finds the runner, even when the first specifier answers.
    EXPECT_EQ(discoveries, c.has_runner ? 1 : 0);
    if (!probes.empty()) {
      EXPECT_EQ(probes[0], (std::vector<std::string>{"/usr/bin/osascript", "-e",
                                                     "get id of application id \"com.apple.Keynote\""}));
    }
  }
}

TEST_F(KeynoteCapabilityTest, CachedForSixtySecondsFromTheCheckThatRan) {
  install(true, {}, "application \"Keynote\"");
  EXPECT_TRUE(keynote_import_capability().supported);
  EXPECT_EQ(discoveries, 1);
  now = 1059.0;
  EXPECT_EQ(keynote_import_capability().target, "application \"Keynote\"");
  EXPECT_EQ(discoveries, 1);
  now = 1060.0;
  keynote_import_capability();
  EXPECT_EQ(discoveries, 2);
  keynote_import_capability(true);
  EXPECT_EQ(discoveries, 3);
}

TEST_F(KeynoteCapabilityTest, AFailureIsCachedToo) {
  install(true, {}, "none");
  EXPECT_FALSE(keynote_import_capability().supported);
  install(true, {}, "application \"Keynote\"");
  now = 1030.0;
  EXPECT_FALSE(keynote_import_capability().supported);
  now = 1061.0;
  EXPECT_TRUE(keynote_import_capability().supported);
}

}  // namespace
}  // namespace corvale::host

/*
 * Checks how monitors are shared out between the two display windows, what a new slot and an error
 * reply contain, and which capability fields are added to the configuration sent out. The monitor
 * tests change the fake's monitor list and the configured id, then compare both selection
 * functions on the same input. The capability tests run once with no platform set and once with
 * the fake, since the same fields must appear in both situations.
 */
#include <gtest/gtest.h>

#include "display_fixture.h"
#include "windows/display_errors.h"
#include "windows/fullscreen_info.h"

namespace corvale::fake_windows {
namespace {

using windows::_alternate_windows_monitors;
using windows::_selected_windows_monitor;

class MonitorChoice : public Virtual {};

// The configured id wins if that monitor is connected; an empty or unknown id falls back to A
// here, or to B when B is alone. The others are the rest of the list in its own order. For
// example, A, B, C with B chosen gives B and then A, C.
TEST_F(MonitorChoice, DefaultAndOtherMonitors) {
  struct Case {
    std::vector<WindowsMonitor> monitors;
    std::string chosen;
    std::optional<WindowsMonitor> selected;
    std::vector<WindowsMonitor> others;
  };
  for (const Case& c : std::vector<Case>{
           {{MONITOR_A, MONITOR_B, MONITOR_C}, "", MONITOR_A, {MONITOR_B, MONITOR_C}},
           {{MONITOR_A, MONITOR_B, MONITOR_C}, MONITOR_B.id, MONITOR_B, {MONITOR_A, MONITOR_C}},
           {{MONITOR_A, MONITOR_B, MONITOR_C}, "\\\\.\\UNPLUGGED", MONITOR_A, {MONITOR_B, MONITOR_C}},
           {{MONITOR_B}, "", MONITOR_B, {}},
           {{}, MONITOR_A.id, std::nullopt, {}},
       }) {
    SCOPED_TRACE(c.chosen + " of " + std::to_string(c.monitors.size()));
    fake->monitor_list = c.monitors;
    configure({{"windowsFullscreenMonitor", c.chosen}});
    EXPECT_EQ(_selected_windows_monitor(), c.selected);
    EXPECT_EQ(_alternate_windows_monitors(), c.others);
    // The guard is taken only for the direct read of CONFIG and ends with each pass, so it is not
    // held when the next pass calls configure.
    std::lock_guard guard(CONFIG_LOCK);
    // Because the id is kept, an unplugged monitor is selected again as soon as it is back in the
    // list.
    EXPECT_EQ(CONFIG["windowsFullscreenMonitor"], c.chosen);  // never rewritten
  }
}

// A list that is passed in is used as it is, even when empty: "no monitors" is an answer, while
// leaving the argument out means that the system is asked.
TEST_F(MonitorChoice, AGivenListIsNotEnumeratedAgain) {
  std::vector<WindowsMonitor> none;
  fake->calls.clear();
  EXPECT_EQ(_selected_windows_monitor(&none), std::nullopt);
  std::vector<WindowsMonitor> only{MONITOR_C};
  EXPECT_EQ(_selected_windows_monitor(&only), MONITOR_C);
  EXPECT_EQ(fake->count("EnumDisplayMonitors"), 0);
  _alternate_windows_monitors();
  EXPECT_EQ(fake->count("EnumDisplayMonitors"), 1);  // one snapshot for both of its steps
}

// The order of the slot array is fixed as well, with the default first and the alternate second.
// An unknown name throws and does not create a slot.
TEST(DisplaySlots, StartEmptyAndOnlyTheTwoNamesExist) {
  windows::WindowsDisplaySlot fresh;
  EXPECT_EQ(fresh.process, nullptr);
  EXPECT_EQ(fresh.window, 0u);
  EXPECT_FALSE(fresh.starting);
  EXPECT_EQ(fresh.generation, 0);
  EXPECT_TRUE(fresh.launchError.empty() && fresh.monitorId.empty() && fresh.profile.empty());
  EXPECT_FALSE(fresh.launchEvent->is_set());
  EXPECT_EQ(windows::WINDOWS_DISPLAY_SLOTS[0].name, "default");
  EXPECT_EQ(windows::WINDOWS_DISPLAY_SLOTS[1].name, "alternate");
  std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
  EXPECT_THROW(windows::windows_slot_locked("third"), std::out_of_range);
}

// A status of 0 in a row means that the argument is left out, which must give 500. The unknown
// code "x" still gets a message, the general one about opening the browser.
TEST(DisplayErrors, ReplyCarriesCodeMessageAndStatus) {
  struct Case { std::string code; int status; std::string error; int expected_status; };
  for (const Case& c : std::vector<Case>{{"launch_timeout", 0, "全屏启动超时，请重试", 500},
                                         {"windows_only", 400, "仅 Windows 支持独立全屏展示", 400},
                                         {"x", 0, "无法打开 Microsoft Edge", 500}}) {
    SCOPED_TRACE(c.code);
    windows::DisplayReply reply = c.status ? windows::_windows_display_error(c.code, c.status)
                                           : windows::_windows_display_error(c.code);
    // Comparing the dumped text also fixes the order of the members.
    EXPECT_EQ(reply.body.dump(), Json({{"ok", false}, {"errorCode", c.code}, {"error", c.error}}).dump());
    EXPECT_EQ(reply.status, c.expected_status);
  }
}

// Without a platform the fields are still filled in, with false, an empty list or a message, so a
// reader finds every key. The value true set beforehand must be overwritten, while "other" has to
// survive.
TEST(CapabilityInfo, ThisSystemOffersNoDisplayWindows) {
  windows::set_display_platform(nullptr);
  Json cfg{{"windowsFullscreenPlatform", true}, {"other", 1}};
  windows::_attach_windows_fullscreen_info(cfg);
  EXPECT_EQ(cfg["other"], 1);
  std::vector<std::string> keys;
  for (const auto& item : cfg.items()) keys.push_back(item.key());
  // The first member keeps its place when overwritten; the others follow in their order.
  EXPECT_EQ(keys, (std::vector<std::string>{"windowsFullscreenPlatform", "other", "windowsFullscreenSupported",
                                            "windowsFullscreenMonitors", "pptxImportPlatform", "keynoteImportPlatform",
                                            "keynoteImportSupported", "keynoteImportError"}));
  EXPECT_EQ(cfg["windowsFullscreenPlatform"], false);
  EXPECT_EQ(cfg["windowsFullscreenSupported"], false);
  EXPECT_EQ(cfg["windowsFullscreenMonitors"], Json::array());
  EXPECT_EQ(cfg["pptxImportPlatform"], false);
  EXPECT_EQ(cfg["keynoteImportPlatform"], false);
  EXPECT_EQ(cfg["keynoteImportSupported"], false);
  EXPECT_EQ(cfg["keynoteImportError"], "找不到 macOS 自动化工具");
  EXPECT_EQ(windows::_edge_path(), "");
  EXPECT_TRUE(windows::windows_monitors().empty());
}

class FakeCapability : public Virtual {};

// Being on Windows is not enough for support: once the browser path is empty, the second call
// turns "windowsFullscreenSupported" to false in the same object.
TEST_F(FakeCapability, WindowsReportsMonitorsAndTheBrowser) {
  Json cfg = Json::object();
  windows::_attach_windows_fullscreen_info(cfg);
  EXPECT_EQ(cfg["windowsFullscreenPlatform"], true);
  EXPECT_EQ(cfg["windowsFullscreenSupported"], true);
  // The raw string keeps the JSON escapes, so four backslashes in it stand for two in the monitor
  // id, which reads \\.\DISPLAY1.
  EXPECT_EQ(cfg["windowsFullscreenMonitors"],
            Json::parse(R"([{"id":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1920,"height":1040,"primary":true},
                            {"id":"\\\\.\\DISPLAY2","x":-1280,"y":0,"width":1280,"height":984,"primary":false}])"));
  EXPECT_EQ(cfg["pptxImportPlatform"], true);
  fake->edge.clear();
  windows::_attach_windows_fullscreen_info(cfg);
  EXPECT_EQ(cfg["windowsFullscreenSupported"], false);
}

}  // namespace
}  // namespace corvale::fake_windows

/*
 * Sends fullscreen requests and automatic-display calls to the display code while a fake platform
 * stands in for Windows, then checks the reply, the fake's records and the slot left behind. The
 * Requests tests go through the functions that answer with a status and a JSON body; the Automatic
 * tests mostly change the configuration and call ensure, restart or stop directly. Launches begun
 * by ensure or restart finish later, so these tests call wait_launch before they read the result.
 * The two slots, "default" and "alternate", are the state that passes from one call to the next
 * within a test.
 */
#include <gtest/gtest.h>

#include "display_fixture.h"
#include "windows/display_cycle.h"
#include "windows/display_launch.h"
#include "windows/display_requests.h"
#include "windows/display_wait.h"

namespace corvale::fake_windows {
namespace {

using windows::close_windows_fullscreen_request;
using windows::open_windows_fullscreen_request;

class Requests : public Scaled {
 protected:
  // Adds up the close messages of every window in the fake's table, under the fake's lock. A total
  // of 1 therefore means that one window was asked once, and that no other window was asked at
  // all.
  int close_messages() {
    std::lock_guard guard(fake->lock);
    int posted = 0;
    for (const auto& [handle, window] : fake->window_table) posted += window.close_messages;
    return posted;
  }
  // The display address is argument 2 of the browser's command line and names the slot. Both
  // lookups use at(), so a process that was not started throws instead of reading past the end.
  std::string launched_slot(std::size_t index) { return fake->started_processes().at(index).args.at(2); }
};

// The second argument decides what happens when the window is already open: with false the reply
// only adds "alreadyOpen", with true the same call closes the window. The sequence true, false,
// true thus opens, reports and closes.
TEST_F(Requests, F12OpensAndClosesTheDefaultWindow) {
  windows::DisplayReply opened = open_windows_fullscreen_request(false, true);
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body, Json({{"ok", true}, {"alternate", false}}));
  ASSERT_EQ(fake->started_processes().size(), 1u);
  // Taken while the window is open, to prove below that closing keeps both the folder on disk and
  // its path in the slot.
  std::string profile = slot("default").profile;

  windows::DisplayReply again = open_windows_fullscreen_request(false, false);
  EXPECT_EQ(again.body, Json({{"ok", true}, {"alternate", false}, {"alreadyOpen", true}}));

  windows::DisplayReply closed = open_windows_fullscreen_request(false, true);
  EXPECT_EQ(closed.body, Json({{"ok", true}, {"alternate", false}, {"closed", true}}));
  EXPECT_EQ(close_messages(), 1);
  EXPECT_TRUE(all_ended());
  // Ending the browser is not enough: each handle that the fake counts as open must have been
  // given back as well.
  EXPECT_TRUE(fake->open_handles.empty());
  EXPECT_TRUE(std::filesystem::exists(profile));
  EXPECT_EQ(slot("default").profile, profile);
}

// Monitor A holds the default window, so the second window goes round the remaining ones: B, C, B,
// C. The number in the reply is the place in the whole list counted from 1, which makes B number 2
// although it is the first alternate.
TEST_F(Requests, ShiftF12WalksTheOtherMonitors) {
  fake->monitor_list = {MONITOR_A, MONITOR_B, MONITOR_C};
  windows::DisplayReply first = open_windows_fullscreen_request(true);
  EXPECT_EQ(first.body, Json({{"ok", true}, {"alternate", true}, {"monitorNumber", 2}, {"started", true},
                              {"opening", false}, {"moved", false}}));
  EXPECT_EQ(launched_slot(0), "http://127.0.0.1:8123/display?native=1&slot=alternate");
  // The window is placed at the left edge of monitor B, which lies to the left of A and so has a
  // negative x.
  EXPECT_EQ(fake->started_processes().at(0).args.at(13), "--window-position=-1280,0");
  struct Step { int number; std::string monitor; };
  // The steps go on from B, where the first request put the window. Step two checks the wrap:
  // after C the next monitor is B again, not A.
  for (const Step& step : std::vector<Step>{{3, MONITOR_C.id}, {2, MONITOR_B.id}, {3, MONITOR_C.id}}) {
    SCOPED_TRACE(step.number);
    windows::DisplayReply moved = open_windows_fullscreen_request(true);
    EXPECT_EQ(moved.body, Json({{"ok", true}, {"alternate", true}, {"monitorNumber", step.number}, {"started", false},
                                {"opening", false}, {"moved", true}}));
    EXPECT_EQ(slot("alternate").monitorId, step.monitor);
  }
  // A move reuses the running browser, so four requests still leave one process.
  EXPECT_EQ(fake->started_processes().size(), 1u);
}

// With one alternate monitor there is nowhere to move to, so a repeated request brings the window
// to the front. In the reply this shows as started, opening and moved all being false.
TEST_F(Requests, ShiftF12WithOneOtherMonitorFocusesIt) {
  ASSERT_EQ(open_windows_fullscreen_request(true).status, 200);
  windows::DisplayReply focused = open_windows_fullscreen_request(true);
  EXPECT_EQ(focused.body, Json({{"ok", true}, {"alternate", true}, {"monitorNumber", 2}, {"started", false},
                                {"opening", false}, {"moved", false}}));
  // Both calls are refused together, so that neither can bring the window forward in place of the
  // other.
  fake->refused = {"SetForegroundWindow", "BringWindowToTop"};
  EXPECT_EQ(open_windows_fullscreen_request(true).body["errorCode"], "focus_failed");
  // Assigning a new set also lifts the refusal of the two focus calls, which leaves the move as
  // the step that fails.
  fake->refused = {"MoveWindow"};
  fake->monitor_list = {MONITOR_A, MONITOR_C};  // B unplugged: the window must move to C
  windows::DisplayReply refused = open_windows_fullscreen_request(true);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body["errorCode"], "move_failed");
  // A refused move must leave the slot naming B. Had C been recorded, the slot would claim a
  // monitor that the window never reached.
  EXPECT_EQ(slot("alternate").monitorId, MONITOR_B.id);
}

// Holding process creation freezes the launch halfway, with the slot starting and no window there
// yet. A cycle request that arrives now must report the launch in progress; it may neither start a
// second browser nor move or focus anything.
TEST_F(Requests, CycleWhileTheSecondWindowOpens) {
  fake->hold_create_process = true;
  ASSERT_TRUE(windows::start_windows_fullscreen("alternate", MONITOR_B));
  std::optional<windows::WindowsDisplayCycleResult> cycle = windows::cycle_windows_fullscreen();
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->monitor, MONITOR_B);  // nothing recorded yet: the first other monitor
  EXPECT_EQ(cycle->opening, true);
  EXPECT_FALSE(cycle->started || cycle->moved || cycle->focused);
  EXPECT_FALSE(cycle->failure);
  // The release has to come before the wait, because the launch cannot finish while creation is
  // held.
  fake->release_create_process();
  ASSERT_TRUE(wait_launch("alternate"));
}

// Each row takes away one thing that a launch needs and expects the matching code and message with
// status 500. The rows without a browser keep two monitors, so that the missing browser is the
// only possible reason.
TEST_F(Requests, Errors) {
  struct Case { const char* name; std::vector<WindowsMonitor> monitors; bool edge; bool alternate; std::string code; std::string error; };
  for (const Case& c : std::vector<Case>{
           {"one monitor", {MONITOR_A}, true, true, "alternate_monitor_missing", "未检测到其他显示器"},
           {"no monitor", {}, true, false, "monitor_missing", "未检测到显示器"},
           {"no browser", {MONITOR_A, MONITOR_B}, false, false, "edge_missing", "未找到 Microsoft Edge"},
           {"no browser, second window", {MONITOR_A, MONITOR_B}, false, true, "edge_missing", "未找到 Microsoft Edge"},
       }) {
    SCOPED_TRACE(c.name);
    fake->monitor_list = c.monitors;
    // An empty path is how the fake reports that no browser was found.
    fake->edge = c.edge ? FAKE_EDGE : "";
    windows::DisplayReply reply = open_windows_fullscreen_request(c.alternate);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, Json({{"ok", false}, {"errorCode", c.code}, {"error", c.error}}));
  }
  // A launch that the automatic display began without a browser left "launch_failed".
  configure({{"windowsFullscreenEnabled", true}});
  // The last row above left the browser path empty, so the automatic launch fails in the
  // background and stores its error in the slot. The request that follows must answer with its own
  // finding, "edge_missing", and not with the stored "launch_failed".
  fake->monitor_list = {MONITOR_A};
  windows::ensure_windows_fullscreen();
  ASSERT_TRUE(wait_launch("default"));
  ASSERT_EQ(slot("default").launchError, "launch_failed");
  EXPECT_EQ(open_windows_fullscreen_request(false, true).body["errorCode"], "edge_missing");
}

// Three failures run one after the other on the default slot. Each one must leave the slot fit for
// another attempt, or the next request would not reach the failure it is meant to show.
TEST_F(Requests, LaunchFailuresBecomeTheirCodes) {
  // A negative delay means that the window never appears, although the browser itself runs.
  fake->window_delay = -1;
  ::testing::internal::CaptureStdout();
  windows::DisplayReply missing = open_windows_fullscreen_request(false, true);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(missing.body, Json({{"ok", false}, {"errorCode", "window_missing"}, {"error", "全屏窗口未显示"}}));
  EXPECT_EQ(out, "[Warning] Failed to open Windows fullscreen display (RuntimeError: Microsoft Edge window did not appear).\n");
  // The browser did start, so giving up on its window must also end it and clear the process and
  // window in the slot.
  EXPECT_TRUE(all_ended());
  EXPECT_EQ(slot("default").process, nullptr);
  EXPECT_EQ(slot("default").window, 0u);

  // The window delay is still negative here. A browser that exits at once must nevertheless give
  // "launch_failed", since its exit is noticed before the wait for a window runs out.
  fake->process_exits_at_start = true;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(open_windows_fullscreen_request(false, true).body["errorCode"], "launch_failed");
  ::testing::internal::GetCapturedStdout();

  // The early exit is switched off again, so that the held creation alone causes the timeout.
  fake->process_exits_at_start = false;
  fake->hold_create_process = true;
  windows::DisplayReply timeout = open_windows_fullscreen_request(false, true);
  EXPECT_EQ(timeout.body, Json({{"ok", false}, {"errorCode", "launch_timeout"}, {"error", "全屏启动超时，请重试"}}));
  // After a timeout the slot is no longer starting and names no profile, even though the creation
  // call has not returned yet.
  EXPECT_FALSE(slot("default").starting);
  EXPECT_TRUE(slot("default").profile.empty());
  // Lets the held creation call continue, so that it does not stay blocked once the test is over.
  fake->release_create_process();
}

// One close request ends both windows but leaves their profile folders on disk, unlike the
// shutdown tested further down, which deletes them.
TEST_F(Requests, CloseRouteClosesBothAndKeepsProfiles) {
  ASSERT_EQ(open_windows_fullscreen_request(false, true).status, 200);
  ASSERT_EQ(open_windows_fullscreen_request(true).status, 200);
  std::string first = slot("default").profile, second = slot("alternate").profile;
  EXPECT_EQ(close_windows_fullscreen_request().body, Json({{"ok", true}, {"closed", true}}));
  EXPECT_TRUE(all_ended());
  EXPECT_TRUE(std::filesystem::exists(first) && std::filesystem::exists(second));
}

// When the platform says it is not Windows, all four forms of request get the same reply with
// status 400, and they get it before any platform call is made.
TEST_F(Requests, ElsewhereEveryRequestIsWindowsOnly) {
  fake->windows = false;
  // Drops whatever was recorded earlier, so that the check at the end sees only calls caused by
  // these requests.
  fake->calls.clear();
  Json only{{"ok", false}, {"errorCode", "windows_only"}, {"error", "仅 Windows 支持独立全屏展示"}};
  // All four requests run while the list is being built, before the first reply is checked.
  for (const windows::DisplayReply& reply :
       {open_windows_fullscreen_request(false, true), open_windows_fullscreen_request(true),
        open_windows_fullscreen_request(), close_windows_fullscreen_request()}) {
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, only);
  }
  EXPECT_TRUE(fake->calls.empty());
}

class Automatic : public Scaled {};

// Ensure may be called again and again without opening a second window. It does nothing while the
// setting is off, while a launch is under way or while the window is open.
TEST_F(Automatic, EnsureOpensOneDefaultWindow) {
  windows::ensure_windows_fullscreen();
  EXPECT_FALSE(slot("default").starting);  // switch off: nothing
  configure({{"windowsFullscreenEnabled", true}});
  // The first of these calls begins the launch and the others meet a slot that is starting or
  // already open. The ten calls after the wait meet a finished launch.
  for (int i = 0; i < 10; ++i) windows::ensure_windows_fullscreen();
  ASSERT_TRUE(wait_launch("default"));
  for (int i = 0; i < 10; ++i) windows::ensure_windows_fullscreen();
  EXPECT_EQ(fake->started_processes().size(), 1u);
  EXPECT_EQ(fake->started_processes().at(0).args.at(2), "http://127.0.0.1:8123/display?native=1&slot=default");
}

// A restart with the setting off closes the window, deletes its profile folder and launches
// nothing, so the process count stays at 1. The path is saved beforehand because the slot may no
// longer hold it afterwards.
TEST_F(Automatic, SwitchingOffClosesAndRemovesTheProfile) {
  configure({{"windowsFullscreenEnabled", true}});
  windows::ensure_windows_fullscreen();
  ASSERT_TRUE(wait_launch("default"));
  std::string profile = slot("default").profile;
  configure({{"windowsFullscreenEnabled", false}});
  windows::restart_windows_fullscreen();
  EXPECT_TRUE(all_ended());
  EXPECT_FALSE(std::filesystem::exists(profile));
  EXPECT_EQ(fake->started_processes().size(), 1u);
  EXPECT_FALSE(slot("default").starting);
}

// The default window moves to B, where the second window already sits, so the second window has to
// give way and goes to A.
TEST_F(Automatic, RestartReopensOnTheNewMonitorAndMovesTheSecondWindow) {
  fake->monitor_list = {MONITOR_A, MONITOR_B, MONITOR_C};
  configure({{"windowsFullscreenEnabled", true}});
  windows::ensure_windows_fullscreen();
  ASSERT_TRUE(wait_launch("default"));
  ASSERT_EQ(open_windows_fullscreen_request(true).status, 200);
  ASSERT_EQ(slot("alternate").monitorId, MONITOR_B.id);
  std::string profile = slot("default").profile;
  // Only the monitor is named here. The restart still reopens the window, so the enabled setting
  // from above remains in force.
  configure({{"windowsFullscreenMonitor", MONITOR_B.id}});
  windows::restart_windows_fullscreen();
  // Checked before the wait: the second window has already moved when restart returns, while the
  // default window is still being launched.
  EXPECT_EQ(slot("alternate").monitorId, MONITOR_A.id);
  ASSERT_TRUE(wait_launch("default"));
  std::vector<FakeDisplayPlatform::Process> started = fake->started_processes();
  // Three launches in order: default on A, alternate on B, default again on B. The second window
  // was moved and not relaunched, so it adds no fourth.
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[2].args.at(13), "--window-position=-1280,0");  // the default window now on B
  EXPECT_EQ(slot("default").profile, profile);

  // With B as the only monitor and the default window on it, the second window is closed. Its
  // profile stays on disk and in the slot for a later launch.
  fake->monitor_list = {MONITOR_B};  // nothing left besides the default monitor
  std::string second = slot("alternate").profile;
  windows::restart_windows_fullscreen();
  ASSERT_TRUE(wait_launch("default"));
  EXPECT_EQ(slot("alternate").process, nullptr);
  EXPECT_TRUE(std::filesystem::exists(second));
  EXPECT_EQ(slot("alternate").profile, second);
}

// A restart reopens only a window that was open. With none, it still raises the generation by one
// but starts no browser, even though the setting is on.
TEST_F(Automatic, RestartWithTheWindowClosedOpensNothing) {
  configure({{"windowsFullscreenEnabled", true}});
  long long generation = slot("default").generation;
  windows::restart_windows_fullscreen();
  EXPECT_EQ(slot("default").generation, generation + 1);
  EXPECT_FALSE(slot("default").starting);
  EXPECT_TRUE(fake->started_processes().empty());
}

// Passing true makes the stop delete both profile folders and empty their paths. Nothing may be
// printed, since a removal that fails would show up as a warning.
TEST_F(Automatic, ShutdownRemovesEveryProfile) {
  ASSERT_EQ(open_windows_fullscreen_request(false, true).status, 200);
  ASSERT_EQ(open_windows_fullscreen_request(true).status, 200);
  std::string first = slot("default").profile, second = slot("alternate").profile;
  ::testing::internal::CaptureStdout();
  windows::stop_windows_fullscreen(true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_TRUE(slot("default").profile.empty() && slot("alternate").profile.empty());
}

// Stopping a slot where nothing runs still raises its generation and sets its launch event.
// Without the argument true, the profile path stays and no removal is attempted.
TEST_F(Automatic, StopOfIdleSlots) {
  {
    // The block releases the lock before the slots are read and stopped below.
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    windows::windows_slot_locked("default").profile = "/kept/default";
  }
  long long d = slot("default").generation, a = slot("alternate").generation;
  windows::stop_windows_fullscreen();
  EXPECT_EQ(slot("default").generation, d + 1);
  EXPECT_EQ(slot("alternate").generation, a + 1);
  EXPECT_TRUE(slot("default").launchEvent->is_set() && slot("alternate").launchEvent->is_set());
  EXPECT_EQ(slot("default").profile, "/kept/default");
  // Naming a slot limits the stop to it, so the default slot's generation stays at d + 1.
  windows::stop_windows_fullscreen(false, "alternate");
  EXPECT_EQ(slot("default").generation, d + 1);
  EXPECT_EQ(fake->removal_attempts.size(), 0u);
  {
    // The slots outlive the test, so the invented path is taken out again before another test can
    // meet it.
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    windows::windows_slot_locked("default").profile.clear();
  }
}

}  // namespace
}  // namespace corvale::fake_windows

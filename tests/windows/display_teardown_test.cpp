/*
 * Tests the steps that take a display down: deciding whether it still runs, whether a window
 * belongs to it, closing the window, ending the browser and deleting its profile. A window counts
 * as the display's own through the job of its process, and the other steps depend on that answer
 * before they touch a window. Waiting runs on the fake's clock, which lets the tests check time
 * limits and numbers of attempts exactly.
 */
#include <gtest/gtest.h>

#include "display_fixture.h"
#include "windows/display_teardown.h"

namespace corvale::fake_windows {
namespace {

using windows::DisplayProcess;

class Teardown : public Virtual {
 protected:
  std::shared_ptr<DisplayProcess> start() {
    return std::make_shared<DisplayProcess>(std::vector<std::string>{FAKE_EDGE, "--kiosk"});
  }
  // The kiosk window of a started process, as it shows after its delay.
  WindowHandle window_of(const std::shared_ptr<DisplayProcess>& process) {
    // Moves the fake's clock past the delay, after which listing the windows lets the new one show
    // up in the table searched below.
    fake->sleep(1);
    fake->top_level_windows();
    std::lock_guard guard(fake->lock);
    // Compares jobs and not process ids, because the window may belong to another process in the
    // same job. The result is 0 if no window matches.
    for (const auto& [handle, window] : fake->window_table)
      if (fake->processes[window.pid].job == fake->processes[*process->pid()].job) return handle;
    return 0;
  }
  // Marks the process as exited in the fake only; the handles of the DisplayProcess stay open, as
  // they would after a browser quits by itself.
  void end(const std::shared_ptr<DisplayProcess>& process) {
    std::lock_guard guard(fake->lock);
    fake->processes[*process->pid()].alive = false;
  }
  bool running(std::string_view name) {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    return windows::_windows_slot_running_locked(name);
  }
  // Replaces process, window and starting together under the lock, so no half-written mixture can
  // be seen. The other fields of the slot keep their values.
  void put(std::string_view name, std::shared_ptr<DisplayProcess> process, WindowHandle window, bool starting) {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    auto& slot = windows::windows_slot_locked(name);
    slot.process = std::move(process);
    slot.window = window;
    slot.starting = starting;
  }
};

// A slot runs if it is starting, if its browser is alive or if its window is its own. Each reason
// is tried here, followed by a slot with none of them.
TEST_F(Teardown, RunningTest) {
  EXPECT_FALSE(running("default"));
  EXPECT_FALSE(running("alternate"));
  put("default", nullptr, 0, true);
  EXPECT_TRUE(running("default"));  // starting, no process yet

  auto alive = start();
  put("default", alive, 0, false);
  EXPECT_TRUE(running("default"));  // browser alive without a window

  WindowHandle own = window_of(alive);
  ASSERT_NE(own, 0u);
  put("default", alive, own, false);
  EXPECT_TRUE(running("default"));
  EXPECT_EQ(slot("default").window, own);

  auto ended = start();
  end(ended);
  // This window exists but belongs to a different program. It must not make the ended display look
  // alive, as could happen when a window handle is reused.
  put("alternate", ended, fake->add_foreign_window(), false);
  EXPECT_FALSE(running("alternate"));
  EXPECT_EQ(slot("alternate").window, 0u);  // the stale handle is forgotten
}

// Ownership needs a process, an existing window and a job that holds both. Once the process object
// is closed its job is gone, so even the window it opened no longer counts.
TEST_F(Teardown, OwnershipNeedsTheJob) {
  auto process = start();
  WindowHandle own = window_of(process);
  WindowHandle foreign = fake->add_foreign_window();
  EXPECT_TRUE(windows::_windows_display_owns_window(process, own));
  EXPECT_FALSE(windows::_windows_display_owns_window(process, foreign));
  fake->calls.clear();
  EXPECT_FALSE(windows::_windows_display_owns_window(nullptr, own));
  EXPECT_TRUE(fake->calls.empty());  // no process: the window is not even looked at
  EXPECT_FALSE(windows::_windows_is_window(0));
  process->close();
  EXPECT_FALSE(windows::_windows_display_owns_window(process, own));
}

// The window is asked once and then watched until it disappears or 1.5 seconds have passed. A
// delay of 0.3 must end within 0.35, where 0.05 allows for one more look; the delay -1 never
// closes and must give up by 1.55.
TEST_F(Teardown, CloseWaitsForTheWindowAndPostsOnce) {
  struct Case { double close_delay; bool gone; double at_most; };
  for (const Case& c : std::vector<Case>{{0.3, true, 0.3 + 0.05}, {-1, false, 1.5 + 0.05}}) {
    SCOPED_TRACE(c.close_delay);
    fake->close_delay = c.close_delay;
    WindowHandle window = fake->add_foreign_window();
    double before = fake->monotonic();
    EXPECT_EQ(windows::_close_windows_display_window(window), c.gone);
    EXPECT_LE(fake->monotonic() - before, c.at_most + 1e-9);
    EXPECT_EQ(fake->window_table[window].close_messages, 1);
  }
  fake->calls.clear();
  // A window that is already gone counts as closed, so the answer is true.
  EXPECT_TRUE(windows::_close_windows_display_window(0xdead));  // no such window: nothing posted
  EXPECT_EQ(fake->count("PostMessageW(WM_CLOSE)"), 0);
}

// The result says whether the display has ended. Whatever the result, the handles must be
// released, which is why the open handles are checked after each kind of ending.
TEST_F(Teardown, EndingADisplay) {
  auto process = start();
  WindowHandle own = window_of(process);
  EXPECT_TRUE(windows::_terminate_windows_display_process(process, own));
  EXPECT_EQ(fake->window_table[own].close_messages, 1);
  EXPECT_TRUE(fake->open_handles.empty());
  EXPECT_TRUE(process->poll().has_value());

  auto second = start();
  WindowHandle foreign = fake->add_foreign_window();
  EXPECT_TRUE(windows::_terminate_windows_display_process(second, foreign));
  EXPECT_EQ(fake->window_table[foreign].close_messages, 0);  // not the display's: left alone
  EXPECT_TRUE(fake->open_handles.empty());

  EXPECT_TRUE(windows::_terminate_windows_display_process(nullptr, foreign));
  EXPECT_TRUE(windows::_terminate_windows_display_process(nullptr));

  // A browser that has already exited is neither terminated nor waited for; only its handles
  // remain to be closed.
  auto exited = start();
  end(exited);
  fake->calls.clear();
  EXPECT_TRUE(windows::_terminate_windows_display_process(exited));
  EXPECT_EQ(fake->count("TerminateJobObject"), 0);
  EXPECT_EQ(fake->count("WaitForSingleObject(3000)"), 0);
  EXPECT_TRUE(fake->open_handles.empty());

  // The process outlives the termination request, so the answer is false. The handles are closed
  // all the same, and closing the job is what ends the process.
  fake->survives_termination = true;
  auto stubborn = start();
  EXPECT_FALSE(windows::_terminate_windows_display_process(stubborn));
  EXPECT_TRUE(fake->open_handles.empty());
  EXPECT_FALSE(fake->processes[*stubborn->pid()].alive);  // closing the job ended it after all
}

// A held folder is tried 11 times with 10 pauses between, 1.0 second in total or 0.1 per pause,
// and then a single warning is printed instead of an error being thrown.
TEST_F(Teardown, ProfileRemovalRetriesWhileHeld) {
  std::filesystem::path held = dir.path() / "corvale-display-default-held";
  std::filesystem::create_directories(held / "Cache");
  fake->held_paths = {held.string()};
  ::testing::internal::CaptureStdout();
  double before = fake->monotonic();
  windows::_remove_windows_display_profile(held.string());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(fake->removal_attempts[held.string()], 11);
  EXPECT_EQ(fake->count("sleep"), 10);
  EXPECT_NEAR(fake->monotonic() - before, 1.0, 1e-9);
  EXPECT_EQ(out, "[Warning] Unable to remove fullscreen profile: " + held.string() + "\n");

  std::filesystem::path free = dir.path() / "corvale-display-alternate-free";
  std::filesystem::create_directories(free / "Cache");
  std::filesystem::path missing = dir.path() / "never-made";
  fake->calls.clear();
  ::testing::internal::CaptureStdout();
  // A removable folder and one that never existed take one attempt each, without pause or warning.
  // An empty path is not attempted at all.
  windows::_remove_windows_display_profile(free.string());
  windows::_remove_windows_display_profile(missing.string());
  windows::_remove_windows_display_profile("");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(std::filesystem::exists(free));
  EXPECT_EQ(fake->removal_attempts[free.string()], 1);
  EXPECT_EQ(fake->removal_attempts[missing.string()], 1);
  EXPECT_EQ(fake->removal_attempts.count(""), 0u);
  EXPECT_EQ(fake->count("sleep"), 0);
}

// With no platform, questions about a window are answered false, whereas closing and terminating
// return true because nothing is left to end.
TEST(TeardownElsewhere, NoWindowsMeansNoWindow) {
  windows::set_display_platform(nullptr);
  EXPECT_FALSE(windows::_windows_is_window(0x1234));
  EXPECT_FALSE(windows::_windows_display_owns_window(nullptr, 0x1234));
  EXPECT_TRUE(windows::_close_windows_display_window(0x1234));
  EXPECT_TRUE(windows::_terminate_windows_display_process(nullptr, 0x1234));
}

}  // namespace
}  // namespace corvale::fake_windows

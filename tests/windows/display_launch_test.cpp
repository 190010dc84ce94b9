/*
 * Follows a kiosk launch from the start call to the outcome recorded in the slot. Launches run on
 * their own threads, so a test starts one, waits on the slot's launch event and then reads a copy
 * of the slot and the fake's list of started processes. Switches on the fake hold back, refuse or
 * end the browser to force each failure. The slot's generation ties the cases together: a launch
 * that no longer carries the current one must end its browser and leave the slot as it is.
 */
#include <gtest/gtest.h>

#include "display_fixture.h"
#include "windows/display_launch.h"
#include "windows/display_wait.h"

namespace corvale::fake_windows {
namespace {

using windows::start_windows_fullscreen;

class Launch : public Scaled {
 protected:
  std::string captured;
  // Captures from before the start until the launch event is set, so a warning printed by the
  // launch thread is included. Both checks hold for failing launches too: a failure shows in the
  // slot's launchError, not in the return value. The wait is skipped when nothing started, as
  // there is then no new event to wait for, and the capture is ended before the checks.
  std::string launch_and_capture(std::string_view name, const std::optional<WindowsMonitor>& monitor) {
    ::testing::internal::CaptureStdout();
    bool started = start_windows_fullscreen(name, monitor);
    bool ended = started && wait_launch(name);
    captured = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(started);
    EXPECT_TRUE(ended);
    return captured;
  }
  // Lists whatever lies directly in the test's temporary directory, where launches put their
  // profiles. A count of one therefore also proves that no second profile was made.
  std::vector<std::filesystem::path> profiles() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) found.push_back(entry.path());
    return found;
  }
};

TEST_F(Launch, OpensTheKioskWindowOnTheMonitor) {
  EXPECT_EQ(launch_and_capture("default", MONITOR_A), "");
  std::vector<FakeDisplayPlatform::Process> started = fake->started_processes();
  ASSERT_EQ(started.size(), 1u);
  const std::vector<std::string>& args = started[0].args;
  ASSERT_EQ(args.size(), 15u);
  std::string profile = slot("default").profile;
  // Only the start of the name is fixed, and a match at position 0 makes this a prefix test.
  EXPECT_EQ(std::filesystem::path(profile).filename().string().rfind("corvale-display-default-", 0), 0u);
  // Masking with all permission bits makes the comparison exact: the group and others must have no
  // access.
  EXPECT_EQ(std::filesystem::status(profile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // The order is compared as well. The slot's name goes into the address, and the monitor's work
  // area into the last two arguments.
  std::vector<std::string> expected{FAKE_EDGE,
                                    "--kiosk",
                                    "http://127.0.0.1:8123/display?native=1&slot=default",
                                    "--edge-kiosk-type=fullscreen",
                                    "--user-data-dir=" + profile,
                                    "--no-first-run",
                                    "--no-default-browser-check",
                                    "--force-dark-mode",
                                    "--disable-background-mode",
                                    "--disable-session-crashed-bubble",
                                    "--disable-application-cache",
                                    "--disk-cache-size=1",
                                    "--media-cache-size=1",
                                    "--window-position=0,0",
                                    "--window-size=1920,1040"};
  EXPECT_EQ(args, expected);
  windows::WindowsDisplaySlot record = slot("default");
  EXPECT_FALSE(record.starting);
  EXPECT_EQ(record.launchError, "");
  EXPECT_EQ(record.monitorId, MONITOR_A.id);
  EXPECT_NE(record.window, 0u);
  // The window has to belong to the browser's own process tree, not merely be some window that
  // appeared.
  EXPECT_TRUE(record.process->contains_pid(fake->window_table[record.window].pid));
  // The kiosk window took the foreground; the focus thread hands it back to the console.
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard guard(fake->lock);
    return fake->foreground == CONSOLE_WINDOW;
  }, 5));
  // Waiting for a launch that is already over reports its success, an empty error.
  EXPECT_EQ(windows::_wait_windows_fullscreen_launch("default").error, "");
}

TEST_F(Launch, NegativeCoordinatesAndTheSecondSlot) {
  launch_and_capture("alternate", MONITOR_B);
  std::vector<std::string> args = fake->started_processes().at(0).args;
  EXPECT_EQ(args[2], "http://127.0.0.1:8123/display?native=1&slot=alternate");
  // A monitor to the left of the origin has a negative x, which must reach the browser with its
  // sign. Indexes 2, 13 and 14 are the address, the position and the size.
  EXPECT_EQ(args[13], "--window-position=-1280,0");
  EXPECT_EQ(args[14], "--window-size=1280,984");
}

TEST_F(Launch, RefusedAtEntry) {
  struct Case { const char* name; bool edge; std::optional<WindowsMonitor> monitor; bool server; };
  WindowsMonitor unnamed = MONITOR_A;
  unnamed.id = "";
  for (const Case& c : std::vector<Case>{{"no browser", false, MONITOR_A, true},
                                         {"unnamed monitor", true, unnamed, true},
                                         {"no server", true, MONITOR_A, false}}) {
    SCOPED_TRACE(c.name);
    fake->edge = c.edge ? FAKE_EDGE : "";
    windows::set_windows_display_server_url(c.server ? std::optional<std::string>("http://127.0.0.1:8123") : std::nullopt);
    fake->calls.clear();
    // These refusals still count as started launches that end and set their event. They print no
    // warning, unlike a browser that fails later on.
    EXPECT_EQ(launch_and_capture("default", c.monitor), "");
    EXPECT_EQ(slot("default").launchError, "launch_failed");
    EXPECT_FALSE(slot("default").starting);
    EXPECT_TRUE(fake->started_processes().empty());
    EXPECT_TRUE(profiles().empty());
    EXPECT_EQ(fake->count("GetForegroundWindow"), 0);  // and so no focus thread
  }
  EXPECT_FALSE(start_windows_fullscreen("alternate", std::nullopt));  // no monitor: nothing starts
}

TEST_F(Launch, WindowThatNeverShows) {
  // A negative delay means that the window never comes, so the search runs to its end: 8 s of
  // platform time, about 0.4 s of real time at this scale.
  fake->window_delay = -1;
  std::string out = launch_and_capture("default", MONITOR_A);
  EXPECT_EQ(out, "[Warning] Failed to open Windows fullscreen display (RuntimeError: Microsoft Edge window did not appear).\n");
  windows::WindowsDisplaySlot record = slot("default");
  EXPECT_EQ(record.launchError, "window_missing");
  EXPECT_EQ(record.process, nullptr);
  EXPECT_EQ(record.window, 0u);
  EXPECT_EQ(record.monitorId, MONITOR_A.id);
  EXPECT_FALSE(record.profile.empty());  // kept for the next launch
  EXPECT_TRUE(all_ended());

  // The warning text stays the same, but a browser that has already ended is recorded as
  // launch_failed, while one that runs without a window is window_missing.
  fake->process_exits_at_start = true;
  out = launch_and_capture("default", MONITOR_A);
  EXPECT_EQ(slot("default").launchError, "launch_failed");
  EXPECT_NE(out.find("Microsoft Edge window did not appear"), std::string::npos);
  EXPECT_EQ(slot("default").profile, record.profile);
  EXPECT_EQ(profiles().size(), 1u);
}

TEST_F(Launch, BrowserThatCannotStart) {
  // Breaks the launch while the job is being set up, before any process exists. Only the start of
  // the warning is compared, since the rest is the system's error text.
  fake->refused = {"SetInformationJobObject"};
  std::string out = launch_and_capture("default", MONITOR_A);
  EXPECT_EQ(out.rfind("[Warning] Failed to open Windows fullscreen display (OSError: ", 0), 0u) << out;
  EXPECT_EQ(slot("default").launchError, "launch_failed");
  EXPECT_TRUE(fake->open_handles.empty());
  // A later success clears the failure and reuses the profile.
  fake->refused.clear();
  // Read after the failed launch, so the check below proves that its profile stays in the slot and
  // is used again.
  std::string profile = slot("default").profile;
  launch_and_capture("default", MONITOR_A);
  EXPECT_EQ(slot("default").launchError, "");
  EXPECT_EQ(slot("default").profile, profile);
}

TEST_F(Launch, StopDuringTheWindowSearchEndsTheBrowser) {
  fake->window_delay = -1;
  ASSERT_TRUE(start_windows_fullscreen("default", MONITOR_A));
  // Held from here on, so the later wait is on this launch's event whatever happens to the slot.
  std::shared_ptr<Event> event = slot("default").launchEvent;
  // Once the process exists, the stop falls into the window search and not before the browser's
  // start.
  ASSERT_TRUE(wait_until([&] { return !fake->started_processes().empty(); }, 5));
  // The slot forgets the browser first, so only the launch's own staleness check can end it.
  long long generation = 0;
  {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    auto& record = windows::windows_slot_locked("default");
    record.process = nullptr;
    generation = ++record.generation;
  }
  double stopped = fake->monotonic();
  ASSERT_TRUE(wait_until([&] { return all_ended(); }, 5, std::chrono::milliseconds(1)));
  // Within a pass or so of 0.08 s; the 8 s search would take a hundred of them.
  EXPECT_LT(fake->monotonic() - stopped, 1.0);
  // A stale launch must still set its event, or whoever waits on it would sit out the full time
  // limit.
  ASSERT_TRUE(event->wait_for(time_limit(5)));
  windows::WindowsDisplaySlot record = slot("default");
  EXPECT_EQ(record.generation, generation);
  EXPECT_TRUE(record.starting);  // untouched by the stale launch
  EXPECT_EQ(record.window, 0u);
  EXPECT_EQ(record.process, nullptr);
}

TEST_F(Launch, StartLeavesAnOpenOrOpeningSlotAlone) {
  // Keeps the launch inside process creation, so the slot stays in its starting state for as long
  // as the test needs.
  fake->hold_create_process = true;
  ASSERT_TRUE(start_windows_fullscreen("default", MONITOR_A));
  long long generation = slot("default").generation;
  std::shared_ptr<Event> event = slot("default").launchEvent;
  // A refused start must not raise the generation, which would make the running launch stale, nor
  // replace the event that others may already wait on.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(start_windows_fullscreen("default", MONITOR_A));
  EXPECT_EQ(slot("default").generation, generation);
  EXPECT_EQ(slot("default").launchEvent, event);
  fake->release_create_process();
  ASSERT_TRUE(wait_launch("default"));
  // Now the slot is no longer starting but open, and that alone has to block another start.
  EXPECT_FALSE(start_windows_fullscreen("default", MONITOR_A));
  EXPECT_EQ(fake->started_processes().size(), 1u);
}

TEST_F(Launch, NothingStartsElsewhere) {
  // The platform now reports that it is not Windows. The start must give up on that before any
  // logged call and without touching the slot.
  fake->windows = false;
  fake->calls.clear();
  long long generation = slot("default").generation;
  EXPECT_FALSE(start_windows_fullscreen());
  EXPECT_FALSE(start_windows_fullscreen("alternate", MONITOR_B));
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(slot("default").generation, generation);
  EXPECT_FALSE(slot("default").starting);
}

class Waiting : public Scaled {};

TEST_F(Waiting, Outcomes) {
  // Not starting, nothing recorded: no window, at once.
  EXPECT_EQ(windows::_wait_windows_fullscreen_launch("default").error, "window_missing");
  {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    windows::windows_slot_locked("default").launchError = "launch_failed";
  }
  EXPECT_EQ(windows::_wait_windows_fullscreen_launch("default").error, "launch_failed");
  {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    auto& record = windows::windows_slot_locked("default");
    record.launchError.clear();
    // With the event set but the slot still starting, the wait ends early and finds no outcome,
    // which is reported as a timeout.
    record.starting = true;
    record.launchEvent->set();  // an event of an older launch, already set
  }
  EXPECT_EQ(windows::_wait_windows_fullscreen_launch("default").error, "launch_timeout");
  EXPECT_TRUE(slot("default").starting);  // not stopped in this case
}

TEST_F(Waiting, LaunchThatNeverEndsIsAbandoned) {
  fake->hold_create_process = true;
  ASSERT_TRUE(start_windows_fullscreen("default", MONITOR_A));
  std::string profile;
  // The assignment inside the condition keeps the path as soon as the launch has recorded it. It
  // has to be read now, because abandoning the launch clears it from the slot.
  ASSERT_TRUE(wait_until([&] { return !(profile = slot("default").profile).empty(); }, 5));
  long long generation = slot("default").generation;
  windows::LaunchOutcome outcome = windows::_wait_windows_fullscreen_launch("default");
  EXPECT_FALSE(outcome.ready);
  EXPECT_EQ(outcome.error, "launch_timeout");
  windows::WindowsDisplaySlot record = slot("default");
  EXPECT_FALSE(record.starting);
  // The raised generation is what makes the held launch stale when it finally goes on. Unlike
  // after a failed launch, the profile is deleted too.
  EXPECT_EQ(record.generation, generation + 1);
  EXPECT_TRUE(record.profile.empty());
  EXPECT_FALSE(std::filesystem::exists(profile));
  // The late end of the abandoned launch changes nothing.
  fake->release_create_process();
  // Both conditions are needed: before the held creation goes through there is no process, and
  // all_ended() alone would already be true.
  ASSERT_TRUE(wait_until([&] { return fake->started_processes().size() == 1 && all_ended(); }, 5));
  record = slot("default");
  EXPECT_EQ(record.process, nullptr);
  EXPECT_EQ(record.launchError, "");
  EXPECT_EQ(record.generation, generation + 1);
}

TEST_F(Waiting, ZeroTimeLimitStopsAStartingSlotAtOnce) {
  fake->hold_create_process = true;
  ASSERT_TRUE(start_windows_fullscreen("default", MONITOR_A));
  // A limit of zero goes down the same path as an expired wait: the launch is abandoned, not just
  // reported as unfinished.
  EXPECT_EQ(windows::_wait_windows_fullscreen_launch("default", 0).error, "launch_timeout");
  EXPECT_FALSE(slot("default").starting);
  // Lets the held launch thread go on, so that it can finish and end its browser.
  fake->release_create_process();
}

}  // namespace
}  // namespace corvale::fake_windows

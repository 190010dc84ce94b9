/*
 * Drives the code that brings a window to the front and the code that gives the foreground back,
 * on a fake platform that logs calls by name and refuses those a test lists. The clock is virtual
 * and moved only by pauses, so the time a call takes can be checked against tight bounds. Table
 * cases set the foreground, the refusals and an empty log under the fake's lock, then compare the
 * answer, the logged calls and the window left in front. The last test removes the fake and
 * expects refusals and zero handles.
 */
#include <gtest/gtest.h>

#include "display_fixture.h"
#include "windows/display_focus.h"

namespace corvale::fake_windows {
namespace {

class Focus : public Virtual {
 protected:
  // Keeps the log entries that change something and drops the rest, so the expected lists don't
  // depend on which queries are made in between. The attach entry is matched by its prefix because
  // it is logged with "(attach)" or "(detach)" behind the name.
  std::vector<std::string> window_calls() {
    std::vector<std::string> kept;
    for (const std::string& call : fake->calls)
      if (call.rfind("AttachThreadInput", 0) == 0 || call == "ShowWindow" || call == "BringWindowToTop" ||
          call == "SetForegroundWindow")
        kept.push_back(call);
    return kept;
  }
};

TEST_F(Focus, BringingAWindowToTheFront) {
  const std::vector<std::string> attached{"AttachThreadInput(attach)", "ShowWindow", "BringWindowToTop",
                                          "SetForegroundWindow", "AttachThreadInput(detach)"};
  const std::vector<std::string> plain{"ShowWindow", "BringWindowToTop", "SetForegroundWindow"};
  struct Case {
    const char* name;
    std::set<std::string> refused;
    bool no_foreground;
    bool own_foreground;
    bool answer;
    std::vector<std::string> calls;
  };
  // One of the two last calls is enough for a yes: with SetForegroundWindow refused the answer is
  // still true, with BringWindowToTop refused as well it is false. A refused attach is not fatal
  // and gets no detach, while a failure after a successful attach skips the remaining calls but
  // still detaches.
  std::vector<Case> cases{
      {"attached", {}, false, false, true, attached},
      {"no foreground window", {}, true, false, true, plain},
      {"foreground is this thread's", {}, false, true, true, plain},
      {"attach refused", {"AttachThreadInput(attach)"}, false, false, true,
       {"AttachThreadInput(attach)", "ShowWindow", "BringWindowToTop", "SetForegroundWindow"}},
      {"only brought to top", {"SetForegroundWindow"}, false, false, true, attached},
      {"both refused", {"SetForegroundWindow", "BringWindowToTop"}, false, false, false, attached},
      {"a call fails after the attach", {"ShowWindow"}, false, false, false,
       {"AttachThreadInput(attach)", "ShowWindow", "AttachThreadInput(detach)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowHandle target = fake->add_foreign_window();
    WindowHandle other = fake->add_foreign_window();
    {
      std::lock_guard guard(fake->lock);
      fake->foreground = c.no_foreground ? 0 : other;
      // Makes the foreground window belong to the calling thread, which then has no other thread's
      // input to attach to.
      if (c.own_foreground) fake->window_table[other].thread = fake->thread_id_locked();
      fake->refused = c.refused;
      fake->calls.clear();
    }
    EXPECT_EQ(windows::_focus_windows_window(target), c.answer);
    EXPECT_EQ(window_calls(), c.calls);
  }
  fake->calls.clear();
  // A zero handle is answered with no before the platform is called at all.
  EXPECT_FALSE(windows::_focus_windows_window(0));
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(Focus, GivingTheForegroundBack) {
  struct Case {
    const char* name;
    bool kiosk_shows;   // the kiosk window takes the foreground at once
    bool closed;        // the operator's window is gone
    std::set<std::string> refused;
    bool final_foreground_is_console;
    int set_calls;
    // Upper bound in seconds of the virtual clock. A closed window must end the call without any
    // pause, hence 0.0.
    double at_most;
  };
  // A refused hand-back is tried a second time and then given up: two calls, still within 0.08 s,
  // and the console is not in front.
  for (const Case& c : std::vector<Case>{
           {"operator keeps the focus", false, false, {}, true, 0, 3.0 + 0.04},
           {"operator window closed", false, true, {}, true, 0, 0.0},
           {"kiosk took it", true, false, {}, true, 1, 0.08},
           {"kiosk took it, refused once", true, false, {"SetForegroundWindow"}, false, 2, 0.08},
       }) {
    SCOPED_TRACE(c.name);
    WindowHandle kiosk = fake->add_foreign_window();
    {
      std::lock_guard guard(fake->lock);
      fake->window_table[CONSOLE_WINDOW].exists = !c.closed;
      fake->foreground = c.kiosk_shows ? kiosk : CONSOLE_WINDOW;
      fake->refused = c.refused;
      fake->calls.clear();
    }
    double before = fake->monotonic();
    windows::_restore_windows_foreground(*fake, CONSOLE_WINDOW);
    // The tiny margin absorbs rounding in the sum of the pauses.
    EXPECT_LE(fake->monotonic() - before, c.at_most + 1e-9);
    EXPECT_EQ(fake->count("SetForegroundWindow"), c.set_calls);
    EXPECT_EQ(fake->foreground == CONSOLE_WINDOW, c.final_foreground_is_console);
  }
  fake->calls.clear();
  windows::_restore_windows_foreground(*fake, 0);
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(Focus, ReplacedDuringTheSettlePauseChangesNothing) {
  // The kiosk window holds the foreground for less than the settle pause: a window that owns
  // the foreground once the pause is over is left there.
  class Switching : public FakeDisplayPlatform {
   public:
    using FakeDisplayPlatform::FakeDisplayPlatform;
    // The old answer is read before the switch, so the first look still sees the kiosk and later
    // looks see the replacement.
    WindowHandle foreground_window() override {
      WindowHandle now = FakeDisplayPlatform::foreground_window();
      std::lock_guard guard(lock);
      if (++looks == 1) foreground = replacement;
      return now;
    }
    int looks = 0;
    WindowHandle replacement = 0;
  };
  auto switching = std::make_shared<Switching>(dir.path(), 0);
  windows::set_display_platform(switching);
  WindowHandle kiosk = switching->add_foreign_window();
  // Must be set before the first look, which copies it into the foreground.
  switching->replacement = switching->add_foreign_window();
  switching->foreground = kiosk;
  windows::_restore_windows_foreground(*switching, CONSOLE_WINDOW);
  EXPECT_EQ(switching->count("SetForegroundWindow"), 0);
  EXPECT_EQ(switching->foreground, switching->replacement);
}

TEST(FocusElsewhere, AnswersNoOnThisSystem) {
  windows::set_display_platform(nullptr);
  // The handle is not zero, so the refusal comes from the absent platform and not from the check
  // for an empty handle.
  EXPECT_FALSE(windows::_focus_windows_window(0x1234));
  EXPECT_FALSE(windows::focus_windows_fullscreen());
  EXPECT_FALSE(windows::move_windows_fullscreen("alternate", MONITOR_B));
  EXPECT_EQ(windows::_windows_slot_window("default"), 0u);
  EXPECT_EQ(windows::_windows_process_window(nullptr), 0u);
}

}  // namespace
}  // namespace corvale::fake_windows

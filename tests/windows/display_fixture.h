#pragma once
// A fake Windows under the display-window code: its monitors A and B, a browser, and a server
// that listens. `Scaled` runs platform time at 1/20 of real time for launches on their own
// threads; `Virtual` moves a virtual clock only by the pauses, for loops on the test thread.
#include <gtest/gtest.h>

#include <memory>

#include "core/records.h"
#include "support/fake_display_platform.h"
#include "support/temp_dir.h"
#include "support/time_limit.h"
#include "windows/display_control.h"
#include "windows/display_slots.h"

namespace corvale::fake_windows {

class DisplayFixture : public ::testing::Test {
 protected:
  explicit DisplayFixture(double scale) : fake(std::make_shared<FakeDisplayPlatform>(dir.path(), scale)) {}

  void SetUp() override {
    windows::set_display_platform(fake);
    windows::set_windows_display_server_url("http://127.0.0.1:8123");
    {
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG = Json{{"windowsFullscreenEnabled", false}, {"windowsFullscreenMonitor", ""}};
    }
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    for (windows::NamedDisplaySlot& entry : windows::WINDOWS_DISPLAY_SLOTS) {
      // Generations only grow, so a launch left over from an earlier test can never pass as current.
      long long generation = entry.slot.generation;
      entry.slot = windows::WindowsDisplaySlot{};
      entry.slot.generation = generation;
    }
  }

  void TearDown() override {
    windows::stop_windows_fullscreen(true);
    EXPECT_TRUE(wait_until([&] { return all_ended(); }, 5)) << "a display browser outlived the test";
    windows::set_display_platform(nullptr);
    windows::set_windows_display_server_url(std::nullopt);
  }

  bool all_ended() {
    std::lock_guard guard(fake->lock);
    for (const auto& [pid, process] : fake->processes)
      if (process.alive && process.job) return false;
    return true;
  }

  windows::WindowsDisplaySlot slot(std::string_view name) {
    std::lock_guard guard(WINDOWS_DISPLAY_LOCK);
    return windows::windows_slot_locked(name);
  }

  void configure(const Json& settings) {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG.update(settings);
  }

  // Waits for the launch under way in the slot, on the event it will set.
  bool wait_launch(std::string_view name) {
    std::shared_ptr<Event> event = slot(name).launchEvent;
    return event->wait_for(time_limit(5));
  }

  TempDir dir;
  std::shared_ptr<FakeDisplayPlatform> fake;
};

class Scaled : public DisplayFixture {
 protected:
  Scaled() : DisplayFixture(0.05) {}
};

class Virtual : public DisplayFixture {
 protected:
  Virtual() : DisplayFixture(0) {}
};

}  // namespace corvale::fake_windows

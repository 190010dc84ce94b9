#pragma once
// Keeping the display windows in step with what is shown, with the settings and with the life
// of the process: the automatic opening of the default window, the stop of one or both slots,
// and the restart after the automatic-display switch or the chosen monitor changed.
#include <functional>
#include <string_view>

namespace corvale::windows {

// Opens the default window when automatic display is on. Never waits for the launch.
void ensure_windows_fullscreen();
// Tests see every call through this hook (none by default).
void set_ensure_windows_fullscreen_hook(std::function<void()> hook);

// Resets the slot (both when `slot_name` is empty), ends its window and browser and, with
// `clean_profile`, removes its profile folder. Call without WINDOWS_DISPLAY_LOCK.
void stop_windows_fullscreen(bool clean_profile = false, std::string_view slot_name = {});

// Runs under WINDOWS_DISPLAY_ACTION_LOCK: closes the default window, moves or closes the second
// one, and reopens the default window when it was open and the switch is on.
void restart_windows_fullscreen();
// The body of the "windows-display-restart" thread: a failure ends only that thread.
void restart_windows_fullscreen_thread();

}  // namespace corvale::windows

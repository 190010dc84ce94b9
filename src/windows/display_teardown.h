#pragma once
// Ending a display window: ask it to close, leave what stays to the job, end the job and release
// its handles, then remove the browser profile once the browser has let go of it. A window
// counts as a display's only when its owner is inside the display's job.
#include <memory>
#include <string>

#include "windows/display_slots.h"

namespace corvale::windows {

inline constexpr double WINDOW_CLOSE_WAIT = 1.5;
inline constexpr double WINDOW_CLOSE_POLL = 0.05;
inline constexpr double DISPLAY_PROCESS_WAIT = 3.0;
inline constexpr int PROFILE_REMOVAL_ATTEMPTS = 11;
inline constexpr double PROFILE_REMOVAL_PAUSE = 0.1;

// Never fails: false for a null handle and whenever the test cannot be made.
bool _windows_is_window(WindowHandle window);
bool _windows_display_owns_window(const std::shared_ptr<DisplayProcess>& process, WindowHandle window);
// With WINDOWS_DISPLAY_LOCK held; forgets a recorded window that is no longer the slot's.
bool _windows_slot_running_locked(std::string_view slot_name);
// True once the window is gone; posts at most one WM_CLOSE.
bool _close_windows_display_window(WindowHandle window);
// Ends one display (either argument may be absent); every caller relies only on its effects.
bool _terminate_windows_display_process(const std::shared_ptr<DisplayProcess>& process, WindowHandle window = 0);
void _remove_windows_display_profile(const std::string& profile);

}  // namespace corvale::windows

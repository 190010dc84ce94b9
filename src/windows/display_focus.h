#pragma once
// Finding a display's window, bringing windows to the front and moving them between monitors,
// and giving the keyboard focus back to the operator's window after a launch. The callers are
// worker threads that own no window, so a change of the foreground attaches their input to the
// foreground window's thread for the moment of the change.
#include <string_view>

#include "windows/display_slots.h"

namespace corvale::windows {

inline constexpr double FOREGROUND_RESTORE_LIMIT = 3.0;
inline constexpr double FOREGROUND_POLL = 0.04;
inline constexpr double FOREGROUND_SETTLE = 0.08;

// A visible window whose owner is inside the process's job; 0 when there is none yet.
WindowHandle _windows_process_window(const std::shared_ptr<DisplayProcess>& process);
// The slot's recorded window while it still belongs to the slot's process; else 0.
WindowHandle _windows_slot_window(std::string_view slot_name);
bool _focus_windows_window(WindowHandle window);
bool focus_windows_fullscreen(std::string_view slot_name = "default");
// Moves the slot's window onto the monitor's work area and records the monitor on success.
bool move_windows_fullscreen(std::string_view slot_name, const WindowsMonitor& monitor);
// Runs on a focus thread of its own; a failed Windows call ends it (caught by that thread). It
// calls the platform of the launch that started it, whatever platform is set by then.
void _restore_windows_foreground(DisplayPlatform& platform, WindowHandle window);

}  // namespace corvale::windows

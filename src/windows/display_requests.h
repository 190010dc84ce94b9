#pragma once
// The display requests behind F12 (switch the default window), Shift+F12 (open or move on the
// second window) and the close route. Elsewhere than on Windows each answers 400 "windows_only"
// and touches nothing. On Windows they run one at a time under WINDOWS_DISPLAY_ACTION_LOCK and
// wait only for a launch they started themselves.
#include "windows/display_errors.h"

namespace corvale::windows {

DisplayReply open_windows_fullscreen_request(bool alternate = false, bool toggle = false);
// Closes both windows and keeps their profiles for the next launch.
DisplayReply close_windows_fullscreen_request();

}  // namespace corvale::windows

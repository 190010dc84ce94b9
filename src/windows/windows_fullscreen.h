#pragma once
// Opening the fullscreen display windows after a projection, when "windowsFullscreenEnabled" is
// on. Only Windows has such windows; on this system the step reads the switch and does nothing.
// Tests replace the step to see when it is taken.
#include <functional>

namespace corvale::windows {

void ensure_windows_fullscreen();
void set_windows_fullscreen_step(std::function<void()> step);  // tests only; empty restores the system step

}  // namespace corvale::windows

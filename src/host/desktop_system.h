#pragma once
// Which desktop system the process runs on, as far as the autostart entry and the settings
// replies care. This build runs on Linux; tests replace the answer to exercise the macOS forms
// (their pure logic runs on any system, nothing of macOS is looked up or started).
#include <functional>

namespace corvale::host {

enum class DesktopSystem { linux_desktop, macos };

DesktopSystem desktop_system();
void set_desktop_system_source(std::function<DesktopSystem()> source);  // tests only; empty restores the system answer

}  // namespace corvale::host

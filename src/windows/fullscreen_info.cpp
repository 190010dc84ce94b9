/*
 * Writes the platform's capabilities into the given settings object in place, asking the display
 * platform and the host afresh on every call, so nothing is cached here.
 */
#include "windows/fullscreen_info.h"

#include "host/desktop_system.h"
#include "host/keynote_capability.h"
#include "windows/display_slots.h"

namespace corvale::windows {

Json& _attach_windows_fullscreen_info(Json& cfg) {
  bool on_windows = windows_display_platform();
  cfg["windowsFullscreenPlatform"] = on_windows;
  // Outside Windows the test stops at the first operand and no browser path is looked up.
  cfg["windowsFullscreenSupported"] = on_windows && !_edge_path().empty();
  cfg["windowsFullscreenMonitors"] = monitors_json(windows_monitors());
  cfg["pptxImportPlatform"] = on_windows;  // PowerPoint renders slides on Windows only
  cfg["keynoteImportPlatform"] = host::desktop_system() == host::DesktopSystem::macos;
  host::KeynoteCapability keynote = host::keynote_import_capability();
  cfg["keynoteImportSupported"] = keynote.supported;
  cfg["keynoteImportError"] = keynote.error;
  return cfg;
}

}  // namespace corvale::windows

#include "windows/fullscreen_info.h"

#include "host/desktop_system.h"
#include "host/keynote_capability.h"
#include "windows/display_windows.h"

namespace corvale::windows {

Json& _attach_windows_fullscreen_info(Json& cfg) {
  // This build never runs on Windows: no fullscreen windows of its own and no PowerPoint.
  cfg["windowsFullscreenPlatform"] = false;
  cfg["windowsFullscreenSupported"] = false;
  cfg["windowsFullscreenMonitors"] = windows_monitors();
  cfg["pptxImportPlatform"] = false;
  cfg["keynoteImportPlatform"] = host::desktop_system() == host::DesktopSystem::macos;
  host::KeynoteCapability keynote = host::keynote_import_capability();
  cfg["keynoteImportSupported"] = keynote.supported;
  cfg["keynoteImportError"] = keynote.error;
  return cfg;
}

}  // namespace corvale::windows

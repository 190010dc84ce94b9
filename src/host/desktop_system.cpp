#include "host/desktop_system.h"

namespace corvale::host {

namespace {
std::function<DesktopSystem()> _desktop_system_source;
}

DesktopSystem desktop_system() {
  return _desktop_system_source ? _desktop_system_source() : DesktopSystem::linux_desktop;
}

void set_desktop_system_source(std::function<DesktopSystem()> source) { _desktop_system_source = std::move(source); }

}  // namespace corvale::host

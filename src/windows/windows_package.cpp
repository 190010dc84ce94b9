#include "windows/windows_package.h"

namespace corvale::windows {

namespace {
std::function<bool()> _is_msix_source;
}

bool is_msix() { return _is_msix_source ? _is_msix_source() : false; }

void set_is_msix_source(std::function<bool()> source) { _is_msix_source = std::move(source); }

void enforce_windows_version() {}

}  // namespace corvale::windows

#pragma once
// The Store-package edition exists only on Windows. This platform seam answers for the
// running system; tests replace the answer to exercise the edition's branches.
#include <functional>

namespace corvale::windows {

// True only when the process runs as the Windows Store (MSIX) package; false on Linux.
bool is_msix();
void set_is_msix_source(std::function<bool()> source);  // tests only; empty restores the system answer

// On Windows the program stops on systems older than Windows 10; elsewhere it does nothing.
void enforce_windows_version();

}  // namespace corvale::windows

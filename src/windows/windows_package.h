#pragma once
// The Store-package edition exists only on Windows. This platform seam answers for the
// running system; tests replace the answer to exercise the edition's branches.
#include <functional>
#include <string_view>

#include "common/json.h"

namespace corvale::windows {

// True only when the process runs as the Windows Store (MSIX) package; false on Linux.
bool is_msix();
void set_is_msix_source(std::function<bool()> source);  // tests only; empty restores the system answer

// On Windows the program stops on systems older than Windows 10; elsewhere it does nothing.
void enforce_windows_version();

// The package settings "msix_config.json" beside the executable; an empty object when the file
// is missing. The first successful reading is kept for the life of the process. Throws
// std::system_error for an unreadable file and ValueError for one that is not JSON.
Json configuration();

// The Store edition's update record for `version`: the Store manages updates, so it never
// announces one; "url" is the Store's product page of the configured "store_id".
Json update_info(std::string_view version);

}  // namespace corvale::windows

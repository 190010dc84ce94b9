#pragma once
// The process's limit on open descriptors. Every connection holds one, so the server lifts the
// soft limit it was started with (1024 on a usual desktop) to the hard limit.

namespace corvale::host {

// Raises the soft limit to the hard one where the system allows; the soft limit in force
// afterwards, or -1 when it is unlimited or cannot be read.
long raise_open_file_limit();

}  // namespace corvale::host

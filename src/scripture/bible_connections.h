#pragma once
// Per-thread Bible connections: each thread keeps one open connection per version and reuses it
// until close_db. Connections never cross threads, so they need no lock.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "scripture/readonly_db.h"

namespace corvale::scripture {

// The calling thread's connections by version code ("_local.conns"). The map exists once the
// thread asked for a connection; whatever is left is closed when the thread ends.
struct ThreadConnections {
  bool has_map = false;
  std::map<std::string, Database, std::less<>> conns;
};
inline thread_local ThreadConnections _local;

// The calling thread's connection to the version _norm_ver makes of the argument, opened on
// first use with a 2000 KiB page cache and in-memory temporary storage. Opening failures throw.
const Database& db(std::string_view version = {});
// Closes every connection of the calling thread; never fails.
void close_db() noexcept;
// How many connections the calling thread holds.
std::size_t open_connection_count_for_tests();

}  // namespace corvale::scripture

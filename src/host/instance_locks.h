#pragma once
// The two locks between processes: one per port, so only one process of a user serves it, and
// one per data folder, so only one process uses an instance's data whatever port it listens
// on. Each is an empty file in the temporary folder held with an exclusive flock for the life
// of the process; the system drops it when the process ends in any way.
#include <string>

#include "common/json.h"

namespace corvale::host {

// <temp>/corvale_dock_<uid>_<port>.lock, the port normalised with DEFAULT_PORT as the fallback.
std::string port_lock_path(const Json& port);
// 24 lowercase hex digits: the start of the SHA-256 of the settings path, made absolute with
// every link, "." and ".." resolved (parts that do not exist yet kept as written).
std::string data_identity(const std::string& data_path);
// <temp>/corvale_dock_data_<uid>_<identity>.lock
std::string data_lock_path(const std::string& data_path);

// True when this process now holds the lock. Any failure (held through another opening, even
// one of this process; folder not writable; not a regular file of this user) gives false and
// leaves the held lock as it was. Print nothing.
bool enforce_single_instance(const Json& port);
bool enforce_data_instance(const std::string& data_path);

// Closes every held lock file, which ends its lock; the files stay for the next process.
void _release_instance_locks();

}  // namespace corvale::host

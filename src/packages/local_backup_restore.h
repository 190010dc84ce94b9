#pragma once
// Putting a whole instance back from a local backup: everything is read and checked in memory
// first, a snapshot of what will be replaced is taken, and a failure while replacing writes the
// snapshot back and deletes the gallery images this restore stored, so the instance ends either
// as the backup or exactly as it was.
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "common/json.h"
#include "packages/package_media.h"

namespace corvale::packages {

struct LocalBackupRestoreResult {
  std::int64_t playlist_count = 0;
  std::int64_t song_count = 0;
  std::int64_t appearance_count = 0;
};

// Throws ValueError (the user's message), std::system_error or ZipFormatError.
LocalBackupRestoreResult restore_local_backup_package(const std::string& package_path);

// Test seam: called with the name of each replacement and rollback step just before it runs
// ("store images", ..., "rollback: save settings"); throwing there injects that step's failure.
inline std::function<void(const std::string& step)> LOCAL_BACKUP_RESTORE_STEP_HOOK;

}  // namespace corvale::packages

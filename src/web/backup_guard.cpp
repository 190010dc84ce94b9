/*
 * Guards one process-wide flag with its lock, so that claims exclude each other.
 */
#include "web/backup_guard.h"

#include <mutex>

#include "core/records.h"

namespace corvale::web {

bool begin_local_backup_operation() {
  std::lock_guard guard(LOCAL_BACKUP_STATE_LOCK);
  if (LOCAL_BACKUP_ACTIVE) return false;
  LOCAL_BACKUP_ACTIVE = true;
  return true;
}

// Clears the flag without checking who claimed it: call it only after a claim that returned true.
void end_local_backup_operation() {
  std::lock_guard guard(LOCAL_BACKUP_STATE_LOCK);
  LOCAL_BACKUP_ACTIVE = false;
}

bool local_backup_operation_active() {
  std::lock_guard guard(LOCAL_BACKUP_STATE_LOCK);
  return LOCAL_BACKUP_ACTIVE;
}

}  // namespace corvale::web

#pragma once
// The process's exclusive local backup or restore flag: other writes answer 423 while it is
// held. Kept with the request pipeline, which checks it for every write.
#include <string_view>

#include "common/temp_files.h"

namespace corvale::web {

// The refusal of every write, and of a second backup or restore, while the flag is held.
inline constexpr std::string_view LOCAL_BACKUP_BUSY = "本机备份或恢复正在进行，请稍候";

// True when this call claimed the flag, false when a backup or restore already holds it.
bool begin_local_backup_operation();
void end_local_backup_operation();
bool local_backup_operation_active();
using ::corvale::_discard_temp_file;

}  // namespace corvale::web

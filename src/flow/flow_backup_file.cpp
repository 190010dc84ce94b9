#include "flow/flow_backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "common/errors.h"
#include "common/random.h"
#include "common/temp_files.h"
#include "core/records.h"
#include "flow/flow_directories.h"
#include "flow/flow_package.h"
#include "flow/meeting_flow_slots.h"
#include "packages/package_names.h"
#include "store/settings_save.h"

namespace corvale::flow {

namespace {

namespace fs = std::filesystem;

constexpr double _BACKUP_TIME_SAVE_DELAY = 0.05;

[[noreturn]] void _flow_backup_fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

struct _FlowBackupDescriptor {
  int fd = -1;
  ~_FlowBackupDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies the contents only (the copy's time is the time of writing) and flushes them to disk.
void _copy_flow_package(const std::string& from, const std::string& to) {
  _FlowBackupDescriptor in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) _flow_backup_fail("open flow package");
  _FlowBackupDescriptor out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PRIVATE_FILE_MODE)};
  if (out.fd < 0) _flow_backup_fail("create flow backup");
  std::string buffer(1 << 16, '\0');
  for (;;) {
    ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) _flow_backup_fail("read flow package");
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) _flow_backup_fail("write flow backup");
      done += put;
    }
  }
  if (::fsync(out.fd) != 0) _flow_backup_fail("flush flow backup");
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) _flow_backup_fail("close flow backup");
}

std::int64_t _flow_backup_time_ms(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) _flow_backup_fail("stat flow backup");
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

std::string _active_flow_slot() {
  std::lock_guard guard(STORE_LOCK);
  return flow::_active_meeting_flow_locked().id;
}

std::string _flow_slot_name(const std::string& flow_id) {
  std::lock_guard guard(STORE_LOCK);
  return flow::_meeting_flow_display_name_locked(flow_id);
}

}  // namespace

std::string _flow_backup_path(const std::string& directory, const std::string& flow_name) {
  return (fs::path(directory) / (packages::_package_download_stem(flow_name, std::string("A")) + ".zip")).string();
}

std::string save_flow_package_to_backup_directory(const Json& flow_id) {
  std::string slot = flow_id.is_string() ? flow_id.get<std::string>() : _active_flow_slot();
  std::string directory = flow::_resolved_flow_directory(slot, "backup");
  if (directory.empty()) throw ValueError("请先指定当前流程的备份目录");
  flow::create_flow_backup_directory(directory);
  packages::PackageFile package = build_flow_package(slot);
  std::string target = _flow_backup_path(directory, _flow_slot_name(slot));
  std::string temporary = target + ".tmp-" + uuid4_hex();
  struct _CleanUp {
    const std::string &package, &temporary;
    ~_CleanUp() {
      _discard_temp_file(package);
      std::error_code ignored;
      fs::remove(temporary, ignored);
    }
  } clean_up{package.path, temporary};
  {
    std::lock_guard guard(SAVE_IO_LOCK);
    _copy_flow_package(package.path, temporary);
    if (::rename(temporary.c_str(), target.c_str()) != 0) _flow_backup_fail("replace flow backup");
    sync_directory(directory);
  }
  std::int64_t written = _flow_backup_time_ms(target);
  {
    std::lock_guard guard(STORE_LOCK);
    STORE["meetingFlowBackupTimes"][slot] = written;
  }
  store::schedule_save(_BACKUP_TIME_SAVE_DELAY);
  return target;
}

std::string delete_flow_backup_file(const Json& flow_id) {
  std::string slot, name;
  {
    std::lock_guard guard(STORE_LOCK);
    flow::ActiveMeetingFlow active = flow::_active_meeting_flow_locked();
    slot = flow_id.is_string() && flow::meeting_flow_exists_locked(flow_id.get<std::string>()) ? flow_id.get<std::string>()
                                                                                                 : active.id;
    const Json& items = member(active.flows, slot);
    if (items.is_array() && !items.empty()) throw ValueError("请先手动清空当前流程");
    name = flow::_meeting_flow_display_name_locked(slot);
  }
  std::string directory = flow::_resolved_flow_directory(slot, "backup");
  if (directory.empty()) throw ValueError("请先指定当前流程的备份目录");
  std::string path = _flow_backup_path(directory, name);
  {
    std::lock_guard guard(SAVE_IO_LOCK);
    std::error_code error;
    if (!fs::is_regular_file(path, error)) throw MissingFlowBackup("未找到备份文件");
    if (!fs::remove(path, error) && error) throw std::system_error(error, "remove flow backup");
  }
  {
    std::lock_guard guard(STORE_LOCK);
    Json& times = STORE["meetingFlowBackupTimes"];
    if (times.is_object()) times.erase(slot);
  }
  store::schedule_save(_BACKUP_TIME_SAVE_DELAY);
  return fs::path(path).filename().string();
}

}  // namespace corvale::flow

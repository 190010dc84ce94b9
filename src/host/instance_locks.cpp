#include "host/instance_locks.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/digest.h"
#include "core/records.h"
#include "host/instance_paths.h"
#include "security/network_settings.h"

namespace corvale::host {

namespace {

// Open lock files; -1 when empty. Only the main thread touches them (start-up and shutdown).
int _single_instance_lock = -1;
int _data_instance_lock = -1;

// The file is opened close-on-exec so that no child (browser, restart) keeps the lock after
// this process ends, and private and link-free so that another user cannot share it: flock
// needs no more than an open descriptor, and anyone who could open the file could block us.
bool _take_lock(const std::string& path, int& slot) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  if (slot >= 0) ::close(slot);  // a replaced handle is dropped, as the slot owns it
  slot = fd;
  return true;
}

void _close_slot(int& slot) {
  if (slot < 0) return;
  ::close(slot);
  slot = -1;
}

}  // namespace

std::string port_lock_path(const Json& port) {
  return instance_temp_dir() + "/corvale_dock_" + instance_user_part() + "_" +
         std::to_string(security::norm_port(port, DEFAULT_PORT)) + ".lock";
}

std::string data_identity(const std::string& data_path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(data_path, error);
  if (error) absolute = data_path;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  if (error) canonical = absolute.lexically_normal();
  return sha256_hex(canonical.string()).substr(0, 24);
}

std::string data_lock_path(const std::string& data_path) {
  return instance_temp_dir() + "/corvale_dock_data_" + instance_user_part() + "_" + data_identity(data_path) + ".lock";
}

bool enforce_single_instance(const Json& port) { return _take_lock(port_lock_path(port), _single_instance_lock); }

bool enforce_data_instance(const std::string& data_path) {
  return _take_lock(data_lock_path(data_path), _data_instance_lock);
}

void _release_instance_locks() {
  _close_slot(_single_instance_lock);
  _close_slot(_data_instance_lock);
}

}  // namespace corvale::host

#include "host/instance_uploads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/atomic_file.h"
#include "common/staged_body.h"
#include "common/text.h"
#include "host/instance_locks.h"
#include "host/instance_paths.h"

namespace corvale::host {

std::string upload_folder_path(const std::string& data_path) {
  return instance_temp_dir() + "/corvale_dock_uploads_" + instance_user_part() + "_" + data_identity(data_path);
}

std::optional<std::string> prepare_upload_folder(const std::string& data_path) {
  std::string path = upload_folder_path(data_path);
  if (::mkdir(path.c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST) return std::nullopt;
  // Opened without following a link, and judged by what was opened: another user of a shared
  // temporary directory may have put anything at this name first.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      ::fchmod(fd, PRIVATE_FOLDER_MODE) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(folder))
    if (starts_with(entry->d_name, UPLOAD_FILE_PREFIX)) leftovers.emplace_back(entry->d_name);
  // unlinkat removes a name itself, never what a link points at; a folder of that name stays.
  for (const std::string& name : leftovers) ::unlinkat(::dirfd(folder), name.c_str(), 0);
  ::closedir(folder);
  return path;
}

}  // namespace corvale::host

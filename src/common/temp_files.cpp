#include "common/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace corvale {

std::filesystem::path create_private_temp_file(std::string_view prefix, std::string_view suffix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  pattern += suffix;
  // mkostemps creates the file with mode 0600 and O_EXCL, so the name is ours alone.
  int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create temporary file");
  ::close(fd);
  return pattern;
}

void _discard_temp_file(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace corvale

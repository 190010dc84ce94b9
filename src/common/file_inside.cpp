#include "common/file_inside.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace corvale {

namespace fs = std::filesystem;

namespace {

std::error_code _errno_code() { return {errno, std::generic_category()}; }

// The descriptor of the folder that holds the last name of `file`, reached from `folder` through
// real folders only, and that last name; -1 and the reason otherwise.
int _parent_inside(const fs::path& folder, const fs::path& file, std::string& name, std::error_code& error) {
  std::vector<std::string> names;
  for (const fs::path& part : file.lexically_relative(folder)) names.push_back(part.string());
  for (const std::string& part : names) {
    if (part.empty() || part == "." || part == "..") {
      error = std::make_error_code(std::errc::invalid_argument);
      return -1;
    }
  }
  if (names.empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return -1;
  }
  int parent = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    error = _errno_code();
    return -1;
  }
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    int next = ::openat(parent, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) error = _errno_code();
    ::close(parent);
    if (next < 0) return -1;
    parent = next;
  }
  name = names.back();
  return parent;
}

}  // namespace

FileInside FileInside::open(const fs::path& folder, const fs::path& file) {
  FileInside opened;
  std::string name;
  int parent = _parent_inside(folder, file, name, opened.error_);
  if (parent < 0) return opened;
  // Non-blocking, so that a FIFO put in the file's place cannot hold the caller.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) opened.error_ = _errno_code();
  ::close(parent);
  if (fd < 0) return opened;
  if (::fstat(fd, &opened.status_) != 0) opened.error_ = _errno_code();
  else if (!S_ISREG(opened.status_.st_mode)) opened.error_ = std::make_error_code(std::errc::no_such_file_or_directory);
  if (opened.error_) {
    ::close(fd);
    return opened;
  }
  opened.fd_ = fd;
  return opened;
}

FileInside::~FileInside() {
  if (fd_ >= 0) ::close(fd_);
}

FileInside::FileInside(FileInside&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_), error_(other.error_) {}

FileInside& FileInside::operator=(FileInside&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
    error_ = other.error_;
  }
  return *this;
}

std::string FileInside::read(std::size_t limit) const {
  if (fd_ < 0) throw std::system_error(error_, "read file");
  std::string bytes;
  bytes.reserve(std::min(limit, static_cast<std::size_t>(std::max<off_t>(status_.st_size, 0)) + 1));
  char chunk[65536];
  while (bytes.size() < limit) {
    // By offset, so that every read starts at the beginning whatever came before.
    ssize_t got = ::pread(fd_, chunk, std::min(sizeof chunk, limit - bytes.size()), static_cast<off_t>(bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), "read file");
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::optional<struct stat> regular_file_inside(const fs::path& folder, const fs::path& file) {
  std::string name;
  std::error_code error;
  int parent = _parent_inside(folder, file, name, error);
  if (parent < 0) return std::nullopt;
  struct stat status {};
  bool regular = ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
  ::close(parent);
  if (!regular) return std::nullopt;
  return status;
}

}  // namespace corvale

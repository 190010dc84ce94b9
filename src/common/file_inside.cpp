/*
 * Reaches files below a folder one name at a time, each opened relative to the descriptor of the
 * folder before it, so a link swapped in during the walk is refused instead of followed.
 * ParentInside makes that walk and stops one name short; FileInside::open and regular_file_inside
 * then open or examine the last name through its descriptor. Failures stay in the returned object
 * as an error code, which FileInside::read turns into an exception.
 */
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

}  // namespace

ParentInside ParentInside::open(const fs::path& folder, const fs::path& file, bool create, mode_t folder_mode) {
  ParentInside opened;
  std::vector<std::string> names;
  // For folder "data" and file "data/a/b.txt" the names are "a" and "b.txt". A file outside the
  // folder gives a path that begins with "..", the folder itself gives ".", and a trailing slash
  // gives an empty last part; the check below refuses each of these.
  for (const fs::path& part : file.lexically_relative(folder)) names.push_back(part.string());
  bool valid = !names.empty();
  for (const std::string& part : names) valid = valid && !part.empty() && part != "." && part != "..";
  if (!valid) {
    opened.error_ = std::make_error_code(std::errc::invalid_argument);
    return opened;
  }
  int parent = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    opened.error_ = _errno_code();
    return opened;
  }
  fs::path walked;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const char* name = names[i].c_str();
    walked /= names[i];
    int next = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder is made only when the open found nothing, and is then opened with the same flags,
    // so a link put there in between is still refused.
    if (next < 0 && errno == ENOENT && create && ::mkdirat(parent, name, folder_mode) == 0)
      next = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Saved before the fstatat below, which may overwrite errno. That call only finds out
      // whether a link stopped the walk, for link().
      opened.error_ = _errno_code();
      struct stat status {};
      if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) opened.link_ = walked;
    }
    ::close(parent);
    if (next < 0) return opened;
    parent = next;
  }
  opened.fd_ = parent;
  opened.name_ = names.back();
  return opened;
}

ParentInside::~ParentInside() {
  if (fd_ >= 0) ::close(fd_);
}

ParentInside::ParentInside(ParentInside&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), error_(other.error_), link_(std::move(other.link_)) {}

LinkedFolderError::LinkedFolderError(const fs::path& link)
    : ValueError("数据文件夹中的“" + link.string() +
                 "”是一个链接，不会经由它保存。要把数据放到别的磁盘，请移动整个数据文件夹（可在原处留一个指向它的链接），"
                 "不要只移动其中的文件夹"),
      link_(link) {}

std::vector<fs::path> links_below(const fs::path& folder) {
  std::vector<fs::path> links;
  std::error_code error;
  // Without follow_directory_symlink the iterator lists a linked folder but does not enter it.
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error), end;
  for (; !error && walk != end; walk.increment(error))
    if (walk->is_symlink(error)) links.push_back(walk->path().lexically_relative(folder));
  std::sort(links.begin(), links.end());
  return links;
}

FileInside FileInside::open(const fs::path& folder, const fs::path& file) {
  FileInside opened;
  ParentInside parent = ParentInside::open(folder, file);
  if (!parent) {
    opened.error_ = parent.error();
    return opened;
  }
  // Non-blocking, so that a FIFO put in the file's place cannot hold the caller.
  int fd = ::openat(parent.fd(), parent.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) opened.error_ = _errno_code();
  if (fd < 0) return opened;
  // The checks run on the open descriptor, so the status belongs to the file that will be read,
  // even if its name is given to another meanwhile.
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
  // Assigning an object to itself must not close the descriptor it is about to keep.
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
  // The size at opening only guides the reservation. The loop goes on to the end of the file or
  // the limit, so a file that has grown is read further.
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
  ParentInside parent = ParentInside::open(folder, file);
  if (!parent) return std::nullopt;
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW reports a link as a link, so S_ISREG turns it down even when it points to
  // a regular file.
  bool regular = ::fstatat(parent.fd(), parent.name().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
  if (!regular) return std::nullopt;
  return status;
}

}  // namespace corvale

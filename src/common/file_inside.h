#pragma once
// Files of a folder taken by name without ever leaving the folder: each name below it is opened
// with openat on its parent's descriptor and never through a symbolic link, and only a regular
// file counts. The folder itself is reached as the system resolves it, links included, so a
// folder moved to another disk and linked back keeps working. Whatever else stands at the name
// (a link, a folder, a device, a FIFO) is treated as no file at all, and is never read.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace corvale {

// A regular file opened for reading; the descriptor is closed when the object ends.
class FileInside {
 public:
  // Opens `file`, which is `folder` joined with one or more names (no "." or ".."). On any
  // failure the object is empty and error() tells why.
  static FileInside open(const std::filesystem::path& folder, const std::filesystem::path& file);

  FileInside() = default;
  ~FileInside();
  FileInside(FileInside&& other) noexcept;
  FileInside& operator=(FileInside&& other) noexcept;
  FileInside(const FileInside&) = delete;
  FileInside& operator=(const FileInside&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The file's status as it was when it was opened.
  const struct stat& status() const { return status_; }
  const std::error_code& error() const { return error_; }
  // The file from its start, at most `limit` bytes. Throws std::system_error, with error() when
  // nothing was opened.
  std::string read(std::size_t limit) const;

 private:
  int fd_ = -1;
  struct stat status_ {};
  std::error_code error_;
};

// The status of `file` when FileInside::open would find a regular file there; the file itself
// is looked at, not opened.
std::optional<struct stat> regular_file_inside(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace corvale

#pragma once
// Files of a folder taken by name without ever leaving the folder: each name below it is opened
// with openat on its parent's descriptor and never through a symbolic link, and only a regular
// file counts. The folder itself is reached as the system resolves it, links included, so a
// folder moved to another disk and linked back keeps working. Whatever else stands at the name
// (a link, a folder, a device, a FIFO) is treated as no file at all, and is never read. Saves
// reach their folder by the same walk (write_file_inside), so no file is written through a link.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "common/errors.h"

namespace corvale {

// The folder that holds the last name of `file` (`folder` joined with one or more names, no "."
// or ".."), opened from `folder` through real folders only; the descriptor is closed when the
// object ends. With `create`, folders missing on the way are made with `folder_mode`.
class ParentInside {
 public:
  static ParentInside open(const std::filesystem::path& folder, const std::filesystem::path& file, bool create = false,
                           mode_t folder_mode = 0700);

  ParentInside() = default;
  ~ParentInside();
  ParentInside(ParentInside&& other) noexcept;
  ParentInside& operator=(ParentInside&& other) = delete;
  ParentInside(const ParentInside&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }  // the last name of the file
  const std::error_code& error() const { return error_; }
  // The first name on the way that is a link, relative to `folder` ("lyrics-media"); empty when
  // the walk stopped for another reason.
  const std::filesystem::path& link() const { return link_; }

 private:
  int fd_ = -1;
  std::string name_;
  std::error_code error_;
  std::filesystem::path link_;
};

// A save that met a link below the folder it writes in; nothing was written through it. The
// message is for the operator: it names the linked folder and what to do instead.
class LinkedFolderError : public ValueError {
 public:
  explicit LinkedFolderError(const std::filesystem::path& link);
  const std::filesystem::path& link() const { return link_; }

 private:
  std::filesystem::path link_;
};

// Every link below `folder`, relative to it, found without following any; what cannot be read is
// passed over.
std::vector<std::filesystem::path> links_below(const std::filesystem::path& folder);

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

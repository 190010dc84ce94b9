/*
 * Stores bytes by filling a temporary sibling and renaming it over the target. Both public writers
 * end in one routine that works relative to an open folder descriptor: write_file_atomic opens the
 * parent folder by its path, write_file_inside gets the descriptor from ParentInside. A step that
 * fails in that routine is thrown as std::system_error with the errno of the step. The helpers
 * that build and parse temporary names share one layout and must change together.
 */
#include "common/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "common/file_inside.h"
#include "common/random.h"

namespace corvale {

namespace {

// Counted in bytes: 8 bytes make the 16 hex digits in the name. After a change, leftovers with the
// old length are no longer recognised.
constexpr std::size_t _TEMPORARY_RANDOM_BYTES = 8;

std::string _temporary_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + "."; }

[[noreturn]] void _fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

void sync_directory(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Walks up from the folder to the first step that exists, then creates the missing ones from the
// outermost inwards. With only "a" present, "a/b/c" collects "a/b/c" and "a/b", and "a/b" is made
// first. symlink_status does not follow links, so a dangling link counts as existing.
bool create_private_directories(const std::filesystem::path& folder, std::error_code& error) {
  std::vector<std::filesystem::path> missing;
  std::error_code ignored;
  for (std::filesystem::path step = folder; !step.empty() && !std::filesystem::exists(std::filesystem::symlink_status(step, ignored));
       step = step.parent_path()) {
    missing.push_back(step);
    // A root is its own parent, so the walk has to stop here or it would never end.
    if (step == step.parent_path()) break;
  }
  // create_directories returns false when the loop has already made everything; this flag keeps
  // the result true.
  bool created = false;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), PRIVATE_FOLDER_MODE) == 0) created = true;
    else if (errno != EEXIST) break;  // the standard call below reports it
  }
  // What is left to do, and every failure (a file in the way, no permission), is the standard call's.
  return std::filesystem::create_directories(folder, error) || (created && !error);
}

bool create_private_directories(const std::filesystem::path& folder) {
  std::error_code error;
  bool created = create_private_directories(folder, error);
  if (error) throw std::filesystem::filesystem_error("cannot create folder", folder, error);
  return created;
}

std::filesystem::path atomic_write_temporary_path(const std::filesystem::path& target) {
  return target.parent_path() / (_temporary_prefix(target) + random_hex(_TEMPORARY_RANDOM_BYTES) + ".tmp");
}

bool is_atomic_write_temporary(const std::filesystem::path& target, std::string_view name) {
  // The parser returns an empty string for a foreign name, which would otherwise match a target
  // without a file name, such as "dir/".
  return !target.filename().empty() && atomic_write_temporary_target(name) == target.filename().string();
}

// Measures from the end, so dots inside the target's name do no harm. For "a.json" the name has 28
// characters: the digits start at 8, the dot before them is at 7, and 6 characters from position 1
// are the target.
std::string atomic_write_temporary_target(std::string_view name) {
  const std::size_t digits = 2 * _TEMPORARY_RANDOM_BYTES;
  // "." + target + "." + digits + ".tmp", with a target of at least one character
  if (name.size() < 1 + 1 + 1 + digits + 4 || name.front() != '.' || name.substr(name.size() - 4) != ".tmp") return {};
  std::string_view random = name.substr(name.size() - 4 - digits, digits);
  if (name[name.size() - 5 - digits] != '.') return {};
  for (char c : random)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return std::string(name.substr(1, name.size() - 1 - 1 - digits - 4));
}

std::string disk_write_failure_message(std::string_view what_failed) {
  return std::string(what_failed) + "，请检查磁盘空间和写入权限后重试";
}

namespace {

// The writer itself, in the folder open at `folder_fd`; `target` is the file's path, for messages.
void _write_atomic_at(int folder_fd, const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  std::filesystem::path temp = atomic_write_temporary_path(target);
  const std::string name = target.filename().string(), temp_name = temp.filename().string();
  // O_EXCL makes an existing file or link of that name an error instead of something to write
  // into.
  int fd = ::openat(folder_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) _fail("cannot create", temp, errno);
  auto abandon = [&](const char* what) {
    // Saved first, because close and unlinkat may overwrite errno.
    int error = errno;
    ::close(fd);
    ::unlinkat(folder_fd, temp_name.c_str(), 0);
    _fail(what, temp, error);
  };
  // The creation mode is filtered by the umask; set it exactly before any byte is written.
  if (::fchmod(fd, mode) != 0) abandon("cannot set mode of");
  std::size_t written = 0;
  // write may take fewer bytes than offered, so each round continues after those already written.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon("cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  // The contents must be on disk before the rename, or a power cut could leave the new name on
  // incomplete data.
  if (::fsync(fd) != 0) abandon("cannot flush");
  // Handled without abandon, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlinkat(folder_fd, temp_name.c_str(), 0);
    _fail("cannot close", temp, error);
  }
  // Both names are resolved in the same open folder, so the rename stays there even if the
  // folder's path changes meanwhile.
  if (::renameat(folder_fd, temp_name.c_str(), folder_fd, name.c_str()) != 0) {
    int error = errno;
    ::unlinkat(folder_fd, temp_name.c_str(), 0);
    _fail("cannot replace", target, error);
  }
  ::fsync(folder_fd);
}

}  // namespace

void write_file_atomic(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  const std::filesystem::path folder = target.parent_path();
  int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) _fail("cannot create", atomic_write_temporary_path(target), errno);
  try {
    _write_atomic_at(folder_fd, target, bytes, mode);
  } catch (...) {
    ::close(folder_fd);
    throw;
  }
  ::close(folder_fd);
}

void write_file_inside(const std::filesystem::path& folder, const std::filesystem::path& target, std::string_view bytes,
                       mode_t mode) {
  ParentInside parent = ParentInside::open(folder, target, true, PRIVATE_FOLDER_MODE);
  // Tested before the general failure so that a link gets its own exception type.
  if (!parent.link().empty()) throw LinkedFolderError(parent.link());
  if (!parent) throw std::system_error(parent.error(), "cannot reach the folder of " + target.string());
  _write_atomic_at(parent.fd(), target, bytes, mode);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream may fail without setting errno, hence the fallback code.
  if (!in) _fail("cannot open", path, errno ? errno : ENOENT);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) _fail("cannot read", path, errno ? errno : EIO);
  return data;
}

}  // namespace corvale

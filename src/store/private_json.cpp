/*
 * Replaces a JSON file by writing the full text to a sibling temporary file, flushing and closing
 * it, then renaming it over the target. A failed system call becomes a std::system_error, and one
 * catch block closes the descriptor and removes the temporary file before passing it on. A
 * replaceable hook, guarded by its own lock, runs between the close and the rename.
 */
#include "store/private_json.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "common/atomic_file.h"

namespace corvale::store {

namespace {

std::mutex _hook_lock;
std::shared_ptr<std::function<void(const std::string&)>> _before_replace;

[[noreturn]] void _fail(const std::string& what, const std::string& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path);
}

void _run_hook(const std::string& temporary) {
  std::shared_ptr<std::function<void(const std::string&)>> hook;
  {
    std::lock_guard guard(_hook_lock);
    // Copying the pointer under the lock and calling it outside keeps the hook alive if another
    // thread replaces it, and lets the hook install a new one without deadlock.
    hook = _before_replace;
  }
  if (hook) (*hook)(temporary);
}

void _write_all(int fd, const std::string& bytes, const std::string& temporary) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      _fail("cannot write", temporary, errno);
    }
    // write may take fewer bytes than asked: if 4096 of 10000 go out, the next round starts at
    // offset 4096 with 5904 left.
    written += static_cast<std::size_t>(n);
  }
}

// The exact text the writer puts into a file.
std::string private_json_text(const Json& data) { return json_dumps(data, {.indent = 1}); }

}  // namespace

void set_before_replace_hook_for_tests(std::function<void(const std::string& temporary)> hook) {
  std::lock_guard guard(_hook_lock);
  _before_replace = hook ? std::make_shared<std::function<void(const std::string&)>>(std::move(hook)) : nullptr;
}

void _write_private_json(const std::string& path, const Json& data, const PrivateJsonOptions& options) {
  struct stat original {};
  // Read before anything is created, so a missing target leaves nothing behind.
  if (options.preserve_permissions && ::stat(path.c_str(), &original) != 0) _fail("cannot read permissions of", path, errno);
  const std::string text = private_json_text(data);
  // The name is fixed, so writers of the same path must take turns; save_data does so under
  // SAVE_IO_LOCK.
  const std::string temporary = path + ".tmp";
  int fd = -1;
  try {
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVATE_FILE_MODE);
    if (fd < 0) _fail("cannot create", temporary, errno);
    // A reused temporary file or a wide umask must not expose a single byte.
    if (::fchmod(fd, PRIVATE_FILE_MODE) != 0) _fail("cannot set mode of", temporary, errno);
    _write_all(fd, text, temporary);
    if (::fsync(fd) != 0) _fail("cannot flush", temporary, errno);
    int closing = fd;
    // Cleared before closing, so a failing close does not lead the catch block to close the same
    // number again.
    fd = -1;
    if (::close(closing) != 0) _fail("cannot close", temporary, errno);
    if (options.preserve_permissions) {
      if (::chown(temporary.c_str(), original.st_uid, original.st_gid) != 0) _fail("cannot set owner of", temporary, errno);
      // The mode comes after the owner because chown can clear the set-id bits. The mask drops the
      // file type: 0100640 becomes 0640.
      if (::chmod(temporary.c_str(), original.st_mode & 07777) != 0) _fail("cannot set mode of", temporary, errno);
    }
    _run_hook(temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) _fail("cannot replace", path, errno);
    // The rename changes the directory, which the earlier fsync of the file does not cover.
    sync_directory(std::filesystem::path(path).parent_path());
    if (!options.preserve_permissions && ::chmod(path.c_str(), PRIVATE_FILE_MODE) != 0)
      _fail("cannot set mode of", path, errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace corvale::store

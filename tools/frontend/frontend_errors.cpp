/*
 * Reads source files whole, either as raw bytes or as checked text. The text form builds on the
 * byte form, then rejects invalid UTF-8 and converts line ends to "\n". System failures are thrown
 * with their error code and path, bad content as a separate error type.
 */
#include "frontend_errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"

namespace corvale::frontend {

namespace {

[[noreturn]] void _read_failed(const std::filesystem::path& path, int error) {
  throw FrontendReadError(error, std::generic_category(), path.string());
}

std::size_t _first_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t cp = utf8_next(text, i);
    // The decoder yields U+FFFD for bad input, but a file may hold that character itself; its
    // proper encoding, EF BF BD, is accepted.
    if (cp == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") return start;
  }
  return std::string_view::npos;
}

}  // namespace

std::string read_source_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) _read_failed(path, errno);
  struct stat info {};
  // Opening a directory read-only succeeds, so it is caught here and reported as EISDIR.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    _read_failed(path, error);
  }
  std::string data;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The code is saved first because close may overwrite errno.
      int error = errno;
      ::close(fd);
      _read_failed(path, error);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both "\r\n" and a lone "\r" become one "\n": "a\r\nb\rc" gives "a\nb\nc".
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string read_source_text(const std::filesystem::path& path) {
  std::string bytes = read_source_bytes(path);
  // Validation runs before conversion, so the reported position is a byte offset in the file
  // itself.
  std::size_t bad = _first_invalid_utf8(bytes);
  if (bad != std::string_view::npos)
    throw FrontendContentError("'utf-8' codec can't decode byte at position " + std::to_string(bad) + " of " +
                               path.string());
  return normalize_line_ends(bytes);
}

}  // namespace corvale::frontend

/*
 * Holds a request body in memory or in a file behind one interface for writing and reading.
 * write() appends and moves a spooled body to a file once it outgrows memory; fd_ tells which
 * storage is in use. read(), pieces() and take() share and advance position_, while read_at() and
 * contents() leave it alone.
 */
#include "common/staged_body.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

#include "common/random.h"

namespace corvale {

namespace {

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void _fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// write() may accept fewer bytes than offered, so the loop continues with the rest.
void _write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      _fail("write staged body");
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

std::mutex _UPLOAD_FOLDER_LOCK;
std::filesystem::path _UPLOAD_FOLDER;

}  // namespace

void set_upload_folder(const std::filesystem::path& folder) {
  std::lock_guard guard(_UPLOAD_FOLDER_LOCK);
  _UPLOAD_FOLDER = folder;
}

namespace {

std::filesystem::path upload_folder() {
  {
    std::lock_guard guard(_UPLOAD_FOLDER_LOCK);
    if (!_UPLOAD_FOLDER.empty()) return _UPLOAD_FOLDER;
  }
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::pair<int, std::filesystem::path> create_upload_file(std::string_view suffix) {
  std::filesystem::path folder = upload_folder();
  // O_EXCL makes open() fail on a name already taken, and only that error leads to another random
  // name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path path = folder / (std::string(UPLOAD_FILE_PREFIX) + random_hex(8) + std::string(suffix));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return {fd, path};
    if (errno != EEXIST) _fail("create upload file");
  }
  // _fail() reports whatever errno holds, so it is set again for the case that the attempts run
  // out.
  errno = EEXIST;
  _fail("create upload file");
}

std::unique_ptr<StagedBody> StagedBody::spooled() {
  std::unique_ptr<StagedBody> body(new StagedBody());
  body->spool_ = true;
  return body;
}

std::unique_ptr<StagedBody> StagedBody::named(std::string_view suffix) {
  std::unique_ptr<StagedBody> body(new StagedBody());
  // The destructor closes the descriptor but leaves the named file on disk; removing it is up to
  // whoever uses the path.
  auto [fd, path] = create_upload_file(suffix);
  body->fd_ = fd;
  body->path_ = path;
  return body;
}

StagedBody::~StagedBody() { close(); }

void StagedBody::_spill() {
  std::string folder = std::filesystem::temp_directory_path().string();
  // O_TMPFILE creates a file without a name. Where that fails, a named file is created and
  // unlinked at once, which leaves it reachable through the descriptor alone.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string pattern = folder + "/corvale-body-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) _fail("spill staged body");
    ::unlink(pattern.c_str());
  }
  // Stored before the copy, so that the destructor closes the descriptor if writing throws.
  fd_ = fd;
  _write_fd(fd_, memory_);
  // Swapping with a temporary gives the buffer back; clear() could keep its capacity.
  std::string().swap(memory_);
}

void StagedBody::write(std::string_view bytes) {
  // A body of exactly 1048576 bytes stays in memory; one byte more spills it. The earlier bytes go
  // to the file first, which keeps the order.
  if (fd_ < 0 && spool_ && memory_.size() + bytes.size() > STAGING_MEMORY_BYTES) _spill();
  if (fd_ >= 0) _write_fd(fd_, bytes);
  else memory_.append(bytes);
  size_ += bytes.size();
}

void StagedBody::rewind() { position_ = 0; }

std::size_t StagedBody::read(char* data, std::size_t size) {
  std::size_t count = read_at(position_, data, size);
  position_ += count;
  return count;
}

std::size_t StagedBody::read_at(std::size_t offset, char* data, std::size_t size) const {
  if (offset >= size_ || size == 0) return 0;
  std::size_t count = std::min(size, size_ - offset);
  if (fd_ < 0) {
    std::memcpy(data, memory_.data() + offset, count);
    return count;
  }
  ssize_t got;
  // pread() leaves the file offset alone, so reading does not disturb where the next write()
  // lands. It may return less than asked, so callers must use the returned count.
  do got = ::pread(fd_, data, count, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  if (got < 0) _fail("read staged body");
  return static_cast<std::size_t>(got);
}

// Advances past the part before anything is read from it. With 10 bytes and position 8, a count of
// 5 gives 2 bytes and position 10. The result points to this body, which must outlive it and stay
// open.
BodyPieces StagedBody::pieces(std::size_t count) {
  std::size_t start = std::min(position_, size_);
  std::size_t part = std::min(count, size_ - start);
  position_ = start + part;
  return BodyPieces(*this, start, part);
}

std::size_t BodyPieces::read(std::size_t offset, char* data, std::size_t count) const {
  if (offset >= size_) return 0;
  count = std::min(count, size_ - offset);
  if (staged_) return staged_->read_at(start_ + offset, data, count);
  std::memcpy(data, text_.data() + offset, count);
  return count;
}

std::string_view StagedBody::contents() {
  if (fd_ < 0) return memory_;
  // mmap() refuses a length of zero, so an empty file is answered before mapping.
  if (size_ == 0) return {};
  if (!map_) {
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (map == MAP_FAILED) _fail("map staged body");
    map_ = map;
    // The mapping is made once, at the size of that moment, so writing has to be finished by then.
    map_size_ = size_;
  }
  return {static_cast<const char*>(map_), map_size_};
}

std::string_view StagedBody::take(std::size_t count) {
  std::string_view all = contents();
  std::size_t start = std::min(position_, all.size());
  std::string_view part = all.substr(start, count);
  position_ = start + part.size();
  return part;
}

// Resetting the fields makes a second call harmless, such as the destructor after an explicit
// close(). Views into the mapping end here.
void StagedBody::close() {
  if (map_) ::munmap(map_, map_size_);
  map_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace corvale

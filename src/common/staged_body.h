#pragma once
// A POST body read completely off the network before the request competes for shared locks:
// kept in memory up to 1 MiB, spilled to an anonymous temporary file beyond that, or written to
// a named upload file that import code opens by path.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvale {

inline constexpr std::size_t STAGING_MEMORY_BYTES = 1048576;
inline constexpr std::string_view UPLOAD_FILE_PREFIX = "corvale-upload-";

// Where named uploads are staged: the folder that the start-up gave this instance, else the
// temporary directory (a process that runs no instance). Set before any request is served.
void set_upload_folder(const std::filesystem::path& folder);

// A new owner-only file "corvale-upload-<random><suffix>" in the upload folder, created
// exclusively; returns the open descriptor and its path. Throws std::system_error.
std::pair<int, std::filesystem::path> create_upload_file(std::string_view suffix);

class StagedBody;

// A body that a streaming parser reads from its start on every pass, a bounded piece at a time:
// a staged file is read, never mapped, so a body of a gigabyte never becomes resident at once.
class BodyPieces {
 public:
  BodyPieces(const StagedBody& staged, std::size_t start, std::size_t size)
      : staged_(&staged), start_(start), size_(size) {}
  explicit BodyPieces(std::string text) : text_(std::move(text)), size_(text_.size()) {}
  std::size_t size() const { return size_; }
  // Up to count bytes from offset into data; 0 at the end.
  std::size_t read(std::size_t offset, char* data, std::size_t count) const;

 private:
  const StagedBody* staged_ = nullptr;
  std::string text_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

class StagedBody {
 public:
  static std::unique_ptr<StagedBody> spooled();
  static std::unique_ptr<StagedBody> named(std::string_view suffix);
  ~StagedBody();
  StagedBody(const StagedBody&) = delete;
  StagedBody& operator=(const StagedBody&) = delete;

  void write(std::string_view bytes);
  void rewind();
  // Up to size bytes from the current position; 0 at the end.
  std::size_t read(char* data, std::size_t size);
  // Up to size bytes from offset, leaving the current position alone; 0 at the end.
  std::size_t read_at(std::size_t offset, char* data, std::size_t size) const;
  // The next count bytes (fewer at the end) to be read in pieces, and advance past them.
  BodyPieces pieces(std::size_t count);
  // The next count bytes (fewer at the end) without copying them, and advance past them.
  std::string_view take(std::size_t count);
  // The whole staged body; a file is mapped, not copied into memory.
  std::string_view contents();
  std::size_t size() const { return size_; }
  // The named upload file, if this body is one.
  const std::optional<std::filesystem::path>& file_path() const { return path_; }
  // Flushes nothing (writes go straight to the file) and releases the descriptor and mapping.
  void close();

 private:
  StagedBody() = default;
  void _spill();

  std::string memory_;
  int fd_ = -1;
  bool spool_ = false;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
  std::optional<std::filesystem::path> path_;
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
};

}  // namespace corvale

#include "packages/package_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "common/errors.h"
#include "common/file_inside.h"
#include "common/temp_files.h"
#include "common/text.h"
#include "core/limits.h"

namespace corvale::packages {

namespace {

constexpr const char* _BAD_ZIP_TEXT = "ZIP 文件无效";
const std::string _MANIFEST_NAME = "manifest.json";

std::string _zip_error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  return text.empty() ? _BAD_ZIP_TEXT : text;
}

[[noreturn]] void _raise_zip_error(zip_error_t* error) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
    throw std::system_error(zip_error_code_system(error), std::generic_category(), zip_error_strerror(error));
  throw ZipFormatError(_zip_error_text(error));
}

// libzip writes an entry's local header, then its data, and then goes back to put the checksum
// into that header. The output therefore holds what libzip wrote since it last stood at the end
// of its output and hands it on once libzip is back there: what leaves is final and in order,
// and never more than one entry is held. A seek before what has left is refused.
struct _HeldOutput {
  _HeldOutput(const std::function<void(std::string_view)>& to, std::optional<std::uint64_t> announced)
      : deliver(to), length(announced) {}
  const std::function<void(std::string_view)>& deliver;
  std::optional<std::uint64_t> length;  // the exact length announced before the first byte
  std::string held;
  std::uint64_t delivered = 0;  // bytes handed on
  std::uint64_t position = 0;   // where libzip's next write lands
  zip_error_t error{};
  std::exception_ptr failure;  // what delivering threw; it is passed on once libzip gives up
};

zip_int64_t _output_error(_HeldOutput& out, int zip_code) {
  zip_error_set(&out.error, zip_code, 0);
  return -1;
}

bool _deliver_held(_HeldOutput& out) {
  if (out.held.empty()) return true;
  try {
    if (out.length && out.delivered + out.held.size() > *out.length)
      throw ZipFormatError("package longer than its announced length");
    out.deliver(out.held);
  } catch (...) {
    // libzip is C: nothing may be thrown through it.
    out.failure = std::current_exception();
    return false;
  }
  out.delivered += out.held.size();
  out.held.clear();
  return true;
}

zip_int64_t _held_output(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& out = *static_cast<_HeldOutput*>(state);
  const std::uint64_t end = out.delivered + out.held.size();
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
      // The output starts empty: there is no archive to read back.
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = 0;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&out.error, data, length);
    case ZIP_SOURCE_BEGIN_WRITE:
      return end == 0 ? 0 : _output_error(out, ZIP_ER_WRITE);
    case ZIP_SOURCE_WRITE: {
      std::size_t at = static_cast<std::size_t>(out.position - out.delivered);
      const char* bytes = static_cast<const char*>(data);
      if (at == out.held.size()) out.held.append(bytes, length);
      else out.held.replace(at, std::min<std::size_t>(length, out.held.size() - at), bytes, length);
      out.position += length;
      return static_cast<zip_int64_t>(length);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      zip_int64_t target = zip_source_seek_compute_offset(out.position, end, data, length, &out.error);
      if (target < 0) return -1;
      if (static_cast<std::uint64_t>(target) < out.delivered) return _output_error(out, ZIP_ER_SEEK);
      out.position = static_cast<std::uint64_t>(target);
      if (out.position == end && !_deliver_held(out)) return _output_error(out, ZIP_ER_WRITE);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(out.position);
    case ZIP_SOURCE_COMMIT_WRITE:
      return _deliver_held(out) ? 0 : _output_error(out, ZIP_ER_WRITE);
    default:
      return _output_error(out, ZIP_ER_OPNOTSUPP);
  }
}

// What a source is when the package is planned: a regular file inside the folder, reached as the
// served files are (no link below the folder), whose present size its entry will hold.
struct _PlannedSource {
  std::uint64_t size = 0;
  std::time_t modified = 0;
};

std::vector<_PlannedSource> _plan_sources(const std::string& folder, const PackageSources& sources) {
  std::vector<_PlannedSource> planned;
  planned.reserve(sources.size());
  for (const auto& [name, file] : sources) {
    std::optional<struct stat> status = regular_file_inside(folder, file);
    if (!status) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), "package source " + file);
    planned.push_back({static_cast<std::uint64_t>(status->st_size), status->st_mtim.tv_sec});
  }
  return planned;
}

// One source as libzip copies it: opened by the same rule only while its entry is written (a
// backup may name thousands of pictures), and never more than the planned size, however the file
// grows meanwhile; a file that shrank fails the package.
struct _SourceReader {
  std::string folder;
  std::string file;
  _PlannedSource planned;
  FileInside opened;
  std::uint64_t offset = 0;
  zip_error_t error{};
};

zip_int64_t _source_error(_SourceReader& source, int zip_code, int system_code) {
  zip_error_set(&source.error, zip_code, system_code);
  return -1;
}

zip_int64_t _read_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<_SourceReader*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_OPEN:
      source.opened = FileInside::open(source.folder, source.file);
      if (!source.opened) return _source_error(source, ZIP_ER_OPEN, source.opened.error().value());
      if (static_cast<std::uint64_t>(source.opened.status().st_size) < source.planned.size)
        return _source_error(source, ZIP_ER_CHANGED, 0);
      source.offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      std::uint64_t want = std::min<std::uint64_t>(length, source.planned.size - source.offset);
      if (want == 0) return 0;
      ssize_t got;
      do got = ::pread(source.opened.fd(), data, want, static_cast<off_t>(source.offset));
      while (got < 0 && errno == EINTR);
      if (got < 0) return _source_error(source, ZIP_ER_READ, errno);
      if (got == 0) return _source_error(source, ZIP_ER_CHANGED, 0);
      source.offset += static_cast<std::uint64_t>(got);
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      source.opened = FileInside();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = source.planned.size;
      stat->mtime = source.planned.modified;
      stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source.error);
      delete &source;
      return 0;
    default:
      return _source_error(source, ZIP_ER_OPNOTSUPP, 0);
  }
}

zip_source_t* _source_entry(zip_t* archive, const std::string& folder, const std::string& file, const _PlannedSource& planned) {
  auto* reader = new _SourceReader{folder, file, planned, FileInside(), 0, {}};
  zip_error_init(&reader->error);
  zip_source_t* entry = zip_source_function(archive, _read_source, reader);
  if (!entry) {
    zip_error_fini(&reader->error);
    delete reader;
  }
  return entry;
}

// A stored archive of "manifest.json" and the sources' names, written into `out`; `data` gives
// the content of entry `index` (0 is the manifest, then the sources in order).
void _write_stored_archive(_HeldOutput& out, const PackageSources& sources,
                           const std::function<zip_source_t*(zip_t*, std::size_t index)>& data) {
  zip_error_init(&out.error);
  struct _Fini {
    zip_error_t& error;
    ~_Fini() { zip_error_fini(&error); }
  } fini{out.error};
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_function_create(_held_output, &out, &error);
  if (!target) _raise_zip_error(&error);
  zip_t* archive = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(target);
    _raise_zip_error(&error);
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> open(archive, zip_discard);
  for (std::size_t index = 0; index <= sources.size(); ++index) {
    zip_source_t* entry = data(archive, index);
    if (!entry) _raise_zip_error(zip_get_error(archive));
    const std::string& name = index == 0 ? _MANIFEST_NAME : sources[index - 1].first;
    zip_int64_t added = zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
    if (added < 0) {
      zip_source_free(entry);
      _raise_zip_error(zip_get_error(archive));
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(added), ZIP_CM_STORE, 0) != 0)
      _raise_zip_error(zip_get_error(archive));
  }
  if (zip_close(archive) != 0) {
    if (out.failure) std::rethrow_exception(out.failure);
    _raise_zip_error(zip_get_error(archive));
  }
  open.release();
}

// The exact length of the archive: libzip writes the same names over empty entries, and the
// headers of a stored entry do not depend on its size while every offset stays below 4 GiB (the
// 512 MB package limit keeps them there; the writer checks the announced length in any case).
std::uint64_t _stored_archive_length(const PackageSources& sources, std::uint64_t content_bytes) {
  std::uint64_t headers = 0;
  std::function<void(std::string_view)> count = [&](std::string_view bytes) { headers += bytes.size(); };
  _HeldOutput out{count, std::nullopt};
  _write_stored_archive(out, sources, [](zip_t* archive, std::size_t) { return zip_source_buffer(archive, nullptr, 0, 0); });
  return headers + content_bytes;
}

}  // namespace

PackageArchive::PackageArchive(const std::string& path) {
  int code = 0;
  zip_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (zip_) return;
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // libzip also says "no such file" for some damaged directories; only a file that is really
  // missing is a file-system error.
  std::error_code ignored;
  bool missing = code == ZIP_ER_NOENT && !std::filesystem::exists(path, ignored);
  bool system = zip_error_system_type(&error) == ZIP_ET_SYS || missing;
  int system_code = missing ? ENOENT : zip_error_code_system(&error);
  std::string text = _zip_error_text(&error);
  zip_error_fini(&error);
  if (system && system_code != 0) throw std::system_error(system_code, std::generic_category(), text);
  // The routes show this text as it is: libzip's English words would reach the user.
  throw ZipFormatError(_BAD_ZIP_TEXT);
}

PackageArchive::~PackageArchive() {
  if (zip_) zip_discard(zip_);
}

std::uint64_t PackageArchive::entry_count() const {
  zip_int64_t count = zip_get_num_entries(zip_, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

PackageEntry PackageArchive::entry(std::uint64_t index) const {
  zip_stat_t stat;
  if (zip_stat_index(zip_, index, ZIP_FL_ENC_STRICT, &stat) != 0) throw ZipFormatError(_zip_error_text(zip_get_error(zip_)));
  PackageEntry result;
  result.index = index;
  result.name = (stat.valid & ZIP_STAT_NAME) && stat.name ? stat.name : "";
  result.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  result.directory = ends_with(result.name, "/");
  return result;
}

std::string PackageArchive::read(const PackageEntry& entry) const { return *read_within(entry, entry.size); }

std::optional<std::string> PackageArchive::read_within(const PackageEntry& entry, std::uint64_t budget) const {
  if (entry.size > budget) return std::nullopt;
  zip_file_t* file = zip_fopen_index(zip_, entry.index, 0);
  if (!file) throw ZipFormatError(_zip_error_text(zip_get_error(zip_)));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> close(file, zip_fclose);
  // Room for the declared size is only reserved: its pages are touched as the data arrives, so a
  // size that the data does not bear out costs no memory.
  std::string data;
  data.reserve(static_cast<std::size_t>(entry.size) + 1);
  constexpr std::uint64_t piece = 1048576;
  // One byte past the declared size is read so that data running on is caught; the read that
  // meets the end also checks the entry's checksum.
  while (true) {
    std::uint64_t want = data.size() < entry.size ? std::min(piece, entry.size - data.size()) : 1;
    std::size_t at = data.size();
    data.resize(at + static_cast<std::size_t>(want));
    zip_int64_t got = zip_fread(file, data.data() + at, want);
    if (got < 0) throw ZipFormatError(_zip_error_text(zip_file_get_error(file)));
    data.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
    if (data.size() > entry.size) throw ZipFormatError("ZIP 条目 " + entry.name + " 的数据超过声明的大小");
  }
  if (data.size() != entry.size) throw ZipFormatError("ZIP 条目 " + entry.name + " 的数据不完整");
  return data;
}

namespace {

// A new empty owner-only file "<prefix><random>.zip" in the temporary folder; the caller owns it.
std::string _package_temp_path(std::string_view prefix) { return create_private_temp_file(prefix, ".zip").string(); }

// The manifest as written: two-space indent, non-ASCII kept, one final line feed.
std::string _package_manifest_text(const Json& manifest) { return json_dumps(manifest, {.indent = 2}) + "\n"; }

}  // namespace

void stream_package(const Json& manifest, const std::string& folder, const PackageSources& sources, const PackageSink& sink) {
  std::string manifest_text = _package_manifest_text(manifest);
  std::vector<_PlannedSource> planned = _plan_sources(folder, sources);
  std::optional<std::uint64_t> length;
  if (sink.start) {
    std::uint64_t content = manifest_text.size();
    for (const _PlannedSource& source : planned) content += source.size;
    length = _stored_archive_length(sources, content);
    sink.start(*length);
  }
  _HeldOutput out{sink.write, length};
  _write_stored_archive(out, sources, [&](zip_t* archive, std::size_t index) {
    if (index == 0) return zip_source_buffer(archive, manifest_text.data(), manifest_text.size(), 0);
    return _source_entry(archive, folder, sources[index - 1].second, planned[index - 1]);
  });
  if (length && out.delivered != *length) throw ZipFormatError("package shorter than its announced length");
}

std::string _write_package(std::string_view prefix, const Json& manifest, const std::string& folder, const PackageSources& sources) {
  std::string path = _package_temp_path(prefix);
  try {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open package");
    struct _Close {
      int fd;
      ~_Close() { ::close(fd); }
    } close_file{fd};
    stream_package(manifest, folder, sources, {nullptr, [fd](std::string_view bytes) {
                      while (!bytes.empty()) {
                        ssize_t written = ::write(fd, bytes.data(), bytes.size());
                        if (written < 0 && errno == EINTR) continue;
                        if (written <= 0) throw std::system_error(errno ? errno : EIO, std::generic_category(), "write package");
                        bytes.remove_prefix(static_cast<std::size_t>(written));
                      }
                    }});
  } catch (...) {
    _discard_temp_file(path);
    throw;
  }
  return path;
}

PackageEntries _validate_package_archive(const PackageArchive& archive) {
  std::uint64_t count = archive.entry_count();
  if (count > static_cast<std::uint64_t>(MAX_PACKAGE_FILES)) throw ValueError("ZIP 文件数量过多");
  PackageEntries entries;
  const auto limit = static_cast<std::uint64_t>(MAX_PACKAGE_UNCOMPRESSED);
  std::uint64_t total = 0;  // saturates just above the limit, so no sum can wrap
  for (std::uint64_t index = 0; index < count; ++index) {
    PackageEntry entry = archive.entry(index);
    std::uint64_t size = entry.size;
    std::string name = entry.name;
    if (!entries.emplace(std::move(name), std::move(entry)).second) throw ValueError("ZIP 包含重复文件");
    total = size > limit - std::min(total, limit) ? limit + 1 : total + size;
  }
  // Duplicates are looked for in the whole directory before the sizes decide.
  if (total > limit) throw ValueError("ZIP 解压后体积过大");
  return entries;
}

std::pair<Json, PackageEntries> _package_json(const PackageArchive& archive) {
  PackageEntries entries = _validate_package_archive(archive);
  auto found = entries.find("manifest.json");
  if (found == entries.end() || found->second.directory) throw ValueError("ZIP 缺少有效的 manifest.json");
  std::optional<std::string> text;
  try {
    text = archive.read_within(found->second, static_cast<std::uint64_t>(MAX_PACKAGE_MANIFEST));
  } catch (const std::exception&) {
    throw ValueError("ZIP 清单无效");
  }
  if (!text) throw ValueError(std::string(PACKAGE_MANIFEST_TOO_LARGE));
  // The value count comes first: it stops just past the budget, where the UTF-8 check would go
  // through the whole text.
  JsonLoadResult manifest = json_loads(*text, {.max_values = MAX_PACKAGE_MANIFEST_VALUES});
  if (!manifest.value && starts_with(manifest.error, JSON_TOO_MANY_VALUES))
    throw ValueError(std::string(PACKAGE_MANIFEST_TOO_LARGE));
  if (!valid_utf8(*text) || !manifest.value || !manifest.value->is_object()) throw ValueError("ZIP 清单无效");
  return {std::move(*manifest.value), std::move(entries)};
}

}  // namespace corvale::packages

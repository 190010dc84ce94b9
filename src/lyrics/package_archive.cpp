#include "lyrics/package_archive.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "common/errors.h"
#include "common/temp_files.h"
#include "common/text.h"
#include "core/limits.h"

namespace corvale::lyrics {

namespace {

constexpr const char* _BAD_ZIP_TEXT = "ZIP 文件无效";

std::string _zip_error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  return text.empty() ? _BAD_ZIP_TEXT : text;
}

[[noreturn]] void _raise_zip_error(zip_error_t* error) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
    throw std::system_error(zip_error_code_system(error), std::generic_category(), zip_error_strerror(error));
  throw ZipFormatError(_zip_error_text(error));
}

// The package file stays the file we created (owner-only, our name): libzip writes through this
// source into our descriptor instead of making its own temporary file and renaming it.
struct _DescriptorTarget {
  int fd = -1;
  zip_error_t error;
};

zip_int64_t _fail(_DescriptorTarget& target, int zip_code) {
  zip_error_set(&target.error, zip_code, errno);
  return -1;
}

zip_int64_t _descriptor_target(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& target = *static_cast<_DescriptorTarget*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
      // The file is new and empty: there is no archive to read back.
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
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_REMOVE:
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&target.error, data, length);
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
      if (::ftruncate(target.fd, 0) != 0 || ::lseek(target.fd, 0, SEEK_SET) < 0) return _fail(target, ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_WRITE: {
      const char* bytes = static_cast<const char*>(data);
      zip_uint64_t done = 0;
      while (done < length) {
        ssize_t written = ::write(target.fd, bytes + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return _fail(target, ZIP_ER_WRITE);
        done += static_cast<zip_uint64_t>(written);
      }
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* seek = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &target.error);
      if (!seek) return -1;
      if (::lseek(target.fd, seek->offset, seek->whence) < 0) return _fail(target, ZIP_ER_SEEK);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      off_t position = ::lseek(target.fd, 0, SEEK_CUR);
      if (position < 0) return _fail(target, ZIP_ER_TELL);
      return position;
    }
    default:
      zip_error_set(&target.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

void _write_archive(const std::string& path, const std::string& manifest_text, const PackageSources& sources) {
  _DescriptorTarget target;
  zip_error_init(&target.error);
  target.fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (target.fd < 0) throw std::system_error(errno, std::generic_category(), "open package");
  struct _Close {
    _DescriptorTarget& target;
    ~_Close() {
      ::close(target.fd);
      zip_error_fini(&target.error);
    }
  } close_target{target};

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(_descriptor_target, &target, &error);
  if (!source) _raise_zip_error(&error);
  zip_t* archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(source);
    _raise_zip_error(&error);
  }
  auto fail = [&](zip_error_t* cause) {
    std::error_code code;
    if (zip_error_system_type(cause) == ZIP_ET_SYS) code.assign(zip_error_code_system(cause), std::generic_category());
    std::string text = _zip_error_text(cause);
    zip_discard(archive);
    if (code) throw std::system_error(code, text);
    throw ZipFormatError(text);
  };
  auto add = [&](const std::string& name, zip_source_t* entry) {
    zip_int64_t index = zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(entry);
      fail(zip_get_error(archive));
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
      fail(zip_get_error(archive));
  };
  zip_source_t* manifest = zip_source_buffer(archive, manifest_text.data(), manifest_text.size(), 0);
  if (!manifest) fail(zip_get_error(archive));
  add("manifest.json", manifest);
  for (const auto& [name, file] : sources) {
    std::error_code missing;
    // A source that is gone or not a file fails here with its file-system error.
    if (!std::filesystem::is_regular_file(file, missing)) {
      zip_discard(archive);
      throw std::system_error(missing ? missing : std::make_error_code(std::errc::no_such_file_or_directory),
                              "package source " + file);
    }
    zip_source_t* entry = zip_source_file(archive, file.c_str(), 0, -1);
    if (!entry) fail(zip_get_error(archive));
    add(name, entry);
  }
  if (zip_close(archive) != 0) fail(zip_get_error(archive));
  if (target.error.zip_err != ZIP_ER_OK) _raise_zip_error(&target.error);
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

std::string PackageArchive::read(const PackageEntry& entry) const {
  zip_file_t* file = zip_fopen_index(zip_, entry.index, 0);
  if (!file) throw ZipFormatError(_zip_error_text(zip_get_error(zip_)));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> close(file, zip_fclose);
  std::string data(static_cast<std::size_t>(entry.size), '\0');
  std::uint64_t done = 0;
  // One byte past the declared size is read so that data running on is caught; the read that
  // meets the end also checks the entry's checksum.
  while (true) {
    char probe = 0;
    char* into = done < entry.size ? data.data() + done : &probe;
    zip_uint64_t want = done < entry.size ? entry.size - done : 1;
    zip_int64_t got = zip_fread(file, into, want);
    if (got < 0) throw ZipFormatError(_zip_error_text(zip_file_get_error(file)));
    if (got == 0) break;
    if (done >= entry.size) throw ZipFormatError("ZIP 条目 " + entry.name + " 的数据超过声明的大小");
    done += static_cast<std::uint64_t>(got);
  }
  if (done != entry.size) throw ZipFormatError("ZIP 条目 " + entry.name + " 的数据不完整");
  return data;
}

std::string _package_temp_path(std::string_view prefix) { return create_private_temp_file(prefix, ".zip").string(); }

std::string _package_manifest_text(const Json& manifest) { return json_dumps(manifest, {.indent = 2}) + "\n"; }

std::string _write_package(std::string_view prefix, const Json& manifest, const PackageSources& sources) {
  std::string path = _package_temp_path(prefix);
  try {
    _write_archive(path, _package_manifest_text(manifest), sources);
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
  if (found == entries.end() || found->second.directory ||
      found->second.size > static_cast<std::uint64_t>(MAX_PACKAGE_MANIFEST))
    throw ValueError("ZIP 缺少有效的 manifest.json");
  std::string text;
  try {
    text = archive.read(found->second);
  } catch (const std::exception&) {
    throw ValueError("ZIP 清单无效");
  }
  if (!valid_utf8(text)) throw ValueError("ZIP 清单无效");
  std::optional<Json> manifest = json_parse(text);
  if (!manifest || !manifest->is_object()) throw ValueError("ZIP 清单无效");
  return {std::move(*manifest), std::move(entries)};
}

}  // namespace corvale::lyrics

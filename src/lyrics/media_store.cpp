#include "lyrics/media_store.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/errors.h"
#include "common/safe_int.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"

namespace corvale::lyrics {

namespace fs = std::filesystem;

namespace {

// Hashes an id given as any text form, so a look-up needs no key of its own.
struct _IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

// id -> revision -> size; each access holds the lock alone, never across a disk access. Ids
// are looked up as they are, without a copy, and hashed: a gallery view asks for hundreds at
// a time.
std::mutex _SIZE_CACHE_LOCK;
std::unordered_map<std::string, std::map<std::int64_t, std::int64_t>, _IdHash, std::equal_to<>>
    _LYRICS_MEDIA_SIZE_CACHE;

void _cache_size(const std::string& id, std::int64_t revision, std::int64_t size) {
  std::lock_guard guard(_SIZE_CACHE_LOCK);
  _LYRICS_MEDIA_SIZE_CACHE[id][revision] = std::max<std::int64_t>(size, 0);
}

std::optional<std::int64_t> _cached_size(std::string_view id, std::int64_t revision) {
  std::lock_guard guard(_SIZE_CACHE_LOCK);
  auto found = _LYRICS_MEDIA_SIZE_CACHE.find(id);
  if (found == _LYRICS_MEDIA_SIZE_CACHE.end()) return std::nullopt;
  auto size = found->second.find(revision);
  if (size == found->second.end()) return std::nullopt;
  return size->second;
}

std::int64_t _stored_revision(const fs::path& path) {
  auto revision = modification_time_ns(path.string());
  if (!revision) throw std::system_error(errno, std::generic_category(), "stat " + path.string());
  return *revision;
}

bool _is_hex_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string _lower_id_text(const Json& value) { return to_lower(trim(value_text(value, ""))); }

}  // namespace

std::string lyrics_media_images_dir() { return (fs::path(instance_data_dir()) / "lyrics-media" / "images").string(); }

std::string lyrics_media_content_id(std::string_view data) { return sha256_hex(data).substr(0, 32); }

std::string lyrics_media_id(const Json& value) {
  std::string id = _lower_id_text(value);
  return _is_hex_id(id) ? id : std::string();
}

StoredLyricsMedia save_lyrics_media_image(std::string_view data) {
  auto type = detect_lyrics_background_image(data);
  if (!type) throw ValueError("只支持 JPG、PNG 或 WebP 图片");
  std::string id = lyrics_media_content_id(data);
  fs::path folder = lyrics_media_images_dir();
  fs::path target = folder / (id + type->first);
  auto size = static_cast<std::int64_t>(data.size());
  if (instance_file_status(target)) {
    std::int64_t revision = _stored_revision(target);
    _cache_size(id, revision, size);
    return {id, type->second, revision};
  }
  write_file_inside(instance_data_dir(), target, data);
  for (const auto& [extension, content_type] : LYRICS_BACKGROUND_IMAGE_TYPES) {
    fs::path other = folder / (id + std::string(extension));
    std::error_code ignored;
    if (other != target && instance_file_status(other)) fs::remove(other, ignored);
  }
  std::int64_t revision = _stored_revision(target);
  _cache_size(id, revision, size);
  return {id, type->second, revision};
}

std::optional<ImageFile> lyrics_media_image_info(const Json& media_id) {
  std::string id = lyrics_media_id(media_id);
  if (id.empty()) return std::nullopt;
  fs::path folder = lyrics_media_images_dir();
  for (const auto& [extension, content_type] : LYRICS_BACKGROUND_IMAGE_TYPES) {
    fs::path candidate = folder / (id + std::string(extension));
    if (instance_file_status(candidate)) return ImageFile{candidate.string(), std::string(content_type)};
  }
  return std::nullopt;
}

std::int64_t lyrics_media_image_size(const Json& media_id, const Json& revision) {
  std::int64_t version = std::max<std::int64_t>(safe_int(revision, 0), 0);
  // A stored id is its own lower-case trimmed form and is looked up as it is.
  if (media_id.is_string() && _is_hex_id(media_id.get_ref<const std::string&>()))
    if (auto cached = _cached_size(media_id.get_ref<const std::string&>(), version)) return *cached;
  std::string id = _lower_id_text(media_id);
  if (auto cached = _cached_size(id, version)) return *cached;
  auto image = lyrics_media_image_info(media_id);
  if (!image) return 0;
  auto status = instance_file_status(image->path);
  if (!status) return 0;
  _cache_size(id, version, static_cast<std::int64_t>(status->st_size));
  return static_cast<std::int64_t>(status->st_size);
}

void drop_lyrics_media_sizes(const std::string& media_id) {
  std::lock_guard guard(_SIZE_CACHE_LOCK);
  _LYRICS_MEDIA_SIZE_CACHE.erase(media_id);
}

void _discard_created_lyrics_media(const std::set<std::string>& paths) {
  std::lock_guard guard(SAVE_IO_LOCK);
  for (const std::string& path : paths) {
    std::error_code failed;
    if (!fs::remove(path, failed) || failed) continue;
    drop_lyrics_media_sizes(to_lower(fs::path(path).stem().string()));
  }
}

}  // namespace corvale::lyrics

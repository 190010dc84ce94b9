/*
 * Turns the image references of songs into archive entries for export, and archive entries back
 * into stored images for import. Import has two phases: _read_package_lyrics_media checks and
 * recompresses every image in memory, then _remap_lyrics_media saves the results and points the
 * song records at the new ids. SAVE_IO_LOCK is taken only in the second phase, so the slow
 * recompression runs without it.
 */
#include "packages/package_media.h"

#include <map>
#include <mutex>

#include "common/errors.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/media_cleanup.h"
#include "lyrics/media_input.h"
#include "lyrics/media_store.h"

namespace corvale::packages {

namespace {

// Looks for the dot in the last path part only: "a.b/c" gives "", "x/P.JPG" gives ".jpg".
std::string _extension_of(const std::string& path) {
  std::size_t dot = path.rfind('.');
  std::size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return ascii_lower(path.substr(dot));
}

// Compares whole parts, so "images/../x" is caught while "images/a..b.jpg" passes.
bool _has_parent_part(const std::string& name) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find('/', start);
    if (name.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Null stands for every reason to refuse: not a string, outside the folder, a ".." part, no such
// entry, a directory, empty or too large. The size is the declared one, so an oversized image is
// refused before it is inflated. The pointer leads into `infos` and lives only as long as that
// map.
const PackageEntry* _image_entry(const PackageEntries& infos, const Json& value, const std::string& folder) {
  if (!value.is_string()) return nullptr;
  const std::string& name = value.get_ref<const std::string&>();
  if (!starts_with(name, folder + "/") || _has_parent_part(name)) return nullptr;
  auto found = infos.find(name);
  if (found == infos.end() || found->second.directory) return nullptr;
  if (found->second.size == 0 || found->second.size > static_cast<std::uint64_t>(MAX_LYRICS_MEDIA_IMAGE)) return nullptr;
  return &found->second;
}

}  // namespace

PackageMediaSources _lyrics_media_package_sources(const Json& songs, const std::string& folder) {
  PackageMediaSources sources;
  for (const std::string& id : lyrics::_lyrics_media_ids_from_songs(songs)) {
    std::optional<lyrics::ImageFile> stored = lyrics::lyrics_media_image_info(id);
    if (!stored) throw ValueError("图集图片 " + id + " 不存在");
    std::string name = folder + "/" + id + _extension_of(stored->path);
    sources.media_map[id] = name;
    sources.files.emplace_back(name, stored->path);
  }
  return sources;
}

StagedMedia _read_package_lyrics_media(const PackageArchive& archive, const PackageEntries& infos, const Json& songs,
                                       const Json& media_map, const std::string& folder, const std::string& label) {
  if (!media_map.is_object()) throw ValueError(label + "的图片清单无效");
  std::set<std::string> referenced = lyrics::_lyrics_media_ids_from_songs(songs);
  std::set<std::string> keys;
  // The keys must equal the referenced ids exactly, so a surplus image is refused like a missing
  // one, and the lookup of media_map[id] below always finds its key.
  for (const auto& [key, value] : media_map.items()) keys.insert(key);
  if (keys != referenced) throw ValueError(label + "的图片清单不完整");
  StagedMedia staged;
  for (const std::string& id : referenced) {
    const PackageEntry* entry = _image_entry(infos, media_map[id], folder);
    if (!entry) throw ValueError(label + "包含无效图片");
    std::string data = archive.read(*entry);
    try {
      staged.emplace_back(id, lyrics::_compress_lyrics_media_image(data, label + "包含无效图片格式", MAX_LYRICS_MEDIA_IMAGE));
    } catch (const ValueError& failure) {
      // Adds the label to the message and keeps the original failure nested; callers can still
      // catch it as ValueError.
      std::throw_with_nested(ValueError(label + "包含无法压缩的图片：" + failure.what()));
    }
  }
  return staged;
}

Json& _remap_lyrics_media(Json& imported, std::vector<Json*> songs, const StagedMedia& staged_media,
                          std::set<std::string>* created_paths) {
  // One image may be used by several records, so each old id leads to a list. The pointers reach
  // into the songs, whose arrays must not grow or shrink until the rewriting is done.
  std::map<std::string, std::vector<Json*>> references;
  for (Json* song : songs) {
    if (!song->is_object() || member(*song, "type") != "image") continue;
    Json* media = song->contains("media") && (*song)["media"].is_object() ? &(*song)["media"] : nullptr;
    if (!media || !media->contains("images") || !(*media)["images"].is_array()) continue;
    for (Json& record : (*media)["images"]) {
      if (!record.is_object()) continue;
      const Json& id = member(record, "mediaId");
      if (id.is_string()) references[id.get<std::string>()].push_back(&record);
    }
  }
  std::lock_guard guard(SAVE_IO_LOCK);
  for (const auto& [old_id, bytes] : staged_media) {
    // Asked before saving, because afterwards a new file looks the same as one that was already
    // there. Only new files are reported, so a caller that undoes the import leaves older images
    // alone.
    bool stored_before = lyrics::lyrics_media_image_info(lyrics::lyrics_media_content_id(bytes)).has_value();
    lyrics::StoredLyricsMedia stored = lyrics::save_lyrics_media_image(bytes);
    if (created_paths && !stored_before)
      if (std::optional<lyrics::ImageFile> file = lyrics::lyrics_media_image_info(stored.id)) created_paths->insert(file->path);
    for (Json* record : references[old_id]) {
      (*record)["mediaId"] = stored.id;
      (*record)["revision"] = stored.revision;
    }
  }
  return imported;
}

Json _remap_package_lyrics_media(const Json& playlist, const StagedMedia& staged_media, std::set<std::string>* created_paths) {
  Json copy = playlist;
  // These pointers must lead into `copy`, not `playlist`, since the records are rewritten in
  // place.
  std::vector<Json*> songs;
  if (copy.is_object() && copy.contains("songs") && copy["songs"].is_array())
    for (Json& song : copy["songs"]) songs.push_back(&song);
  _remap_lyrics_media(copy, songs, staged_media, created_paths);
  return copy;
}

}  // namespace corvale::packages

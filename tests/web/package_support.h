#pragma once
// An instance in a folder of its own for the package route tests: its settings file with
// passwords in every secret section, a library of two playlists whose galleries share images,
// appearance images, and readers of what a package or the folder holds afterwards.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "core/records.h"
#include "lyrics/library_file.h"
#include "lyrics/library_services.h"
#include "lyrics/media_records.h"
#include "lyrics/media_store.h"
#include "packages/package_archive.h"
#include "store/settings_file.h"
#include "support/data_path.h"
#include "support/temp_dir.h"

namespace corvale::testing {

// Makes `folder` the running instance: settings file, library file, media and appearance folders.
inline void use_instance(const std::filesystem::path& folder) {
  set_data_path((folder / "corvale-store.json").string());
  lyrics::LibraryServices services = lyrics::library_services();
  services.normalize_image_media = lyrics::_normalize_lyrics_image_media;
  lyrics::set_library_services(services);
}

inline Json secret_settings(const std::string& tag) {
  return Json{{"network", {{"port", 12000}, {"passwordHash", tag + "-net"}, {"displayPasswordHash", tag + "-display"}}},
              {"adminSecurity", {{"passwordHash", tag + "-admin"}}},
              {"newcomerAccess", {{"password", tag + "-newcomer"}}},
              {"intercom", {{"passwordHash", tag + "-intercom"}, {"password", tag + "-intercom-plain"}}},
              {"musicAccess", {{"password", tag + "-music"}}},
              {"screenAccess", {{"password", tag + "-screen"}}},
              {"obsScene", {{"password", tag + "-obs"}}}};
}

inline Json package_gallery_item(const std::string& id, const std::string& name, const std::vector<std::string>& media_ids) {
  Json images = Json::array();
  for (const std::string& media_id : media_ids) images.push_back(Json{{"mediaId", media_id}});
  return Json{{"id", id}, {"type", "image"}, {"name", name}, {"media", {{"images", images}}}};
}

inline Json package_text_item(const std::string& id, const std::string& name) {
  return Json{{"id", id}, {"name", name}, {"lines", {name + " 第一行", name + " 第二行"}}};
}

inline Json library_document(const Json& playlists, const std::string& active) {
  return Json{{"format", "corvale-lyrics-library"}, {"version", 1}, {"activePlaylistId", active},
              {"performanceLocked", false}, {"playlists", playlists}};
}

// Makes the document the live library (and writes nothing).
inline void apply_library(const Json& document) {
  lyrics::CheckedJson checked = lyrics::norm_lyrics_library_file(document);
  if (!checked.ok()) throw std::runtime_error(checked.error);
  lyrics::_apply_lyrics_library(*checked.value);
}

inline std::string store_media(const std::string& bytes) {
  std::lock_guard guard(SAVE_IO_LOCK);
  return lyrics::save_lyrics_media_image(bytes).id;
}

// Every file below a folder, by its path relative to it, with its bytes.
inline std::map<std::string, std::string> folder_files(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  if (!std::filesystem::is_directory(folder)) return {{"", read_file(folder)}};
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
    if (item.is_regular_file()) files[std::filesystem::relative(item.path(), folder).string()] = read_file(item.path());
  return files;
}

inline std::vector<std::string> temporary_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::string name = item.path().filename().string();
    for (const char* prefix : {"corvale-local-backup-", "corvale-playlist-", "corvale-upload-"})
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// A package read back: its manifest and its entries in archive order with their bytes.
struct ReadPackage {
  Json manifest;
  std::vector<std::pair<std::string, std::string>> entries;
};
inline ReadPackage read_package(const std::string& bytes, const std::filesystem::path& scratch) {
  write_file_atomic(scratch, bytes);
  packages::PackageArchive archive(scratch.string());
  ReadPackage package;
  package.manifest = packages::_package_json(archive).first;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    packages::PackageEntry entry = archive.entry(i);
    package.entries.emplace_back(entry.name, archive.read(entry));
  }
  return package;
}

}  // namespace corvale::testing

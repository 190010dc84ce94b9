#pragma once
// Gallery images travelling in packages: collected from the store for a package being written,
// checked and recompressed into memory for a package being read (nothing is stored until every
// image passed), then stored under their new content ids with the references rewritten.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "packages/package_archive.h"

namespace corvale::packages {

struct PackageMediaSources {
  Json media_map = Json::object();  // id -> archive name, ascending id
  PackageSources files;             // (archive name, stored file), same order
};
using StagedMedia = std::vector<std::pair<std::string, std::string>>;  // (id as referenced, JPEG bytes)

// ValueError "图集图片 <id> 不存在" when a referenced image is not stored.
PackageMediaSources _lyrics_media_package_sources(const Json& songs, const std::string& folder);
// Every referenced image checked and recompressed, ascending id; ValueError with the label's
// messages, ZipFormatError for damaged entry data.
StagedMedia _read_package_lyrics_media(const PackageArchive& archive, const PackageEntries& infos, const Json& songs,
                                       const Json& media_map, const std::string& folder, const std::string& label);
// Stores the staged images under SAVE_IO_LOCK (the caller must not hold it) and rewrites the
// references of `songs`, which live inside `imported`; new files go into `created_paths`.
Json& _remap_lyrics_media(Json& imported, std::vector<Json*> songs, const StagedMedia& staged_media,
                          std::set<std::string>* created_paths = nullptr);
// A copy of one playlist object with its images stored and its references rewritten; new files
// go into `created_paths`, also when storing fails part way.
Json _remap_package_lyrics_media(const Json& playlist, const StagedMedia& staged_media,
                                 std::set<std::string>* created_paths = nullptr);

}  // namespace corvale::packages

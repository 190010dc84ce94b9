#pragma once
// The playlist package ("corvale-playlist-package", version 1): one playlist, or one gallery as
// a one-item playlist, with the gallery images its items use, written into a temporary ZIP for
// download.
#include <string>
#include <utility>

#include "common/json.h"

namespace corvale::packages {

struct PackageFile {
  std::string path;      // temporary file the caller now owns
  std::string filename;  // download name
};

// "%Y-%m-%dT%H:%M:%SZ" of the current UTC time, the manifests' "createdAt".
std::string package_created_at();
// Throws ValueError "歌单为空", "图集图片 <id> 不存在", "歌单 ZIP 超过 512 MB，无法导出", or the
// writer's failure; no temporary file is left then.
PackageFile _build_playlist_package(const Json& playlist, const std::string& fallback = "歌单");
PackageFile build_playlist_package();
// ValueError "找不到要导出的图集" for an id that names no gallery of the active playlist.
PackageFile build_gallery_package(const Json& song_id);

// Removes a finished package that is larger than a transfer may be and throws `message`.
void refuse_oversized_package(const std::string& path, const std::string& message);

}  // namespace corvale::packages

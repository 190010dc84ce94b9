/*
 * Exports a playlist view as a temporary ZIP: images are looked up, the manifest and files
 * written, the size checked and the download name made, in that order. Whole playlists and single
 * galleries share this path and differ only in the view and the fallback name.
 */
#include "packages/playlist_package.h"

#include <ctime>
#include <filesystem>

#include "common/clock.h"
#include "common/errors.h"
#include "common/temp_files.h"
#include "core/limits.h"
#include "lyrics/appearance_images.h"
#include "lyrics/library_views.h"
#include "packages/package_media.h"
#include "packages/package_names.h"

namespace corvale::packages {

std::string package_created_at() { return format_time(std::time(nullptr), "%Y-%m-%dT%H:%M:%SZ", true); }

// Deletes the file on both failures, also when its size cannot be read, so the caller has nothing
// to clean up after a throw. A package of exactly the limit passes.
void refuse_oversized_package(const std::string& path, const std::string& message) {
  std::error_code failed;
  std::uintmax_t size = std::filesystem::file_size(path, failed);
  if (failed) {
    _discard_temp_file(path);
    throw std::system_error(failed, "package size");
  }
  if (size > static_cast<std::uintmax_t>(MAX_TRANSFER_ZIP_BODY)) {
    _discard_temp_file(path);
    throw ValueError(message);
  }
}

PackageFile _build_playlist_package(const Json& playlist, const std::string& fallback) {
  const Json& songs = member(playlist, "songs");
  if (!songs.is_array() || songs.empty()) throw ValueError("歌单为空");
  // Done before anything is written, so a missing image fails without a temporary file.
  PackageMediaSources media = _lyrics_media_package_sources(songs, "images");
  Json manifest = {{"format", PLAYLIST_PACKAGE_FORMAT},
                   {"version", PLAYLIST_PACKAGE_VERSION},
                   {"createdAt", package_created_at()},
                   {"playlist", playlist},
                   {"assets", {{"lyricsMedia", media.media_map}}}};
  std::string path = _write_package("corvale-playlist-", manifest, lyrics::instance_data_dir(), media.files);
  refuse_oversized_package(path, "歌单 ZIP 超过 512 MB，无法导出");
  const Json& name = member(playlist, "name");
  // A name that is not a string counts as absent, and the fallback "歌单" then gives "歌单.zip".
  std::optional<std::string> value = name.is_string() ? std::optional(name.get<std::string>()) : std::nullopt;
  return {path, _package_download_stem(value, fallback) + ".zip"};
}

PackageFile build_playlist_package() { return _build_playlist_package(lyrics::lyrics_playlist_view(), "歌单"); }

PackageFile build_gallery_package(const Json& song_id) {
  return _build_playlist_package(lyrics::lyrics_gallery_playlist_view(song_id), "图集");
}

}  // namespace corvale::packages

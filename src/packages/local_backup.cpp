/*
 * Builds the local backup package and supplies the parts a restore needs to reverse it. Building
 * saves first, then takes the settings from their file without the secret fields and the library
 * from memory, collects the image files both refer to, and streams them behind one manifest. On
 * the way back, secret fields come from the present settings, and appearance images are checked by
 * stem, entry name, size and detected type before they are handed over. Snapshot and replacement
 * of those images both run under SAVE_IO_LOCK.
 */
#include "packages/local_backup.h"

#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>

#include "common/atomic_file.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/text.h"
#include "core/limits.h"
#include "core/records.h"
#include "lyrics/appearance_images.h"
#include "lyrics/library_file.h"
#include "packages/package_media.h"
#include "packages/playlist_package.h"
#include "store/settings_save.h"

namespace corvale::packages {

namespace {

constexpr std::string_view _APPEARANCE_FOLDER = "assets/appearance/";

// Lower case matters because _read_package_appearance compares entry names exactly with ".jpg",
// ".png" and ".webp": a file ending in ".PNG" has to be packed as ".png" to be accepted again.
std::string _lower_extension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  return ascii_lower(extension);
}

bool _is_appearance_stem(const std::string& stem) {
  for (const std::string& known : lyrics::appearance_asset_stems())
    if (known == stem) return true;
  return false;
}

std::uint64_t _appearance_limit(const std::string& stem) {
  return static_cast<std::uint64_t>(stem == "sermon-logo" ? MAX_SERMON_LOGO_IMAGE : MAX_LYRICS_BACKGROUND_IMAGE);
}

}  // namespace

std::string local_backup_download_name() {
  return format_time(std::time(nullptr), "CorvaleDock-backup-%Y%m%d-%H%M%S.zip", false);
}

// The items are copies, so changing them does not change the library. A playlist without a list of
// songs adds nothing and raises no error.
Json library_items(const Json& library) {
  Json items = Json::array();
  const Json& playlists = member(library, "playlists");
  if (playlists.is_array())
    for (const Json& playlist : playlists)
      if (const Json& songs = member(playlist, "songs"); songs.is_array())
        for (const Json& song : songs) items.push_back(song);
  return items;
}

Json _settings_file_data() {
  std::error_code missing;
  // With the error code passed in, a path whose status cannot be read counts as no file and gives
  // an empty object instead of an exception.
  if (DATA_PATH.empty() || !std::filesystem::is_regular_file(DATA_PATH, missing)) return Json::object();
  std::string text = read_file(DATA_PATH);
  if (!valid_utf8(text)) throw ValueError("本机设置文件不是有效的 UTF-8");
  JsonLoadResult parsed = json_loads(text);
  if (!parsed.value) throw ValueError(parsed.error.empty() ? "本机设置文件无效" : parsed.error);
  if (!parsed.value->is_object()) throw ValueError("本机设置文件无效");
  return std::move(*parsed.value);
}

Json _local_backup_settings(const Json& settings) {
  Json result = settings;
  for (const auto& [section, fields] : local_backup_secret_fields().items()) {
    // A section the settings lack is skipped rather than created, unlike in
    // _restore_local_backup_settings.
    if (!result.contains(section) || !result[section].is_object()) continue;
    for (const Json& field : fields) result[section].erase(field.get<std::string>());
  }
  return result;
}

namespace {

// (appearance map, files) of the appearance images that exist, in stem order.
std::pair<Json, PackageSources> _appearance_package_sources() {
  Json map = Json::object();
  PackageSources files;
  for (const std::string& stem : lyrics::appearance_asset_stems()) {
    std::optional<lyrics::ImageFile> image = lyrics::_managed_image_info(stem);
    // A stem without an image is left out of both the map and the file list, so the manifest names
    // no appearance file that is not packed.
    if (!image) continue;
    std::string name = std::string(_APPEARANCE_FOLDER) + stem + _lower_extension(image->path);
    map[stem] = name;
    files.emplace_back(name, image->path);
  }
  return {map, files};
}

}  // namespace

void build_local_backup_package(const PackageSink& sink) {
  // This has to come before _settings_file_data, which reads the file and not the memory;
  // otherwise changes not yet saved would be absent from the backup.
  store::save_data(true);
  // A library file that failed to load stays exactly as it is until the operator deals with it;
  // the package takes the library from memory either way.
  if (!lyrics::lyrics_library_autosave_blocked()) lyrics::save_lyrics_library_file();
  Json settings = _local_backup_settings(_settings_file_data());
  Json library = lyrics::lyrics_library_document();
  PackageMediaSources media = _lyrics_media_package_sources(library_items(library), "lyrics-media");
  auto [appearance, appearance_files] = _appearance_package_sources();
  // Only the file list is moved out; media_map is still needed for the manifest below.
  PackageSources files = std::move(media.files);
  files.insert(files.end(), appearance_files.begin(), appearance_files.end());
  Json manifest = {{"format", LOCAL_BACKUP_FORMAT},
                   {"version", LOCAL_BACKUP_VERSION},
                   {"createdAt", package_created_at()},
                   {"settings", std::move(settings)},
                   {"lyricsLibrary", std::move(library)},
                   {"assets", {{"lyricsMedia", media.media_map}, {"appearance", appearance}}}};
  // The length is exact before the first byte, so the limit is judged on it then.
  stream_package(manifest, lyrics::instance_data_dir(), files, {[&](std::uint64_t length) {
                                      // This callback is set even when the caller gave no
                                      // sink.start, so stream_package works out the length and the
                                      // limit holds in either case. A length equal to the limit
                                      // passes.
                                      if (length > static_cast<std::uint64_t>(MAX_TRANSFER_ZIP_BODY))
                                        throw ValueError("本机备份超过 512 MB，无法导出");
                                      if (sink.start) sink.start(length);
                                    },
                                    sink.write});
}

// No secret of the package survives: a field that the current settings hold takes their value, and
// one they lack is erased even if the package carried it. If the current section is missing or no
// object, all its secret fields go.
Json _restore_local_backup_settings(const Json& settings, const Json& current) {
  Json result = settings;
  for (const auto& [section, fields] : local_backup_secret_fields().items()) {
    // The section has to be an object before current secrets can be put into it, so a missing or
    // malformed one becomes empty first.
    if (!result.contains(section) || !result[section].is_object()) result[section] = Json::object();
    Json& restored = result[section];
    const Json& now = member(current, section);
    for (const Json& field : fields) {
      const std::string& name = field.get_ref<const std::string&>();
      if (now.is_object() && now.contains(name)) restored[name] = now[name];
      else restored.erase(name);
    }
  }
  return result;
}

AppearanceAssetSet _read_package_appearance(const PackageArchive& archive, const PackageEntries& infos, const Json& files) {
  if (!files.is_object()) throw ValueError("本机备份的外观资源清单无效");
  // Unknown stems are refused in a pass of their own, before any image is read.
  for (const auto& [stem, name] : files.items())
    if (!_is_appearance_stem(stem)) throw ValueError("本机备份包含未知外观资源");
  AppearanceAssetSet assets;
  for (const auto& [stem, name] : files.items()) {
    std::string extension;
    // The name must be exactly the folder, the stem and one of three extensions, so a stem cannot
    // point at another entry: sermon-logo accepts "assets/appearance/sermon-logo.png" but not the
    // name of a background. A mismatch leaves the extension empty and fails below.
    for (const char* candidate : {".jpg", ".png", ".webp"})
      if (name.is_string() && name.get<std::string>() == std::string(_APPEARANCE_FOLDER) + stem + candidate)
        extension = candidate;
    auto found = extension.empty() ? infos.end() : infos.find(name.get<std::string>());
    if (found == infos.end() || found->second.directory || found->second.size < 1 ||
        found->second.size > _appearance_limit(stem))
      throw ValueError("本机备份包含无效外观资源");
    // The size was checked against the stem's limit above, so an entry declared too large is
    // refused without being unpacked.
    std::string data = archive.read(found->second);
    auto detected = lyrics::detect_lyrics_background_image(data);
    // The bytes decide the type: a PNG image stored under a ".jpg" name is refused.
    if (!detected || detected->first != extension) throw ValueError("本机备份包含无效外观图片");
    assets[stem] = std::move(data);
  }
  return assets;
}

AppearanceAssetSet _appearance_snapshot() {
  // Held over the whole loop, so that no other holder of this lock can replace an image between
  // two reads.
  std::lock_guard guard(SAVE_IO_LOCK);
  AppearanceAssetSet assets;
  for (const std::string& stem : lyrics::appearance_asset_stems())
    if (std::optional<lyrics::ImageFile> image = lyrics::_managed_image_info(stem))
      assets[stem] = lyrics::open_instance_file(image->path).read(std::numeric_limits<std::size_t>::max());
  return assets;
}

void _replace_appearance_assets(const AppearanceAssetSet& assets) {
  std::lock_guard guard(SAVE_IO_LOCK);
  // All stems are cleared before the first save, so a stem absent from the set, or present with no
  // bytes, ends without an image. A failure part way leaves the images incomplete, and the restore
  // then calls this again with its snapshot.
  for (const std::string& stem : lyrics::appearance_asset_stems()) lyrics::_clear_managed_image(stem);
  for (const std::string& stem : lyrics::appearance_asset_stems()) {
    auto found = assets.find(stem);
    if (found != assets.end() && !found->second.empty()) lyrics::_save_managed_image(stem, found->second);
  }
}

}  // namespace corvale::packages

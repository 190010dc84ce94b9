#pragma once
// The local backup package ("corvale-dock-local-backup", version 3): the settings file without
// any password, the whole lyrics library, the gallery images it uses and the appearance images,
// and the pieces its restore uses to put settings and appearance images back.
#include <map>
#include <string>

#include "common/json.h"
#include "packages/package_archive.h"

namespace corvale::packages {

// Saves the settings and the library, then writes the package into `sink` as it is built, with
// no copy on disk. Everything that can refuse the backup (the saves, the settings file, a missing
// image, the 512 MB limit on the exact length) fails before `sink.start`. A library file that
// failed to load is left untouched (its save is skipped while the autosave is blocked).
void build_local_backup_package(const PackageSink& sink);
// The download name for a backup made now: the local time's "CorvaleDock-backup-YYYYMMDD-HHMMSS.zip".
std::string local_backup_download_name();
// The settings file as a new object ({} without a file); ValueError "本机设置文件无效" for JSON
// that is not an object, the reader's or parser's failure otherwise.
Json _settings_file_data();
// A copy without the password fields of the secret sections.
Json _local_backup_settings(const Json& settings);
// Every item of every playlist of a library object, in library order.
Json library_items(const Json& library);

// Appearance stem -> the whole bytes of its image file.
using AppearanceAssetSet = std::map<std::string, std::string>;

// The package's settings with every password field taken from the current file instead.
Json _restore_local_backup_settings(const Json& settings, const Json& current);
// The package's appearance images, checked and read; ValueError with the backup's messages.
AppearanceAssetSet _read_package_appearance(const PackageArchive& archive, const PackageEntries& infos, const Json& files);
// The current appearance images, under SAVE_IO_LOCK.
AppearanceAssetSet _appearance_snapshot();
// Makes the appearance images exactly `assets`, under SAVE_IO_LOCK.
void _replace_appearance_assets(const AppearanceAssetSet& assets);

}  // namespace corvale::packages

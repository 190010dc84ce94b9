#pragma once
// The four appearance images of an instance (three lyrics background slots and the sermon
// logo): one file per stem in "assets/appearance", stored exactly as uploaded, with revisions
// that change whenever a file is replaced.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/file_inside.h"
#include "common/json.h"

namespace corvale::lyrics {

struct ImageFile {
  std::string path;
  std::string content_type;
};

// Every background slot's stem in slot order, then "sermon-logo".
const std::vector<std::string>& appearance_asset_stems();

// The folder of the settings file (the application data folder before one is set).
std::string instance_data_dir();
// A stored file of the instance data folder (`path` lies inside it), opened or looked at as
// FileInside does: the data folder may be a link, nothing below it is followed, and anything but
// a regular file counts as no file. Every file that is served or exported is taken this way.
FileInside open_instance_file(const std::string& path);
std::optional<struct stat> instance_file_status(const std::string& path);

// (extension, content type) from the first bytes, for JPEG, PNG and WebP only.
std::optional<std::pair<std::string, std::string>> detect_lyrics_background_image(std::string_view data);

// A file's modification time in nanoseconds since the epoch; nullopt when it cannot be examined.
std::optional<std::int64_t> modification_time_ns(const std::string& path);

std::optional<ImageFile> _managed_image_info(const std::string& stem);
// Every store gives the stem a revision above any it had in this run (the file's time is moved
// forward where the file system's clock has not), because displays cache an address for a year.
// Throws ValueError "只支持 JPG、PNG 或 WebP 图片" for other bytes, std::system_error on disk failures.
ImageFile _save_managed_image(const std::string& stem, std::string_view data);
bool _clear_managed_image(const std::string& stem);

// Slots are read as integers; a valid slot is 1..LYRICS_BACKGROUND_IMAGE_SLOTS.
std::optional<ImageFile> lyrics_background_image_info(const Json& slot);
ImageFile save_lyrics_background_image(const Json& slot, std::string_view data);
bool clear_lyrics_background_image(const Json& slot);
// Takes SAVE_IO_LOCK itself; returns the revisions after clearing.
Json clear_all_lyrics_background_images();
std::optional<ImageFile> sermon_logo_info();
ImageFile save_sermon_logo(std::string_view data);
bool clear_sermon_logo();

// Modification time in nanoseconds; 0 for no image.
std::int64_t sermon_logo_revision();
Json lyrics_background_image_revisions();
// Makes STATE "lyricsBgImageSlot" name a slot that holds an image; the caller holds STATE_LOCK.
int _normalize_lyrics_background_slot_locked(bool advance = false);

// After a failed file change: STATE's revisions (and the shown slot) read again from the files, so
// displays never keep asking for an image that is gone. True when a STATE key changed. They take
// STATE_LOCK.
bool refresh_lyrics_background_state();
bool refresh_sermon_logo_state();
// STATE's background revisions, logo revision and shown slot read again from the files, at
// start-up and after the appearance images were replaced. Takes STATE_LOCK.
void _sync_appearance_state();

}  // namespace corvale::lyrics

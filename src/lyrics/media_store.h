#pragma once
// The gallery image store: every picture of a gallery is one file in "lyrics-media/images",
// named by its content id (the first 32 hex digits of the SHA-256 of the stored bytes), so the
// same picture used twice is stored once. Sizes are cached by (id, revision) for the snapshots.
// Callers that write hold SAVE_IO_LOCK; lookups take no lock.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "lyrics/appearance_images.h"

namespace corvale::lyrics {

std::string lyrics_media_images_dir();
std::string lyrics_media_content_id(std::string_view data);
// The id a value names: its text form trimmed and lower-cased when that is 32 hex digits, else "".
std::string lyrics_media_id(const Json& value);

struct StoredLyricsMedia {
  std::string id;
  std::string content_type;
  std::int64_t revision = 0;
};
// Stores the bytes under their id unless a file of the id and type is there already. Throws
// ValueError "只支持 JPG、PNG 或 WebP 图片" for other bytes, std::system_error on disk failures.
StoredLyricsMedia save_lyrics_media_image(std::string_view data);
std::optional<ImageFile> lyrics_media_image_info(const Json& media_id);
// Size of the id's stored file, 0 when there is none; a measured size is kept per (id, revision).
std::int64_t lyrics_media_image_size(const Json& media_id, const Json& revision = 0);
// Forgets every cached size of an id (after its files were removed).
void drop_lyrics_media_sizes(const std::string& media_id);
// Deletes stored images an import wrote (paths) under SAVE_IO_LOCK and forgets their cached
// sizes; failures are skipped.
void _discard_created_lyrics_media(const std::set<std::string>& paths);

}  // namespace corvale::lyrics

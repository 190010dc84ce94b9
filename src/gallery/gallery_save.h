#pragma once
// Creating or rewriting one image gallery of the active playlist: the name, lock, playlist-size
// and same-name checks, the picture count and total size against the request's limits, the
// media validation, storing the new pictures by content, and writing the item. It raises no
// revision and broadcasts nothing: the callers do that after a success.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "core/limits.h"

namespace corvale::gallery {

// The picture bytes as they are to be stored, and the picture's settings record.
using NewGalleryImage = std::pair<std::string, Json>;

struct GallerySaveResult {
  std::optional<Json> gallery;  // {"id", "name", "type": "image", "media", "playlistId"}
  std::string error;
  int status = 200;
};

struct GallerySaveOptions {
  bool replace_type = false;  // an edit may turn another kind of item into a gallery
  std::optional<LyricsMediaLimits> limits;  // none: the local limits
  bool allow_missing = false;  // pictures whose stored file is gone are accepted
  bool select_new = true;      // a new gallery becomes the selected item at page 0
};

// `raw_media` must be null or an object whose "images" (when present) is a list of objects:
// the callers check the shape of client input before they call.
GallerySaveResult save_lyrics_gallery(const Json& song_id, const Json& name, const Json& raw_media,
                                      std::vector<NewGalleryImage> new_images = {},
                                      const GallerySaveOptions& options = {});

}  // namespace corvale::gallery

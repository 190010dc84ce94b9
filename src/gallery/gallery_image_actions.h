#pragma once
// One picture of a gallery moved, removed or replaced without the console sending the whole
// gallery; the changed list goes through the gallery save, and a shown gallery keeps showing
// the same picture.
#include <optional>
#include <string>

#include "common/json.h"
#include "gallery/gallery_save.h"

namespace corvale::gallery {

// `action`: "first", "last", "previous", "next", "move" (to `target_index`), "remove" or
// "replace" (with `image_data`, already compressed, and a new `label`).
GallerySaveResult update_lyrics_gallery_image(const Json& song_id, const std::string& action, const Json& index,
                                              const std::optional<std::string>& image_data = std::nullopt,
                                              const Json& label = "", const Json& target_index = nullptr);

}  // namespace corvale::gallery

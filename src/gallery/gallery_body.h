#pragma once
// The body of "/api/lyrics/gallery" read as a stream: it may carry up to a gigabyte of data URLs,
// so it is never held as one JSON tree nor read whole. A first pass checks the UTF-8 and the JSON
// and keeps the small fields and each picture's settings; a second pass hands over the data URLs
// one at a time, in order.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/staged_body.h"
#include "core/limits.h"

namespace corvale::gallery {

// The most values (object keys included) a scan keeps. It keeps the small fields and each
// picture's settings: 23 values a picture with every setting given, 22,080 for the most pictures
// one gallery takes. A body may carry a gigabyte of data URLs, which are never kept; what it
// keeps besides has the budget of an ordinary JSON body: far above any gallery, a few megabytes
// of parsed values at most, where millions of tiny pictures would otherwise take gigabytes.
inline constexpr std::size_t GALLERY_SCAN_MAX_VALUES = static_cast<std::size_t>(MAX_JSON_BODY) / 2 + 1;

struct GalleryBodyScan {
  bool object = false;  // the body is one JSON object in valid UTF-8
  Json fields = Json::object();  // "songId", "name", "conflictPolicy", "media", "preserveProjection"
  bool items_array = false;      // the last "imageItems" is a list
  std::size_t items_lists = 0;   // how many "imageItems" lists the body holds (the last one counts)
  // One entry per picture: its settings keys as sent, or null for a picture that is not an object.
  std::vector<Json> item_settings;
};

// The first pass; `settings_keys` are the picture keys kept from each item.
GalleryBodyScan scan_gallery_body(const BodyPieces& body, const std::vector<std::string>& settings_keys);

// The second pass: calls `visit` for each picture in order with its "data" (none when it has
// none or is not an object); stops early when `visit` returns false.
void visit_gallery_images(const BodyPieces& body, const GalleryBodyScan& scan,
                          const std::function<bool(std::size_t index, const std::optional<std::string>& data)>& visit);

}  // namespace corvale::gallery

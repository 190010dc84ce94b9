#pragma once
// The base path under which a reverse proxy publishes the instance, applied to every
// site-absolute path the program sends out (cookie paths, redirects, links, manifest icons).
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvale {

// BASE_PATH in front of a site-absolute path; "/" for an empty path. Relative paths, URLs with
// a scheme, "//" paths and paths already under the base path are returned unchanged.
std::string app_path(std::string_view path = "/");
// PWA_MANIFEST_ICONS with every "src" passed through app_path.
Json pwa_manifest_icons();

}  // namespace corvale

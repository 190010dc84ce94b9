/*
 * Prefixes site-absolute paths with the configured base path, one at a time or throughout a copy
 * of the manifest icon list.
 */
#include "core/app_path.h"

#include "common/text.h"
#include "core/load_phase.h"
#include "core/records.h"

namespace corvale {

std::string app_path(std::string_view path) {
  std::string text = path.empty() ? std::string("/") : std::string(path);
  const std::string& base = BASE_PATH;
  if (base.empty()) return text;
  // With base "/hm", "/hm/a" stays as it is but "/hmx" becomes "/hm/hmx", because the test
  // includes the slash.
  if (!starts_with(text, "/") || text == base || starts_with(text, "//") || starts_with(text, base + "/")) return text;
  return base + text;
}

Json pwa_manifest_icons() {
  Json icons = Json::array();
  if (!PWA_MANIFEST_ICONS.is_array()) return icons;
  for (const Json& icon : PWA_MANIFEST_ICONS) {
    Json copy = icon;
    if (copy.is_object() && copy.contains("src") && copy["src"].is_string())
      copy["src"] = app_path(copy["src"].get<std::string>());
    icons.push_back(std::move(copy));
  }
  return icons;
}

}  // namespace corvale

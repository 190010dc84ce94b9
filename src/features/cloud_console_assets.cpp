/*
 * Builds the two page fragments from the sources compiled in by the build and splices them into
 * console pages. Each fragment is assembled on first use and kept for the life of the process,
 * while the page itself is copied and extended on each call.
 */
#include "features/cloud_console_assets.h"

#include <stdexcept>

// Written by the build from the page files.
#include "cloud_pages_data.inc"

namespace corvale::features::cloud {

namespace {

using namespace pages;

constexpr std::string_view BODY_CLOSE = "</body>";

std::string _fragment(std::string_view style_id, std::string_view css, std::string_view script) {
  std::string html = "<style id=\"";
  html.append(style_id).append("\">\n").append(css).append("</style>\n<script>\n").append(script).append("</script>");
  return html;
}

}  // namespace

// The function-local static is initialised once even when several threads ask at the same time,
// and the returned reference stays valid until the program ends.
const std::string& status_asset() {
  static const std::string asset =
      _fragment("corvaleServerStatusStyles", CLOUD_STATUS_LINK_CSS_SOURCE, CLOUD_STATUS_LINK_JS_SOURCE);
  return asset;
}

const std::string& frontend_asset() {
  // The panel's parts share one closure: only window.CorvaleCloudHymns leaves it.
  static const std::string asset = _fragment(
      "corvaleServerPanelStyles", std::string(CLOUD_PANEL_CSS_SOURCE) + std::string(CLOUD_RECORDS_CSS_SOURCE),
      "(function () {\n'use strict';\n" + std::string(CLOUD_PANEL_TEXTS_JS_SOURCE) +
          std::string(CLOUD_PANEL_BROWSER_JS_SOURCE) + std::string(CLOUD_PANEL_UPLOADS_JS_SOURCE) +
          std::string(CLOUD_PANEL_RECORDS_JS_SOURCE) + std::string(CLOUD_PANEL_START_JS_SOURCE) + "})();\n");
  return asset;
}

std::string _inject_asset(std::string_view html, std::string_view asset, std::string_view page_name) {
  std::size_t at = html.find(BODY_CLOSE);
  // The page name serves only this message; it does not affect where the asset goes.
  if (at == std::string_view::npos) throw std::runtime_error(std::string(page_name) + " frontend has no body closing tag");
  std::string result;
  result.reserve(html.size() + asset.size() + 1);
  result.append(html.substr(0, at)).append(asset).append("\n").append(html.substr(at));
  return result;
}

std::string inject_frontend(std::string_view html) {
  // The second call searches the page that the first one extended, so the status link lands after
  // the panel. This relies on the panel holding no closing body tag of its own: otherwise the
  // search would stop inside the panel's script.
  return _inject_asset(_inject_asset(html, frontend_asset(), "lyrics"), status_asset(), "lyrics");
}

std::string inject_control_frontend(std::string_view html) { return _inject_asset(html, status_asset(), "control"); }

}  // namespace corvale::features::cloud

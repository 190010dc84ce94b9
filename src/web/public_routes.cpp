/*
 * Serves what a browser needs before login: health probe, web app manifests, icon and embedded
 * images. The manifest route derives the page language from the request's Accept-Language header
 * and passes it to small lookups for name, description and page title. Fixed paths are registered
 * one by one; the images are found through a claim that looks the path up on each request.
 */
#include "web/public_routes.h"

#include "core/app_path.h"
#include "core/load_phase.h"
#include "core/product.h"
#include "core/ui_language.h"
#include "web/routes.h"

namespace corvale::web {

namespace {

struct _ManifestTexts {
  std::string_view console;
  std::string_view display;
};

// A language other than "en" and "zh-Hant" gets the Simplified Chinese texts, as in the two
// lookups for name and description. The views point at literals, so they stay valid.
_ManifestTexts _manifest_texts(std::string_view language) {
  if (language == "en") return {"Console", "Display"};
  if (language == "zh-Hant") return {"控制台", "展示螢幕"};
  return {"控制台", "展示屏"};
}

// A missing header is passed on as no value and not as an empty string, which leaves the default
// to current_ui_language.
std::string _page_language(const Handler& handler) {
  std::optional<std::string> accept = handler.header("Accept-Language");
  if (!accept) return current_ui_language(std::nullopt);
  return current_ui_language(std::string_view(*accept));
}

void _send_embedded_image(Handler& handler, const EmbeddedImage& image) {
  // Headers are written by hand because the body is binary data with its own content type; the
  // length is the byte count of the image.
  handler.send_response(200);
  handler.send_header("Content-Type", image.content_type);
  handler.send_header("Content-Length", std::to_string(image.bytes.size()));
  handler._send_no_cache_headers();
  handler.end_headers_with_body(image.bytes);
}

// The application name of a page language.
std::string app_name_for(std::string_view language) {
  if (language == "en") return std::string(APP_NAME_EN);
  if (language == "zh-Hant") return std::string(APP_NAME_HANT);
  return std::string(APP_NAME_ZH);
}

}  // namespace

std::string app_description_for(std::string_view language) {
  if (language == "en") return std::string(APP_DESCRIPTION_EN);
  if (language == "zh-Hant") return "OBS 經文與詩歌控制軟體";
  return "OBS 经文与诗歌控制软件";
}

namespace {

// The manifest of the display ("/manifest_disp.json") or of the scripture console, in a page
// language, keys in their fixed order.
Json web_app_manifest(bool display, std::string_view language) {
  std::string name = app_name_for(language);
  _ManifestTexts texts = _manifest_texts(language);
  // For the display in "en" this gives APP_NAME_EN followed by " Display", the start address
  // app_path("/display") and black colours. The console gets "Console", "/control" and its own
  // colours.
  return Json{{"name", name + " " + std::string(display ? texts.display : texts.console)},
              {"short_name", name},
              {"lang", std::string(language)},
              {"description", app_description_for(language)},
              {"start_url", app_path(display ? "/display" : "/control")},
              {"scope", app_path("/")},
              {"display", "standalone"},
              {"background_color", display ? "#000000" : "#272727"},
              {"theme_color", display ? "#000000" : "#4a9eff"},
              {"icons", pwa_manifest_icons()}};
}

}  // namespace

void register_public_routes() {
  register_get_route("/health", [](Handler& handler, const QueryParams&) {
    handler._json(Json{{"ok", true}, {"version", std::string(APP_VERSION)}});
  });
  // The flag is captured by value, so each of the two handlers keeps the one it was registered
  // with.
  for (bool display : {false, true}) {
    register_get_route(display ? "/manifest_disp.json" : "/manifest_ctrl.json",
                       [display](Handler& handler, const QueryParams&) {
                         // Sent as dumped text instead of through _json because a manifest has its
                         // own content type.
                         handler._send(200, json_dumps(web_app_manifest(display, _page_language(handler))),
                                       "application/manifest+json; charset=utf-8");
                       });
  }
  register_get_route("/icon.svg", [](Handler& handler, const QueryParams&) {
    handler._send(200, PWA_SVG_ICON, "image/svg+xml; charset=utf-8");
  });
  // Looked up per request: the load phase rebuilds the table before serving (and tests reset it).
  register_get_claim(GetAccess::Public, [](Handler& handler, const std::string& route, const QueryParams&) {
    // The whole path is the lookup key. Returning false sends nothing and leaves the path
    // unclaimed by this handler.
    auto found = EMBEDDED_IMAGE_DATA.find(route);
    if (found == EMBEDDED_IMAGE_DATA.end()) return false;
    _send_embedded_image(handler, found->second);
    return true;
  });
}

}  // namespace corvale::web

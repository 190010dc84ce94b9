/*
 * Serves the icons, manifest and service worker of each app in APPS. handle_get matches a path by
 * app key and then by suffix; icons are decoded from embedded text, while the manifest and worker
 * are built for each request in the language that _language picks. That language becomes one index
 * into the app names, LANGUAGES, OFFLINE and RETRY, so these lists must keep the same order.
 */
#include "web/standalone_assets.h"

#include <stdexcept>

#include "common/digest.h"
#include "common/json.h"
#include "common/text.h"
#include "core/app_path.h"
#include "core/ui_language.h"
#include "features/standalone_pwa.h"
#include "web/embedded_frontend.h"
#include "web/routes.h"

namespace corvale::web::standalone_pwa {

using namespace features::standalone_pwa;

namespace {

// Only an exact match with LANGUAGES counts. Any other "lang" value is ignored, and the
// Accept-Language header, if there is one, goes to current_ui_language.
std::string _language(const Handler& handler, const QueryParams& params) {
  auto lang = params.find("lang");
  if (lang != params.end())
    for (std::string_view known : LANGUAGES)
      if (lang->second == known) return lang->second;
  std::optional<std::string> accept = handler.header("Accept-Language");
  return current_ui_language(accept ? std::optional<std::string_view>(*accept) : std::nullopt);
}

// start serves as id, start URL and scope alike. Browsers recognise an installed app by its id, so
// another start makes it a different app to them.
Json _manifest(const App& app, std::size_t index, const std::string& start) {
  Json icons = Json::array();
  // The size goes into both name and dimensions: "192" gives "-icon-192.png" and "192x192". A size
  // added here needs its suffix in handle_get too.
  for (const char* size : {"192", "512"})
    icons.push_back(Json{{"src", app_path("/" + std::string(app.key) + "-icon-" + size + ".png")},
                         {"sizes", std::string(size) + "x" + size},
                         {"type", "image/png"},
                         {"purpose", "any maskable"}});
  return Json{{"id", start},
              {"name", app.names[index]},
              {"short_name", app.names[index]},
              {"lang", LANGUAGES[index]},
              {"start_url", start},
              {"scope", start},
              {"display", "standalone"},
              {"background_color", THEME_COLOR},
              {"theme_color", THEME_COLOR},
              {"icons", icons}};
}

// json_text yields complete literals, quotes and escapes included, so the script's placeholders
// must stand where a whole value belongs.
std::string _worker(const App& app, std::size_t index, const std::string& start) {
  Json text{{"name", app.names[index]}, {"offline", OFFLINE[index]}, {"retry", RETRY[index]}};
  std::string script = embedded_frontend::load_frontend_resource("standalone-sw.js");
  script = replace_all(script, "__PWA_TEXT__", json_text(text));
  script = replace_all(script, "__PWA_LANG__", json_text(Json(LANGUAGES[index])));
  return replace_all(script, "__PWA_ENTRY__", json_text(Json(start)));
}

// True after answering one of the twelve asset paths (route path, base path removed); false,
// with nothing sent, for any other path. A "lang" parameter naming one of the three languages
// takes the place of the request's language.
bool handle_get(Handler& handler, const std::string& path, const QueryParams& params) {
  for (const App& app : APPS) {
    // The names are "/" + key + a suffix: every other request fails the first tests.
    std::string_view key = app.key;
    // The length test comes first, so path[0] is never read from an empty path and the suffix has
    // at least one character. For a key of 5 characters, a path of 6 or fewer is passed over.
    if (path.size() <= key.size() + 1 || path[0] != '/' || path.compare(1, key.size(), key) != 0) continue;
    std::string_view suffix = std::string_view(path).substr(key.size() + 1);
    if (suffix == "-icon-192.png" || suffix == "-icon-512.png") {
      // The icon is stored as base64 text under the path without its slash; trim removes white
      // space around it before decoding.
      std::optional<std::string> bytes = base64_decode(trim(embedded_frontend::load_frontend_resource(path.substr(1))));
      if (!bytes) throw std::runtime_error("Unable to load embedded frontend resource: " + path.substr(1));
      handler._send(200, *bytes, "image/png");
      return true;
    }
    bool manifest = suffix == ".webmanifest";
    if (!manifest && suffix != "-sw.js") continue;
    std::size_t index = language_index(_language(handler, params));
    std::string start = app_path(app.prefix);
    if (manifest)
      handler._send(200, json_text(_manifest(app, index, start)), "application/manifest+json; charset=utf-8");
    else
      handler._send(200, _worker(app, index, start), "text/javascript; charset=utf-8");
    return true;
  }
  return false;
}

}  // namespace

void register_standalone_assets() {
  register_get_claim(GetAccess::Public, [](Handler& handler, const std::string& route, const QueryParams& params) {
    return handle_get(handler, route, params);
  });
}

}  // namespace corvale::web::standalone_pwa

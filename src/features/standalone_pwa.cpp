#include "features/standalone_pwa.h"

#include <array>
#include <stdexcept>

#include "common/html_escape.h"
#include "common/json.h"
#include "common/text.h"

namespace corvale::features::standalone_pwa {

namespace {

// Runs once the head is parsed: points the manifest link, the home-screen title and the
// service worker at the language the page shows, again after every change of <html lang>.
constexpr std::string_view _LANGUAGE_SYNC_SCRIPT =
    "(function(){var config=__CONFIG__;var remembered='';"
    "function sync(){var lang=document.documentElement.getAttribute('lang');"
    "if(!Object.prototype.hasOwnProperty.call(config.names,lang))lang=config.language;"
    "if(lang===remembered)return;remembered=lang;var query='?lang='+encodeURIComponent(lang);"
    "var link=document.head.querySelector('link[data-standalone-pwa][rel=\"manifest\"]');"
    "if(link)link.setAttribute('href',config.prefix+'/'+config.key+'.webmanifest'+query);"
    "var title=document.head.querySelector('meta[data-standalone-pwa][name=\"apple-mobile-web-app-title\"]');"
    "if(title)title.setAttribute('content',config.names[lang]);"
    "if(window.isSecureContext&&'serviceWorker' in navigator){"
    "navigator.serviceWorker.register(config.prefix+'/'+config.key+'-sw.js'+query,"
    "{scope:config.scope,updateViaCache:'none'}).catch(function(){});}}"
    "document.addEventListener('DOMContentLoaded',sync);"
    "new MutationObserver(sync).observe(document.documentElement,{attributes:true,attributeFilter:['lang']});"
    "})();";

const App& _app(std::string_view key) {
  for (const App& app : APPS)
    if (app.key == key) return app;
  throw std::out_of_range("unknown standalone app " + std::string(key));
}

std::string _tag(std::string_view element, std::initializer_list<std::pair<std::string_view, std::string>> attributes) {
  std::string out = "<" + std::string(element) + " data-standalone-pwa";
  for (const auto& [name, value] : attributes) out += " " + std::string(name) + "=\"" + value + "\"";
  return out + ">";
}

}  // namespace

std::size_t language_index(std::string_view language) {
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i)
    if (LANGUAGES[i] == language) return i;
  throw std::out_of_range("unknown standalone language " + std::string(language));
}

std::string page_tags(std::string_view key, std::string_view base, std::string_view language) {
  const App& app = _app(key);
  std::size_t index = language_index(language);
  std::string name(app.names[index]);
  std::string prefix = html_escape(base);
  std::string icon = prefix + "/" + std::string(key) + "-icon-192.png";
  std::string tags = concat({
      _tag("link", {{"rel", "manifest"}, {"href", prefix + "/" + std::string(key) + ".webmanifest?lang=" + std::string(language)}}), "\n",
      _tag("link", {{"rel", "icon"}, {"type", "image/png"}, {"href", icon}}), "\n",
      _tag("link", {{"rel", "apple-touch-icon"}, {"href", icon}}), "\n",
      _tag("meta", {{"name", "theme-color"}, {"content", std::string(THEME_COLOR)}}), "\n",
      _tag("meta", {{"name", "mobile-web-app-capable"}, {"content", "yes"}}), "\n",
      _tag("meta", {{"name", "apple-mobile-web-app-capable"}, {"content", "yes"}}), "\n",
      _tag("meta", {{"name", "apple-mobile-web-app-status-bar-style"}, {"content", "black-translucent"}}), "\n",
      _tag("meta", {{"name", "apple-mobile-web-app-title"}, {"content", name}}),
  });
  Json names = Json::object();
  for (std::size_t i = 0; i < LANGUAGES.size(); ++i) names[std::string(LANGUAGES[i])] = app.names[i];
  Json config{{"key", key}, {"prefix", base}, {"scope", std::string(base) + std::string(app.prefix)},
              {"names", names}, {"language", language}};
  return tags + "<script>" + replace_all(_LANGUAGE_SYNC_SCRIPT, "__CONFIG__", json_text(config)) + "</script>";
}

}  // namespace corvale::features::standalone_pwa

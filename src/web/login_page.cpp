/*
 * Builds and sends the HTML pages a browser gets instead of the one it asked for: login, console
 * busy, or the demand for HTTPS. Each sender first settles the page language from the
 * Accept-Language header, in the unauthorised case together with a configured mode, and then fills
 * a page with it. The login page comes from a template with placeholders, while the short notices
 * share one small builder. A refusal can also carry the console lock's cookie for a browser that
 * has no console token yet.
 */
#include "web/login_page.h"

#include <utility>
#include <vector>

#include "common/html_escape.h"
#include "common/json.h"
#include "common/text.h"
#include "core/app_path.h"
#include "core/product.h"
#include "core/records.h"
#include "core/ui_language.h"
#include "security/console_lock.h"
#include "security/password_policy.h"
#include "security/session_cookies.h"
#include "web/page_templates.h"

// Written by the build from the page files.
#include "page_fragments_data.inc"

namespace corvale::web {

namespace {

using namespace corvale::page_fragments;

// The result is a string of its own, so it can be used after CONFIG_LOCK is released.
std::string _ui_mode_setting() {
  std::lock_guard guard(CONFIG_LOCK);
  return ui_language_or_auto(member(CONFIG, "uiLanguage"));
}

// The returned view points into holder, so the caller must keep holder alive and unchanged for as
// long as it uses the view.
std::optional<std::string_view> _accept_language(const Handler& handler, std::string& holder) {
  std::optional<std::string> value = handler.header("Accept-Language");
  if (!value) return std::nullopt;
  // The header value is a local that ends with this call; the copy in holder is what the view can
  // refer to afterwards.
  holder = *value;
  return std::string_view(holder);
}

// A page in `language` that says `line`, as its title and its one heading, with `more` below it
// when given.
std::string _one_line_page(const std::string& language, const std::string& line, std::string_view body_attributes,
                           const std::string& more = "") {
  // The two texts are escaped here, but language and body_attributes go in as they are and must be
  // ready markup. The attributes follow the tag name directly, so they need a leading space, as in
  // " data-console-busy".
  std::string text = html_escape(line);
  std::string paragraph = more.empty() ? "" : "<p>" + html_escape(more) + "</p>";
  return "<!DOCTYPE html><html lang=\"" + language +
         "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
         text + "</title></head><body" + std::string(body_attributes) + "><main><h2>" + text + "</h2>" + paragraph +
         "</main></body></html>";
}

}  // namespace

// Any scope other than "display" is filled in as "access". The list is built anew for each call,
// so the page shows the session duration in force at that moment.
std::string fill_login_page(std::string_view scope, std::string_view language) {
  bool display = scope == "display";
  const std::vector<std::pair<std::string_view, std::string>> steps{
      {"__UI_LANG__", std::string(language)},
      {"__APP_NAME_ZH__", std::string(APP_NAME_ZH)},
      {"__APP_NAME_HANT__", std::string(APP_NAME_HANT)},
      {"__APP_NAME_EN__", std::string(APP_NAME_EN)},
      {"__APP_BASE_PATH__", BASE_PATH},
      {"__LOGIN_SCOPE__", display ? "display" : "access"},
      {"__LOGIN_USERNAME__", display ? "corvale-display" : "corvale-access"},
      {"__DEFAULT_DURATION__", security::access_session_duration()},
      {"__PASSWORD_PATTERN__", std::string(security::PASSWORD_PATTERN)},
      {"__PASSWORD_POLICY_JS__", PASSWORD_POLICY_JS},
      {"__F12_BLOCK_JS__", F12_BLOCK_JS},
  };
  std::string page(LOGIN_PAGE_HTML_SOURCE);
  // Each step searches the whole page, including values put in by earlier steps. The script blocks
  // come last, so a __UI_LANG__ inside one of them would stay as it is, while an __F12_BLOCK_JS__
  // inside the password policy script would still be replaced.
  for (const auto& [placeholder, value] : steps) page = replace_all(page, placeholder, value);
  return page;
}

namespace {

std::string console_busy_page(const std::string& endpoint, const std::string& language) {
  // An empty std::function must not be called, hence the test. The plain page below makes no use
  // of the endpoint.
  if (CONSOLE_BUSY_PAGE) return CONSOLE_BUSY_PAGE(endpoint, language);
  std::string title = language == "en" ? "Console in use" : language == "zh-Hant" ? "控制台已被佔用" : "控制台已被占用";
  return _one_line_page(language, title, " data-console-busy");
}

}  // namespace

void send_plain_proxy_page(Handler& handler) {
  std::string holder;
  std::string language = current_ui_language(_accept_language(handler, holder));
  // Any language other than "en" and "zh-Hant" gets the Simplified Chinese text, here and in the
  // hint below.
  std::string message = language == "en"        ? "A public reverse proxy must use HTTPS"
                        : language == "zh-Hant" ? "公網反向代理必須使用 HTTPS"
                                                : std::string(PLAIN_PROXY_REFUSAL);
  // A proxy that serves HTTPS but does not say so gets the same refusal: name what it must send.
  std::string mend =
      language == "en"
          ? "The proxy must send the header “X-Forwarded-Proto: https” with every request it forwards; see “Behind a "
            "reverse proxy” in the README."
      : language == "zh-Hant"
          ? "反向代理轉發每個請求時，都必須送出標頭「X-Forwarded-Proto: https」；請參閱 README 的「Behind a reverse proxy」一節。"
          : "反向代理转发每个请求时，都必须发送请求头“X-Forwarded-Proto: https”；请参阅 README 的“Behind a reverse proxy”一节。";
  handler._send(426, _one_line_page(language, message, "", mend), "text/html; charset=utf-8");
}

// A busy console takes precedence over the login page, whatever the scope. The language is settled
// before that choice, so both pages speak the same one.
void send_unauthorized_page(Handler& handler, std::string_view scope, bool busy) {
  std::string holder;
  std::optional<std::string_view> accept = _accept_language(handler, holder);
  // A browser that already sends a console token gets no new cookie and so keeps the token it has.
  bool has_token = !handler._console_token().empty();
  // The lyrics console has a language of its own, which its busy and login pages speak too.
  std::string mode = handler.route_path() == "/lyrics" ? current_lyrics_ui_language() : _ui_mode_setting();
  std::string language = current_ui_language(accept, mode);
  if (busy) {
    std::string cookie =
        has_token ? std::string() : security::console_lock::cookie_header(app_path("/"), handler._https_request());
    // 423 tells a console held elsewhere apart from a missing login, which is answered with 401
    // below.
    handler._send(423, console_busy_page(app_path("/api/console-lock"), language), "text/html; charset=utf-8", cookie);
    return;
  }
  std::string page = fill_login_page(scope, language);
  // Only the access scope hands out the console cookie with the login page; a display login gets
  // an empty string here.
  std::string cookie = scope == "access" && !has_token
                           ? security::console_lock::cookie_header(app_path("/"), handler._https_request())
                           : std::string();
  handler._send(401, page, "text/html; charset=utf-8", cookie);
}

}  // namespace corvale::web

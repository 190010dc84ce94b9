/*
 * Builds the HTML for the console lock: a client fragment to embed in a page, and a complete page
 * for a browser that finds the consoles taken. Both start from fixed text with marks that are
 * replaced by values, and both draw on one translation table whose keys are the simplified Chinese
 * texts. busy_page translates its own markup on the server and then embeds the result of
 * client_html, which carries the table for its script.
 */
#include "security/console_lock_page.h"

#include <utility>
#include <vector>

#include "common/html_escape.h"
#include "common/text.h"

// Written by the build from the page files.
#include "page_fragments_data.inc"

namespace corvale::security {

namespace {

using namespace corvale::page_fragments;

struct _Text {
  const char* hans;
  const char* hant;
  const char* en;
};

// The first column is the look-up key, so it must equal the text in the page character for
// character; a text changed in only one place stays untranslated.
const std::vector<_Text>& _texts() {
  static const std::vector<_Text> texts{
      {"控制台已被占用", "控制台已被佔用", "Console in use"},
      {"释放后自动恢复。", "釋放後自動恢復。", "Reloads after release."},
      {"管理员接管", "管理員接管", "Admin takeover"},
      {"接管后，原控制台将停止操作。", "接管後，原控制台將停止操作。", "Takeover blocks the current operator."},
      {"管理员口令", "管理員口令", "Admin password"},
      {"接管控制台", "接管控制台", "Take over"},
      {"独占控制台", "獨佔控制台", "Lock console"},
      {"释放控制台", "釋放控制台", "Release console"},
      {"独占锁已释放", "獨佔鎖已釋放", "Console lock released"},
      {"连接失败，请重试", "連線失敗，請重試", "Connection failed. Retry."},
      {"操作失败，请重试", "操作失敗，請重試", "Action failed. Retry."},
      {"管理员口令错误", "管理員口令錯誤", "Wrong admin password"},
      {"失败次数过多，已锁定 1 小时", "嘗試過多，已鎖定 1 小時", "Too many attempts. Locked for 1 hour."},
      {"占用状态已变化，请重试", "佔用狀態已變更，請重試", "Lock changed. Retry."},
      {"请求无效，请刷新页面", "請求無效，請重新整理頁面", "Invalid request. Reload."},
      {"仅 Linux 版支持", "僅 Linux 版支援", "Linux only"},
      {"请重新登录", "請重新登入", "Sign in again"},
      {"请求必须包含正文长度", "請求須包含正文長度", "Request length required"},
      {"请求正文大小无效或超过上限", "請求過大或長度無效", "Invalid request size"},
      {"请求正文不完整，请重试", "請求不完整，請重試", "Incomplete request. Retry."},
      {"接收请求超时，请重试", "接收逾時，請重試", "Request timed out. Retry."},
  };
  return texts;
}

// JSON for a script element: "</" cannot end the element early.
std::string _script_json(const Json& value) { return replace_all(json_dumps(value), "</", "<\\/"); }

// Each visible text here fills its element completely, because busy_page replaces only whole texts
// between ">" and "<".
const std::string_view _TAKEOVER_FORM =
    "<details class=\"console-takeover\"><summary>管理员接管</summary>"
    "<form id=\"consoleTakeoverForm\"><p>接管后，原控制台将停止操作。</p>"
    "<input type=\"text\" name=\"username\" value=\"corvale-admin\" autocomplete=\"username\" hidden>"
    "<label for=\"consoleAdminPassword\">管理员口令</label>"
    "<input id=\"consoleAdminPassword\" name=\"administratorPassword\" type=\"password\" "
    "autocomplete=\"current-password\" required maxlength=\"128\">"
    "<button type=\"submit\">接管控制台</button>"
    "<p id=\"consoleTakeoverError\" role=\"alert\"></p></form></details>";

}  // namespace

// Built at the first call and then shared. Simplified Chinese has no table, as the keys are
// already in that language.
const Json& console_lock_translations() {
  static const Json translations = [] {
    Json hant = Json::object(), en = Json::object();
    for (const _Text& text : _texts()) {
      hant[text.hans] = text.hant;
      en[text.hans] = text.en;
    }
    return Json{{"zh-Hant", hant}, {"en", en}};
  }();
  return translations;
}

// The state goes in last, so text inside it that looks like one of the other marks is left alone.
std::string client_html(std::string_view endpoint, const Json& initial_state) {
  std::string html(CONSOLE_LOCK_CLIENT_HTML_SOURCE);
  html = replace_all(html, "__LOCK_ENDPOINT__", _script_json(Json(std::string(endpoint))));
  html = replace_all(html, "__LOCK_I18N__", _script_json(console_lock_translations()));
  html = replace_all(html, "__LOCK_INITIAL_STATE__", _script_json(initial_state));
  return html;
}

std::string busy_page(std::string_view endpoint, bool can_takeover, std::string_view language) {
  std::string page =
      "<!DOCTYPE html><html lang=\"__LOCK_LANG__\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>控制台已被占用</title></head>"
      "<body data-console-busy><main><h2>控制台已被占用</h2><p>释放后自动恢复。</p>" +
      std::string(can_takeover ? _TAKEOVER_FORM : "") + "</main></body></html>";
  // Any other language, such as "fr", falls back to "zh-Hans", which has no table and so leaves
  // the page as written.
  std::string lang = language == "zh-Hant" || language == "en" ? std::string(language) : "zh-Hans";
  const Json& table = console_lock_translations();
  // With "en", ">管理员接管<" becomes ">Admin takeover<". The angle brackets keep a short text from
  // matching inside a longer one: "管理员口令" is also the start of "管理员口令错误". Entries that the page
  // does not contain change nothing.
  if (table.contains(lang))
    for (const auto& [source, translation] : table[lang].items())
      page = replace_all(page, ">" + source + "<", ">" + html_escape(translation.get<std::string>()) + "<");
  page = replace_all(page, "__LOCK_LANG__", lang);
  // The scripts are added after the translation, so the replacements above cannot alter script
  // code or the table itself. The null state is written into the client fragment as JSON null.
  page = replace_all(page, "</body>",
                     "<script>" + std::string(LOGIN_COOLDOWN_JS_SOURCE) + "</script>" + client_html(endpoint, nullptr) +
                         "</body>");
  return page;
}

}  // namespace corvale::security

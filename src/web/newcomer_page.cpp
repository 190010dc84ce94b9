#include "web/newcomer_page.h"

#include "common/text.h"
#include "features/feature_configs.h"
#include "features/standalone_pwa.h"
#include "security/password_policy.h"
#include "web/page_templates.h"

namespace corvale::web::newcomer_registration {

namespace {

// key, then the text in "zh-Hans", "zh-Hant" and "en".
struct _Text {
  const char* key;
  const char* texts[3];
};

constexpr _Text _TEXTS[] = {
    {"title", {"新人登记", "新人登記", "Newcomers"}},
    {"loginHint", {"请输入新人登记专用口令。", "請輸入新人登記專用口令。", "Enter the newcomer registration password."}},
    {"login", {"登录", "登入", "Sign in"}},
    {"hint", {"每行一位新人，自动保存。", "每行一位新人，自動儲存。", "One newcomer per line; saved automatically."}},
    {"count", {"{n} 位新人", "{n} 位新人", "{n} registered"}},
    {"rowPlaceholder", {"输入姓名；可一次粘贴多行", "輸入姓名；可一次貼上多行", "Enter names; paste multiple lines"}},
    {"add", {"添加", "新增", "Add"}},
    {"delete", {"删除", "刪除", "Delete"}},
    {"clearAll", {"Shift+点击删除全部", "Shift+點擊刪除全部", "Shift+click to delete all"}},
    {"rowLabel", {"新人", "新人", "Newcomer"}},
    {"empty", {"暂无新人", "暫無新人", "No newcomers"}},
    {"duplicate", {"已有同名：{names}", "已有同名：{names}", "Duplicate: {names}"}},
    {"synced", {"已同步最新名单", "已同步最新名單", "Latest list synced"}},
    {"expired", {"登录已失效，请重新登录。", "登入已失效，請重新登入。", "Session expired. Sign in again."}},
    {"saving", {"保存中…", "儲存中…", "Saving…"}},
    {"saved", {"已自动保存", "已自動儲存", "Saved"}},
    {"conflict",
     {"其他人刚刚修改了名单，已载入最新内容，请再次修改。", "其他人剛剛修改了名單，已載入最新內容，請再次修改。",
      "The list changed on another device. Latest content loaded; edit again."}},
    {"saveFailed", {"保存失败：{error}", "儲存失敗：{error}", "Save failed: {error}"}},
    {"close", {"关闭页面", "關閉頁面", "Close page"}},
    {"manualClose", {"请手动关闭当前页面。", "請手動關閉目前頁面。", "Close this page manually."}},
    {"loading", {"正在载入…", "正在載入…", "Loading…"}},
    {"notOpen", {"新人登记暂未开放", "新人登記暫未開放", "Newcomer registration is closed"}},
    {"loginRequired", {"请先登录", "請先登入", "Sign in first"}},
    {"locked", {"失败次数过多，已锁定 1 小时", "失敗次數過多，已鎖定 1 小時", "Too many attempts. Locked for 1 hour."}},
    {"wrongPassword", {"口令错误", "口令錯誤", "Incorrect password"}},
    {"invalidRequest", {"请求格式错误", "請求格式錯誤", "Invalid request"}},
    {"contentLong", {"新人登记内容过长", "新人登記內容過長", "The newcomer list is too long"}},
    {"requestFailed", {"请求失败", "請求失敗", "Request failed"}},
};

constexpr const char* _LANGUAGES[] = {"zh-Hans", "zh-Hant", "en"};

std::string _replace_first(const std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) return text;
  return text.substr(0, at) + std::string(to) + text.substr(at + from.size());
}

// The page's texts in "zh-Hans", "zh-Hant" and "en", each with the same keys in the same order.
const Json& PAGE_TEXT() {
  static const Json table = [] {
    Json all = Json::object();
    for (std::size_t language = 0; language < 3; ++language) {
      Json texts = Json::object();
      for (const _Text& text : _TEXTS) texts[text.key] = text.texts[language];
      all[_LANGUAGES[language]] = texts;
    }
    return all;
  }();
  return table;
}

}  // namespace

std::string render_page(std::string_view base_path, std::string_view app_name, std::string_view language) {
  std::string lang = PAGE_TEXT().contains(std::string(language)) ? std::string(language) : "zh-Hans";
  const Json& texts = PAGE_TEXT()[lang];
  auto text = [&](const char* key) { return texts[key].get<std::string>(); };
  std::string base(base_path);
  std::string name(app_name);

  std::string page = _replace_first(NEWCOMER_PAGE_HTML, "<script>", "<script>" + LOGIN_COOLDOWN_JS);
  const std::pair<std::string_view, std::string> steps[] = {
      {"__STANDALONE_PWA__", features::standalone_pwa::page_tags("newcomers", base, lang)},
      {"__BASE_PATH__", json_dumps(Json(base), {.ascii = true})},
      {"__APP_NAME__", name},
      {"__UI_LANG__", lang},
      {"__PAGE_TITLE__", text("title") + " · " + name},
      {"__TITLE__", text("title")},
      {"__INITIAL_COUNT__", replace_all(text("count"), "{n}", "0")},
      {"__LOGIN_HINT__", text("loginHint")},
      {"__LOGIN__", text("login")},
      {"__PASSWORD_PATTERN__", std::string(security::PASSWORD_PATTERN)},
      {"__NEWCOMER_MAX_TEXT__", std::to_string(features::newcomer_registration::MAX_TEXT)},
      {"__HINT__", text("hint")},
      {"__ROW_LABEL__", text("rowLabel")},
      {"__CLOSE__", text("close")},
      {"__LOADING__", text("loading")},
      {"__PAGE_TEXT__", json_text(texts)},
      {"__NEWCOMER_ROW_EDITOR_CSS__", NEWCOMER_ROW_EDITOR_CSS},
      {"__NEWCOMER_ROW_EDITOR_JS__", NEWCOMER_ROW_EDITOR_JS},
  };
  for (const auto& [placeholder, value] : steps) page = replace_all(page, placeholder, value);
  return page;
}

}  // namespace corvale::web::newcomer_registration

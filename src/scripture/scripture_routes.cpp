/*
 * Turns parsed query objects into JSON replies with a status, leaving the reading to the search,
 * verse, reference and hymn functions. Text parameters pass through one helper that supplies a
 * default, while numbers go through safe_int or are handed on as raw JSON. The two version
 * handlers read shared registry and settings state under VERSION_LOCK and CONFIG_LOCK. Nothing
 * here catches exceptions, so a database error reaches the caller.
 */
#include "scripture/scripture_routes.h"

#include <mutex>

#include "common/safe_int.h"
#include "core/records.h"
#include "scripture/bible_search.h"
#include "scripture/book_table.h"
#include "scripture/hymn_database.h"
#include "scripture/reference_parser.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"

namespace corvale::scripture {

namespace {

// A text parameter; `fallback` when absent.
std::string _param(const Json& query, const char* key, const char* fallback = "") {
  const Json& value = member(query, key);
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// An empty code, which PRIMARY gives when it holds nothing, goes out as JSON null rather than an
// empty text.
Json _primary_or_null(const std::string& code) { return code.empty() ? Json(nullptr) : Json(code); }

}  // namespace

RouteReply get_display_bootstrap(const Json&) {
  Json versions = Json::array();
  std::string primary;
  {
    // Codes and languages are copied out and this lock released before CONFIG_LOCK is taken, so
    // the handler never holds both.
    std::lock_guard lock(VERSION_LOCK);
    for (const std::string& code : VERSION_ORDER) {
      const BibleVersion* version = find_version(code);
      versions.push_back({{"code", code}, {"lang", version ? version->lang : std::string()}});
    }
    primary = PRIMARY.code();
  }
  Json language;
  {
    std::lock_guard lock(CONFIG_LOCK);
    language = member(CONFIG, "uiLanguage");
  }
  if (language.is_null()) language = "auto";
  return {200, {{"uiLanguage", language}, {"versions", versions}, {"default", _primary_or_null(primary)}}};
}

RouteReply get_versions(const Json&) {
  std::lock_guard version_lock(VERSION_LOCK);
  Json versions = Json::array();
  for (const std::string& code : VERSION_ORDER) {
    const BibleVersion* version = find_version(code);
    versions.push_back({{"code", code},
                        {"name", _version_display_name(code)},
                        {"lang", version ? version->lang : std::string()}});
  }
  std::string primary = PRIMARY.code();
  bool initialize;
  {
    // Taken while VERSION_LOCK is still held; code that needs both at once must keep this order,
    // or two threads can each wait for the other's lock.
    std::lock_guard config_lock(CONFIG_LOCK);
    const Json& display = member(CONFIG, "display");
    // True only when no database was named explicitly and the settings hold no truthy display.ver.
    initialize = !PRIMARY_EXPLICIT && !truthy(member(display, "ver"));
  }
  return {200, {{"versions", versions}, {"default", _primary_or_null(primary)}, {"initialize", initialize}}};
}

RouteReply get_books(const Json& query) { return {200, *list_books(_param(query, "v"))}; }

RouteReply get_verses(const Json& query) {
  std::optional<std::int64_t> book = safe_int(member(query, "book"));
  std::optional<std::int64_t> chapter = safe_int(member(query, "chapter"));
  if (!book || !chapter) return {400, {{"error", "book/chapter 参数必须是数字"}}};
  return {200, verses_in_chapter(*book, *chapter, _param(query, "v"))};
}

RouteReply get_search(const Json& query) { return {200, search(_param(query, "q"), SEARCH_DEFAULT_LIMIT, _param(query, "v"))}; }

RouteReply get_ref(const Json& query) {
  Json parsed = parse_ref(_param(query, "q"), _param(query, "v"));
  // Text that is no reference gives an empty object, while a chapter out of range keeps its error
  // object; both go out with 200.
  if (parsed.is_null() || parsed.empty()) return {200, Json::object()};
  return {200, std::move(parsed)};
}

RouteReply get_hymns_search(const Json& query) {
  const Json& limit = member(query, "limit");
  // A limit that is present is passed on unread, even a null one; only a missing key selects the
  // default.
  return {200, search_hymns(_param(query, "q"), query.is_object() && query.contains("limit")
                                                    ? limit
                                                    : Json(HYMN_SEARCH_DEFAULT_LIMIT))};
}

RouteReply get_hymns_detail(const Json& query) {
  Json detail = hymn_detail(member(query, "id"));
  if (detail.is_null() || detail.empty()) return {404, {{"error", "找不到这首诗歌"}}};
  return {200, std::move(detail)};
}

}  // namespace corvale::scripture

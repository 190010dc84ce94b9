/*
 * Searches the hymn file and reads single hymns, opening a fresh read-only connection for each
 * call that reaches the database. A search trims and cuts the query, turns it into escaped LIKE
 * patterns, and lets SQL do the matching, ranking and preview; a detail call reads one row by id.
 * Both share the same joins and the same fallback labels, and both turn a database exception into
 * a return value, so the caller gets a JSON answer instead.
 */
#include "scripture/hymn_database.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/safe_int.h"
#include "common/text.h"
#include "core/load_phase.h"
#include "scripture/bible_search.h"
#include "scripture/readonly_db.h"
#include "scripture/version_registry.h"

namespace corvale::scripture {

namespace {

const char* const _MISSING_ERROR = "找不到 static_data/Hymns.db";

// The query as text: a missing, false or empty value is the empty text.
std::string _query_text(const Json& query) {
  if (!truthy(query)) return {};
  if (query.is_string()) return query.get<std::string>();
  return value_text(query);
}

// Only a numeric column value counts: a lang stored as the text "1" gets the last label, as NULL
// does.
std::string _lang_name(const Statement& row) {
  if (row.number_equals("lang", 1)) return "繁体";
  if (row.number_equals("lang", 2)) return "简体";
  return "其它";
}

std::string _or_default(std::string text, const char* fallback) { return text.empty() ? fallback : text; }


// Every column list starts from the same joins: the author is optional, the content required.
constexpr const char* _FROM =
    " FROM song_info s LEFT JOIN song_author_info a ON a.id = s.authorId"
    " JOIN song_content c ON c.songId = s.id ";

}  // namespace

std::string hymns_db_path() { return (std::filesystem::path(static_data_dir()) / "Hymns.db").string(); }

bool hymns_available() {
  std::error_code error;
  // With the error_code overload a path that cannot be examined gives false instead of an
  // exception.
  return std::filesystem::is_regular_file(hymns_db_path(), error);
}

Json search_hymns(const Json& query, const Json& limit) {
  // The cut counts code points, not bytes, so a query of 81 Chinese characters keeps 80 whole
  // ones.
  std::string text = cut_code_points(trim(_query_text(query)), HYMN_QUERY_LENGTH);
  // An empty text has to stop here: its pattern would be "%%", which matches every hymn.
  if (text.empty()) return {{"available", hymns_available()}, {"results", Json::array()}};
  if (!hymns_available()) return {{"available", false}, {"results", Json::array()}, {"error", _MISSING_ERROR}};

  // Without escaping, "%" and "_" in the query would act as wildcards; "50%" becomes "50\%" and
  // matches only that literal text.
  std::string escaped = like_escape(text);
  std::string contains = "%" + escaped + "%";
  std::string prefix = escaped + "%";
  // A limit of 0 gives 1 and 500 gives 100. The lower bound matters because SQLite takes a
  // negative LIMIT as no limit at all.
  std::int64_t clamped = std::clamp<std::int64_t>(safe_int(limit, HYMN_SEARCH_DEFAULT_LIMIT), 1, HYMN_SEARCH_DEFAULT_LIMIT);
  Json results = Json::array();
  try {
    Database connection = open_readonly_db(hymns_db_path());
    // Titles equal to the query come first, then titles that begin with it, then the other title
    // and author matches; the id settles remaining ties, so the order is repeatable. ?3 is the
    // unescaped text because it is compared with "=", not LIKE. In the preview "a\r\nb" becomes "a
    // / b" before the cut to 240 characters.
    Statement rows(connection,
                   concat({"SELECT s.id AS id, s.name AS name, s.lang AS lang, COALESCE(a.name, '') AS author, "
                           "substr(replace(replace(trim(COALESCE(c.content, ''), ' '), char(13), ''), char(10), "
                           "' / '), 1, 240) AS preview",
                           _FROM,
                           "WHERE lower(COALESCE(s.name, '')) LIKE lower(?1) ESCAPE '\\' "
                           "OR lower(COALESCE(a.name, '')) LIKE lower(?2) ESCAPE '\\' "
                           "ORDER BY CASE WHEN lower(trim(COALESCE(s.name, ''), ' ')) = lower(trim(?3, ' ')) THEN 0 "
                           "WHEN lower(COALESCE(s.name, '')) LIKE lower(?4) ESCAPE '\\' THEN 1 ELSE 2 END, "
                           "s.name COLLATE NOCASE, COALESCE(a.name, '') COLLATE NOCASE, s.lang, s.id "
                           "LIMIT ?5"}));
    rows.bind(1, contains).bind(2, contains).bind(3, text).bind(4, prefix).bind(5, clamped);
    while (rows.step())
      results.push_back({{"id", rows.integer("id")},
                         {"name", _or_default(rows.text("name"), "未命名")},
                         {"langName", _lang_name(rows)},
                         {"author", _or_default(rows.text("author"), "未知作者")},
                         {"preview", collapse_space(rows.text("preview"))}});
  } catch (const std::exception& error) {
    // A failure in the middle of reading also ends here, and the rows gathered so far are dropped.
    return {{"available", false}, {"results", Json::array()}, {"error", std::string("诗歌数据库不可用：") + error.what()}};
  }
  return {{"available", true}, {"results", std::move(results)}, {"limit", clamped}};
}

Json hymn_detail(const Json& id) {
  std::optional<std::int64_t> key = safe_int(id);
  if (!key || !hymns_available()) return nullptr;
  try {
    Database connection = open_readonly_db(hymns_db_path());
    Statement rows(connection,
                   concat({"SELECT s.id AS id, s.name AS name, s.lang AS lang, COALESCE(a.name, '') AS author, "
                           "c.content AS content",
                           _FROM, "WHERE s.id = ? LIMIT 1"}));
    rows.bind(1, *key);
    if (!rows.step()) return nullptr;
    // The pair "\r\n" is replaced first; the other way round, each such line end would become two
    // line breaks.
    std::string content = replace_all(replace_all(rows.text("content"), "\r\n", "\n"), "\r", "\n");
    return {{"id", rows.integer("id")},
            {"name", _or_default(rows.text("name"), "未命名")},
            {"langName", _lang_name(rows)},
            {"author", _or_default(rows.text("author"), "未知作者")},
            {"content", std::move(content)}};
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace corvale::scripture

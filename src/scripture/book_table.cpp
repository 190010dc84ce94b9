/*
 * Reads a version's BibleID table into a shared, unchanging list of book records and a map from
 * cleaned names to book numbers, then serves later calls from memory. init_book_cache normalizes
 * the version code, tries the cache, and on a miss builds both values before storing them in one
 * locked step. The other functions work on a book number or a name alone and touch neither the
 * database nor the cache.
 */
#include "scripture/book_table.h"

#include "common/text.h"
#include "core/book_tables.h"
#include "core/load_phase.h"
#include "scripture/bible_connections.h"
#include "scripture/version_registry.h"

namespace corvale::scripture {

// The code is looked up as given, while init_book_cache stores under the result of _norm_ver, so
// callers need to pass a normalized code.
BookList cached_books(std::string_view code) {
  std::lock_guard lock(BOOK_CACHE_LOCK);
  auto it = BOOK_CACHE.find(code);
  return it == BOOK_CACHE.end() ? nullptr : it->second;
}

BookIndex cached_index(std::string_view code) {
  std::lock_guard lock(BOOK_CACHE_LOCK);
  auto it = BOOK_INDEX.find(code);
  return it == BOOK_INDEX.end() ? nullptr : it->second;
}

// Lists and indexes already handed out stay valid, because their holders share ownership; the next
// init_book_cache call reads the database again.
void clear_book_cache() {
  std::lock_guard lock(BOOK_CACHE_LOCK);
  BOOK_CACHE.clear();
  BOOK_INDEX.clear();
}

std::pair<std::string, std::string> category_of(std::int64_t sn) {
  for (const BookCategory& row : CATEGORIES)
    if (row.first <= sn && sn <= row.last) return {std::string(row.name), std::string(row.testament)};
  return {"其他", ""};
}

std::string cleaned_upper(std::string_view text) { return RE_CLEAN_CHAR.replace_all(to_upper(text), ""); }

std::string book_field_text(const Json& book, const char* key) {
  const Json& value = member(book, key);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

std::string_view checked_book_pyinit(std::int64_t sn) {
  // The range is tested before the cast, so a large 64-bit number cannot be narrowed into a valid
  // book number.
  return sn < 1 || sn > 66 ? std::string_view() : book_pyinit(static_cast<int>(sn));
}

bool book_abbr_matches(std::int64_t sn, std::string_view cleaned, bool prefix) {
  if (sn < 1 || sn > 66) return false;
  for (std::string_view abbr : book_en_abbr(static_cast<int>(sn)))
    if (prefix ? starts_with(abbr, cleaned) : abbr == cleaned) return true;
  return false;
}

BookList init_book_cache(std::string_view version) {
  std::string code = _norm_ver(version);
  // The lock is released again before the query runs. Two threads that both miss each build a
  // list, and the later store replaces the earlier one with no harm to its holders.
  if (BookList cached = cached_books(code)) return cached;

  Json books = Json::array();
  std::map<std::string, std::int64_t, std::less<>> index;
  // Ascending SN also decides the index: emplace below never overwrites, so a name shared by books
  // 9 and 10 stays with 9.
  Statement rows(db(code), "SELECT SN, ChapterNumber, PinYin, ShortName, FullName FROM BibleID ORDER BY SN");
  while (rows.step()) {
    std::int64_t sn = rows.integer("SN");
    auto [category, testament] = category_of(sn);
    // SQLite reads NULL as the integer 0, so NULL is tested first to keep an unknown count apart
    // from zero chapters.
    Json chapters = rows.is_null("ChapterNumber") ? Json(nullptr) : Json(rows.integer("ChapterNumber"));
    books.push_back({{"sn", sn},
                     {"chapters", chapters},
                     {"category", category},
                     {"testament", testament},
                     {"pinyin", to_upper(rows.text("PinYin"))},
                     {"short", rows.value("ShortName")},
                     {"full", rows.value("FullName")}});
    for (const char* column : {"FullName", "ShortName", "PinYin"}) {
      std::string value = rows.text(column);
      if (value.empty()) continue;
      std::string key = cleaned_upper(value);
      if (!key.empty()) index.emplace(key, sn);  // the first book keeps a shared key
    }
  }
  auto list = std::make_shared<const Json>(std::move(books));
  auto name_index = std::make_shared<const std::map<std::string, std::int64_t, std::less<>>>(std::move(index));
  std::lock_guard lock(BOOK_CACHE_LOCK);
  BOOK_CACHE[code] = list;
  BOOK_INDEX[code] = name_index;
  return list;
}

std::string clean(std::string_view text) { return trim(text); }

}  // namespace corvale::scripture

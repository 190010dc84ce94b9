// The scripture reads over the built-in King James Version, each beside the plain SQL it runs
// (the same connection, raw SQLite calls), so the cost above the database itself shows.
// Only kjv.db is registered: the searches run over one version.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/load_phase.h"
#include "scripture/bible_connections.h"
#include "scripture/bible_search.h"
#include "scripture/reference_parser.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"

namespace {

namespace fs = std::filesystem;
using corvale::Json;
namespace scripture = corvale::scripture;

// A prepared statement run to its end, reading every column as the routes do.
class PlainQuery {
 public:
  explicit PlainQuery(const char* sql) {
    sqlite3* handle = scripture::db("kjv").handle();
    if (sqlite3_prepare_v2(handle, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      std::cerr << sqlite3_errmsg(handle) << "\n";
      std::abort();
    }
  }
  ~PlainQuery() { sqlite3_finalize(stmt_); }
  PlainQuery(const PlainQuery&) = delete;
  PlainQuery& operator=(const PlainQuery&) = delete;

  // Binds the integers in order and counts the rows.
  std::int64_t run(const std::vector<std::int64_t>& numbers) {
    sqlite3_reset(stmt_);
    int index = 1;
    for (std::int64_t number : numbers) sqlite3_bind_int64(stmt_, index++, number);
    return _rows();
  }
  // A text parameter, then an integer one (a LIKE pattern and its limit).
  std::int64_t run(const std::string& text, std::int64_t number) {
    sqlite3_reset(stmt_);
    sqlite3_bind_text(stmt_, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt_, 2, number);
    return _rows();
  }

 private:
  std::int64_t _rows() {
    std::int64_t rows = 0;
    int columns = sqlite3_column_count(stmt_);
    while (sqlite3_step(stmt_) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt_, c));
      ++rows;
    }
    return rows;
  }

  sqlite3_stmt* stmt_ = nullptr;
};

// ---- a chapter (John 3)
void BM_Chapter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scripture::verses_in_chapter(43, 3, "kjv"));
}
BENCHMARK(BM_Chapter);

void BM_ChapterSql(benchmark::State& state) {
  PlainQuery query("SELECT ID, VerseSN, Lection FROM Bible WHERE VolumeSN=? AND ChapterSN=? ORDER BY VerseSN");
  for (auto _ : state) benchmark::DoNotOptimize(query.run({43, 3}));
}
BENCHMARK(BM_ChapterSql);

// ---- a projected verse range (John 3:1-10)
std::vector<std::int64_t> _john_3_ids(int count) {
  Json chapter = scripture::verses_in_chapter(43, 3, "kjv");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < count; ++i) ids.push_back(chapter[i]["id"].get<std::int64_t>());
  return ids;
}

void BM_ProjectedRange(benchmark::State& state) {
  Json ids = _john_3_ids(10);
  for (auto _ : state) benchmark::DoNotOptimize(scripture::combined_verse(ids, "kjv"));
}
BENCHMARK(BM_ProjectedRange);

void BM_ProjectedRangeSql(benchmark::State& state) {
  std::vector<std::int64_t> ids = _john_3_ids(10);
  PlainQuery query(
      "SELECT b.ID AS ID, b.VolumeSN AS VolumeSN, b.ChapterSN AS ChapterSN, b.VerseSN AS VerseSN, "
      "b.Lection AS Lection, i.ShortName AS ShortName, i.FullName AS FullName "
      "FROM Bible b JOIN BibleID i ON i.SN = b.VolumeSN WHERE b.ID IN (?,?,?,?,?,?,?,?,?,?)");
  for (auto _ : state) benchmark::DoNotOptimize(query.run(ids));
}
BENCHMARK(BM_ProjectedRangeSql);

// ---- a table of typed references, and the verse range query each of them runs
struct TypedReference {
  const char* text;
  std::int64_t book, chapter, low, high;  // low 0: the whole chapter
};
const TypedReference REFERENCES[] = {
    {"John 3:16", 43, 3, 16, 16},   {"Jn3:16-18", 43, 3, 16, 18}, {"yhfy 3", 43, 3, 0, 0},
    {"40 5 3", 40, 5, 3, 3},        {"40.5.3-12", 40, 5, 3, 12},  {"Gen 1:1-5", 1, 1, 1, 5},
    {"Ps 23", 19, 23, 0, 0},        {"1 Cor 13:4-7", 46, 13, 4, 7}, {"Rom 8:28", 45, 8, 28, 28},
    {"Rev 22:21", 66, 22, 21, 21},
};

void BM_ParseReferences(benchmark::State& state) {
  for (auto _ : state)
    for (const TypedReference& ref : REFERENCES) benchmark::DoNotOptimize(scripture::parse_ref(ref.text, "kjv"));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(REFERENCES)));
}
BENCHMARK(BM_ParseReferences);

void BM_ParseReferencesSql(benchmark::State& state) {
  PlainQuery range("SELECT ID FROM Bible WHERE VolumeSN=? AND ChapterSN=? AND VerseSN BETWEEN ? AND ? ORDER BY VerseSN");
  PlainQuery chapter("SELECT ID FROM Bible WHERE VolumeSN=? AND ChapterSN=? ORDER BY VerseSN");
  for (auto _ : state)
    for (const TypedReference& ref : REFERENCES)
      benchmark::DoNotOptimize(ref.low ? range.run({ref.book, ref.chapter, ref.low, ref.high})
                                       : chapter.run({ref.book, ref.chapter}));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(REFERENCES)));
}
BENCHMARK(BM_ParseReferencesSql);

// ---- full-text search: a common word (the 60-hit cap is reached) and a rare one (two hits, so every row is read)
void BM_SearchCommon(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scripture::search(":love", scripture::SEARCH_DEFAULT_LIMIT, "kjv"));
}
BENCHMARK(BM_SearchCommon)->Unit(benchmark::kMillisecond);

void BM_SearchRare(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(scripture::search(":Maher-shalal-hash-baz", scripture::SEARCH_DEFAULT_LIMIT, "kjv"));
}
BENCHMARK(BM_SearchRare)->Unit(benchmark::kMillisecond);

const char* const SEARCH_SQL =
    "SELECT b.ID AS ID, b.VolumeSN AS VolumeSN, b.ChapterSN AS ChapterSN, b.VerseSN AS VerseSN, "
    "b.Lection AS Lection, i.ShortName AS ShortName, i.FullName AS FullName "
    "FROM Bible b JOIN BibleID i ON i.SN = b.VolumeSN WHERE b.Lection LIKE ? ESCAPE '\\' "
    "ORDER BY b.VolumeSN, b.ChapterSN, b.VerseSN LIMIT ?";

void BM_SearchCommonSql(benchmark::State& state) {
  PlainQuery query(SEARCH_SQL);
  for (auto _ : state) benchmark::DoNotOptimize(query.run("%love%", 60));
}
BENCHMARK(BM_SearchCommonSql)->Unit(benchmark::kMillisecond);

void BM_SearchRareSql(benchmark::State& state) {
  PlainQuery query(SEARCH_SQL);
  for (auto _ : state) benchmark::DoNotOptimize(query.run("%Maher-shalal-hash-baz%", 60));
}
BENCHMARK(BM_SearchRareSql)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  corvale::run_load_phase({});
  // A folder holding only the KJV, so every read (searches included) covers one version.
  char pattern[] = "/tmp/corvale-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  fs::path folder = pattern;
  fs::path source = fs::path(CORVALE_BUILD_DIR) / "static_data" / "kjv.db";
  std::error_code error;
  fs::create_symlink(source, folder / "kjv.db", error);
  scripture::set_static_data_dir(folder.string());
  if (error || !scripture::discover_versions(std::nullopt) || scripture::VERSION_ORDER.size() != 1) {
    std::cerr << "The built-in " << source << " could not be registered.\n";
    return 1;
  }
  // Every check that the benchmarks read what they claim to read.
  if (scripture::verses_in_chapter(43, 3, "kjv").size() != 36 ||
      scripture::search(":Maher-shalal-hash-baz", 60, "kjv")["verses"].size() != 2 ||
      scripture::search(":love", 60, "kjv")["verses"].size() != 60) {
    std::cerr << "The built-in KJV does not hold the expected verses.\n";
    return 1;
  }
  for (const TypedReference& ref : REFERENCES) {
    Json parsed = scripture::parse_ref(ref.text, "kjv");
    std::size_t expected = ref.low ? static_cast<std::size_t>(ref.high - ref.low + 1) : 0;
    bool whole_chapter = !ref.low && parsed.is_object() && parsed.contains("ids") && !parsed["ids"].empty();
    if (!parsed.is_object() || parsed.contains("error") || parsed["book_sn"] != ref.book ||
        (!whole_chapter && parsed["ids"].size() != expected)) {
      std::cerr << "Reference not parsed as expected: " << ref.text << " " << parsed.dump() << "\n";
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  scripture::close_db();
  fs::remove_all(folder, error);
  return 0;
}

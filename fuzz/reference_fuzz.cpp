// One input is one typed reference; its first byte picks the browsed version. Invalid UTF-8 is
// repaired first, as the query reader does for every text that reaches the parser. The references
// are read against two small Bibles written at start-up (a Chinese one and an English one):
// every answer is no reference, a refusal, or verses that exist in the book and chapter named.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "common/text.h"
#include "core/load_phase.h"
#include "scripture/reference_parser.h"
#include "scripture/version_registry.h"

namespace {

using namespace corvale;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "reference_fuzz: broken promise: %s\n", what);
  std::abort();
}

struct Book {
  int sn;
  int chapters;
  const char* pinyin;
  const char* short_name;
  const char* full_name;
};

// (book, chapter) -> verse id -> verse number, the same in both fixture Bibles.
std::map<std::pair<std::int64_t, std::int64_t>, std::map<std::int64_t, std::int64_t>> VERSES;
std::map<std::int64_t, std::int64_t> CHAPTERS;

void exec(sqlite3* db, const std::string& sql) {
  require(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "the fixture SQL runs");
}

void write_bible(const std::filesystem::path& file, const std::vector<Book>& books, const char* code) {
  sqlite3* db = nullptr;
  require(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "the fixture file opens");
  exec(db, "PRAGMA journal_mode=DELETE; BEGIN;"
           "CREATE TABLE BibleID (SN INTEGER, ChapterNumber INTEGER, PinYin TEXT, ShortName TEXT, FullName TEXT);"
           "CREATE TABLE Bible (ID INTEGER PRIMARY KEY, VolumeSN INTEGER, ChapterSN INTEGER, VerseSN INTEGER, Lection TEXT);");
  for (const Book& book : books) {
    char* row = sqlite3_mprintf("INSERT INTO BibleID VALUES (%d, %d, %Q, %Q, %Q);", book.sn, book.chapters,
                                book.pinyin, book.short_name, book.full_name);
    exec(db, row);
    sqlite3_free(row);
  }
  for (const auto& [chapter, verses] : VERSES)
    for (const auto& [id, verse] : verses)
      exec(db, "INSERT INTO Bible VALUES (" + std::to_string(id) + ", " + std::to_string(chapter.first) + ", " +
                   std::to_string(chapter.second) + ", " + std::to_string(verse) + ", 'text');");
  if (code) exec(db, std::string("CREATE TABLE meta (key TEXT, value TEXT); INSERT INTO meta VALUES ('code', '") + code +
                         "'), ('name', 'English'), ('lang', 'en');");
  exec(db, "COMMIT;");
  sqlite3_close(db);
}

void check_parsed(const Json& answer) {
  std::int64_t book = answer["book_sn"].get<std::int64_t>();
  std::int64_t chapter = answer["chapter"].get<std::int64_t>();
  require(CHAPTERS.contains(book), "a parsed book is a book of the Bible read");
  require(chapter >= 1 && chapter <= CHAPTERS[book], "a parsed chapter is a chapter of its book");
  const auto verses = VERSES.find({book, chapter});
  const bool has_v1 = answer["v1"].is_number_integer(), has_v2 = answer["v2"].is_number_integer();
  if (has_v1 && has_v2) require(answer["v1"].get<std::int64_t>() <= answer["v2"].get<std::int64_t>(), "a verse range is ordered");
  for (const Json& id : answer["ids"]) {
    require(verses != VERSES.end() && verses->second.contains(id.get<std::int64_t>()), "every id is a verse of that chapter");
    std::int64_t verse = verses->second.at(id.get<std::int64_t>());
    if (has_v1) require(verse >= answer["v1"].get<std::int64_t>(), "no verse before the range");
    if (has_v2) require(verse <= answer["v2"].get<std::int64_t>(), "no verse after the range");
  }
  require(answer["ref"].is_string() && !answer["ref"].get<std::string>().empty(), "a parsed reference is named");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VERSES = {{{1, 1}, {{1, 1}, {2, 2}, {3, 3}}}, {{40, 5}, {{20, 3}, {21, 4}}},
            {{43, 3}, {{30, 14}, {31, 15}, {32, 16}, {33, 17}, {34, 18}}}, {{62, 1}, {{60, 1}}}};
  std::vector<Book> chinese = {{1, 50, "CSJ", "创", "创世记"}, {19, 150, nullptr, "诗", "诗篇"},
                               {40, 28, "MTFY", "太", "马太福音"}, {43, 21, "yhfy", "约", "约翰福音"},
                               {62, 5, "YHYS", "约一", "约翰一书"}};
  std::vector<Book> english = {{1, 50, nullptr, "Gen", "Genesis"}, {19, 150, nullptr, "Ps", "Psalms"},
                               {40, 28, nullptr, "Matt", "Matthew"}, {43, 21, nullptr, "John", "John"},
                               {62, 5, nullptr, "1John", "1 John"}};
  for (const Book& book : chinese) CHAPTERS[book.sn] = book.chapters;
  std::string pattern = (std::filesystem::temp_directory_path() / "corvale-reference-fuzz-XXXXXX").string();
  require(mkdtemp(pattern.data()) != nullptr, "the fixture folder is made");
  std::filesystem::path folder = pattern;
  write_bible(folder / "Bible.db", chinese, nullptr);
  write_bible(folder / "kjv.db", english, "kjv");
  run_load_phase({});
  scripture::set_static_data_dir(folder.string());
  require(scripture::discover_versions(std::nullopt), "the fixture Bibles are found");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* versions[] = {"", "kjv", "zh", "nope"};
  std::string_view version = versions[data[0] & 3];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  for (std::size_t pos = 0; pos < bytes.size();) utf8_append(text, utf8_next(bytes, pos));
  Json answer = scripture::parse_ref(text, version);
  if (answer.is_null()) return 0;
  require(answer.is_object(), "an answer is an object or null");
  if (answer.contains("error")) {
    require(answer["ids"].is_array() && answer["ids"].empty(), "a refusal names no verses");
    return 0;
  }
  check_parsed(answer);
  return 0;
}

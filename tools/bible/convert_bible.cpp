// Build-time converter: one SWORD Bible module to one Bible database of the static data
// folder (tables Bible, BibleID and meta).
//
//   corvale-bible-convert --sword-path /usr/share/sword --module engKJV2006eb
//       --code kjv --name "King James Version" --lang en --out static_data/kjv.db
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "book_table.h"
#include "sqlite_image.h"
#include "sword_module.h"

namespace corvale::tools {

namespace {

struct Options {
  std::string sword_path, module, code, name, lang, out;
};

// Fills `options` through a map from each flag to the field it sets. Returns false on an unknown
// flag, a flag without a value, or a field left empty, and main then prints the usage.
bool _parse(int argc, char** argv, Options& options) {
  std::map<std::string, std::string*> fields = {
      {"--sword-path", &options.sword_path}, {"--module", &options.module}, {"--code", &options.code},
      {"--name", &options.name},             {"--lang", &options.lang},     {"--out", &options.out}};
  // Arguments are read in pairs, flag then value, so a value is taken as it stands even if it
  // starts with "--". A repeated flag keeps its last value.
  for (int i = 1; i < argc; i += 2) {
    auto field = fields.find(argv[i]);
    if (field == fields.end() || i + 1 >= argc) return false;
    *field->second = argv[i + 1];
  }
  // Every option is required; an empty value counts as a missing one.
  for (const auto& [flag, value] : fields)
    if (value->empty()) return false;
  return true;
}

void _write_database(const std::vector<VerseRow>& verses, const Options& options) {
  std::map<int, int> chapters;  // book number to its last chapter
  // A new map entry starts at 0, so the highest chapter seen wins: rows of chapters 1, 2 and 2
  // leave 2.
  for (const VerseRow& row : verses) chapters[row.book] = std::max(chapters[row.book], row.chapter);
  // A module lacking any of the 66 books is refused before a database is built, so the chapter
  // lookup for BibleID below finds a real count for each book.
  for (const CanonBook& book : CANON_BOOKS)
    if (!chapters.count(book.sn))
      throw std::runtime_error("module " + options.module + " has no verses of " + std::string(book.full_name));

  SqliteImage db;
  db.exec(
      "CREATE TABLE Bible (ID INTEGER PRIMARY KEY, VolumeSN INTEGER, ChapterSN INTEGER, VerseSN INTEGER, Lection TEXT);"
      "CREATE TABLE BibleID (SN INTEGER PRIMARY KEY, ChapterNumber INTEGER, PinYin TEXT, ShortName TEXT, FullName TEXT);"
      "CREATE TABLE meta (key TEXT, value TEXT);"
      "BEGIN;");
  {
    // The block finalizes its statements before the index is created and the database is saved.
    SqliteInsert verse(db, "INSERT INTO Bible (ID, VolumeSN, ChapterSN, VerseSN, Lection) VALUES (?, ?, ?, ?, ?)");
    std::int64_t id = 0;
    // IDs count up from 1 in the order of `verses`, which the reader has sorted by book, chapter
    // and verse.
    for (const VerseRow& row : verses)
      verse.bind(1, ++id).bind(2, row.book).bind(3, row.chapter).bind(4, row.verse).bind(5, row.text).run();

    SqliteInsert book(db, "INSERT INTO BibleID (SN, ChapterNumber, PinYin, ShortName, FullName) VALUES (?, ?, ?, ?, ?)");
    for (const CanonBook& entry : CANON_BOOKS)
      book.bind(1, entry.sn).bind(2, chapters[entry.sn]).bind(3, "").bind(4, entry.osis_id).bind(5, entry.full_name).run();

    SqliteInsert meta(db, "INSERT INTO meta (key, value) VALUES (?, ?)");
    meta.bind(1, "code").bind(2, options.code).run();
    meta.bind(1, "name").bind(2, options.name).run();
    meta.bind(1, "lang").bind(2, options.lang).run();
  }
  // Creating the index after the bulk insert builds it once instead of updating it for every row.
  db.exec(
      "CREATE INDEX BibleRef ON Bible (VolumeSN, ChapterSN, VerseSN);"
      "COMMIT;");
  // Saving comes last, after the commit, so an exception in any earlier step leaves the target
  // file untouched.
  db.save(options.out);
}

}  // namespace

}  // namespace corvale::tools

// Exits with 2 on bad arguments, 1 when reading or writing throws, and 0 once the database is
// stored.
int main(int argc, char** argv) {
  using namespace corvale::tools;
  Options options;
  if (!_parse(argc, argv, options)) {
    std::cerr << "usage: " << argv[0]
              << " --sword-path DIR --module NAME --code CODE --name NAME --lang LANG --out FILE\n";
    return 2;
  }
  try {
    std::vector<VerseRow> verses = read_sword_bible(options.sword_path, options.module);
    _write_database(verses, options);
    std::cout << "Wrote " << verses.size() << " verses of " << options.module << " to " << options.out << "\n";
  } catch (const std::exception& error) {
    std::cerr << argv[0] << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}

/*
 * Gives the scripture tests their data: a throwaway folder, a writer that turns rows into SQLite
 * files, three ready-made Bibles and a test base class that installs them. Rows go from a spec
 * through write_bible to a writer whose destructor commits, so a file can be read once the
 * writer's scope has ended. The base class writes its files first, then sets the global static
 * folder and runs version discovery, and its teardown resets this before the folder is deleted.
 * Test expectations quote these row ids and texts, so both must change together.
 */
#pragma once
// Small Bible and hymn databases written with the SQLite C API into a temporary static folder.
// Files are written in rollback-journal mode: an immutable open would not see a write-ahead log.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/load_phase.h"
#include "core/records.h"
#include "scripture/bible_connections.h"
#include "scripture/version_registry.h"

namespace corvale::scripture::testing {

// Owns a uniquely named directory and deletes it with its contents at the end of its life.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvale-scripture-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the writable buffer, and
    // pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code does not throw when a file cannot be deleted, which matters
    // inside a destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs one or more statements separated by semicolons and turns a failure into an exception that
// quotes the SQL.
inline void exec_sql(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied first, because the message belongs to SQLite and is gone after sqlite3_free.
    std::string text = message ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error("fixture SQL failed: " + text + " in " + sql);
  }
}

// A writable connection for building a fixture file.
class FixtureWriter {
 public:
  explicit FixtureWriter(const std::string& path) {
    // An old file at this path would still hold its tables, and CREATE TABLE would fail on them. A
    // missing file is no error here.
    std::filesystem::remove(path);
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot create " + path);
    // The journal mode is set before BEGIN because SQLite does not switch to or from write-ahead
    // logging inside a transaction. The transaction then stays open for the whole life of the
    // writer.
    exec_sql(db_, "PRAGMA journal_mode=DELETE; BEGIN;");
  }
  // Until this commit other connections do not see the rows, so a test must let the writer go out
  // of scope before it reads the file.
  ~FixtureWriter() {
    if (db_) {
      exec_sql(db_, "COMMIT;");
      sqlite3_close(db_);
    }
  }
  void sql(const std::string& text) { exec_sql(db_, text); }
  // Runs one statement; a text value is bound byte for byte, so fixtures can hold invalid UTF-8.
  struct Value {
    // A default-constructed value is SQL NULL.
    enum Kind { NUL, INT, TEXT } kind = NUL;
    long long number = 0;
    std::string text;
    Value() = default;
    // The constructors are implicit on purpose: a braced list such as {1, "x", nullptr} can then
    // mix types, and the argument type picks the kind.
    Value(std::nullptr_t) {}
    Value(int v) : kind(INT), number(v) {}
    Value(long long v) : kind(INT), number(v) {}
    Value(const char* v) : kind(TEXT), text(v) {}
    Value(std::string v) : kind(TEXT), text(std::move(v)) {}
  };
  // Binds the values to the question marks from left to right, runs the statement once and throws
  // unless it completes.
  void insert(const std::string& statement, const std::vector<Value>& values) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, statement.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
    for (std::size_t i = 0; i < values.size(); ++i) {
      // SQLite numbers parameters from 1, the vector from 0.
      int index = static_cast<int>(i + 1);
      const Value& v = values[i];
      if (v.kind == Value::INT) sqlite3_bind_int64(stmt, index, v.number);
      else if (v.kind == Value::TEXT)
        sqlite3_bind_text(stmt, index, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
      else sqlite3_bind_null(stmt, index);
    }
    int rc = sqlite3_step(stmt);
    // Finalised before the result is checked, so the statement is released on failure too; an open
    // one would make sqlite3_close refuse to close.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("insert: ") + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

// The columns other than sn are Values, so a book can lack its pinyin, as the English books do.
struct BookRow {
  long long sn;
  FixtureWriter::Value chapters;
  FixtureWriter::Value pinyin;
  FixtureWriter::Value short_name;
  FixtureWriter::Value full_name;
};

struct VerseRow {
  long long id;
  long long book;
  long long chapter;
  long long verse;
  // May be NULL, as John 3:15 is in the simplified fixture.
  FixtureWriter::Value text;
};

struct BibleSpec {
  std::vector<BookRow> books;
  std::vector<VerseRow> verses;
  std::vector<std::pair<std::string, std::string>> meta;  // written only when non-empty
  // Set this to get a meta table without rows, which differs from having no such table.
  bool with_meta_table = false;
};

// Does not check that a verse belongs to a listed book, so a spec can contain orphan verses.
inline void write_bible(const std::string& path, const BibleSpec& spec) {
  FixtureWriter w(path);
  w.sql("CREATE TABLE BibleID (SN INTEGER, ChapterNumber INTEGER, PinYin TEXT, ShortName TEXT, FullName TEXT);");
  w.sql("CREATE TABLE Bible (ID INTEGER PRIMARY KEY, VolumeSN INTEGER, ChapterSN INTEGER, VerseSN INTEGER, Lection TEXT);");
  for (const BookRow& b : spec.books)
    w.insert("INSERT INTO BibleID VALUES (?,?,?,?,?)", {b.sn, b.chapters, b.pinyin, b.short_name, b.full_name});
  for (const VerseRow& v : spec.verses)
    w.insert("INSERT INTO Bible VALUES (?,?,?,?,?)", {v.id, v.book, v.chapter, v.verse, v.text});
  if (!spec.meta.empty() || spec.with_meta_table) {
    w.sql("CREATE TABLE meta (key TEXT, value TEXT);");
    for (const auto& [key, value] : spec.meta) w.insert("INSERT INTO meta VALUES (?,?)", {key, value});
  }
}

inline void write_text_file(const std::string& path, const std::string& content) {
  // Binary mode keeps the bytes as given, without line-end translation.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The simplified Chinese fixture ("Bible.db", registered as "zh").
inline BibleSpec chinese_simplified() {
  BibleSpec s;
  // John has lower-case initials while the others are upper-case, and Psalms has NULL and no
  // verses, so lookups meet both variations.
  s.books = {{1, 50, "CSJ", "创", "创世记"},
             {19, 150, nullptr, "诗", "诗篇"},
             {40, 28, "MTFY", "太", "马太福音"},
             {43, 21, "yhfy", "约", "约翰福音"},
             {44, 28, "STXC", "徒", "使徒行传"},
             {62, 5, "YHYS", "约一", "约翰一书"}};
  // Verse 31 has no text, verse 32 is wrapped in an ideographic space and a line end, and verse 90
  // belongs to book 70, which is not listed. Ids have gaps and are not verse numbers.
  s.verses = {{1, 1, 1, 1, "起初，神创造天地。"},
              {2, 1, 1, 2, "地是空虚混沌。"},
              {3, 1, 1, 3, "神说：要有光。"},
              {10, 40, 1, 1, "亚伯拉罕的后裔。"},
              {11, 40, 1, 2, "亚伯拉罕生以撒。"},
              {12, 40, 1, 3, "犹大从他玛氏生法勒斯。"},
              {13, 40, 1, 4, "亚兰生亚米拿达。"},
              {20, 40, 5, 3, "虚心的人有福了。"},
              {30, 43, 3, 14, "摩西在旷野怎样举蛇。"},
              {31, 43, 3, 15, nullptr},
              {32, 43, 3, 16, "\u3000神爱世人，甚至将他的独生子赐给他们。\r\n"},
              {33, 43, 3, 17, "因为神差他的儿子降世。"},
              {34, 43, 3, 18, "信他的人，不被定罪。"},
              {40, 43, 4, 1, "主知道法利赛人听见。"},
              {50, 44, 1, 1, "提阿非罗阿，我已经作了前书（love）。"},
              {60, 62, 1, 1, "论到从起初原有的生命之道。"},
              {90, 70, 1, 1, "没有书卷的经节。"}};
  return s;
}

// The traditional Chinese fixture (meta code "cuvt", language "zh-Hant").
inline BibleSpec chinese_traditional() {
  BibleSpec s;
  // Acts is listed here without any verse.
  s.books = {{1, 50, "CSJ", "創", "創世記"}, {43, 21, "YHFY", "約", "約翰福音"}, {44, 28, "STXC", "徒", "使徒行傳"}};
  s.verses = {{1, 1, 1, 1, "起初，神創造天地。"},
              {5, 43, 3, 16, "神愛世人，甚至將他的獨生子賜給他們。"},
              {6, 43, 3, 17, "因為神差他的兒子降世。"}};
  s.meta = {{"code", "cuvt"}, {"name", "和合本（繁體）"}, {"lang", "zh-Hant"}};
  return s;
}

// The English fixture ("kjv"). It lacks John 3:18.
inline BibleSpec english() {
  BibleSpec s;
  s.books = {{1, 50, nullptr, "Gen", "Genesis"},
             {9, 31, nullptr, "1Sam", "1 Samuel"},
             {40, 28, nullptr, "Matt", "Matthew"},
             {43, 21, nullptr, "John", "John"},
             {44, 28, nullptr, "Acts", "Acts"},
             {62, 5, nullptr, "1John", "1 John"}};
  // John 3:16 is id 4 here, 5 in the traditional fixture and 32 in the simplified one, so an id
  // from the wrong version shows up in a test. Verse 2 contains "%" and "_", which are LIKE
  // wildcards.
  s.verses = {{1, 1, 1, 1, "In the beginning God created the heaven and the earth."},
              {2, 9, 1, 1, "Now there was a certain man, 50%_ of Ramathaimzophim."},
              {3, 40, 5, 3, "Blessed are the poor in spirit."},
              {4, 43, 3, 16, "For God so loved the world, that he gave his only begotten Son."},
              {5, 43, 3, 17, "For God sent not his Son into the world to condemn the world."},
              {6, 62, 1, 1, "That which was from the beginning, which we have heard: love."}};
  s.meta = {{"code", "kjv"}, {"name", "King James Version"}, {"lang", "en"}};
  return s;
}

// The static folder of most tests: Bible.db (zh), cuvt.db (zh-Hant), kjv.db (en), Hymns.db, a
// junk .db file and a text file. The registry is rebuilt for every test.
class ScriptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    write_bible(dir.file("Bible.db"), chinese_simplified());
    write_bible(dir.file("cuvt.db"), chinese_traditional());
    write_bible(dir.file("kjv.db"), english());
    write_text_file(dir.file("junk.db"), "this is not a database");
    write_text_file(dir.file("notes.txt"), "notes");
    set_static_data_dir(dir.path().string());
    // Runs last because it needs the files and the folder setting. A fatal failure here makes
    // GoogleTest skip the test body.
    ASSERT_TRUE(discover_versions(std::nullopt));
  }
  void TearDown() override {
    // Connections are closed while their files still exist; dir is destroyed after TearDown.
    close_db();
    set_static_data_dir(std::nullopt);
  }

  TempDir dir;
};

// Counts the statements a connection runs while it lives.
class StatementCounter {
 public:
  // Registers this object's address with the connection, so the counter must stay in place and the
  // connection must outlive it. SQLite keeps one trace callback per connection, so a second
  // counter on it would replace this one.
  explicit StatementCounter(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementCounter::callback, this);
  }
  ~StatementCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  int count() const { return count_; }

 private:
  static int callback(unsigned, void* self, void*, void*) {
    ++static_cast<StatementCounter*>(self)->count_;
    return 0;
  }
  sqlite3* db_;
  int count_ = 0;
};

}  // namespace corvale::scripture::testing

// The sample data that the build puts in static_data beside the program: the King James
// Version and the World English Bible converted from SWORD modules, and the hymn database.
// Every file is opened the way the server opens it: read-only and immutable.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/regex.h"

namespace {

namespace fs = std::filesystem;

// Both paths come from a macro set when the tests are compiled, so the tests read the files of
// their own build whatever the working directory is.
const fs::path STATIC_DIR = fs::path(CORVALE_BUILD_DIR) / "static_data";
const fs::path TOOLS_DIR = fs::path(CORVALE_BUILD_DIR) / "tools";

using Row = std::vector<std::string>;

// Percent-escapes each byte that is not plain in a URI path, so a space becomes %20 and a question
// mark %3F. An unescaped question mark in a directory name would start the query part too early.
std::string _file_uri(const fs::path& path) {
  std::string uri = "file:";
  // The bytes are read as unsigned because isalnum is undefined for negative values, and a
  // negative value would print as more than two hex digits.
  for (unsigned char c : fs::absolute(path).string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two hex digits and the closing zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  // With immutable=1 SQLite takes no locks and does not watch for changes, so a file must not be
  // written while it is open here.
  return uri + "?mode=ro&immutable=1";
}

// Owns one connection for its lifetime. The constructor does not throw on a failed open, so
// callers check error() before they run a query. Copying is forbidden because two objects would
// close the same handle.
class ReadOnlyDb {
 public:
  explicit ReadOnlyDb(const fs::path& path) {
    // SQLITE_OPEN_URI makes SQLite read the text as a URI; without it, unless URIs are enabled
    // globally, "file:" and the parameters would be taken as part of a file name.
    int rc = sqlite3_open_v2(_file_uri(path).c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // SQLite hands back a connection even when opening fails, so that the message can be read from
    // it; the pointer is null only when there was no memory for it.
    if (rc != SQLITE_OK) error_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
  }
  // Also right after a failed open, whose handle must still be closed; closing a null handle does
  // nothing.
  ~ReadOnlyDb() { sqlite3_close(db_); }
  ReadOnlyDb(const ReadOnlyDb&) = delete;
  ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;

  // Empty after a successful open. SQLite reads the file's content only when a statement needs it,
  // so a file that is no database may fail first in rows().
  const std::string& error() const { return error_; }

  // Every row as texts; a null column reads as "<null>". A failing statement fails the test.
  std::vector<Row> rows(const std::string& sql, std::vector<std::string> params = {}) {
    std::vector<Row> out;
    sqlite3_stmt* stmt = nullptr;
    // On failure SQLite leaves the statement null, so the early return has nothing to finalize.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    // SQL parameters count from 1 and the vector from 0. The values are bound as text, yet "43"
    // still matches 43 in an INTEGER column, because SQLite converts the text for such a
    // comparison.
    for (std::size_t i = 0; i < params.size(); ++i)
      sqlite3_bind_text(stmt, static_cast<int>(i) + 1, params[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      Row row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // Numbers come back as text too, so 43 reads as "43". The pointer is good only until the
        // next step, which is why the text is copied into the row at once.
        const unsigned char* text = sqlite3_column_text(stmt, c);
        row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
      }
      out.push_back(std::move(row));
    }
    // The loop also ends on an error in the middle of the result. The rows read so far are still
    // returned, but the test is already marked as failed.
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    // A statement left open would make sqlite3_close refuse to close the connection.
    sqlite3_finalize(stmt);
    return out;
  }

  std::string scalar(const std::string& sql, std::vector<std::string> params = {}) {
    std::vector<Row> result = rows(sql, std::move(params));
    return result.empty() || result[0].empty() ? "<none>" : result[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

const char* const BIBLES[] = {"kjv.db", "web.db"};

// Declared column names and types of a table, as "name type" texts, with "pk" for keys.
std::vector<std::string> _columns(ReadOnlyDb& db, const std::string& table) {
  std::vector<std::string> out;
  for (const Row& row : db.rows("SELECT name, type, pk FROM pragma_table_info(?)", {table}))
    out.push_back(row[0] + " " + row[1] + (row[2] != "0" ? " pk" : ""));
  return out;
}

TEST(StaticData, FilesAreCompleteDatabasesWithoutJournal) {
  for (const char* name : {"kjv.db", "web.db", "Hymns.db"}) {
    SCOPED_TRACE(name);
    fs::path path = STATIC_DIR / name;
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    std::string bytes = corvale::read_file(path);
    // The SQLite header is 100 bytes long, so the fixed positions read below are certain to exist.
    ASSERT_GT(bytes.size(), 100u);
    // The length is given because the sixteenth byte of the signature is a zero, which a plain C
    // string would leave out.
    EXPECT_EQ(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
    // File format versions 1 and 1: the rollback-journal format, not write-ahead logging,
    // so an immutable reader sees every row.
    EXPECT_EQ(bytes[18], 1);
    // Byte 18 is the version for writing and byte 19 the one for reading; write-ahead logging
    // would put 2 in both.
    EXPECT_EQ(bytes[19], 1);
    // Such a file beside the database could hold changes that an immutable reader does not look
    // at, so the data must be complete without one.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      EXPECT_FALSE(fs::exists(path.string() + suffix)) << suffix;
    ReadOnlyDb db(path);
    ASSERT_EQ(db.error(), "");
    EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
  }
}

TEST(StaticBible, SchemaHoldsTheTablesTheServerReads) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"Bible", {"ID INTEGER pk", "VolumeSN INTEGER", "ChapterSN INTEGER", "VerseSN INTEGER", "Lection TEXT"}},
      {"BibleID", {"SN INTEGER pk", "ChapterNumber INTEGER", "PinYin TEXT", "ShortName TEXT", "FullName TEXT"}},
      {"meta", {"key TEXT", "value TEXT"}},
  };
  for (const char* file : BIBLES) {
    SCOPED_TRACE(file);
    ReadOnlyDb db(STATIC_DIR / file);
    ASSERT_EQ(db.error(), "");
    std::vector<Row> tables = db.rows("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    // Together with the loop below this fixes the exact set of tables: an additional one changes
    // the count, and a missing one has no columns to compare.
    ASSERT_EQ(tables.size(), expected.size());
    for (const auto& [table, columns] : expected) EXPECT_EQ(_columns(db, table), columns) << table;
  }
}

TEST(StaticBible, VersesCoverTheCanonInReadingOrder) {
  // Both bounds are equal in the cases below, so each file must hold exactly that number of
  // verses.
  struct Case { const char* file; int min_verses, max_verses; };
  for (const Case& c : std::initializer_list<Case>{{"kjv.db", 31102, 31102}, {"web.db", 31095, 31095}}) {
    SCOPED_TRACE(c.file);
    ReadOnlyDb db(STATIC_DIR / c.file);
    ASSERT_EQ(db.error(), "");
    int count = std::stoi(db.scalar("SELECT count(*) FROM Bible"));
    EXPECT_GE(count, c.min_verses);
    EXPECT_LE(count, c.max_verses);
    // Ids run 1..count without gaps, books 1..66 only, and every triple occurs once.
    EXPECT_EQ(db.rows("SELECT min(ID), max(ID), min(VolumeSN), max(VolumeSN), count(DISTINCT VolumeSN) FROM Bible"),
              (std::vector<Row>{{"1", std::to_string(count), "1", "66", "66"}}));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM (SELECT DISTINCT VolumeSN, ChapterSN, VerseSN FROM Bible)"),
              std::to_string(count));
    // A higher id never names an earlier verse.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM (SELECT VolumeSN, ChapterSN, VerseSN,"
                        " lag(VolumeSN) OVER w AS pb, lag(ChapterSN) OVER w AS pc, lag(VerseSN) OVER w AS pv"
                        " FROM Bible WINDOW w AS (ORDER BY ID))"
                        " WHERE pb IS NOT NULL AND (VolumeSN, ChapterSN, VerseSN) <= (pb, pc, pv)"),
              "0");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM Bible WHERE ChapterSN < 1 OR VerseSN < 1"), "0");
  }
}

TEST(StaticBible, BookTableNamesEveryBookWithItsChapters) {
  struct Book { int sn, chapters; const char* full; };
  const std::vector<Book> books = {
      {1, 50, "Genesis"},    {2, 40, "Exodus"}, {19, 150, "Psalms"},      {23, 66, "Isaiah"},  {31, 1, "Obadiah"},
      {39, 4, "Malachi"},    {40, 28, "Matthew"}, {43, 21, "John"},       {45, 16, "Romans"}, {62, 5, "1 John"},
      {64, 1, "3 John"},     {66, 22, "Revelation"}};
  for (const char* file : BIBLES) {
    SCOPED_TRACE(file);
    ReadOnlyDb db(STATIC_DIR / file);
    ASSERT_EQ(db.error(), "");
    EXPECT_EQ(db.rows("SELECT count(*), min(SN), max(SN) FROM BibleID"), (std::vector<Row>{{"66", "1", "66"}}));
    // Names present, pinyin empty but not null (the server upper-cases it).
    EXPECT_EQ(db.scalar("SELECT count(*) FROM BibleID WHERE PinYin IS NOT '' OR ShortName IS NULL OR ShortName = ''"
                        " OR FullName IS NULL OR FullName = ''"),
              "0");
    // No two books share a short name or a full name, so a name points to one book.
    EXPECT_EQ(db.scalar("SELECT count(DISTINCT ShortName) || ' ' || count(DISTINCT FullName) FROM BibleID"), "66 66");
    // Each chapter count is the last chapter that holds verses, and every chapter up to it has some.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM BibleID b WHERE ChapterNumber IS NOT"
                        " (SELECT max(ChapterSN) FROM Bible WHERE VolumeSN = b.SN)"
                        " OR ChapterNumber IS NOT (SELECT count(DISTINCT ChapterSN) FROM Bible WHERE VolumeSN = b.SN)"),
              "0");
    for (const Book& book : books) {
      SCOPED_TRACE(book.full);
      EXPECT_EQ(db.rows("SELECT ChapterNumber, FullName FROM BibleID WHERE SN = ?", {std::to_string(book.sn)}),
                (std::vector<Row>{{std::to_string(book.chapters), book.full}}));
    }
    EXPECT_EQ(db.scalar("SELECT ShortName FROM BibleID WHERE SN = 1"), "Gen");
  }
}

// Compares whole verses character by character. They are picked for places where markup, notes or
// headings of the source could leave traces, as the remarks on the rows tell.
TEST(StaticBible, KnownVersesReadAsPlainText) {
  struct Case { const char* file; int book, chapter, verse; const char* text; };
  for (const Case& c : std::initializer_list<Case>{
           {"kjv.db", 1, 1, 1, "In the beginning God created the heaven and the earth."},
           {"kjv.db", 43, 3, 16,
            "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him "
            "should not perish, but have everlasting life."},
           // A pilcrow opened this verse in the module.
           {"kjv.db", 1, 2, 4,
            "These are the generations of the heavens and of the earth when they were created, in the day that "
            "the LORD God made the earth and the heavens,"},
           // Psalm superscriptions belong to verse 1.
           {"kjv.db", 19, 23, 1, "A Psalm of David. The LORD is my shepherd; I shall not want."},
           {"kjv.db", 43, 11, 35, "Jesus wept."},
           // Footnotes sat between the words without a space.
           {"web.db", 1, 1, 1, "In the beginning, God created the heavens and the earth."},
           {"web.db", 43, 3, 16,
            "For God so loved the world, that he gave his only born Son, that whoever believes in him should not "
            "perish, but have eternal life."},
           // A footnote before a closing quote, and another after a comma.
           {"web.db", 66, 1, 8,
            "“I am the Alpha and the Omega,” says the Lord God, “who is and who was and who is to come, the "
            "Almighty.”"},
           // Words-of-Christ markup: no space after the quote, a stray one before the question mark.
           {"web.db", 40, 8, 3,
            "Jesus stretched out his hand and touched him, saying, “I want to. Be made clean.” Immediately his "
            "leprosy was cleansed."},
           {"web.db", 42, 12, 6, "“Aren’t five sparrows sold for two assaria coins? Not one of them is forgotten by God."},
           // The last verse of a book ends where the book does: no glossary, no subscription.
           {"web.db", 66, 22, 21, "The grace of the Lord Jesus Christ be with all the saints. Amen."},
           {"kjv.db", 66, 22, 21, "The grace of our Lord Jesus Christ be with you all. Amen."},
           {"kjv.db", 45, 16, 27, "To God only wise, be glory through Jesus Christ for ever. Amen."},
           // The stanza letter ALEPH is a heading, not part of the verse.
           {"web.db", 19, 119, 1, "Blessed are those whose ways are blameless, who walk according to Yahweh’s law."},
       }) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.book) + " " + std::to_string(c.chapter) + ":" +
                 std::to_string(c.verse));
    ReadOnlyDb db(STATIC_DIR / c.file);
    ASSERT_EQ(db.error(), "");
    // Comparing the list of rows, not just one text, makes a missing verse and a doubled one fail
    // as well.
    EXPECT_EQ(db.rows("SELECT Lection FROM Bible WHERE VolumeSN = ? AND ChapterSN = ? AND VerseSN = ?",
                      {std::to_string(c.book), std::to_string(c.chapter), std::to_string(c.verse)}),
              (std::vector<Row>{{c.text}}));
  }
}

// Searches every verse of both Bibles for each kind of leftover, where the test above looks at
// chosen verses only.
TEST(StaticBible, NoVerseCarriesMarkupOrBrokenSpacing) {
  struct Fault { const char* what; const char* pattern; };
  // The last two patterns look for a lost space: "God,and" matches the first of them and "end.And"
  // the second. A number like 1,000 matches neither, as a letter must follow.
  const std::vector<Fault> faults = {
      {"empty text", "^$"},
      {"markup", "[<>]|&[a-z]+;|lemma=|strong:[HG]\\d"},
      {"Strong's number", "\\b[HG]\\d{1,5}\\b"},
      {"pilcrow", "\u00B6"},
      {"footnote mark", "\uE000"},
      {"line break or control character", "[\\x00-\\x1F\\x7F]"},
      {"space at an end", "^\\s|\\s$"},
      {"double space", "\\s\\s"},
      {"space before punctuation", "\\s[,.;:!?”]"},
      {"word glued to punctuation", "[,;:!?”][A-Za-z]"},
      {"word glued to a sentence", "[a-z]\\.[A-Z]"},
  };
  for (const char* file : BIBLES) {
    SCOPED_TRACE(file);
    ReadOnlyDb db(STATIC_DIR / file);
    ASSERT_EQ(db.error(), "");
    std::vector<Row> verses = db.rows("SELECT VolumeSN || ' ' || ChapterSN || ':' || VerseSN, Lection FROM Bible");
    // Without this check an empty table would pass every pattern, since there would be nothing to
    // match.
    ASSERT_FALSE(verses.empty());
    for (const Fault& fault : faults) {
      corvale::Regex regex(fault.pattern);
      int hits = 0;
      std::string first;
      // Every hit is counted but only the first is kept with its reference, so a fault that runs
      // through the whole Bible gives one short message and not thousands.
      for (const Row& verse : verses)
        if (regex.contains(verse[1]) && hits++ == 0) first = verse[0] + ": " + verse[1];
      EXPECT_EQ(hits, 0) << fault.what << ", first in " << first;
    }
  }
}

// The longest verses of either Bible (Esther 8:9; Romans 14:23 of the WEB, which holds the
// closing praise there) have some 550 characters; anything far longer is no verse.
TEST(StaticBible, NoVerseRunsOnPastItsOwnText) {
  for (const char* file : BIBLES) {
    SCOPED_TRACE(file);
    ReadOnlyDb db(STATIC_DIR / file);
    ASSERT_EQ(db.error(), "");
    // length() counts characters, not bytes, so curly quotes count once each. The text is cut to
    // 200 characters only for the failure message; the limit is checked on the full length.
    std::vector<Row> longest = db.rows(
        "SELECT VolumeSN || ' ' || ChapterSN || ':' || VerseSN, length(Lection), substr(Lection, 1, 200) FROM Bible"
        " ORDER BY length(Lection) DESC LIMIT 1");
    ASSERT_EQ(longest.size(), 1u);
    EXPECT_LE(std::stoi(longest[0][1]), 1000) << longest[0][0] << ": " << longest[0][2];
  }
}

TEST(StaticBible, MetaNamesTheVersion) {
  struct Case { const char* file; std::map<std::string, std::string> meta; };
  for (const Case& c : std::initializer_list<Case>{
           {"kjv.db", {{"code", "kjv"}, {"lang", "en"}, {"name", "King James Version"}}},
           {"web.db", {{"code", "web"}, {"lang", "en"}, {"name", "World English Bible"}}}}) {
    SCOPED_TRACE(c.file);
    ReadOnlyDb db(STATIC_DIR / c.file);
    ASSERT_EQ(db.error(), "");
    std::vector<Row> rows = db.rows("SELECT key, value FROM meta");
    std::map<std::string, std::string> meta;
    for (const Row& row : rows) meta[row[0]] = row[1];
    // The map keeps one value for each key, so a key stored twice gives four rows but three
    // entries. The comparison below could miss that when the last value is the right one.
    EXPECT_EQ(rows.size(), meta.size()) << "a key occurs twice";
    EXPECT_EQ(meta, c.meta);
  }
}

TEST(StaticHymns, DozenHymnsWithAuthorsAndTexts) {
  ReadOnlyDb db(STATIC_DIR / "Hymns.db");
  ASSERT_EQ(db.error(), "");
  EXPECT_EQ(_columns(db, "song_info"), (std::vector<std::string>{"id INTEGER pk", "name TEXT", "lang INTEGER",
                                                                  "authorId INTEGER"}));
  EXPECT_EQ(_columns(db, "song_author_info"), (std::vector<std::string>{"id INTEGER pk", "name TEXT"}));
  EXPECT_EQ(_columns(db, "song_content"), (std::vector<std::string>{"songId INTEGER", "content TEXT"}));

  // Every hymn has one author row and one text; languages are the integers 1, 2 or 3.
  int songs = std::stoi(db.scalar("SELECT count(*) FROM song_info"));
  EXPECT_GE(songs, 12);
  // A hymn without an author or text drops out of the joins, and one with two texts is counted
  // twice, so either moves the count away from the number of songs. typeof is checked because
  // SQLite does not enforce the declared column type.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM song_info s JOIN song_author_info a ON a.id = s.authorId"
                      " JOIN song_content c ON c.songId = s.id"
                      " WHERE trim(a.name) <> '' AND trim(s.name) <> '' AND typeof(s.lang) = 'integer'"
                      " AND s.lang IN (1, 2, 3)"),
            std::to_string(songs));
  // The joins do not see a text that belongs to no hymn; this count does.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM song_content"), std::to_string(songs));

  struct Hymn { const char* name; const char* author; int lang; const char* first_line; int verses; };
  const std::vector<Hymn> hymns = {
      {"Amazing Grace", "John Newton", 3, "Amazing grace! how sweet the sound", 6},
      {"Holy, Holy, Holy", "Reginald Heber", 3, "Holy, holy, holy! Lord God Almighty!", 4},
      {"Rock of Ages", "Augustus Toplady", 3, "Rock of Ages, cleft for me,", 4},
      {"It Is Well with My Soul", "Horatio G. Spafford", 3, "When peace, like a river, attendeth my way,", 5},
      {"Blessed Assurance", "Fanny J. Crosby", 3, "Blessed assurance, Jesus is mine!", 4},
      {"A Mighty Fortress Is Our God", "Martin Luther (tr. Frederick H. Hedge)", 3, "A mighty fortress is our God,", 4},
      {"Come, Thou Fount of Every Blessing", "Robert Robinson", 3, "Come, Thou Fount of every blessing,", 3},
      {"All Hail the Power of Jesus' Name", "Edward Perronet", 3, "All hail the power of Jesus' name!", 5},
      {"Jesus Loves Me", "Anna B. Warner", 3, "Jesus loves me! this I know,", 4},
      {"What a Friend We Have in Jesus", "Joseph M. Scriven", 3, "What a friend we have in Jesus,", 3},
      {"Nearer, My God, to Thee", "Sarah F. Adams", 3, "Nearer, my God, to Thee,", 5},
      {"Doxology", "Thomas Ken", 3, "Praise God, from whom all blessings flow;", 1},
      {"三一颂", "Thomas Ken", 2, "赞美真神万福之根，", 1},
      {"三一頌", "Thomas Ken", 1, "讚美真神萬福之根，", 1},
  };
  // Matches the end of a line followed by an empty one, with either kind of line break and with
  // blanks allowed on the empty line.
  corvale::Regex verse_break("\\r?\\n[ \\t]*\\r?\\n");
  for (const Hymn& hymn : hymns) {
    SCOPED_TRACE(hymn.name);
    // The left join keeps a hymn whose author is missing, so the author then reads "<null>" and
    // fails by name; a plain join would only report that no row was found.
    std::vector<Row> rows = db.rows(
        "SELECT a.name, s.lang, c.content FROM song_info s LEFT JOIN song_author_info a ON a.id = s.authorId"
        " JOIN song_content c ON c.songId = s.id WHERE s.name = ?",
        {hymn.name});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], hymn.author);
    EXPECT_EQ(rows[0][1], std::to_string(hymn.lang));
    const std::string& content = rows[0][2];
    // For a text of a single line find_first_of returns npos, and the whole text is compared.
    EXPECT_EQ(content.substr(0, content.find_first_of("\r\n")), hymn.first_line);
    // Splitting gives one piece more than there are breaks: the six verses of Amazing Grace are
    // parted by five empty lines.
    EXPECT_EQ(verse_break.split(content).size(), static_cast<std::size_t>(hymn.verses));
    // Looks for white space at either end, blanks before a line break, and two or more empty lines
    // in a row, which would count as a verse without text above.
    EXPECT_FALSE(corvale::Regex("^\\s|\\s$|[ \\t]\\r?\\n|\\n\\s*\\n\\s*\\n").contains(content))
        << "stray white space or an empty verse";
  }
}

// The tools write the whole file or nothing: a failed conversion leaves no file, not even
// a temporary one, and a file from an earlier run stays as it was.
TEST(StaticDataTools, FailedRunLeavesNoPartialDatabase) {
  // The process id keeps runs at the same time apart. The directory is cleared first, since an
  // earlier process with the same id may have left one behind.
  fs::path dir = fs::temp_directory_path() / ("corvale-static-data-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "songs");
  // The valid song is passed before the faulty one, so the tool has something it could write by
  // the time it meets the song without a title.
  corvale::write_file_atomic(dir / "songs" / "01-good.txt", "Title: Good\nAuthor: Someone\nLang: 3\n\nA line\n");
  corvale::write_file_atomic(dir / "songs" / "02-bad.txt", "Author: Someone\nLang: 3\n\nNo title\n");
  // Not a database at all, just a mark that shows whether the failed run touched the file.
  corvale::write_file_atomic(dir / "Hymns.db", "earlier");

  // `before` is the content of the output file prior to the run, or null when there was none and
  // none may appear.
  struct Case { const char* what; std::string command; fs::path out; const char* before; };
  const std::vector<Case> cases = {
      {"unknown SWORD module",
       (TOOLS_DIR / "corvale-bible-convert").string() + " --sword-path /usr/share/sword --module NoSuchModule"
           " --code x --name X --lang en --out '" + (dir / "x.db").string() + "'",
       dir / "x.db", nullptr},
      {"hymn without title",
       (TOOLS_DIR / "corvale-hymns-build").string() + " --out '" + (dir / "Hymns.db").string() + "' '" +
           (dir / "songs" / "01-good.txt").string() + "' '" + (dir / "songs" / "02-bad.txt").string() + "'",
       dir / "Hymns.db", "earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = std::system((c.command + " >/dev/null 2>&1").c_str());
    // A run killed by a signal does not count as a clean failure. The status must be exactly 1, so
    // a tool that is not there does not pass either: the shell reports that with 127.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    if (c.before)
      EXPECT_EQ(corvale::read_file(c.out), c.before);
    else
      EXPECT_FALSE(fs::exists(c.out));
  }
  // Lists whatever is left under any name, so a temporary file is found without knowing what the
  // tools call it. A set is used because the directory is read in no fixed order.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Hymns.db", "songs"}));
  fs::remove_all(dir);
}

}  // namespace

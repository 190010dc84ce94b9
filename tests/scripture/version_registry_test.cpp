/*
 * Checks how Bible files are opened read-only, found in the data folder, given unique codes and
 * served through connections kept per thread. discover_versions fills the process-wide VERSIONS,
 * VERSION_ORDER, PRIMARY and PRIMARY_EXPLICIT, and the lookups and db() then work from them. The
 * data folder therefore has to be set and the files written before discovery, and DiscoveryTest
 * closes connections and resets the folder after each test. The OpenReadonlyDb tests need none of
 * this state and open files directly.
 */
#include <atomic>
#include <thread>

#include "common/text.h"

#include "scripture/book_table.h"
#include "scripture_fixture.h"

namespace corvale::scripture {
namespace {

using testing::BibleSpec;
using testing::ScriptureTest;
using testing::TempDir;
using testing::write_bible;
using testing::write_text_file;

// The smallest Bible the tests need, one book with one verse. meta is a list of pairs and not a
// map, so a test can write the same key twice in a chosen order.
BibleSpec tiny_bible(std::vector<std::pair<std::string, std::string>> meta = {}) {
  BibleSpec s;
  s.books = {{43, 21, "YHFY", "约", "约翰福音"}};
  s.verses = {{1, 43, 3, 16, "神爱世人。"}};
  s.meta = std::move(meta);
  return s;
}

// Codes come in the iteration order of VERSIONS, which the tests below expect to be the order of
// registration and not alphabetical.
std::vector<std::string> registered_codes() {
  std::vector<std::string> codes;
  for (const auto& [code, version] : VERSIONS) codes.push_back(code);
  return codes;
}

TEST(OpenReadonlyDb, FileUriEncodesEverythingOutsideTheUnreservedSet) {
  // The percent sign itself must become %25; left alone, a name containing %41 would be decoded to
  // one with A. Slashes stay, and other characters are encoded byte by byte in UTF-8, so one
  // Chinese character gives three groups.
  EXPECT_EQ(file_uri("/tmp/a b?c#d&e%f~g_h-i.db"), "file:///tmp/a%20b%3Fc%23d%26e%25f~g_h-i.db");
  EXPECT_EQ(file_uri("/数据/x=1.db"), "file:///%E6%95%B0%E6%8D%AE/x%3D1.db");
}

TEST(OpenReadonlyDb, NameWithUriSyntaxOpensThatFileAndNeverWrites) {
  TempDir dir;
  // Were the name pasted into the URI, "?mode=rwc" would open another file for writing.
  std::string path = dir.file("odd?mode=rwc&x=1#frag %41.db");
  write_bible(path, tiny_bible());
  auto size_before = std::filesystem::file_size(path);

  Database db = open_readonly_db(path);
  Statement rows(db, "SELECT Lection FROM Bible");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.text("Lection"), "神爱世人。");
  // The error may come from preparing or from stepping the statement; both happen inside the
  // macro. The size check below would also notice a write that got through without an error.
  EXPECT_THROW(Statement(db, "CREATE TABLE t (x)").step(), DatabaseError);
  EXPECT_THROW(Statement(db, "DELETE FROM Bible").step(), DatabaseError);
  EXPECT_EQ(std::filesystem::file_size(path), size_before);
  // "odd" is the name left if the path were cut at its question mark.
  EXPECT_FALSE(std::filesystem::exists(dir.file("odd")));
}

TEST(OpenReadonlyDb, MissingFileFailsAtOpenJunkAtFirstStatement) {
  TempDir dir;
  // A read-only open does not create the file, so a missing one fails at once. SQLite reads the
  // content only when first needed, so junk passes the open and fails at the first statement.
  EXPECT_THROW(open_readonly_db(dir.file("missing.db")), DatabaseError);
  write_text_file(dir.file("junk.db"), std::string(4096, 'x'));
  Database db = open_readonly_db(dir.file("junk.db"));
  // A plain try block lets the message be checked too; it is SQLite's own text for such a file.
  try {
    Statement(db, "SELECT 1 FROM Bible").step();
    FAIL() << "a junk file must not read as a database";
  } catch (const DatabaseError& error) {
    EXPECT_STREQ(error.what(), "file is not a database");
  }
}

TEST(OpenReadonlyDb, ThreadBoundConnectionRefusesAnotherThread) {
  TempDir dir;
  write_bible(dir.file("b.db"), tiny_bible());
  // The second argument ties the connection to the thread that opened it. Both connections are
  // used from the same foreign thread, so the flag is the only difference.
  Database bound = open_readonly_db(dir.file("b.db"), true);
  Database shared = open_readonly_db(dir.file("b.db"), false);
  bool bound_refused = false, shared_worked = false;
  std::thread([&] {
    // The refusal has to be caught inside the thread, since an exception leaving a thread function
    // ends the program. The join orders these writes before the checks, so plain bools are enough.
    try {
      Statement(bound, "SELECT 1").step();
    } catch (const DatabaseError&) {
      bound_refused = true;
    }
    shared_worked = Statement(shared, "SELECT 1").step();
  }).join();
  EXPECT_TRUE(bound_refused);
  EXPECT_TRUE(shared_worked);
}

TEST(OpenReadonlyDb, InvalidUtf8IsRepairedOnRead) {
  TempDir dir;
  BibleSpec spec = tiny_bible();
  // The literal is split after \xFF because c is a hex digit and would be read as part of the
  // escape. \xE4\xBD are the first two bytes of a three-byte character that is cut off.
  spec.verses = {{1, 43, 3, 16, std::string("ab\xFF" "c\xE4\xBD")}};
  write_bible(dir.file("b.db"), spec);
  Database db = open_readonly_db(dir.file("b.db"));
  Statement rows(db, "SELECT Lection FROM Bible");
  ASSERT_TRUE(rows.step());
  std::string text = rows.text("Lection");
  EXPECT_TRUE(valid_utf8(text));
  // Six bytes are compared: two for ab, three for U+FFFD, one for c. How many replacement
  // characters the cut-off tail becomes is left open; it only has to be valid.
  EXPECT_EQ(text.substr(0, 6), "ab\uFFFD" "c");
  EXPECT_EQ(rows.value("Lection"), Json(text));
}

// Each test starts with a folder holding only what it writes itself, and calls discover_versions
// once the files are in place.
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    set_static_data_dir(dir.path().string());
  }
  void TearDown() override {
    close_db();
    set_static_data_dir(std::nullopt);
  }
  TempDir dir;
};

TEST_F(DiscoveryTest, CodesFromMetaStemAndBibleNameAreMadeUnique) {
  write_bible(dir.file("a.db"), tiny_bible({{"code", "cuv"}, {"lang", "zh"}}));
  write_bible(dir.file("b.db"), tiny_bible({{"code", "cuv"}}));
  write_bible(dir.file("c.db"), tiny_bible({{"code", "cuv"}}));
  // Upper-case names come first in code-point order.
  write_bible(dir.file("bible.db"), tiny_bible());
  // Needs a file system that tells upper from lower case; otherwise this would overwrite bible.db.
  write_bible(dir.file("Bible.db"), tiny_bible());
  write_bible(dir.file("Zeta.db"), tiny_bible({{"name", "ignored"}, {"lang", "en"}}));
  ASSERT_TRUE(discover_versions(std::nullopt));
  // Files are taken in the order Bible, Zeta, a, b, bible, c. A taken code gets the next free
  // number, so a, b and c become cuv, cuv2 and cuv3, and bible.db becomes zh2 after Bible.db took
  // zh.
  EXPECT_EQ(registered_codes(), (std::vector<std::string>{"zh", "Zeta", "cuv", "cuv2", "zh2", "cuv3"}));
  // These files have no meta rows, so the name and language come from the rule for files named
  // bible.
  EXPECT_EQ(find_version("zh2")->name, "和合本（简体）");
  EXPECT_EQ(find_version("zh2")->lang, "zh");
  // Without a code row the other meta rows are ignored: the code and name are the file's stem and
  // the language stays empty.
  EXPECT_EQ(find_version("Zeta")->name, "Zeta");
  EXPECT_EQ(find_version("Zeta")->lang, "");
  EXPECT_EQ(find_version("cuv2")->path, dir.file("b.db"));
  // The first version of language "zh" is primary and leads the order.
  EXPECT_EQ(PRIMARY.code(), "zh");
  EXPECT_EQ(PRIMARY.db_path(), dir.file("Bible.db"));
  EXPECT_EQ(VERSION_ORDER, registered_codes());
}

TEST_F(DiscoveryTest, DisplayNameFallsBackFromNameToTitleToCode) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> meta;
    const char* name;
    const char* lang;
  };
  // An empty name counts as absent, so the title is used. When a key occurs twice the later row
  // wins, which makes the code kjv and not old.
  const std::vector<Case> cases = {
      {{{"code", "kjv"}, {"title", "Title"}}, "Title", ""},
      {{{"code", "kjv"}, {"name", ""}, {"title", "Title2"}, {"lang", "en"}}, "Title2", "en"},
      {{{"code", "kjv"}, {"name", "Name"}, {"title", "Title"}}, "Name", ""},
      {{{"code", "kjv"}}, "kjv", ""},
      {{{"code", "old"}, {"code", "kjv"}, {"name", "Last row wins"}}, "Last row wins", ""},
  };
  for (const Case& c : cases) {
    // The same file is rewritten each time, so every discovery must replace the previous registry;
    // leftovers would show up as a second code.
    write_bible(dir.file("v.db"), tiny_bible(c.meta));
    ASSERT_TRUE(discover_versions(std::nullopt));
    ASSERT_EQ(registered_codes(), std::vector<std::string>{"kjv"});
    EXPECT_EQ(find_version("kjv")->name, c.name);
    EXPECT_EQ(find_version("kjv")->lang, c.lang);
  }
}

TEST_F(DiscoveryTest, OnlyBibleFilesMatchingStarDotDbAreRegistered) {
  write_bible(dir.file("kjv.db"), tiny_bible({{"code", "kjv"}}));
  // A leading dot hides a file from the pattern, and the pattern is case-sensitive, so .hidden.db
  // and upper.DB are left out although both are complete Bibles.
  write_bible(dir.file(".hidden.db"), tiny_bible({{"code", "hidden"}}));
  write_bible(dir.file("upper.DB"), tiny_bible({{"code", "upper"}}));
  write_text_file(dir.file("junk.db"), "not sqlite");
  // SQLite opens a file of zero bytes as a database without tables, so this one has to be left out
  // for its missing tables.
  write_text_file(dir.file("empty.db"), "");
  {
    testing::FixtureWriter hymns(dir.file("Hymns.db"));
    hymns.sql("CREATE TABLE song_info (id INTEGER, name TEXT, lang INTEGER, authorId INTEGER);");
  }
  {
    // Both Bible and BibleID are required; one of them is not enough. The braces end the writer
    // before discovery reads the file.
    testing::FixtureWriter half(dir.file("half.db"));
    half.sql("CREATE TABLE Bible (ID INTEGER);");
  }
  {
    // Empty tables pass; columns are not examined.
    testing::FixtureWriter empty(dir.file("tables.db"));
    empty.sql("CREATE TABLE Bible (x); CREATE TABLE BibleID (y);");
  }
  std::filesystem::create_directory(dir.path() / "sub");
  // Subfolders are not searched.
  write_bible(dir.file("sub/inner.db"), tiny_bible({{"code", "inner"}}));
  ASSERT_TRUE(discover_versions(std::nullopt));
  EXPECT_EQ(registered_codes(), (std::vector<std::string>{"kjv", "tables"}));
  EXPECT_FALSE(PRIMARY_EXPLICIT);
}

TEST_F(DiscoveryTest, ExplicitDbInsideTheFolderIsRegisteredOnceFirstAndPrimary) {
  write_bible(dir.file("Bible.db"), tiny_bible());
  write_bible(dir.file("kjv.db"), tiny_bible({{"code", "kjv"}, {"lang", "en"}}));
  ASSERT_TRUE(discover_versions(dir.file("kjv.db")));
  // By name Bible.db would come first and by language zh would be primary; the explicit path
  // overrides both. A second registration from the folder scan would appear here as kjv2.
  EXPECT_EQ(registered_codes(), (std::vector<std::string>{"kjv", "zh"}));
  EXPECT_EQ(VERSION_ORDER, (std::vector<std::string>{"kjv", "zh"}));
  EXPECT_EQ(PRIMARY.code(), "kjv");
  EXPECT_TRUE(PRIMARY_EXPLICIT);
}

TEST_F(DiscoveryTest, ExplicitDbOutsideTheFolderComesFirst) {
  TempDir other;
  write_bible(dir.file("Bible.db"), tiny_bible());
  write_bible(other.file("bible.db"), tiny_bible());
  ASSERT_TRUE(discover_versions(other.file("bible.db")));
  // Both files would get the code zh. The explicit one is registered first and keeps it, and the
  // one in the folder is numbered.
  EXPECT_EQ(registered_codes(), (std::vector<std::string>{"zh", "zh2"}));
  EXPECT_EQ(find_version("zh")->path, other.file("bible.db"));
  EXPECT_EQ(PRIMARY.db_path(), other.file("bible.db"));
}

TEST_F(DiscoveryTest, UnusableExplicitDbStillMarksThePrimaryExplicit) {
  write_bible(dir.file("a.db"), tiny_bible({{"code", "a"}, {"lang", "en"}}));
  write_bible(dir.file("b.db"), tiny_bible({{"code", "b"}, {"lang", "zh"}}));
  write_text_file(dir.file("notes.txt"), "x");
  for (const std::string& explicit_db : {dir.file("missing.db"), dir.file("notes.txt")}) {
    ASSERT_TRUE(discover_versions(explicit_db));
    // The flag records that a path was given, not that it worked. The primary is then chosen by
    // language, so b goes ahead of a.
    EXPECT_TRUE(PRIMARY_EXPLICIT);
    EXPECT_EQ(PRIMARY.code(), "b");
    EXPECT_EQ(VERSION_ORDER, (std::vector<std::string>{"b", "a"}));
  }
}

TEST_F(DiscoveryTest, WithoutChineseTheFirstCandidateIsPrimary) {
  write_bible(dir.file("m.db"), tiny_bible({{"code", "m"}, {"lang", "en"}}));
  write_bible(dir.file("c.db"), tiny_bible({{"code", "c"}, {"lang", "zh-Hant"}}));
  ASSERT_TRUE(discover_versions(std::nullopt));
  // c is first by file name, although m.db was written first.
  EXPECT_EQ(PRIMARY.code(), "c");
}

TEST_F(DiscoveryTest, NoVersionFoundAnswersFalseAndKeepsThePrimary) {
  write_bible(dir.file("kjv.db"), tiny_bible({{"code", "kjv"}}));
  ASSERT_TRUE(discover_versions(std::nullopt));
  std::filesystem::remove(dir.file("kjv.db"));
  write_text_file(dir.file("notes.txt"), "x");
  // A failed discovery empties VERSIONS but leaves PRIMARY on the version found before, whose file
  // is gone. Callers have to look at the result and not at PRIMARY.
  EXPECT_FALSE(discover_versions(std::nullopt));
  EXPECT_TRUE(VERSIONS.empty());
  EXPECT_EQ(PRIMARY.code(), "kjv");
}

TEST_F(ScriptureTest, SelectPrimaryChangesPrimaryAndPathButNotTheOrder) {
  ASSERT_EQ(VERSION_ORDER, (std::vector<std::string>{"zh", "cuvt", "kjv"}));
  EXPECT_TRUE(select_primary_version("kjv"));
  EXPECT_EQ(PRIMARY.code(), "kjv");
  EXPECT_EQ(PRIMARY.db_path(), dir.file("kjv.db"));
  // Selecting a primary does not reorder VERSION_ORDER, and a refused code leaves the primary as
  // it was.
  EXPECT_EQ(VERSION_ORDER, (std::vector<std::string>{"zh", "cuvt", "kjv"}));
  EXPECT_FALSE(select_primary_version("nope"));
  EXPECT_FALSE(select_primary_version(""));
  EXPECT_EQ(PRIMARY.code(), "kjv");
}

TEST_F(ScriptureTest, NormVerAndDisplayName) {
  struct Case {
    const char* given;
    const char* norm;
    const char* name;
  };
  // Codes are case-sensitive, so KJV is unknown. For an unknown code _norm_ver answers the
  // primary, while the display name is the given text unchanged.
  for (const Case& c : std::initializer_list<Case>{{"", "zh", ""},
                                                   {"nope", "zh", "nope"},
                                                   {"kjv", "kjv", "King James Version"},
                                                   {"zh", "zh", "和合本（简体）"},
                                                   {"KJV", "zh", "KJV"}}) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(_norm_ver(c.given), c.norm);
    EXPECT_EQ(_version_display_name(c.given), c.name);
  }
}

TEST_F(ScriptureTest, PrimaryCodeAndPathAreNeverSeenMixed) {
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!stop) {
      // One load yields code and path together. Read separately, they could straddle a switch and
      // pair kjv's code with cuvt's path, which the comparison below would count.
      auto value = PRIMARY.load();
      if (value && find_version(value->code)->path != value->db_path) ++mixed;
    }
  });
  for (int i = 0; i < 20000; ++i) select_primary_version(i % 2 ? "kjv" : "cuvt");
  stop = true;
  // The reader must end before the fixture is torn down, as it still uses the registry.
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST_F(ScriptureTest, ConnectionsArePerThreadAndVersionUntilClosed) {
  const Database* zh = &db("zh");
  // Addresses are compared, so these must be the very same connection. An unknown code shares the
  // primary's and adds none, which is why the count below is two and not three.
  EXPECT_EQ(&db(""), zh);
  EXPECT_EQ(&db("unknown"), zh);
  EXPECT_NE(&db("kjv"), zh);
  EXPECT_EQ(open_connection_count_for_tests(), 2u);

  sqlite3* main_handle = db("zh").handle();
  sqlite3* other_handle = nullptr;
  std::size_t other_count = 0;
  std::thread([&] {
    other_handle = db("zh").handle();
    // The count covers the calling thread only: one here, while the main thread still holds two.
    other_count = open_connection_count_for_tests();
  }).join();
  EXPECT_NE(other_handle, main_handle);
  EXPECT_EQ(other_count, 1u);

  close_db();
  EXPECT_EQ(open_connection_count_for_tests(), 0u);
  close_db();  // twice is harmless
  // After close_db the next db() call opens a new connection, so closing does not end the use of a
  // version.
  Statement rows(db("zh"), "SELECT count(*) AS n FROM Bible");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.integer("n"), 17);
  EXPECT_EQ(open_connection_count_for_tests(), 1u);
}

TEST_F(ScriptureTest, ConnectionPragmasAreApplied) {
  // These settings belong to a connection and are not stored in the file, so reading them back
  // through db() shows that they were set when it was opened.
  Statement cache(db(), "PRAGMA cache_size");
  ASSERT_TRUE(cache.step());
  EXPECT_EQ(cache.integer("cache_size"), -2000);
  Statement temp(db(), "PRAGMA temp_store");
  ASSERT_TRUE(temp.step());
  EXPECT_EQ(temp.integer("temp_store"), 2);
}

TEST_F(ScriptureTest, VanishedFileFailsAndIsTriedAgainLater) {
  std::filesystem::rename(dir.file("kjv.db"), dir.file("kjv.moved"));
  // A failed open must leave nothing behind: the count stays zero, and once the file is back the
  // same code works without a new discovery.
  EXPECT_THROW(db("kjv"), DatabaseError);
  EXPECT_THROW(list_books("kjv"), DatabaseError);
  EXPECT_EQ(open_connection_count_for_tests(), 0u);
  std::filesystem::rename(dir.file("kjv.moved"), dir.file("kjv.db"));
  EXPECT_EQ(list_books("kjv")->size(), 6u);
}

}  // namespace
}  // namespace corvale::scripture

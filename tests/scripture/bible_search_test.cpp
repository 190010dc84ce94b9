/*
 * Runs search() against small Bible databases and checks which hits come back, in what order and
 * how many. A query that starts with a colon, ASCII or full-width, looks for verses; other text
 * looks for books, and the list not asked for stays empty. The two helpers reduce hits to short
 * version and number strings, so a whole result order can be compared at once. A database written
 * by a test is found by search() only after discover_versions() has run.
 */
#include "scripture/bible_search.h"
#include "scripture_fixture.h"

namespace corvale::scripture {
namespace {

using testing::BibleSpec;
using testing::ScriptureTest;
using testing::StatementCounter;
using testing::write_bible;

// "version:sn" of every book hit, in order.
std::vector<std::string> book_hits(const Json& result) {
  std::vector<std::string> out;
  for (const Json& hit : result["books"])
    out.push_back(hit["version"].get<std::string>() + ":" + std::to_string(hit["sn"].get<std::int64_t>()));
  return out;
}

// "version:id" of every verse hit, in order.
std::vector<std::string> verse_hits(const Json& result) {
  std::vector<std::string> out;
  for (const Json& hit : result["verses"])
    out.push_back(hit["version"].get<std::string>() + ":" + std::to_string(hit["id"].get<std::int64_t>()));
  return out;
}

using Hits = std::vector<std::string>;

TEST_F(ScriptureTest, EmptyQueriesAnswerEmptyListsWithoutOpeningADatabase) {
  // Connections left from setup are closed first, so the zero at the end proves that none of these
  // searches opened one. The queries include the ideographic space U+3000, alone and after a
  // marker.
  close_db();
  for (const char* q : {"", "   ", "\u3000", ":", "：", "： \u3000", ":\t"}) {
    SCOPED_TRACE(q);
    Json result = search(q);
    EXPECT_EQ(result.dump(), R"({"books":[],"verses":[]})");
  }
  EXPECT_EQ(open_connection_count_for_tests(), 0u);
}

// Better matches come first; among equal ones the browsed version leads, then zh, cuvt and kjv, as
// both GEN rows show. For john, book 43 matches exactly in kjv, while book 62 is found because
// JOHN stands inside 1 JOHN, so 62 follows 43. A number lists just the versions that hold the
// book: cuvt has no book 40 here.
TEST_F(ScriptureTest, BookSearchTable) {
  struct Case {
    const char* q;
    const char* version;
    Hits hits;
  };
  const std::vector<Case> cases = {
      // A book number lists that book of every version, the browsed one first.
      {"40", "", {"zh:40", "kjv:40"}},
      {"40.", "kjv", {"kjv:40", "zh:40"}},
      {"４０", "", {"zh:40", "kjv:40"}},
      {"100", "", {}},
      {"0", "", {}},
      // English abbreviations reach Chinese versions too.
      {"GEN", "", {"zh:1", "cuvt:1", "kjv:1"}},
      {"gen", "kjv", {"kjv:1", "zh:1", "cuvt:1"}},
      // Exact short name, then name prefixes, then the same book in the other Chinese version.
      {"约", "", {"zh:43", "zh:62", "cuvt:43"}},
      {"約", "", {"cuvt:43", "zh:43"}},
      {"john", "", {"zh:43", "cuvt:43", "kjv:43", "kjv:62", "zh:62"}},
      // Pinyin initials (rank 0) and their prefixes (rank 3).
      {"yhfy", "", {"zh:43", "cuvt:43", "kjv:43"}},
      {"yh", "", {"zh:43", "cuvt:43", "kjv:43", "zh:62", "kjv:62"}},
      // Names compare upper-cased but uncleaned at ranks 1 and 2: "1 j" is a prefix of "1 JOHN".
      {"1 j", "", {"kjv:62", "zh:62"}},
      {"福音", "", {"zh:40", "zh:43", "cuvt:43"}},
      {"zzz", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    Json result = search(c.q, SEARCH_DEFAULT_LIMIT, c.version);
    EXPECT_EQ(book_hits(result), c.hits);
    EXPECT_EQ(result["verses"], Json::array());
  }
}

TEST_F(ScriptureTest, BookHitShape) {
  Json result = search("GEN", SEARCH_DEFAULT_LIMIT, "kjv");
  ASSERT_FALSE(result["books"].empty());
  // Comparing the dump pins the order of the keys as well as their values.
  EXPECT_EQ(result["books"][0].dump(),
            R"({"sn":1,"short":"Gen","full":"Genesis","version":"kjv","version_name":"King James Version"})");
  EXPECT_EQ(result.begin().key(), "books");
}

// A lower rank is a better match, and nullopt is none. The raw upper-case query and its cleaned
// form are both tried: 1J is no prefix of 1 JOHN with its space, but it is one of the cleaned
// 1JOHN, hence rank 3. JN ranks 0 although the record does not contain it. The query !! cleans to
// an empty text, which must not match, since an empty text is a prefix of everything.
TEST(BookMatchRank, RanksInOrderOfTests) {
  Json book = {{"sn", 43}, {"full", "约翰福音"}, {"short", "约"}, {"pinyin", "YHFY"}};
  // A null short name and empty pinyin must be passed over without matching.
  Json english = {{"sn", 62}, {"full", "1 John"}, {"short", nullptr}, {"pinyin", ""}};
  struct Case {
    const Json* book;
    const char* q_upper;
    const char* cleaned;
    std::optional<int> rank;
  };
  for (const Case& c : std::initializer_list<Case>{{&book, "约翰福音", "约翰福音", 0},
                                                   {&book, "约 ", "约", 0},
                                                   {&book, "YHFY", "YHFY", 0},
                                                   {&book, "JN", "JN", 0},
                                                   {&book, "约翰", "约翰", 1},
                                                   {&book, "福音", "福音", 2},
                                                   {&book, "YH", "YH", 3},
                                                   {&book, "JO", "JO", 3},
                                                   {&book, "!!", "", std::nullopt},
                                                   {&book, "X", "X", std::nullopt},
                                                   {&english, "1 JOHN", "1JOHN", 0},
                                                   {&english, "1JOHN", "1JOHN", 0},
                                                   {&english, "JOHN", "JOHN", 2},
                                                   {&english, "1J", "1J", 3}}) {
    SCOPED_TRACE(c.q_upper);
    EXPECT_EQ(_book_match_rank(*c.book, c.q_upper, c.cleaned), c.rank);
  }
}

TEST_F(ScriptureTest, BookSearchListsAtMostTwelve) {
  BibleSpec many;
  for (long long sn = 1; sn <= 20; ++sn) many.books.push_back({sn, 1, nullptr, "B" + std::to_string(sn), "Book " + std::to_string(sn)});
  many.meta = {{"code", "many"}, {"lang", "en"}};
  write_bible(dir.file("many.db"), many);
  ASSERT_TRUE(discover_versions(std::nullopt));
  Json result = search("book");
  ASSERT_EQ(result["books"].size(), 12u);
  // All twenty books match equally well, so they come in book number order and the cut falls after
  // book 12.
  EXPECT_EQ(result["books"][11]["sn"], 12);
  EXPECT_EQ(search("book", 3)["books"].size(), 3u);
  // A limit of 0 gives the full twelve, not an empty list.
  EXPECT_EQ(search("book", 0)["books"].size(), 12u);
}

// The ASCII colon puts English versions first and the full-width one Chinese versions; the other
// group still follows. Simplified and traditional characters are not folded together: 爱 finds only
// zh:32 and 愛 only cuvt:5, even with kjv browsed.
TEST_F(ScriptureTest, VerseSearchPrefersTheMarkersLanguage) {
  EXPECT_EQ(verse_hits(search(":love")), (Hits{"kjv:4", "kjv:6", "zh:50"}));
  EXPECT_EQ(verse_hits(search("：love")), (Hits{"zh:50", "kjv:4", "kjv:6"}));
  EXPECT_EQ(verse_hits(search("：爱")), (Hits{"zh:32"}));
  EXPECT_EQ(verse_hits(search("：愛", SEARCH_DEFAULT_LIMIT, "kjv")), (Hits{"cuvt:5"}));
  // Inside a language group the browsed version comes first.
  EXPECT_EQ(verse_hits(search("：神", SEARCH_DEFAULT_LIMIT, "cuvt")), (Hits{"cuvt:1", "cuvt:5", "cuvt:6", "zh:1", "zh:3", "zh:32", "zh:33"}));
  EXPECT_EQ(search(":love")["books"], Json::array());
}

TEST_F(ScriptureTest, VerseHitShape) {
  // The space after the marker is trimmed and case is ignored.
  Json result = search(": LOVED");
  ASSERT_EQ(result["verses"].size(), 1u);
  Json expected = {{"id", 4},
                   {"book_sn", 43},
                   {"chapter", 3},
                   {"verse", 16},
                   {"text", "For God so loved the world, that he gave his only begotten Son."},
                   {"short", "John"},
                   {"full", "John"},
                   {"ref", "John 3:16"},
                   {"version", "kjv"},
                   {"version_name", "King James Version"}};
  EXPECT_EQ(result["verses"][0].dump(), expected.dump());
}

// In an SQL LIKE pattern % and _ are wildcards. Unescaped, 5_% would match the verse holding 50%_,
// and % alone would match every verse instead of one. The backslash is the escape character, so it
// needs escaping itself.
TEST_F(ScriptureTest, VerseSearchTakesLikeCharactersLiterally) {
  EXPECT_EQ(verse_hits(search(":50%_")), (Hits{"kjv:2"}));
  EXPECT_EQ(verse_hits(search(":5_%")), Hits{});
  EXPECT_EQ(verse_hits(search(":%")), (Hits{"kjv:2"}));
  EXPECT_EQ(verse_hits(search(":\\")), Hits{});
  EXPECT_EQ(verse_hits(search(":\\%")), Hits{});
  EXPECT_EQ(like_escape("a\\%_b"), "a\\\\\\%\\_b");
}

// Two versions with 45 and 40 matching verses exceed the limit of 60 together but not alone, so
// the tests can see where one version ends and the next begins.
class VerseCapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    write_version("a.db", "a", 45);
    write_version("b.db", "b", 40);
    set_static_data_dir(dir.path().string());
    ASSERT_TRUE(discover_versions(std::nullopt));
  }
  void TearDown() override {
    // Connections are closed while the directory still exists; it is a member and goes away after
    // TearDown().
    close_db();
    set_static_data_dir(std::nullopt);
  }
  void write_version(const std::string& file, const std::string& code, int hits) {
    BibleSpec spec;
    spec.books = {{1, 50, nullptr, "Gen", "Genesis"}, {2, 40, nullptr, "Ex", "Exodus"}};
    // Stored out of reading order, so the order of hits comes from the query.
    for (int i = hits; i >= 1; --i) spec.verses.push_back({i, 1 + i % 2, i, 1, "grace " + std::to_string(i)});
    spec.verses.push_back({1000, 1, 50, 1, long_text() + " tail"});
    spec.meta = {{"code", code}, {"lang", "en"}};
    write_bible(dir.file(file), spec);
  }
  static std::string long_text() {
    std::string text;
    // Each round adds three characters but seven UTF-8 bytes, so a limit counted in bytes would
    // fall elsewhere.
    for (int i = 0; i < 40; ++i) text += "恩典a";
    return text;  // 120 characters
  }
  testing::TempDir dir;
};

TEST_F(VerseCapTest, SixtyHitsFillFromTheFirstVersionThenTheNext) {
  Json result = search(":grace");
  ASSERT_EQ(result["verses"].size(), 60u);
  EXPECT_EQ(result["verses"][44]["version"], "a");
  EXPECT_EQ(result["verses"][45]["version"], "b");
  // Book, chapter, verse order inside a version: book 1 holds the even numbers.
  EXPECT_EQ(result["verses"][0]["ref"], "Genesis 2:1");
  EXPECT_EQ(result["verses"][45]["ref"], "Genesis 2:1");
  // Version a fills 45 places and leaves 15 for b, whose fifteenth even chapter is 30.
  EXPECT_EQ(result["verses"][59]["ref"], "Genesis 30:1");
  EXPECT_EQ(search(":grace", 10)["verses"].size(), 10u);
  // A negative limit is raised to 1, and one above 60 is lowered to 60.
  EXPECT_EQ(search(":grace", -4)["verses"].size(), 1u);
  EXPECT_EQ(search(":grace", 500)["verses"].size(), 60u);
}

TEST_F(VerseCapTest, LaterVersionsAreNotAskedOnceTheCapIsReached) {
  // Version a alone fills the limit of 45, so no statement may run on b's connection.
  StatementCounter second(db("b").handle());
  EXPECT_EQ(search(":grace", 45)["verses"].size(), 45u);
  EXPECT_EQ(second.count(), 0);
}

TEST_F(VerseCapTest, PhraseIsCutToItsFirst120Characters) {
  std::string query = ":" + long_text() + "0123456789";
  Json result = search(query);
  ASSERT_EQ(result["verses"].size(), 2u);
  EXPECT_EQ(result["verses"][0]["id"], 1000);
  // Dropping three bytes removes the first character. The remaining 119 and the 0 make exactly
  // 120, so the 0 is kept and no verse matches; an earlier cut would find both long verses.
  EXPECT_EQ(search(":" + long_text().substr(3) + "0")["verses"].size(), 0u);
}

}  // namespace
}  // namespace corvale::scripture

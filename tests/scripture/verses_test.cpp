/*
 * Checks how verses are read from a Bible version and joined into one passage record. Verses are
 * found by chapter, range, id or [book, chapter, verse] triple. Ids lead to verse records, and
 * combined_verse merges these into one record whose bcv triples let parallel_verse find the same
 * passage in another version, where the ids differ. ScriptureTest supplies the small versions zh,
 * cuvt and kjv, while BatchTest builds one long chapter for counting SQL statements. A version
 * must be written to the data folder and discovered before its code can be used.
 */
#include "scripture/parallel_verses.h"
#include "scripture/verses.h"
#include "scripture_fixture.h"

namespace corvale::scripture {
namespace {

using testing::BibleSpec;
using testing::ScriptureTest;
using testing::StatementCounter;
using testing::write_bible;

// Accepts both shapes the functions return, a list of verse records and a list of bare ids, so one
// kind of expected vector serves for either.
std::vector<std::int64_t> ids_of(const Json& list) {
  std::vector<std::int64_t> out;
  for (const Json& item : list) out.push_back(item.is_object() ? item["id"].get<std::int64_t>() : item.get<std::int64_t>());
  return out;
}

TEST_F(ScriptureTest, ChapterVersesAreCleanedAndOrderedByVerse) {
  // Comparing dumps is stricter than comparing values: Json's == takes 30 and 30.0 for equal,
  // while their text differs. Verse 15 has to stay in the list with an empty text.
  Json chapter = verses_in_chapter(43, 3, "zh");
  EXPECT_EQ(chapter.dump(), Json::parse(R"([
    {"id": 30, "verse": 14, "text": "摩西在旷野怎样举蛇。"},
    {"id": 31, "verse": 15, "text": ""},
    {"id": 32, "verse": 16, "text": "神爱世人，甚至将他的独生子赐给他们。"},
    {"id": 33, "verse": 17, "text": "因为神差他的儿子降世。"},
    {"id": 34, "verse": 18, "text": "信他的人，不被定罪。"}])").dump());
  EXPECT_EQ(verses_in_chapter(99, 1, "zh"), Json::array());
  EXPECT_EQ(verses_in_chapter(43, 99, "zh"), Json::array());
  // A verse whose book has no BibleID row is still listed by chapter.
  EXPECT_EQ(ids_of(verses_in_chapter(70, 1)), std::vector<std::int64_t>{90});
  // An unregistered code reads the primary version, here zh, and does not fail.
  EXPECT_EQ(ids_of(verses_in_chapter(43, 3, "nope")), ids_of(verses_in_chapter(43, 3, "zh")));
}

TEST_F(ScriptureTest, VerseRangeIdsAscendInEitherOrder) {
  // The bounds may come in either order: 17 and 15 select verses 15 to 17, ids 31, 32 and 33. They
  // need not exist either, so 17 to 999 ends at verse 18, and 1 to 13 is empty because this
  // chapter's data starts at verse 14.
  struct Case { const char* name; std::int64_t book, chapter, first, last; std::vector<std::int64_t> ids; };
  for (const Case& c : std::initializer_list<Case>{
           {"forward", 43, 3, 15, 17, {31, 32, 33}},
           {"reversed", 43, 3, 17, 15, {31, 32, 33}},
           {"one verse", 43, 3, 16, 16, {32}},
           {"past the chapter's end", 43, 3, 17, 999, {33, 34}},
           {"before the first verse", 43, 3, 1, 13, {}},
           {"missing chapter", 43, 99, 1, 5, {}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(ids_in_verse_range(c.book, c.chapter, c.first, c.last, "zh")), c.ids);
  }
}

TEST_F(ScriptureTest, VerseRecordHasItsKeysInOrder) {
  Json verses = verses_by_ids(Json::array({32}), "zh");
  ASSERT_EQ(verses.size(), 1u);
  EXPECT_EQ(verses[0].dump(), Json::parse(R"({"id": 32, "book_sn": 43, "chapter": 3, "verse": 16,
      "text": "神爱世人，甚至将他的独生子赐给他们。", "short": "约", "full": "约翰福音", "ref": "约翰福音 3:16"})").dump());
}

TEST_F(ScriptureTest, VersesByIdsKeepInputOrderAndSkipWhatDoesNotRead) {
  // The text " 30 " is trimmed and read as 30, and the second 33 is dropped. Neither true nor
  // "1.5" may turn into 1, which is a real id in zh. Id 999 has no row, and 90 has one but its
  // book has no BibleID row, so neither gives a record.
  Json ids = Json::parse(R"([33, " 30 ", 33, 12.0, true, null, "x", "1.5", "", 999, 90, 32, [1], {"id": 1}])");
  EXPECT_EQ(ids_of(verses_by_ids(ids, "zh")), (std::vector<std::int64_t>{33, 30, 32}));
  EXPECT_EQ(verses_by_ids(nullptr), Json::array());
  // Digits beyond the int64 range must give an empty list, not an exception.
  EXPECT_EQ(verses_by_ids(Json::array({"99999999999999999999", "-99999999999999999999"})), Json::array());
  EXPECT_EQ(verses_by_ids(Json::object()), Json::array());
}

TEST_F(ScriptureTest, NoIdsMeansNoDatabaseWork) {
  // Taking the handle opens this thread's zh connection first, so statements run while opening are
  // not counted. The functions below use that same connection, which is why the counter can see
  // their work.
  StatementCounter counter(db("zh").handle());
  EXPECT_EQ(verses_by_ids(Json::array({"x", nullptr}), "zh"), Json::array());
  EXPECT_EQ(ids_from_bcv(Json::array({Json::array({1, 2})}), "zh"), Json::array());
  // Each input list gets its own passage even when nothing in it can be read, so position i of the
  // result still belongs to list i.
  std::vector<Passage> passages = passages_from_bcv(Json::array({Json::array(), nullptr, Json::parse("[[1, 1]]")}), "zh");
  ASSERT_EQ(passages.size(), 3u);
  for (const Passage& passage : passages) {
    EXPECT_EQ(passage.ids, Json::array());
    EXPECT_TRUE(passage.verse.is_null());
  }
  EXPECT_TRUE(passages_from_bcv(Json::array(), "zh").empty());
  EXPECT_EQ(counter.count(), 0);
}

TEST(CompressVerses, RunsInGivenOrder) {
  struct Case {
    std::vector<std::int64_t> nums;
    const char* text;
  };
  // Only a number exactly one above its predecessor extends a run, so 3,2,1 and 5,5 stay separate
  // while 3,4,5 becomes 3-5. The last case ends a run at INT64_MAX, where adding one to look for
  // the next number would be signed overflow.
  for (const Case& c : std::initializer_list<Case>{{{}, ""},
                                                   {{7}, "7"},
                                                   {{1, 3, 4, 5, 7, 8}, "1,3-5,7-8"},
                                                   {{3, 2, 1}, "3,2,1"},
                                                   {{1, 2, 3, 6}, "1-3,6"},
                                                   {{5, 5}, "5,5"},
                                                   {{INT64_MAX - 1, INT64_MAX}, "9223372036854775806-9223372036854775807"}}) {
    EXPECT_EQ(compress_verses(c.nums), c.text);
  }
}

TEST_F(ScriptureTest, CombinedVerseReferenceForms) {
  struct Case {
    Json ids;
    const char* ref;
    // In these cases id is the last of the sorted ids, whatever the input order: "33", 30, 31, 31
    // gives 33. verse belongs to the first verse and verse_end to the last, so across chapters the
    // end can be the smaller number, as in 3:18 to 4:1.
    std::int64_t id, chapter, chapter_end, verse, verse_end;
  };
  const std::vector<Case> cases = {
      {Json::array({32}), "约翰福音 3:16", 32, 3, 3, 16, 16},
      {Json::array({"33", 30, 31, 31}), "约翰福音 3:14-15,17", 33, 3, 3, 14, 17},
      {Json::array({30, 31, 32, 34}), "约翰福音 3:14-16,18", 34, 3, 3, 14, 18},
      {Json::array({40, 34}), "约翰福音 3:18 - 约翰福音 4:1", 40, 3, 4, 18, 1},
      // Chapter 1 of two books: equal chapters are not enough for the short form.
      {Json::array({3, 10}), "创世记 1:3 - 马太福音 1:1", 10, 1, 1, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    Json pv = combined_verse(c.ids, "zh");
    // Indexing a null Json by key would silently turn it into an object, so the shape is asserted
    // before the fields are read.
    ASSERT_TRUE(pv.is_object());
    EXPECT_EQ(pv["ref"], c.ref);
    EXPECT_EQ(pv["id"], c.id);
    EXPECT_EQ(pv["chapter"], c.chapter);
    EXPECT_EQ(pv["chapterEnd"], c.chapter_end);
    EXPECT_EQ(pv["verse"], c.verse);
    EXPECT_EQ(pv["verseEnd"], c.verse_end);
  }
}

TEST_F(ScriptureTest, CombinedVerseRecordShape) {
  // The input is unsorted and repeats 31; ids, parts and bcv must come out sorted and without the
  // repeat. The text has two spaces in the middle because the verses are joined by one space each
  // and verse 15 between them is empty.
  Json pv = combined_verse(Json::array({32, 30, 31, 31}), "zh");
  EXPECT_EQ(pv.dump(), Json::parse(R"({"id": 32, "ids": [30, 31, 32], "book_sn": 43, "chapter": 3, "chapterEnd": 3,
      "verse": 14, "verseEnd": 16, "text": "摩西在旷野怎样举蛇。  神爱世人，甚至将他的独生子赐给他们。",
      "short": "约", "full": "约翰福音", "ref": "约翰福音 3:14-16",
      "parts": [{"v": 14, "t": "摩西在旷野怎样举蛇。"}, {"v": 15, "t": ""}, {"v": 16, "t": "神爱世人，甚至将他的独生子赐给他们。"}],
      "bcv": [[43, 3, 14], [43, 3, 15], [43, 3, 16]]})").dump());
}

TEST_F(ScriptureTest, CombinedVerseOfNothingIsNull) {
  // Null is the answer for no ids, for unreadable ones, and for ids that yield no record: 999 has
  // no row and the book of 90 has no BibleID row.
  for (const Json& ids : {Json(nullptr), Json::array(), Json::array({"x", 12.5}), Json::array({999}), Json::array({90})})
    EXPECT_TRUE(combined_verse(ids, "zh").is_null()) << ids.dump();
}

TEST_F(ScriptureTest, IdsFromTriplesKeepOrderAndSkipNonTriples) {
  // Numbers lose their fraction, so [43.9, 3.2, 18.7, "extra"] reads as 43, 3, 18 and gives id 34,
  // with the fourth item ignored. Text must be a whole number: "14" is read, "1.5" is not. The
  // repeated 3:17 counts once, and 1e300 and book 99 add nothing.
  Json bcv = Json::parse(R"([[43, 3, 17], [43, 3, 16], [43, 3, 17], [43, 3], null, 5, {"a": 1},
      [43, 3, "word"], [43, 3, "1.5"], [43, 3, null], ["43", " 3 ", "14"], [43.9, 3.2, 18.7, "extra"],
      [1e300, 1, 1], [99, 1, 1], [1, 1, 1]])");
  EXPECT_EQ(ids_of(ids_from_bcv(bcv, "zh")), (std::vector<std::int64_t>{33, 32, 30, 34, 1}));
  EXPECT_EQ(ids_from_bcv(nullptr, "zh"), Json::array());
  // kjv has no John 3:18 in this data, so only 3:16 is found, under kjv's own id 4.
  EXPECT_EQ(ids_of(ids_from_bcv(Json::parse("[[43, 3, 18], [43, 3, 16]]"), "kjv")), (std::vector<std::int64_t>{4}));
}

// A version with 600 verses in one chapter, for the batching limits.
class BatchTest : public ::testing::Test {
 protected:
  // The order matters: discovery looks in the data folder, so the folder must be set and the file
  // written before it runs. A failed assertion here keeps the test body from running.
  void SetUp() override {
    run_load_phase({});
    BibleSpec spec;
    spec.books = {{19, 150, "SP", "诗", "诗篇"}};
    // Ids equal verse numbers, so the tests can use one number for both.
    for (long long v = 1; v <= 600; ++v) spec.verses.push_back({v, 19, 119, v, "v" + std::to_string(v)});
    spec.meta = {{"code", "big"}, {"lang", "zh"}};
    write_bible(dir.file("big.db"), spec);
    set_static_data_dir(dir.path().string());
    ASSERT_TRUE(discover_versions(std::nullopt));
  }
  // Runs before the member dir is destroyed, so the connection is closed while its file is still
  // there. Resetting the data folder keeps later tests from looking into this one.
  void TearDown() override {
    close_db();
    set_static_data_dir(std::nullopt);
  }
  testing::TempDir dir;
};

TEST_F(BatchTest, FiveHundredAndOneIdsTakeTwoStatementsInInputOrder) {
  Json ids = Json::array();
  std::vector<std::int64_t> expected;
  // 501 is one more than a statement of 500 ids can take. Counting down makes a result in database
  // order fail.
  for (std::int64_t id = 501; id >= 1; --id) {
    ids.push_back(id);
    expected.push_back(id);
  }
  StatementCounter counter(db("big").handle());
  EXPECT_EQ(ids_of(verses_by_ids(ids, "big")), expected);
  EXPECT_EQ(counter.count(), 2);
}

TEST_F(BatchTest, TwoHundredFiftyOneTriplesTakeTwoStatementsInInputOrder) {
  Json bcv = Json::array();
  std::vector<std::int64_t> expected;
  // Triples go 250 to a statement, so 251 is the smallest number that needs a second one. They
  // descend for the same reason as the ids above.
  for (std::int64_t v = 251; v >= 1; --v) {
    bcv.push_back(Json::array({19, 119, v}));
    expected.push_back(v);
  }
  StatementCounter counter(db("big").handle());
  EXPECT_EQ(ids_of(ids_from_bcv(bcv, "big")), expected);
  EXPECT_EQ(counter.count(), 2);
}

TEST_F(BatchTest, PassagesOfManyListsShareTheirStatements) {
  // 600 one-verse lists and one list of all of them: 600 distinct triples and ids in all.
  Json lists = Json::array();
  Json all = Json::array();
  for (std::int64_t v = 600; v >= 1; --v) {
    lists.push_back(Json::array({Json::array({19, 119, v})}));
    all.push_back(Json::array({19, 119, v}));
  }
  // Every triple now occurs twice, once alone and once in this list, yet must be looked up once:
  // 250 + 250 + 100 triples and 500 + 100 ids make five statements.
  lists.push_back(all);
  StatementCounter counter(db("big").handle());
  std::vector<Passage> passages = passages_from_bcv(lists, "big");
  EXPECT_EQ(counter.count(), 5) << "triples in statements of 250, 250 and 100, verses in statements of 500 and 100";
  ASSERT_EQ(passages.size(), 601u);
  // The lists were built from verse 600 down, so index 0 holds verse 600, index 599 verse 1, and
  // index 600 the whole list. Its reference still reads 1-600, as a combined verse is sorted.
  EXPECT_EQ(passages[0].ids, Json::array({600}));
  EXPECT_EQ(passages[0].verse["ref"], "诗篇 119:600");
  EXPECT_EQ(passages[599].verse["text"], "v1");
  EXPECT_EQ(passages[600].ids.size(), 600u);
  EXPECT_EQ(passages[600].verse["ref"], "诗篇 119:1-600");
}

TEST_F(ScriptureTest, PassagesMatchEachListReadAlone) {
  struct Case {
    const char* name;
    const char* bcv;
  };
  // All cases go into one call, so they can disturb each other. The second repeats the first to
  // show that dropping repeats works within a list and does not take a verse away from a later
  // list.
  const std::vector<Case> cases = {
      {"one verse", "[[43, 3, 16]]"},
      {"the same verse again", "[[43, 3, 16]]"},
      {"out of order with a repeat", "[[43, 3, 18], [43, 3, 14], [43, 3, 18], [43, 3, 15]]"},
      {"across chapters and books", "[[43, 3, 18], [43, 4, 1], [44, 1, 1]]"},
      {"partly missing", "[[43, 3, 17], [99, 1, 1], [43, 3, 19]]"},
      {"all missing", "[[99, 1, 1]]"},
      {"nothing readable", R"([[43, 3], null, "43:3:16", {"a": 1}])"},
      {"texts and fractions", R"([["43", " 3 ", "14"], [43.9, 3.2, 16.7]])"},
      {"empty", "[]"},
      {"not a list", "null"},
  };
  Json lists = Json::array();
  for (const Case& c : cases) lists.push_back(Json::parse(c.bcv));
  std::vector<Passage> passages = passages_from_bcv(lists, "zh");
  ASSERT_EQ(passages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The expected value comes from the one-list functions, so both ways of reading must agree on
    // order, repeats and null verses.
    Json ids = ids_from_bcv(lists[i], "zh");
    EXPECT_EQ(passages[i].ids, ids);
    EXPECT_EQ(passages[i].verse.dump(), combined_verse(ids, "zh").dump());
  }
  EXPECT_EQ(passages[2].ids, Json::array({34, 30, 31}));  // the reading alone is what it should be
}

TEST_F(ScriptureTest, ParallelVerseMapsByTripleAndLeavesOutMissingVerses) {
  // Ids 32 to 34 are John 3:16-18 in zh. kjv keeps 3:16 and 3:17 under ids 4 and 5 and lacks 3:18,
  // so the result is shortened to 3:16-17.
  Json pv = combined_verse(Json::array({32, 33, 34}), "zh");
  Json english = parallel_verse(pv, "kjv");
  ASSERT_TRUE(english.is_object());
  EXPECT_EQ(english["ids"], Json::parse("[4, 5]"));
  EXPECT_EQ(english["ref"], "John 3:16-17");
  EXPECT_EQ(english["bcv"], Json::parse("[[43, 3, 16], [43, 3, 17]]"));
  EXPECT_EQ(english["full"], "John");

  // When no verse at all is found in the other version, the answer is null and not an empty
  // record.
  EXPECT_TRUE(parallel_verse(combined_verse(Json::array({34}), "zh"), "kjv").is_null());
  EXPECT_TRUE(parallel_verse(nullptr, "kjv").is_null());
  EXPECT_TRUE(parallel_verse(Json::object(), "kjv").is_null());
  EXPECT_TRUE(parallel_verse(pv, "").is_null());
}

TEST_F(ScriptureTest, SecondVerseChoice) {
  Json john = combined_verse(Json::array({32}), "zh");       // kjv and cuvt have it
  Json matthew = combined_verse(Json::array({20}), "zh");    // kjv has it, cuvt does not
  Json genesis = combined_verse(Json::array({1}), "zh");     // all three have it
  struct Case {
    const char* name;
    const Json* verse;
    const char* browse;
    Json biln;
    Json ver2;
    Json expected_version;
  };
  // A wish counts only if it is registered and differs from the browsed version. Otherwise the
  // first other code in the order zh, cuvt, kjv is taken: browsing zh gives cuvt, browsing kjv
  // gives zh. The choice is final: for Matthew without a wish cuvt is chosen, and since it lacks
  // the verse the answer is null, although kjv has it.
  const std::vector<Case> cases = {
      {"off", &john, "zh", false, "kjv", nullptr},
      {"off as null", &john, "zh", nullptr, "kjv", nullptr},
      {"wanted version", &john, "zh", true, "kjv", "kjv"},
      {"no wish: first other code", &john, "zh", true, nullptr, "cuvt"},
      {"unregistered wish", &john, "zh", true, "nope", "cuvt"},
      {"wish equals browse", &john, "zh", true, "zh", "cuvt"},
      {"browsing another version", &genesis, "kjv", true, nullptr, "zh"},
      {"unregistered browse is the primary", &genesis, "nope", true, "zh", "cuvt"},
      {"chosen version lacks the passage", &matthew, "zh", true, "cuvt", nullptr},
      {"first other code lacks the passage", &matthew, "zh", true, nullptr, nullptr},
      {"no main verse", nullptr, "zh", true, "kjv", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecondVerse second = _compute_verse2_with_settings(c.verse ? *c.verse : Json(), c.browse, c.biln, c.ver2);
    EXPECT_EQ(second.version, c.expected_version);
    // Version and verse are null together, so a caller never gets a version code without its text.
    EXPECT_EQ(second.verse.is_null(), c.expected_version.is_null());
    if (second.verse.is_object()) {
      EXPECT_EQ(second.verse["bcv"], c.verse->at("bcv"));
    }
  }
}

TEST_F(ScriptureTest, SecondVerseReadsTheBilingualSettingsFromState) {
  Json john = combined_verse(Json::array({32}), "zh");
  {
    // The inner braces release STATE_LOCK before _compute_verse2 is called, so the call does not
    // start with the lock held by this thread.
    std::lock_guard lock(STATE_LOCK);
    STATE["biln"] = true;
    STATE["ver2"] = "kjv";
  }
  SecondVerse second = _compute_verse2(john, "zh");
  EXPECT_EQ(second.version, "kjv");
  EXPECT_EQ(second.verse["ids"], Json::parse("[4]"));
  {
    std::lock_guard lock(STATE_LOCK);
    STATE["biln"] = false;
  }
  // ver2 still says kjv here; the switched-off biln alone has to suppress the second verse.
  EXPECT_TRUE(_compute_verse2(john, "zh").version.is_null());
}

TEST_F(ScriptureTest, OrderedVersionCodes) {
  using Codes = std::vector<std::string>;
  EXPECT_EQ(_ordered_version_codes(), (Codes{"zh", "cuvt", "kjv"}));
  EXPECT_EQ(_ordered_version_codes("nope"), (Codes{"zh", "cuvt", "kjv"}));
  // The given code moves to the front and the others keep their relative order. Without a
  // registered code the primary leads.
  EXPECT_EQ(_ordered_version_codes("kjv"), (Codes{"kjv", "zh", "cuvt"}));
  select_primary_version("cuvt");
  EXPECT_EQ(_ordered_version_codes(""), (Codes{"cuvt", "zh", "kjv"}));
}

TEST_F(ScriptureTest, DamagedTextIsRepairedInVerseRecords) {
  BibleSpec spec = testing::english();
  // The byte 0xFF never occurs in valid UTF-8, so reading must replace it with U+FFFD. Index 3 is
  // the verse with id 4.
  spec.verses[3].text = std::string("For God so \xFF loved");
  write_bible(dir.file("kjv.db"), spec);
  ASSERT_TRUE(discover_versions(std::nullopt));
  Json pv = combined_verse(Json::array({4}), "kjv");
  ASSERT_TRUE(pv.is_object());
  EXPECT_EQ(pv["text"], "For God so \uFFFD loved");
  // JSON text must be valid UTF-8 and a strict writer throws on anything else, so one unrepaired
  // byte would make the whole record impossible to send.
  EXPECT_NO_THROW(json_dumps(pv));
}

}  // namespace
}  // namespace corvale::scripture

/*
 * Checks how typed text becomes a Bible reference: which book is meant, which chapter and verses,
 * and which verse ids these select. The tests run on the fixture Bibles, so expected ids are row
 * ids of those files and differ between versions. A text has three possible outcomes here: an
 * object with ids, an object with an error, or null when it is no reference at all. The last test
 * checks the book lookup alone, where the order of the matching rules decides between several
 * candidates.
 */
#include <chrono>

#include "scripture/reference_parser.h"
#include "scripture_fixture.h"

namespace corvale::scripture {
namespace {

using testing::ScriptureTest;

TEST_F(ScriptureTest, ReferencesThatParse) {
  struct Case {
    std::string q;
    // Code of the browsed version; with the empty string the expected names and ids are those of
    // the "zh" fixture.
    const char* version;
    std::int64_t book, chapter;
    // Json and not integers, because an absent verse is null in the reply and must differ from 0.
    Json v1, v2;
    std::vector<std::int64_t> ids;
    const char* ref;
  };
  // A reversed range is put in order: "3:18-16" gives v1 16 and v2 18. An open end such as "3:16-"
  // or "3:16." leaves v2 null but reads to the last verse, 18, and ref shows that range. After a
  // numeric book, numbers beyond the second verse are dropped, so "40 1 2 3 4" reads 1:2-3.
  const std::vector<Case> cases = {
      {"JHN 3 16", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"yhfy 3:16", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"John 3:16", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"Jn3:16", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"约3:16", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"约翰福音 3 : 16", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"  yhfy 0003:016\u3000", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      // A name of another installed version is recognised; the browsed version is read.
      {"約 3:16", "zh", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"约 3:16", "kjv", 43, 3, 16, nullptr, {4}, "John 3:16"},
      {"yhfy 3:18-16", "", 43, 3, 16, 18, {32, 33, 34}, "约翰福音 3:16-18"},
      {"yhfy 3:16-16", "", 43, 3, 16, 16, {32}, "约翰福音 3:16"},
      {"yhfy 3 16 18", "", 43, 3, 16, 18, {32, 33, 34}, "约翰福音 3:16-18"},
      {"yhfy 3:16 - 18", "", 43, 3, 16, 18, {32, 33, 34}, "约翰福音 3:16-18"},
      {"yhfy 3:16-", "", 43, 3, 16, nullptr, {32, 33, 34}, "约翰福音 3:16-18"},
      {"yhfy 3:16.", "", 43, 3, 16, nullptr, {32, 33, 34}, "约翰福音 3:16-18"},
      {"yhfy 3:16 -.", "", 43, 3, 16, nullptr, {32, 33, 34}, "约翰福音 3:16-18"},
      {"yhfy 3:17-18-", "", 43, 3, 17, 18, {33, 34}, "约翰福音 3:17-18"},
      {"yhfy 3", "", 43, 3, nullptr, nullptr, {30, 31, 32, 33, 34}, "约翰福音 3"},
      {"yhfy 3.", "", 43, 3, nullptr, nullptr, {30, 31, 32, 33, 34}, "约翰福音 3"},
      {"yhfy 3-", "", 43, 3, nullptr, nullptr, {30, 31, 32, 33, 34}, "约翰福音 3"},
      {"40 5 3", "", 40, 5, 3, nullptr, {20}, "马太福音 5:3"},
      {"40.5.3", "", 40, 5, 3, nullptr, {20}, "马太福音 5:3"},
      {"40  5   3", "", 40, 5, 3, nullptr, {20}, "马太福音 5:3"},
      {"40 1 2 3 4", "", 40, 1, 2, 3, {11, 12}, "马太福音 1:2-3"},
      {"yhfy３:１６", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"yhfy\u30003:16", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"yhfy\x1c" "3:16", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"40\x1f" "5 3", "", 40, 5, 3, nullptr, {20}, "马太福音 5:3"},
      {"1 John 1:1", "", 62, 1, 1, nullptr, {60}, "约翰一书 1:1"},
      {"1john 1:1", "", 62, 1, 1, nullptr, {60}, "约翰一书 1:1"},
      {"yh 3:16", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"约翰 3:16", "", 43, 3, 16, nullptr, {32}, "约翰福音 3:16"},
      {"Genesis 1:1-3", "zh", 1, 1, 1, 3, {1, 2, 3}, "创世记 1:1-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q + " @" + c.version);
    Json r = parse_ref(c.q, c.version);
    // Stops here on null or an error, since the checks below need the keys of a successful reply.
    ASSERT_TRUE(r.is_object()) << r.dump();
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["book_sn"], c.book);
    EXPECT_EQ(r["chapter"], c.chapter);
    EXPECT_EQ(r["v1"], c.v1);
    EXPECT_EQ(r["v2"], c.v2);
    EXPECT_EQ(r["ids"], Json(c.ids));
    EXPECT_EQ(r["ref"], c.ref);
  }
}

// Compares the serialised text, so key order and the explicit null for v2 are checked too.
TEST_F(ScriptureTest, ParsedReferenceShape) {
  EXPECT_EQ(parse_ref("JHN 3 16").dump(),
            R"({"book_sn":43,"chapter":3,"v1":16,"v2":null,"ids":[32],"ref":"约翰福音 3:16","full":"约翰福音"})");
}

// Full-width digits are accepted elsewhere, but the full-width colon is not, and U+180E does not
// count as white space. A book name without a chapter gives null as well.
TEST_F(ScriptureTest, TextsThatAreNoReference) {
  for (std::string q : {"", "   ", "\u3000", "40:5:3", "yhfy 3：16", "yhfy 3:", "yhfy 3 16 18 20", "67 1", "99 1",
                        "zzz 3:16", "yhfy", "3:16", "约", "-", "yhfy\u180e3:16", "yhfy 3:16x", "4 0 5"}) {
    SCOPED_TRACE(q);
    EXPECT_TRUE(parse_ref(q).is_null()) << parse_ref(q).dump();
  }
  // Books the browsed version lacks give no reply either, however they were recognised.
  EXPECT_TRUE(parse_ref("40 5 3", "cuvt").is_null());
  // cuvt.db has books 1, 43 and 44, so neither 40 nor 62 can be read from it.
  EXPECT_TRUE(parse_ref("1 John 1:1", "cuvt").is_null());
}

// An error needs a recognised book. John has 21 chapters, so 0 and 22 are refused by number, while
// chapter 5 is in range but has no verses in the fixture and gets the other message.
TEST_F(ScriptureTest, ReferenceErrors) {
  struct Case {
    const char* q;
    const char* error;
    // The oversized chapter is held at INT64_MAX in this field, while the message still shows the
    // digits as typed.
    std::int64_t chapter;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"yhfy 0", "约翰福音没有第 0 章（共 21 章）", 0},
           {"yhfy 22:1", "约翰福音没有第 22 章（共 21 章）", 22},
           {"yhfy 99999999999999999999", "约翰福音没有第 99999999999999999999 章（共 21 章）", INT64_MAX},
           {"yhfy 3:30", "约翰福音 3 章没有找到对应经节", 3},
           {"yhfy 3:0", "约翰福音 3 章没有找到对应经节", 3},
           {"yhfy 3:30-", "约翰福音 3 章没有找到对应经节", 3},
           {"yhfy 5", "约翰福音 5 章没有找到对应经节", 5},
           {"yhfy 3:16-99999999999999999999", "约翰福音 3 章没有找到对应经节", 3},
       }) {
    SCOPED_TRACE(c.q);
    Json r = parse_ref(c.q);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["error"], c.error);
    EXPECT_EQ(r["chapter"], c.chapter);
  }
  // An error reply still carries the book, an empty id list and an empty ref.
  EXPECT_EQ(parse_ref("yhfy 0").dump(),
            R"({"error":"约翰福音没有第 0 章（共 21 章）","book_sn":43,"chapter":0,"ids":[],"ref":"","full":"约翰福音"})");
}

TEST_F(ScriptureTest, LongWhiteSpaceRunsAnswerAtOnce) {
  // The "x" at the very end makes the text invalid after the whole run has been read, which is the
  // worst case for a backtracking pattern. The last text mixes spaces and tabs, so a run of one
  // repeated character is not the sole case.
  const std::vector<std::string> texts = {"yhfy 3" + std::string(100000, ' ') + "x",
                                          "yhfy 3" + std::string(100000, '\t') + ":x",
                                          "40 3" + std::string(100000, ' ') + "x",
                                          "40 3" + std::string(50000, ' ') + std::string(50000, '\t') + "x"};
  // A steady clock is used because a change of system time must not affect the measured span.
  auto start = std::chrono::steady_clock::now();
  for (const std::string& q : texts) EXPECT_TRUE(parse_ref(q).is_null());
  // Quadratic backtracking would take minutes here; the rewritten text takes milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The same runs inside a real reference still parse.
  Json r = parse_ref("yhfy" + std::string(5000, ' ') + "3:" + std::string(5000, ' ') + "16");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["ids"], Json::array({32}));
  r = parse_ref("40" + std::string(5000, ' ') + "5 3");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["ids"], Json::array({20}));
}

// Earlier rules win over later ones. "yh" starts the initials of books 43 and 62 and gives 43;
// "jo" gives 6 through an abbreviation, although the name John also starts with it.
TEST_F(ScriptureTest, MatchBookOrder) {
  struct Case {
    const char* letters;
    const char* version;
    // Empty when no book matches, as for blank text or text made of punctuation.
    std::optional<std::int64_t> book;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"yhfy", "", 43},      // pinyin initials
           {"JN", "", 43},        // English abbreviation
           {"约翰一书", "", 62},  // exact name
           {"約翰福音", "", 43},  // another version's name
           {"1 John", "kjv", 62},
           {"yh", "", 43},        // initials prefix: lowest book of the table
           {"jo", "", 6},         // abbreviation prefix: JOS
           {"约翰", "", 43},      // name prefix in version order
           {"創", "", 1},
           {"", "", std::nullopt},
           {" !! ", "", std::nullopt},
           {"qqq", "", std::nullopt}}) {
    SCOPED_TRACE(c.letters);
    EXPECT_EQ(match_book(c.letters, c.version), c.book);
  }
}

}  // namespace
}  // namespace corvale::scripture

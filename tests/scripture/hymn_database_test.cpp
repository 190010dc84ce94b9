/*
 * Checks hymn search and hymn detail against a small SQLite file built afresh for the running
 * test. The fixture points the global static folder at a temporary directory and writes Hymns.db
 * there, so the functions under test find the file through that setting and not through an
 * argument. The tests then compare ids, single fields or whole JSON replies with the rows written
 * at the top. Those rows are shared, so a hymn added or renamed there can change rankings, hit
 * counts and previews in several tests.
 */
#include "common/text.h"
#include "scripture/hymn_database.h"
#include "scripture_fixture.h"

namespace corvale::scripture {
namespace {

using testing::FixtureWriter;
using testing::TempDir;
using Value = FixtureWriter::Value;

struct Hymn {
  long long id;
  Value name;
  Value lang;
  Value author_id;
  // One song_content row is written per entry, so an empty list gives a hymn that has a title but
  // no text.
  std::vector<std::string> contents;
};

// The local writer commits in its destructor, so the file is complete only once this function has
// returned.
void write_hymns(const std::string& path) {
  FixtureWriter w(path);
  // lang has no declared type, so SQLite stores what is bound without converting it. That lets
  // hymn 5 hold the text "1" while its neighbours hold integers.
  w.sql("CREATE TABLE song_info (id INTEGER, name TEXT, lang, authorId INTEGER);");
  w.sql("CREATE TABLE song_author_info (id INTEGER, name TEXT);");
  w.sql("CREATE TABLE song_content (songId INTEGER, content TEXT);");
  // Author 3 has an empty name and author 4 has the search word in its name. Authors 5 and 6 are
  // "a" and "B" because byte order would put "B" first, while an order without case puts "a"
  // first.
  for (auto [id, name] : std::vector<std::pair<int, const char*>>{{1, "约翰·牛顿"}, {2, "Amazing Writer"}, {3, ""},
                                                                  {4, "恩典诗班"}, {5, "a"}, {6, "B"}})
    w.insert("INSERT INTO song_author_info VALUES (?,?)", {id, name});
  // Hymn 4 names author 99, who has no row, and hymn 6 has no text. The title of hymn 7 holds the
  // LIKE characters and a backslash, and hymn 30 holds a byte that is not valid UTF-8.
  const std::vector<Hymn> hymns = {
      {1, "奇异恩典", 2, 1, {"奇异恩典\r\n何等甘甜"}},
      {2, "恩典之路", 1, 2, {"  \r\nline two\rline three\nfour  "}},
      {3, "大哉恩典", 3, nullptr, {"x"}},
      {4, "", nullptr, 99, {"untitled"}},
      {5, "Grace Alone", "1", 3, {"first", "second"}},
      {6, "恩典无歌词", 2, 1, {}},
      {7, "100% 恩典_x\\y", 2, 1, {std::string(239, 'a') + "   " + std::string(50, 'b')}},
      {8, "恩典", 2, 2, {"恩典\n"}},
      {11, " 恩典 ", 2, 1, {"padded"}},
      {12, "赞美之泉", 2, 4, {"by author"}},
      {13, "GRACE", 1, nullptr, {"upper"}},
      {14, std::string(80, 'q'), 2, nullptr, {"long title"}},
      {20, "同名", 2, 6, {"x"}},
      {21, "同名", 2, 5, {"x"}},
      {22, "同名", 1, 5, {"x"}},
      {23, "同名", 1, 5, {"x"}},
      {30, std::string("bad \xFF title"), 2, nullptr, {std::string("bad \xFF text")}},
  };
  for (const Hymn& h : hymns) {
    w.insert("INSERT INTO song_info VALUES (?,?,?,?)", {h.id, h.name, h.lang, h.author_id});
    for (const std::string& content : h.contents) w.insert("INSERT INTO song_content VALUES (?,?)", {h.id, content});
  }
}

// Keeps order and duplicates, so a test can check the ranking and see a hymn that was hit twice.
std::vector<std::int64_t> hit_ids(const Json& result) {
  std::vector<std::int64_t> ids;
  for (const Json& hit : result["results"]) ids.push_back(hit["id"].get<std::int64_t>());
  return ids;
}

class HymnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    set_static_data_dir(dir.path().string());
    write_hymns(dir.file("Hymns.db"));
  }
  // Runs before the dir member is destroyed, so the global setting is reset while the folder still
  // exists.
  void TearDown() override { set_static_data_dir(std::nullopt); }
  TempDir dir;
};

TEST_F(HymnTest, PathIsTheStaticFolderJoinedWithHymnsDb) {
  EXPECT_EQ(hymns_db_path(), dir.file("Hymns.db"));
  EXPECT_TRUE(hymns_available());
}

// For "恩典", hymns 11 and 8 match exactly once trimmed, 2 starts with the word, 7, 3 and 1 contain
// it, and 12 matches through its author. Hymn 6 also contains it but is absent because it has no
// content row.
TEST_F(HymnTest, RankingAndTieBreaks) {
  using Ids = std::vector<std::int64_t>;
  struct Case {
    const char* q;
    Ids ids;
  };
  for (const Case& c : std::initializer_list<Case>{
           // Exact title (spaces around it ignored), then title prefix, then title or author contains.
           {"恩典", {11, 8, 2, 7, 3, 1, 12}},
           {"  恩典\u3000", {11, 8, 2, 7, 3, 1, 12}},
           // Letters compare without case; two content rows are two hits.
           {"grace", {13, 5, 5}},
           {"amazing", {8, 2}},
           // Equal titles: author without case, then language code, then id.
           {"同名", {22, 23, 21, 20}},
           // LIKE characters match themselves.
           {"%", {7}},
           {"_", {7}},
           {"\\", {7}},
           {"无歌词", {}},
       }) {
    // Adds the query to a failure message, since the cases share the same two expectations.
    SCOPED_TRACE(c.q);
    Json result = search_hymns(c.q, 100);
    EXPECT_EQ(result["available"], true);
    EXPECT_EQ(hit_ids(result), c.ids);
  }
}

// The expected text is parsed and dumped again, which removes its layout but keeps the key order
// under test. In previews a line feed becomes " / ", a carriage return is dropped and the ends are
// trimmed. Hymn 7 has 239 letters, three spaces and then "b"s; no "b" appears, so the cut falls
// among the spaces and these are trimmed off.
TEST_F(HymnTest, HitFieldsAndPreview) {
  Json result = search_hymns("恩典");
  EXPECT_EQ(result.dump(), Json::parse(R"({"available": true, "results": [
      {"id": 11, "name": " 恩典 ", "langName": "简体", "author": "约翰·牛顿", "preview": "padded"},
      {"id": 8, "name": "恩典", "langName": "简体", "author": "Amazing Writer", "preview": "恩典 /"},
      {"id": 2, "name": "恩典之路", "langName": "繁体", "author": "Amazing Writer", "preview": "/ line twoline three / four"},
      {"id": 7, "name": "100% 恩典_x\\y", "langName": "简体", "author": "约翰·牛顿", "preview": ")" +
                                           std::string(239, 'a') + R"("},
      {"id": 3, "name": "大哉恩典", "langName": "其它", "author": "未知作者", "preview": "x"},
      {"id": 1, "name": "奇异恩典", "langName": "简体", "author": "约翰·牛顿", "preview": "奇异恩典 / 何等甘甜"},
      {"id": 12, "name": "赞美之泉", "langName": "简体", "author": "恩典诗班", "preview": "by author"}],
      "limit": 100})").dump());
}

TEST_F(HymnTest, DefaultsForMissingTitleAuthorAndLanguage) {
  Json untitled = search_hymns("untitled");  // matches nothing: only titles and authors are searched
  EXPECT_TRUE(untitled["results"].empty());
  Json grace = search_hymns("Grace Alone");
  // Hymn 5 has two content rows, hence two hits for one title.
  ASSERT_EQ(grace["results"].size(), 2u);
  EXPECT_EQ(grace["results"][0]["langName"], "其它");  // code stored as the text "1"
  EXPECT_EQ(grace["results"][0]["author"], "未知作者");  // author row with an empty name
  Json bad = search_hymns("bad");
  ASSERT_EQ(bad["results"].size(), 1u);
  EXPECT_EQ(bad["results"][0]["name"], "bad \uFFFD title");
  EXPECT_EQ(bad["results"][0]["preview"], "bad \uFFFD text");
  // The bad byte was already replaced by U+FFFD, so the reply can be serialised.
  EXPECT_NO_THROW(json_dumps(bad));
}

// With 80 "q"s the "z" is character 81 and is cut off, leaving the title of hymn 14. With 79 it is
// character 80, stays in the query and prevents a match.
TEST_F(HymnTest, QueryIsCutToEightyCharacters) {
  Json result = search_hymns(std::string(80, 'q') + "z");
  EXPECT_EQ(hit_ids(result), std::vector<std::int64_t>{14});
  EXPECT_TRUE(search_hymns(std::string(79, 'q') + "z")["results"].empty());
}

TEST_F(HymnTest, LimitIsClampedAndEchoed) {
  struct Case {
    Json limit;
    std::int64_t applied;
  };
  // Numbers are held to 1..100, also when given as text. Text that is no integer, and null, give
  // 100. Integers too large for 64 bits go to the bound on their side, 100 or 1.
  for (const Case& c : std::initializer_list<Case>{{0, 1},
                                                   {-5, 1},
                                                   {"2", 2},
                                                   {500, 100},
                                                   {"abc", 100},
                                                   {"2.5", 100},
                                                   {nullptr, 100},
                                                   {"99999999999999999999", 100},
                                                   {"-99999999999999999999", 1}}) {
    SCOPED_TRACE(c.limit.dump());
    Json result = search_hymns("恩典", c.limit);
    EXPECT_EQ(result["limit"], c.applied);
    // "恩典" has seven hits in total, so a limit of 100 still returns 7 while a limit of 2 returns
    // 2.
    EXPECT_EQ(result["results"].size(), std::min<std::size_t>(c.applied, 7));
  }
}

// Null and false count as an empty query, like blank text. The reply then has no limit key.
TEST_F(HymnTest, EmptyQueryOnlyReportsAvailability) {
  for (const Json& q : {Json(""), Json("  \u3000"), Json(nullptr), Json(false)})
    EXPECT_EQ(search_hymns(q).dump(), R"({"available":true,"results":[]})") << q.dump();
  std::filesystem::remove(dir.file("Hymns.db"));
  EXPECT_EQ(search_hymns(" ").dump(), R"({"available":false,"results":[]})");
}

TEST_F(HymnTest, MissingOrBrokenFileIsReportedNotThrown) {
  std::filesystem::remove(dir.file("Hymns.db"));
  EXPECT_EQ(search_hymns("恩典").dump(), R"({"available":false,"results":[],"error":"找不到 static_data/Hymns.db"})");
  EXPECT_TRUE(hymn_detail(1).is_null());

  // A directory of that name is reported like a missing file, not as a broken database.
  std::filesystem::create_directory(dir.file("Hymns.db"));
  EXPECT_EQ(search_hymns("恩典")["error"], "找不到 static_data/Hymns.db");
  std::filesystem::remove(dir.file("Hymns.db"));

  testing::write_text_file(dir.file("Hymns.db"), std::string(4096, 'j'));
  Json junk = search_hymns("恩典");
  EXPECT_EQ(junk["available"], false);
  EXPECT_EQ(junk["error"], "诗歌数据库不可用：file is not a database");
  EXPECT_TRUE(hymn_detail(1).is_null());

  // A valid SQLite file without the hymn tables passes the open and fails at the query, so the
  // message differs from the junk case.
  testing::write_bible(dir.file("Hymns.db"), testing::english());
  Json wrong = search_hymns("恩典");
  EXPECT_EQ(wrong["available"], false);
  EXPECT_TRUE(starts_with(wrong["error"].get<std::string>(), "诗歌数据库不可用：no such table"));

  // Nothing is cached: a file put back is used at the next call.
  write_hymns(dir.file("Hymns.db"));
  EXPECT_EQ(search_hymns("恩典")["available"], true);
}

// Detail turns both "\r\n" and a lone "\r" into "\n" and keeps the outer spaces, unlike the
// preview, which drops "\r" and trims.
TEST_F(HymnTest, DetailNormalisesLineEnds) {
  EXPECT_EQ(hymn_detail(2).dump(), Json::parse(R"({"id": 2, "name": "恩典之路", "langName": "繁体",
      "author": "Amazing Writer", "content": "  \nline two\nline three\nfour  "})").dump());
  EXPECT_EQ(hymn_detail(" 1 ")["content"], "奇异恩典\n何等甘甜");
  Json untitled = hymn_detail("4");
  EXPECT_EQ(untitled["name"], "未命名");
  EXPECT_EQ(untitled["author"], "未知作者");
  EXPECT_EQ(untitled["langName"], "其它");
  // Of the two content rows of hymn 5, the detail shows the first.
  EXPECT_EQ(hymn_detail(5)["content"], "first");
}

// Hymn 6 exists but has no content row, so it counts as unknown. The number 1.0 is refused
// although hymn 1 exists, because a floating-point value is not taken as an id.
TEST_F(HymnTest, DetailOfUnknownOrUnreadableIdIsNull) {
  for (const Json& id : {Json("x"), Json(nullptr), Json(6), Json(999), Json("1.5"), Json(1.0), Json("99999999999999999999")})
    EXPECT_TRUE(hymn_detail(id).is_null()) << id.dump();
}

}  // namespace
}  // namespace corvale::scripture

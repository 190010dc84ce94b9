/*
 * Calls the route handlers directly, without a server, and checks the status and JSON body they
 * return. The setup adds a small hymn database to the Bible fixture, and requests are plain JSON
 * objects made of text parameters. Some tests change the global configuration, the primary version
 * or the files on disk between two calls, so the order of steps within them matters. Replies are
 * often compared as text, which fixes key order as well as values.
 */
#include "scripture/scripture_routes.h"
#include "scripture_fixture.h"

namespace corvale::scripture {
namespace {

using testing::ScriptureTest;

class RoutesTest : public ScriptureTest {
 protected:
  void SetUp() override {
    // The base setup comes first because it fills the folder and registers the versions. Hymns.db
    // is added after discovery and is complete when the local writer ends with this function.
    ScriptureTest::SetUp();
    testing::FixtureWriter w(dir.file("Hymns.db"));
    // Hymn 1 contains a "\r\n" built with char(), since SQL string literals have no escapes for
    // it. Hymn 3 has no content row, and the NULL author ids lead to the default author name.
    w.sql("CREATE TABLE song_info (id INTEGER, name TEXT, lang INTEGER, authorId INTEGER);"
          "CREATE TABLE song_author_info (id INTEGER, name TEXT);"
          "CREATE TABLE song_content (songId INTEGER, content TEXT);"
          "INSERT INTO song_info VALUES (1, '奇异恩典', 2, NULL), (2, '恩典之路', 1, NULL), (3, '无歌词', 2, NULL);"
          "INSERT INTO song_content VALUES (1, 'a' || char(13) || char(10) || 'b'), (2, 'c');");
  }
};

// Values are stored as text, so the handlers have to convert ids, numbers and limits themselves.
Json query(std::initializer_list<std::pair<const char*, const char*>> params) {
  Json q = Json::object();
  for (const auto& [key, value] : params) q[key] = value;
  return q;
}

// The display gets codes and languages without names. A missing uiLanguage setting reads as
// "auto", both at the start and after the key is erased.
TEST_F(RoutesTest, DisplayBootstrapListsCodesAndLanguagesOnly) {
  RouteReply reply = get_display_bootstrap(Json::object());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.dump(), R"({"uiLanguage":"auto","versions":[{"code":"zh","lang":"zh"},)"
                               R"({"code":"cuvt","lang":"zh-Hant"},{"code":"kjv","lang":"en"}],"default":"zh"})");
  {
    // The guard lives for this one write, so the test does not hold the lock while a handler runs.
    std::lock_guard lock(CONFIG_LOCK);
    CONFIG["uiLanguage"] = "en";
  }
  select_primary_version("kjv");
  reply = get_display_bootstrap(Json::object());
  EXPECT_EQ(reply.body["uiLanguage"], "en");
  EXPECT_EQ(reply.body["default"], "kjv");
  // Choosing kjv changes the default but not the order of the list.
  EXPECT_EQ(reply.body["versions"][0]["code"], "zh");
  {
    std::lock_guard lock(CONFIG_LOCK);
    CONFIG.erase("uiLanguage");
  }
  EXPECT_EQ(get_display_bootstrap(Json::object()).body["uiLanguage"], "auto");
}

TEST_F(RoutesTest, VersionsListNamesAndAskForAFirstChoiceOnlyWhenNoneWasMade) {
  RouteReply reply = get_versions(Json::object());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.dump(),
            R"({"versions":[{"code":"zh","name":"和合本（简体）","lang":"zh"},)"
            R"({"code":"cuvt","name":"和合本（繁體）","lang":"zh-Hant"},)"
            R"({"code":"kjv","name":"King James Version","lang":"en"}],"default":"zh","initialize":true})");
  struct Case {
    Json ver;
    bool initialize;
  };
  // Any non-empty stored code counts as a choice, even "gone", which is not installed. Empty text
  // and null count as no choice.
  for (const Case& c : std::initializer_list<Case>{{"kjv", false}, {"", true}, {nullptr, true}, {"gone", false}}) {
    {
      std::lock_guard lock(CONFIG_LOCK);
      CONFIG["display"]["ver"] = c.ver;
    }
    EXPECT_EQ(get_versions(Json::object()).body["initialize"], c.initialize) << c.ver.dump();
  }
  {
    std::lock_guard lock(CONFIG_LOCK);
    // Removes the whole section, not just its ver key, and the handler must still answer.
    CONFIG.erase("display");
  }
  EXPECT_EQ(get_versions(Json::object()).body["initialize"], true);
  // Discovery with a named file makes that version the default and the first in the list, and it
  // counts as a choice although the display section was just erased.
  ASSERT_TRUE(discover_versions(dir.file("kjv.db")));
  reply = get_versions(Json::object());
  EXPECT_EQ(reply.body["initialize"], false);
  EXPECT_EQ(reply.body["default"], "kjv");
  EXPECT_EQ(reply.body["versions"][0]["code"], "kjv");
}

// An absent, empty or unknown version code falls back to the primary version and is not an error.
TEST_F(RoutesTest, BooksOfTheNamedVersionOrThePrimary) {
  EXPECT_EQ(get_books(query({{"v", "kjv"}})).body[0]["full"], "Genesis");
  for (const Json& q : {Json::object(), query({{"v", ""}}), query({{"v", "nope"}})}) {
    RouteReply reply = get_books(q);
    EXPECT_EQ(reply.status, 200);
    ASSERT_TRUE(reply.body.is_array());
    EXPECT_EQ(reply.body[0]["full"], "创世记") << q.dump();
  }
}

// Spaces around a number are accepted. John 3 has five rows in zh, counting the one without text,
// and two in kjv. An unknown book, even one too large for 64 bits, is still a number and gives an
// empty array.
TEST_F(RoutesTest, VersesNeedIntegerBookAndChapter) {
  RouteReply ok = get_verses(query({{"book", " 43 "}, {"chapter", "3"}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.size(), 5u);
  EXPECT_EQ(ok.body[0].dump(), R"({"id":30,"verse":14,"text":"摩西在旷野怎样举蛇。"})");
  EXPECT_EQ(get_verses(query({{"book", "43"}, {"chapter", "3"}, {"v", "kjv"}})).body.size(), 2u);
  EXPECT_EQ(get_verses(query({{"book", "99"}, {"chapter", "1"}})).body, Json::array());
  EXPECT_EQ(get_verses(query({{"book", "99999999999999999999"}, {"chapter", "1"}})).body, Json::array());

  // Text that is no integer, empty text and a missing parameter share one 400 reply, and one bad
  // parameter of the two is enough.
  for (const Json& q : {query({{"book", "x"}, {"chapter", "3"}}), query({{"book", "1.5"}, {"chapter", "3"}}),
                        query({{"book", ""}, {"chapter", "3"}}), query({{"book", "43"}}), query({{"chapter", "3"}}),
                        Json::object()}) {
    RouteReply bad = get_verses(q);
    EXPECT_EQ(bad.status, 400) << q.dump();
    EXPECT_EQ(bad.body.dump(), R"({"error":"book/chapter 参数必须是数字"})");
  }
}

TEST_F(RoutesTest, SearchAndReferencePassTheirResultsThrough) {
  RouteReply search_reply = get_search(query({{"q", "GEN"}, {"v", "kjv"}}));
  EXPECT_EQ(search_reply.status, 200);
  EXPECT_EQ(search_reply.body["books"][0]["version"], "kjv");
  EXPECT_EQ(get_search(Json::object()).body.dump(), R"({"books":[],"verses":[]})");

  // The parser answers null for these texts; the route turns that into an empty object with status
  // 200.
  for (const Json& q : {Json::object(), query({{"q", "  "}}), query({{"q", "40:5:3"}})}) {
    RouteReply reply = get_ref(q);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.dump(), "{}");
  }
  EXPECT_EQ(get_ref(query({{"q", "约 3:16"}, {"v", "kjv"}})).body["ref"], "John 3:16");
  RouteReply error = get_ref(query({{"q", "yhfy 0"}}));
  // A reference error is part of a normal reply, so the caller must look at the error key and not
  // at the status.
  EXPECT_EQ(error.status, 200);
  EXPECT_EQ(error.body["error"], "约翰福音没有第 0 章（共 21 章）");
}

TEST_F(RoutesTest, HymnSearchAlwaysAnswersOk) {
  RouteReply empty = get_hymns_search(query({{"q", " "}}));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body.dump(), R"({"available":true,"results":[]})");
  EXPECT_EQ(get_hymns_search(query({{"q", "恩典"}})).body["limit"], 100);
  // Two hymns match "恩典", so a single result shows that limit 0 was raised to 1.
  EXPECT_EQ(get_hymns_search(query({{"q", "恩典"}, {"limit", "0"}})).body["results"].size(), 1u);
  EXPECT_EQ(get_hymns_search(query({{"q", "恩典"}, {"limit", "abc"}})).body["limit"], 100);
  EXPECT_EQ(get_hymns_search(query({{"q", "恩典"}, {"limit", "500"}})).body["limit"], 100);
  // Even without the database the status stays 200; available tells the caller that the search
  // could not run.
  std::filesystem::remove(dir.file("Hymns.db"));
  RouteReply missing = get_hymns_search(query({{"q", "恩典"}}));
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body["available"], false);
}

TEST_F(RoutesTest, HymnDetailOr404) {
  RouteReply found = get_hymns_detail(query({{"id", "1"}}));
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.body.dump(), R"({"id":1,"name":"奇异恩典","langName":"简体","author":"未知作者","content":"a\nb"})");
  // Hymn 3 exists but has no text, so it gets the same 404 as a malformed, missing or unknown id.
  for (const Json& q : {query({{"id", "x"}}), Json::object(), query({{"id", "999"}}), query({{"id", "3"}})}) {
    RouteReply reply = get_hymns_detail(q);
    EXPECT_EQ(reply.status, 404) << q.dump();
    EXPECT_EQ(reply.body.dump(), R"({"error":"找不到这首诗歌"})");
  }
}

}  // namespace
}  // namespace corvale::scripture

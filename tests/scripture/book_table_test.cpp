/*
 * Checks the table of books read from a version's database: the list itself, the index from names
 * to book numbers, the grouping by number and the cleaning of text. A version's table is built on
 * first use and then shared, so tests compare pointers to tell a cached list from a new one. The
 * cache outlives database connections, and close_db() does not empty it.
 */
#include <thread>

#include "scripture/book_table.h"
#include "scripture_fixture.h"

namespace corvale::scripture {
namespace {

using testing::BibleSpec;
using testing::ScriptureTest;
using testing::write_bible;

TEST_F(ScriptureTest, BookListKeepsKeysOrderGroupsAndStoredNames) {
  BookList books = list_books("zh");
  ASSERT_EQ(books->size(), 6u);
  const Json& acts = (*books)[4];
  // Parsing the expected text first removes its layout, so both dumps have the same spacing and
  // differ only in content or key order.
  EXPECT_EQ(acts.dump(), Json::parse(R"({"sn": 44, "chapters": 28, "category": "教会历史", "testament": "新约",
                                          "pinyin": "STXC", "short": "徒", "full": "使徒行传"})")
                             .dump());
  std::vector<std::string> keys;
  for (const auto& item : acts.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"sn", "chapters", "category", "testament", "pinyin", "short", "full"}));
  EXPECT_EQ((*books)[1]["pinyin"], "");      // null PinYin
  EXPECT_EQ((*books)[3]["pinyin"], "YHFY");  // stored lower-case
  EXPECT_EQ((*books)[0]["category"], "摩西五经");
  EXPECT_EQ((*books)[0]["testament"], "旧约");
}

TEST_F(ScriptureTest, BookListOfAbsentOrUnknownVersionIsThePrimaryAndIsCachedOnce) {
  BookList primary = list_books();
  // Equal pointers mean the same list object, not just equal contents: an empty or unknown code
  // shares the primary version's entry, here zh.
  EXPECT_EQ(list_books("").get(), primary.get());
  EXPECT_EQ(list_books("nope").get(), primary.get());
  EXPECT_EQ(list_books("zh").get(), primary.get());
  EXPECT_NE(list_books("kjv").get(), primary.get());
  EXPECT_EQ((*list_books("kjv"))[0]["full"], "Genesis");

  // The table is not read again, and closing connections leaves the cache alone.
  close_db();
  // db() opens a new connection after the close, and the counter watches that one; a second read
  // of the table would show up in it.
  testing::StatementCounter counter(db("zh").handle());
  EXPECT_EQ(init_book_cache("zh").get(), primary.get());
  EXPECT_EQ(counter.count(), 0);
}

TEST(BookTable, CategoryOfEveryGroupEdge) {
  struct Case {
    std::int64_t sn;
    const char* name;
    const char* testament;
  };
  // The rows include neighbours on both sides of a boundary, such as 5 and 6 or 39 and 40. Numbers
  // outside 1 to 66 get the catch-all group and an empty testament.
  for (const Case& c : std::initializer_list<Case>{{1, "摩西五经", "旧约"},
                                                   {5, "摩西五经", "旧约"},
                                                   {6, "历史书", "旧约"},
                                                   {39, "小先知书", "旧约"},
                                                   {40, "四福音", "新约"},
                                                   {44, "教会历史", "新约"},
                                                   {57, "保罗书信", "新约"},
                                                   {65, "其他书信", "新约"},
                                                   {66, "启示录", "新约"},
                                                   {0, "其他", ""},
                                                   {67, "其他", ""},
                                                   {-1, "其他", ""}}) {
    SCOPED_TRACE(c.sn);
    auto [name, testament] = category_of(c.sn);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(testament, c.testament);
  }
}

TEST(BookTable, CleanTrimsTheProgramsWhiteSpaceOnly) {
  EXPECT_EQ(clean(""), "");
  EXPECT_EQ(clean("\u3000 神爱世人\r\n\t\u2029"), "神爱世人");
  // The literal is split because a hex escape takes in all hex digits that follow, and the a would
  // become part of it.
  EXPECT_EQ(clean("\x1c" "a b\x1f"), "a b");
  // The zero-width space and the byte order mark do not count as white space, so they stay.
  EXPECT_EQ(clean("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
}

class BookIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    BibleSpec spec;
    // A null and an empty pinyin both add no key to the index.
    spec.books = {{9, 31, nullptr, "1 Sam.", "1 Samuel"},
                  {10, 24, "", "2 Sam", "2 Samuel"},
                  {20, 31, "zy", "箴", "箴言"},
                  // Cleans to the same key as book 20's full name: the lower book keeps it.
                  {21, 12, "CDS", "传", "箴-言"}};
    spec.meta = {{"code", "en"}};
    write_bible(dir.file("en.db"), spec);
    set_static_data_dir(dir.path().string());
    ASSERT_TRUE(discover_versions(std::nullopt));
  }
  void TearDown() override {
    close_db();
    set_static_data_dir(std::nullopt);
  }
  testing::TempDir dir;
};

TEST_F(BookIndexTest, NamesAreIndexedUpperCasedAndCleaned) {
  init_book_cache();
  BookIndex index = cached_index("en");
  ASSERT_TRUE(index);
  // Four books give eight names and two pinyin keys; one full name collides, which leaves nine
  // entries. The shared key 箴言 stays with book 20.
  std::map<std::string, std::int64_t, std::less<>> expected = {
      {"1SAMUEL", 9}, {"1SAM", 9}, {"2SAMUEL", 10}, {"2SAM", 10}, {"箴言", 20}, {"箴", 20}, {"ZY", 20}, {"传", 21}, {"CDS", 21}};
  EXPECT_EQ(*index, expected);
  EXPECT_EQ(cached_books("en")->size(), 4u);
  // Unlike list_books(), these lookups do not fall back to the primary version.
  EXPECT_EQ(cached_books("other"), nullptr);
  EXPECT_EQ(cached_index("other"), nullptr);
}

TEST_F(BookIndexTest, ConcurrentFirstBuildsPublishCompleteTables) {
  std::vector<std::thread> threads;
  std::atomic<int> complete{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      BookList list = init_book_cache("en");
      BookIndex index = cached_index("en");
      // The index must be complete as soon as the list is returned. Threads only count their
      // successes; the check runs after all have joined.
      if (list->size() == 4 && index && index->size() == 9) ++complete;
      close_db();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(complete.load(), 8);
}

}  // namespace
}  // namespace corvale::scripture

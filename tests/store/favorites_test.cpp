/*
 * Checks the favourites list: how a stored row is read, how its key is formed, and how store_view
 * turns the rows into what one Bible version can show. Rows are either dividers or verse entries
 * holding book, chapter and verse triples. The fixture loads the shared records and installs an
 * in-memory lookup, through which the store code resolves verses. Tests then write STORE and STATE
 * under their locks and read the result back, so the shared state must be loaded anew before each
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/load_phase.h"
#include "core/records.h"
#include "store/favorites.h"

using corvale::Json;
using namespace corvale::store;

namespace {

// Two versions in memory: "WEB" lacks John 3:17. A verse id is book * 1000000 + chapter * 1000 + verse.
class FakeBible {
 public:
  // Book 43 chapter 3 has verses 14 to 18, and book 1 has two single verses; anything else, such
  // as 2,2,2, is unknown in both versions.
  FakeBible() {
    for (int verse = 14; verse <= 18; ++verse) add(43, 3, verse);
    add(1, 1, 1);
    add(1, 2, 3);
  }
  void add(int book, int chapter, int verse) {
    kjv_.insert(id(book, chapter, verse));
    if (!(book == 43 && chapter == 3 && verse == 17)) web_.insert(id(book, chapter, verse));
  }
  // Book 43, chapter 3, verse 17 gives 43003017. Chapter and verse must stay below 1000, or they
  // would spill into the next field.
  static long long id(long long b, long long c, long long v) { return b * 1000000 + c * 1000 + v; }
  const std::set<long long>& ids_of(const std::string& version) const { return version == "WEB" ? web_ : kjv_; }

  // The lambdas keep a pointer to this object, so the lookup may be used only while it lives. The
  // fixture holds it as a member and installs a new lookup before each test.
  BibleLookup lookup() const {
    BibleLookup l;
    // An unknown name or a null version falls back to "KJV", which the store_view tests rely on.
    l.norm_ver = [](const Json& v) { return v == "WEB" || v == "KJV" ? v.get<std::string>() : std::string("KJV"); };
    l.resolve_passages = [this](const Json& bcv_lists, const std::string& version) {
      std::vector<ResolvedPassage> passages;
      for (const Json& triples : bcv_lists) {
        Json ids = Json::array();
        for (const Json& t : triples) {
          // The checks run from left to right: the size is tested before t[0] is touched, so a
          // short triple is skipped without being indexed.
          if (!t.is_array() || t.size() < 3 || !t[0].is_number_integer()) continue;
          long long verse_id = id(t[0].get<long long>(), t[1].get<long long>(), t[2].get<long long>());
          // Drops verses this version lacks and ids already collected. For {43,3,16},{43,3,17} in
          // "WEB" only 43003016 remains.
          if (ids_of(version).count(verse_id) && std::find(ids.begin(), ids.end(), Json(verse_id)) == ids.end())
            ids.push_back(verse_id);
        }
        // ids keeps the order of the triples, while this copy is sorted so that ref names the
        // lowest verse, as in "WEB:43003016".
        std::vector<long long> found(ids.begin(), ids.end());
        std::sort(found.begin(), found.end());
        Json verse = found.empty() ? Json(nullptr) : Json{{"ids", found}, {"ref", version + ":" + std::to_string(found.front())}};
        // A passage is added even when nothing was found, with a null verse, so results match the
        // requested lists by position.
        passages.push_back({ids, verse});
      }
      return passages;
    };
    l.verses_by_ids = [this](const Json& ids, const std::string& version) {
      Json out = Json::array();
      for (const Json& i : ids) {
        if (!i.is_number_integer() || !ids_of(version).count(i.get<long long>())) continue;
        long long v = i.get<long long>();
        bool seen = false;
        // Compares with the rows already returned, so a repeated id gives one row, at the place of
        // its first use.
        for (const Json& row : out) seen = seen || row["id"] == v;
        if (seen) continue;
        // Undoes id(): 43003018 / 1000000 is 43, 43003018 / 1000 % 1000 is 3, and the remainder by
        // 1000 is 18.
        out.push_back(Json{{"id", v}, {"book_sn", v / 1000000}, {"chapter", v / 1000 % 1000}, {"verse", v % 1000}});
      }
      return out;
    };
    return l;
  }

 private:
  std::set<long long> kjv_;
  std::set<long long> web_;
};

class Favorites : public ::testing::Test {
 protected:
  void SetUp() override {
    corvale::run_load_phase({});
    set_bible_lookup(bible_.lookup());
  }
  void set_favorites(const Json& rows) {
    std::lock_guard guard(corvale::STORE_LOCK);
    corvale::STORE["favorites"] = rows;
  }
  FakeBible bible_;
};

}  // namespace

TEST_F(Favorites, SelectionKeys) {
  struct Case {
    const char* name;
    Json entry;
    std::string expected;
  };
  // An element may be a number or a text, and a fraction is cut off: {1.9, " 2 ", 3, 99} reads as
  // 1,2,3 with the fourth element ignored. A triple that can't be read is skipped without spoiling
  // the others. An empty key means the row can't be selected.
  for (const Case& c : std::vector<Case>{
           {"sorted and distinct", {{"bcv", {{43, 3, 17}, {43, 3, 16}, {43, 3, 16}}}}, "verse:43,3,16;43,3,17"},
           {"short triple skipped", {{"bcv", {{1, 2, 3}, {1, 2}}}}, "verse:1,2,3"},
           {"text element skipped", {{"bcv", {{1, 2, 3}, {"x", 2, 3}}}}, "verse:1,2,3"},
           {"float and text read", {{"bcv", {{1.0, "2", 3}}}}, "verse:1,2,3"},
           {"fraction dropped", {{"bcv", {{1.9, " 2 ", 3, 99}}}}, "verse:1,2,3"},
           {"boolean element skipped", {{"bcv", {{true, 2, 3}}}}, ""},
           {"non-finite skipped", {{"bcv", {{std::numeric_limits<double>::infinity(), 2, 3}, {1e300, 1, 1}}}}, ""},
           {"empty bcv", {{"bcv", Json::array()}}, ""},
           {"missing bcv", Json::object(), ""},
           {"bcv not a list", {{"bcv", "43:3:16"}}, ""},
           {"not an object", 5, ""},
           {"divider with id", {{"type", "divider"}, {"id", "divider-ab"}}, "divider:divider-ab"},
           {"divider without id", {{"type", "divider"}}, ""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_entry_selection_key(c.entry), c.expected);
  }
  EXPECT_EQ(_entry_key(Json{{"bcv", {{43, 3, 16}, {43, 3, 16}}}}), _entry_key(Json{{"bcv", {{43, 3, 16}}}}));
  // A divider has no verse key even when it carries triples; its selection key comes from its id
  // instead.
  EXPECT_FALSE(_entry_key(Json{{"type", "divider"}, {"bcv", {{1, 1, 1}}}}).has_value());
}

// The duplicate check of an add and a remove: a row holds the key when its readable triples,
// sorted and without repeats, are exactly the key's.
TEST_F(Favorites, RowHoldsKeyExactlyWhenItsKeyIsIt) {
  // Sorted and without repeats, the form in which a row's own key is built.
  const std::vector<VerseTriple> key = {{43, 3, 16}, {43, 3, 17}};
  struct Case {
    const char* name;
    Json entry;
    bool holds;
  };
  // {"43", 3, 16.5} reads as 43,3,16. The rows with one verse fewer, or one more at either end,
  // would expose a comparison that stops at the first match or ignores what is left over.
  for (const Case& c : std::vector<Case>{
           {"the same triples", {{"bcv", {{43, 3, 16}, {43, 3, 17}}}}, true},
           {"in another order with a repeat", {{"bcv", {{43, 3, 17}, {43, 3, 16}, {43, 3, 17}}}}, true},
           {"as texts and fractions, with unreadable triples", {{"bcv", {{"43", 3, 16.5}, {43, 3}, {"x", 3, 1}, {43, 3, 17}}}}, true},
           {"locked", {{"bcv", {{43, 3, 16}, {43, 3, 17}}}, {"locked", true}}, true},
           {"only the first of them", {{"bcv", {{43, 3, 16}}}}, false},
           {"only the last of them", {{"bcv", {{43, 3, 17}, {43, 3, 17}}}}, false},
           {"one more", {{"bcv", {{43, 3, 16}, {43, 3, 17}, {43, 3, 18}}}}, false},
           {"one more before them", {{"bcv", {{43, 3, 15}, {43, 3, 16}, {43, 3, 17}}}}, false},
           {"another verse", {{"bcv", {{43, 3, 18}}}}, false},
           {"nothing readable", {{"bcv", {{43, 3}, "43:3:16"}}}, false},
           {"empty bcv", {{"bcv", Json::array()}}, false},
           {"bcv not a list", {{"bcv", "43:3:16"}}, false},
           {"a divider with the triples", {{"type", "divider"}, {"bcv", {{43, 3, 16}, {43, 3, 17}}}}, false},
           {"not an object", 5, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_entry_has_key(c.entry, key), c.holds);
    // Ties the direct check to the built key, so the two can't drift apart. A row without a key
    // gives an empty optional, which never equals the key.
    EXPECT_EQ(_entry_key(c.entry) == key, c.holds);
  }
}

TEST_F(Favorites, RowReaders) {
  Json divider = {{"type", "divider"}, {"id", "divider-1"}, {"name", ""}, {"locked", "yes"}};
  EXPECT_TRUE(_is_divider_entry(divider));
  EXPECT_FALSE(_is_divider_entry(Json{{"type", "Divider"}}));
  EXPECT_FALSE(_is_divider_entry(Json("divider")));
  // A name that is empty, null or missing because the row is no object is shown as seven
  // asterisks.
  EXPECT_EQ(_divider_name(divider), "*******");
  EXPECT_EQ(_divider_name(Json{{"name", nullptr}}), "*******");
  EXPECT_EQ(_divider_name(Json{{"name", "晨祷"}}), "晨祷");
  EXPECT_EQ(_divider_name(Json(3)), "*******");
  EXPECT_EQ(_divider_id(Json(3)), "");
  EXPECT_TRUE(_entry_locked(divider));
  EXPECT_FALSE(_entry_locked(Json{{"locked", 0}}));
  EXPECT_FALSE(_entry_locked(Json::array()));
  // A divider and an empty list both read as null, so callers need a single test for "no verses".
  EXPECT_TRUE(_entry_bcv(divider).is_null());
  EXPECT_TRUE(_entry_bcv(Json{{"bcv", Json::array()}}).is_null());
  EXPECT_EQ(_entry_bcv(Json{{"bcv", "x"}}), "x");  // passed on unvalidated
}

TEST_F(Favorites, EntryWithLockCopiesInPlace) {
  const Json row = {{"bcv", {{1, 1, 1}}}};
  // The lock value goes by truthiness, so "x" locks and 0 unlocks. A missing key is added at the
  // end, and an existing one is changed where it stands; the source row stays untouched.
  EXPECT_EQ(_entry_with_lock(row, "x").dump(), R"({"bcv":[[1,1,1]],"locked":true})");
  EXPECT_FALSE(row.contains("locked"));
  Json locked_first = {{"locked", true}, {"bcv", {{1, 1, 1}}}, {"note", "kept"}};
  EXPECT_EQ(_entry_with_lock(locked_first, 0).dump(), R"({"locked":false,"bcv":[[1,1,1]],"note":"kept"})");
}

TEST_F(Favorites, IdsToTriplesFollowTheIds) {
  // The result follows the order of the ids and is not sorted: verse 18 stays before 17. The
  // repeat, the text and the unknown id 999 give nothing, and "WEB" drops verse 17 as well.
  Json ids = {FakeBible::id(43, 3, 18), FakeBible::id(43, 3, 17), FakeBible::id(43, 3, 18), "x", 999};
  EXPECT_EQ(_ids_to_bcv(ids, "KJV"), Json::array({{43, 3, 18}, {43, 3, 17}}));
  EXPECT_EQ(_ids_to_bcv(ids, "WEB"), Json::array({{43, 3, 18}}));
}

TEST_F(Favorites, StoreViewRightAfterStart) {
  EXPECT_EQ(store_view("NOPE").dump(),
            R"({"favorites":[],"version":"KJV","canUndo":false,"canRedo":false,"revision":0})");
}

TEST_F(Favorites, StoreViewPerVersion) {
  // The five rows cover a verse only one version has, a divider without id, a pair that "WEB"
  // holds in part, an empty entry and a verse that neither version knows.
  set_favorites(Json::array({
      {{"bcv", {{43, 3, 17}}}, {"locked", false}},
      {{"type", "divider"}, {"name", nullptr}},
      {{"bcv", {{43, 3, 16}, {43, 3, 17}}}, {"locked", 1}},
      {{"bcv", Json::array()}},
      {{"bcv", {{2, 2, 2}}}},
  }));
  {
    // STATE and STORE have separate locks; each block releases its own before the next is taken,
    // so the test never holds both.
    std::lock_guard guard(corvale::STATE_LOCK);
    corvale::STATE["storeRev"] = 7;
  }
  {
    std::lock_guard guard(corvale::STORE_LOCK);
    // An undo record alone must turn on canUndo and leave canRedo false.
    corvale::FAVORITE_HISTORY["undo"] = Json{{"action", "add"}, {"favorites", Json::array()}};
  }
  Json web = store_view("WEB");
  EXPECT_EQ(web["version"], "WEB");
  EXPECT_EQ(web["revision"], 7);
  EXPECT_EQ(web["canUndo"], true);
  EXPECT_EQ(web["canRedo"], false);
  ASSERT_EQ(web["favorites"].size(), 2u);  // John 3:17 alone is missing in WEB; the empty and unknown rows too
  EXPECT_EQ(web["favorites"][0].dump(),
            R"({"_is_divider":true,"id":"","name":"*******","_fav_ids":[""],"_locked":false})");
  const Json& partial = web["favorites"][1];
  // The ids list only what this version can show, while _fav_bcv keeps both stored triples, so the
  // missing verse 17 is not lost from the favourite.
  EXPECT_EQ(partial["_fav_ids"], Json::array({FakeBible::id(43, 3, 16)}));
  EXPECT_EQ(partial["_fav_bcv"], Json::array({{43, 3, 16}, {43, 3, 17}}));
  EXPECT_EQ(partial["_locked"], true);
  EXPECT_EQ(partial["ref"], "WEB:43003016");

  Json kjv = store_view(nullptr);
  EXPECT_EQ(kjv["version"], "KJV");
  ASSERT_EQ(kjv["favorites"].size(), 3u);  // shown again where the verse exists
  // The row left out of the "WEB" view comes first here, in its stored position.
  EXPECT_EQ(kjv["favorites"][0]["_fav_bcv"], Json::array({{43, 3, 17}}));
  EXPECT_EQ(corvale::STORE["favorites"].size(), 5u);  // the view never changes the list
}

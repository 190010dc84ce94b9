// The favourites view over a real version file, read through the reference databases as the
// program installs them: the rows each favourite gives alone, and the statements a long list costs.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "app/route_registry.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "scripture/bible_connections.h"
#include "scripture/parallel_verses.h"
#include "scripture/scripture_fixture.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"
#include "store/favorites.h"

using namespace corvale;
namespace scripture = corvale::scripture;

namespace {

// One version: Psalm 119 with 600 verses (ids 1 to 600) and John 3:16 (id 1000).
class FavoritesView : public ::testing::Test {
 protected:
  void SetUp() override {
    run_load_phase({});
    scripture::testing::BibleSpec spec;
    spec.books = {{19, 150, "SP", "诗", "诗篇"}, {43, 21, "yhfy", "约", "约翰福音"}};
    for (long long v = 1; v <= 600; ++v) spec.verses.push_back({v, 19, 119, v, "v" + std::to_string(v)});
    spec.verses.push_back({1000, 43, 3, 16, "神爱世人"});
    spec.meta = {{"code", "big"}, {"lang", "zh"}};
    scripture::testing::write_bible(dir.file("big.db"), spec);
    scripture::_set_static_data_dir(dir.path().string());
    ASSERT_TRUE(scripture::discover_versions(std::nullopt));
    install_favorites_bible_lookup();
  }
  void TearDown() override {
    scripture::close_db();
    scripture::_set_static_data_dir(std::nullopt);
  }
  void set_favorites(const Json& rows) {
    std::lock_guard guard(STORE_LOCK);
    STORE["favorites"] = rows;
  }
  scripture::testing::TempDir dir;
};

}  // namespace

TEST_F(FavoritesView, LongListIsReadInBatches) {
  Json rows = Json::array();
  for (int v = 1; v <= 600; ++v) rows.push_back(Json{{"bcv", {{19, 119, v}}}, {"locked", false}});
  set_favorites(rows);
  scripture::testing::StatementCounter counter(scripture::db("big").handle());
  Json view = store::store_view("big");
  // Triples in statements of 250, 250 and 100, verses in statements of 500 and 100: not two per favourite.
  EXPECT_EQ(counter.count(), 5);
  ASSERT_EQ(view["favorites"].size(), 600u);
  EXPECT_EQ(view["favorites"][599]["ref"], "诗篇 119:600");
  EXPECT_EQ(view["favorites"][599]["_fav_ids"], Json::array({600}));
}

TEST_F(FavoritesView, EachRowIsWhatItsFavouriteGivesAlone) {
  struct Case {
    const char* name;
    Json row;
  };
  const std::vector<Case> cases = {
      {"one verse", {{"bcv", {{43, 3, 16}}}, {"locked", false}}},
      {"a divider between", {{"type", "divider"}, {"id", "divider-1"}, {"name", "晨祷"}, {"locked", true}}},
      {"the same verse again, locked", {{"bcv", {{43, 3, 16}}}, {"locked", true}}},
      {"a range given backwards with a repeat", {{"bcv", {{19, 119, 3}, {19, 119, 1}, {19, 119, 3}, {19, 119, 2}}}}},
      {"across books", {{"bcv", {{19, 119, 600}, {43, 3, 16}}}}},
      {"partly missing", {{"bcv", {{43, 3, 17}, {19, 119, 5}}}, {"note", "kept in the list"}}},
      {"all missing", {{"bcv", {{43, 3, 17}}}}},
      {"nothing readable", {{"bcv", {{43, 3}, "43:3:16"}}}},
      {"no bcv", {{"locked", true}}},
      {"texts and fractions", {{"bcv", {{"19", " 119 ", 7.9}}}}},
  };
  Json rows = Json::array();
  for (const Case& c : cases) rows.push_back(c.row);
  set_favorites(rows);
  Json view = store::store_view("big");

  std::size_t shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json expected;
    if (store::_is_divider_entry(c.row)) {
      expected = Json{{"_is_divider", true}, {"id", "divider-1"}, {"name", "晨祷"}, {"_fav_ids", {"divider-1"}}, {"_locked", true}};
    } else if (Json bcv = store::_entry_bcv(c.row); !bcv.is_null()) {
      Json ids = scripture::ids_from_bcv(bcv, "big");
      expected = scripture::combined_verse(ids, "big");
      if (expected.is_null()) continue;
      expected["_fav_ids"] = ids;
      expected["_fav_bcv"] = bcv;
      expected["_locked"] = store::_entry_locked(c.row);
    } else {
      continue;
    }
    ASSERT_LT(shown, view["favorites"].size());
    EXPECT_EQ(view["favorites"][shown++].dump(), expected.dump());
  }
  EXPECT_EQ(shown, 7u) << "the missing, unreadable and empty favourites are left out";
  EXPECT_EQ(view["favorites"].size(), shown);
}

// The favourites view over a real version file, read through the reference databases as the
// program installs them: the rows each favourite gives alone, the statements a long list costs,
// and views that stay what a fresh reading gives while the list, its rows and the version change.
#include <gtest/gtest.h>

#include <functional>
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
#include "store/favorite_view_rules.h"
#include "store/favorites.h"

using namespace corvale;
using corvale::testing::rule_row;
using corvale::testing::rule_rows;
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
    scripture::set_static_data_dir(dir.path().string());
    ASSERT_TRUE(scripture::discover_versions(std::nullopt));
    install_favorites_bible_lookup();
  }
  void TearDown() override {
    scripture::close_db();
    scripture::set_static_data_dir(std::nullopt);
  }
  void set_favorites(const Json& rows) {
    std::lock_guard guard(STORE_LOCK);
    STORE["favorites"] = rows;
  }
  scripture::testing::TempDir dir;
};

// A version of John 3:14-18 and Psalm 23:1-3 whose verse texts start with `mark`.
scripture::testing::BibleSpec john_and_psalm(const std::string& code, const std::string& mark) {
  scripture::testing::BibleSpec spec;
  spec.books = {{19, 150, "SP", "诗", "诗篇"}, {43, 21, "yhfy", "约", "约翰福音"}};
  for (long long v = 1; v <= 3; ++v) spec.verses.push_back({v, 19, 23, v, mark + " 诗23:" + std::to_string(v)});
  for (long long v = 14; v <= 18; ++v) spec.verses.push_back({100 + v, 43, 3, v, mark + " 约3:" + std::to_string(v)});
  spec.meta = {{"code", code}, {"lang", "zh"}};
  return spec;
}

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
    Json expected = rule_row(c.row, "big");
    if (expected.is_null()) continue;
    ASSERT_LT(shown, view["favorites"].size());
    EXPECT_EQ(view["favorites"][shown++].dump(), expected.dump());
  }
  EXPECT_EQ(shown, 7u) << "the missing, unreadable and empty favourites are left out";
  EXPECT_EQ(view["favorites"].size(), shown);
}

// Every step changes what a kept row or list could still show; after each, the view of each
// version must be what a fresh reading of the list gives.
TEST_F(FavoritesView, KeptRowsFollowEveryChange) {
  scripture::testing::TempDir second_folder;
  scripture::testing::write_bible(dir.file("east.db"), john_and_psalm("east", "东"));
  scripture::testing::write_bible(dir.file("west.db"), john_and_psalm("west", "西"));
  ASSERT_TRUE(scripture::discover_versions(std::nullopt));
  install_favorites_bible_lookup();
  ASSERT_TRUE(scripture::select_primary_version("east"));

  const Json john16 = {{"bcv", {{43, 3, 16}}}, {"locked", false}};
  const Json john17 = {{"bcv", {{43, 3, 17}, {43, 3, 18}}}, {"locked", false}};
  const Json psalm = {{"bcv", {{19, 23, 1}}}, {"locked", false}};
  const Json divider = {{"type", "divider"}, {"id", "divider-1"}, {"name", "晨祷"}, {"locked", false}};
  Json list = Json::array({john16, divider, john17});
  const Json first_list = list;
  set_favorites(list);

  // The text the routes send, byte for byte, with an action's counters after the view's members.
  auto expect_fresh = [&](const std::string& step) {
    SCOPED_TRACE(step);
    const Json counters = {{"removedCount", 1}, {"lockedCount", 0}};
    for (const char* version : {"east", "west"}) {
      Json expected = {{"favorites", rule_rows(list, version)}, {"version", version}, {"canUndo", false},
                       {"canRedo", false}, {"revision", 0}};
      EXPECT_EQ(store::store_view_text(version), json_dumps(expected)) << version;
      expected.update(counters);
      EXPECT_EQ(store::store_view_text(version, counters), json_dumps(expected)) << version;
    }
    Json primary = store::store_view(nullptr);
    EXPECT_EQ(primary["favorites"].dump(), rule_rows(list, primary["version"].get<std::string>()).dump());
  };
  expect_fresh("the first views");
  expect_fresh("the same list again");

  struct Step {
    const char* name;
    std::function<void(Json&)> change;
  };
  const std::vector<Step> steps = {
      {"a favourite added", [&](Json& rows) { rows.push_back(psalm); }},
      {"a row's verses changed in place", [](Json& rows) { rows[0]["bcv"] = Json{{43, 3, 14}, {43, 3, 15}}; }},
      {"a row locked", [](Json& rows) { rows[2]["locked"] = true; }},
      {"a divider renamed", [](Json& rows) { rows[1]["name"] = "晚祷"; }},
      {"two rows swapped", [](Json& rows) { std::swap(rows[0], rows[3]); }},
      {"the same verses twice", [&](Json& rows) { rows.push_back(Json{{"bcv", rows[0]["bcv"]}, {"locked", true}}); }},
      {"a row removed", [](Json& rows) { rows.erase(rows.begin() + 2); }},
      {"cleared", [](Json& rows) { rows = Json::array(); }},
      // Rows added at the end are written after the kept rows' text; anything else is not an add.
      {"a favourite added to the empty list", [&](Json& rows) { rows.push_back(john16); }},
      {"a divider added at the end", [&](Json& rows) { rows.push_back(divider); }},
      {"a favourite no version holds added", [](Json& rows) { rows.push_back(Json{{"bcv", {{1, 1, 1}}}, {"locked", false}}); }},
      // Rows taken from the end leave the text of the rows before them; a row the view leaves
      // out and a divider end where the row before them does.
      {"the row the view leaves out taken away", [](Json& rows) { rows.erase(rows.end() - 1); }},
      {"two favourites added at once", [&](Json& rows) { rows.push_back(psalm), rows.push_back(john17); }},
      {"the last row taken away", [](Json& rows) { rows.erase(rows.end() - 1); }},
      {"the row taken away added again", [&](Json& rows) { rows.push_back(john17); }},
      {"the last two rows taken away", [](Json& rows) { rows.erase(rows.end() - 2, rows.end()); }},
      {"the last row taken away and the first row locked",
       [](Json& rows) { rows.erase(rows.end() - 1), rows[0]["locked"] = true; }},
      {"every row but the first taken away", [](Json& rows) { rows.erase(rows.begin() + 1, rows.end()); }},
      {"the first row taken away", [](Json& rows) { rows.erase(rows.begin()); }},
      {"a divider and a favourite added", [&](Json& rows) { rows.push_back(divider), rows.push_back(psalm); }},
      {"the favourite after the divider taken away", [](Json& rows) { rows.erase(rows.end() - 1); }},
      {"a favourite added and the first row locked",
       [&](Json& rows) { rows[0]["locked"] = true, rows.push_back(Json{{"bcv", {{19, 23, 2}}}, {"locked", false}}); }},
      {"the last row replaced and a favourite added",
       [&](Json& rows) { rows.back() = Json{{"bcv", {{19, 23, 3}}}, {"locked", false}}, rows.push_back(psalm); }},
      {"undone back to the first list", [&](Json& rows) { rows = first_list; }},
  };
  for (const Step& step : steps) {
    step.change(list);
    set_favorites(list);
    expect_fresh(step.name);
  }

  ASSERT_TRUE(scripture::select_primary_version("west"));
  expect_fresh("another primary version");

  // The same code read from another file, as after the versions were found again.
  scripture::testing::write_bible(second_folder.file("east.db"), john_and_psalm("east", "新东"));
  scripture::testing::write_bible(second_folder.file("west.db"), john_and_psalm("west", "新西"));
  scripture::close_db();
  scripture::set_static_data_dir(second_folder.path().string());
  ASSERT_TRUE(scripture::discover_versions(std::nullopt));
  // A row added too: the rows kept from the old files must not be written with it.
  list.push_back(Json{{"bcv", {{43, 3, 15}}}, {"locked", false}});
  set_favorites(list);
  expect_fresh("the versions' files replaced and a favourite added");
  EXPECT_NE(store::store_view("east").dump().find("新东"), std::string::npos);
}

// A reply being sent holds the view's kept text while the list changes: an add or a cut made
// meanwhile must leave the held text as it was and still give the view of the new list.
TEST_F(FavoritesView, HeldReplyKeepsItsTextWhileTheListChanges) {
  Json list = Json::array({Json{{"bcv", {{43, 3, 16}}}, {"locked", false}}, Json{{"bcv", {{19, 119, 1}}}, {"locked", true}}});
  auto fresh = [&] {
    return json_dumps(Json{{"favorites", rule_rows(list, "big")}, {"version", "big"}, {"canUndo", false},
                           {"canRedo", false}, {"revision", 0}});
  };
  set_favorites(list);
  struct Step {
    const char* name;
    std::function<void(Json&)> change;
  };
  const std::vector<Step> steps = {
      {"a favourite added", [](Json& rows) { rows.push_back(Json{{"bcv", {{19, 119, 2}}}, {"locked", false}}); }},
      {"two favourites added", [](Json& rows) {
         rows.push_back(Json{{"bcv", {{19, 119, 3}}}, {"locked", false}});
         rows.push_back(Json{{"type", "divider"}, {"id", "divider-1"}, {"name", "晨祷"}, {"locked", false}});
       }},
      {"the last row taken away", [](Json& rows) { rows.erase(rows.end() - 1); }},
      {"every row taken away", [](Json& rows) { rows = Json::array(); }},
      {"a favourite added to the empty list", [](Json& rows) { rows.push_back(Json{{"bcv", {{43, 3, 16}}}, {"locked", false}}); }},
  };
  store::StoreViewText held = store::store_view_pieces("big");
  std::string held_text = fresh();
  ASSERT_EQ(held.joined(), held_text);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(list);
    set_favorites(list);
    store::StoreViewText next = store::store_view_pieces("big");
    EXPECT_EQ(held.joined(), held_text) << "the reply held before the change";
    EXPECT_EQ(next.joined(), fresh());
    // Nothing holds the older text any more: the next change may write into the kept text itself.
    held = std::move(next);
    held_text = held.joined();
  }
}

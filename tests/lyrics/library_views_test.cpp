// The playlist list, the jianpu test, the library search and the export views.
#include <gtest/gtest.h>

#include <functional>

#include "common/errors.h"
#include "lyrics/jianpu_grammar.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_state.h"
#include "lyrics/library_search.h"
#include "lyrics/library_views.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_items.h"

using namespace corvale;
using namespace corvale::lyrics;
using namespace corvale::lyrics::testing;

namespace {

// Sets up two playlists whose items differ in kind, lock, header and spelling. The tests address
// items by position, so a change to the order here reaches most of them.
class LibraryViews : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_library();
    std::lock_guard guard(LYRICS_LOCK);
    // The ß tests case folding, the header with spaces around it tests the jianpu check, and the
    // names with "Grace" cover a divider, a sermon and a gallery.
    Json first = records(Json::array({text_item("straße"), divider_item("Grace divider"),
                                      sermon_item("Grace Talk"),
                                      Json{{"name", "Score"}, {"lines", {"  @music 1=C 4/4 ", "", "N: 1", "L: a"}}},
                                      gallery_item("Grace photos")}));
    first[0]["locked"] = true;
    _set_active_lyrics_songs_locked(first);
    LYRICS["playlists"][0]["name"] = "First";
    // This playlist has no "locked" key, and the list view must report false for it. The double
    // space in the song's name must survive into the search results.
    LYRICS["playlists"].push_back(
        Json{{"id", "p2"}, {"name", "Second"}, {"songs", records(Json::array({text_item("Amazing  grace")}))}});
  }
};

// Keeps the order of the results, so comparing the names checks the order as well.
std::vector<std::string> found_names(const Json& result) {
  std::vector<std::string> names;
  for (const Json& item : result["items"]) names.push_back(item["name"]);
  return names;
}

}  // namespace

TEST_F(LibraryViews, PlaylistList) {
  // The view reads LYRICS directly, so the lock is held across the call and the checks.
  std::lock_guard guard(LYRICS_LOCK);
  Json view = _lyrics_library_view_locked();
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0]["name"], "First");
  // The count takes in all five items, the divider included.
  EXPECT_EQ(view[0]["songCount"], 5);
  EXPECT_EQ(view[1], (Json{{"id", "p2"}, {"name", "Second"}, {"locked", false}, {"songCount", 1}}));
}

TEST_F(LibraryViews, JianpuHeaders) {
  struct Case { const char* line; bool jianpu; };
  // A key may carry # or b, and space before the header is accepted, including the ideographic
  // space U+3000. A word before it, capitals or a second space after @music are not. In the meter,
  // 32/16 passes while 33/4 and 4/3 fail.
  for (const Case& c : std::initializer_list<Case>{{"@music 1=C 4/4", true},
                                                  {"  @music 1=#F 32/16  ", true},
                                                  {"@music 1=bB 3/8", true},
                                                  {"\u3000@music 1=G 6/8", true},
                                                  {"x@music 1=C 4/4", false},
                                                  {"@music", false},
                                                  {"@music 1=H 4/4", false},
                                                  {"@music 1=C 33/4", false},
                                                  {"@music 1=C 4/3", false},
                                                  {"@music  1=C 4/4", false},
                                                  {"@MUSIC 1=C 4/4", false}}) {
    SCOPED_TRACE(c.line);
    // The header stands on the second line, so the check has to look beyond the first.
    EXPECT_EQ(_lyrics_song_is_jianpu(Json{{"lines", {"words", c.line}}}), c.jianpu);
  }
  // An item without any lines is not jianpu and must not cause an error.
  EXPECT_FALSE(_lyrics_song_is_jianpu(Json::object()));
  // The test passes over lines without the opening; it must be where every header begins.
  EXPECT_EQ(JIANPU_GRAMMAR.at("metaPattern").get<std::string>().rfind("^" + std::string(JIANPU_META_OPENING), 0), 0u);
}

TEST_F(LibraryViews, SearchByName) {
  // The query ignores letter case. Results come in library order, First before Second, and the
  // divider is left out although its name matches.
  Json result = lyrics_library_search("GRACE");
  EXPECT_EQ(found_names(result), (std::vector<std::string>{"Grace Talk", "Grace photos", "Amazing  grace"}));
  EXPECT_EQ(result["limited"], false);
  const Json& talk = result["items"][0];
  std::lock_guard guard(LYRICS_LOCK);
  // Compares the whole object, so an added or missing field fails too. The lock is held because
  // the expected ids are read from the library.
  EXPECT_EQ(talk, (Json{{"playlistId", LYRICS["playlists"][0]["id"]},
                        {"playlistName", "First"},
                        {"songId", lyrics_songs()[2]["id"]},
                        {"name", "Grace Talk"},
                        {"type", "lyrics"},
                        {"sermon", true},
                        {"jianpu", false},
                        {"locked", false},
                        {"playlistLocked", false}}));
  EXPECT_EQ(result["items"][1]["type"], "image");
  EXPECT_EQ(lyrics_library_search("score")["items"][0]["jianpu"], true);
  // Finds "straße": ß folds to ss, which plain lower-casing of both sides would not achieve.
  EXPECT_EQ(lyrics_library_search("STRASSE")["items"][0]["locked"], true);
  // Space around the query is dropped, and the name is returned as it is stored.
  EXPECT_EQ(found_names(lyrics_library_search(" amazing  ")), (std::vector<std::string>{"Amazing  grace"}));
  EXPECT_TRUE(lyrics_library_search("g divider")["items"].empty());
}

TEST_F(LibraryViews, BlankQueriesAndLimits) {
  // Read before the first search of this test. A blank query must answer without building the
  // index, so the revision must still be the same afterwards.
  const long long rev_before = LYRICS_SEARCH_INDEX_REV;
  EXPECT_EQ(lyrics_library_search("   "), (Json{{"items", Json::array()}, {"limited", false}}));
  EXPECT_EQ(lyrics_library_search(nullptr)["items"], Json::array());
  EXPECT_EQ(LYRICS_SEARCH_INDEX_REV, rev_before);
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json many = Json::array();
    // "Many 0" to "Many 299" and "Many more" in the next playlist make 301 matches, one above the
    // highest limit.
    for (int i = 0; i < 300; ++i) many.push_back(text_item("Many " + std::to_string(i)));
    LYRICS["playlists"].push_back(Json{{"id", "p3"}, {"name", "Many"}, {"songs", records(many)}});
    LYRICS["playlists"].push_back(Json{{"id", "p4"}, {"name", "More"}, {"songs", records(Json::array({text_item("Many more")}))}});
  }
  // The library was edited directly, so the revision has to be raised or the search could answer
  // from an older index.
  touch_lyrics_rev(LyricsTouched::everything());
  struct Case { Json limit; std::size_t count; bool limited; };
  // A limit that is no whole number, 2.5 or "x", falls back to 200. Values below 1 become 1,
  // values above 300 become 300, and the text " 7 " is read as 7. With 301 matches each of these
  // cuts something off.
  for (const Case& c : std::initializer_list<Case>{{2.5, 200, true}, {"x", 200, true}, {0, 1, true}, {-4, 1, true},
                                                  {1000, 300, true}, {301, 300, true}, {" 7 ", 7, true}}) {
    SCOPED_TRACE(c.limit.dump());
    Json result = lyrics_library_search("many", c.limit);
    EXPECT_EQ(result["items"].size(), c.count);
    EXPECT_EQ(result["limited"], c.limited);
  }
  EXPECT_EQ(lyrics_library_search("many")["items"].size(), 200u);
  // Matches "Many 29" and "Many 290" to "Many 299", which makes 11.
  EXPECT_EQ(lyrics_library_search("many 29")["items"].size(), 11u);
  // A limit equal to the number of matches cuts nothing off, so limited stays false; with 10 it is
  // true.
  Json exact = lyrics_library_search("many 29", 11);
  EXPECT_EQ(exact["limited"], false);
  EXPECT_EQ(lyrics_library_search("many 29", 10)["limited"], true);
}

TEST_F(LibraryViews, IndexIsRebuiltOncePerRevision) {
  // This search builds the index that the next one must reuse.
  EXPECT_EQ(lyrics_library_search("amazing")["items"].size(), 1u);
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Changes the library without raising the revision, so the index and the library now disagree
    // on purpose.
    LYRICS["playlists"][1]["songs"][0]["name"] = "Renamed";
  }
  // Same revision: the cached index still answers.
  EXPECT_EQ(lyrics_library_search("amazing")["items"].size(), 1u);
  touch_lyrics_rev(LyricsTouched::everything());
  EXPECT_TRUE(lyrics_library_search("amazing")["items"].empty());
  EXPECT_EQ(found_names(lyrics_library_search("renamed")), (std::vector<std::string>{"Renamed"}));
}

// The index keeps what it derived from each item across revisions; every kind of change must
// still reach the next search, however the item was changed (in place or replaced).
TEST_F(LibraryViews, EachChangeReachesTheNextSearch) {
  // The explicit Json& return type matters: without it the lambda would return a copy, and the
  // edits in the steps would be lost.
  auto song = [](std::size_t playlist, std::size_t item) -> Json& { return LYRICS["playlists"][playlist]["songs"][item]; };
  // Holds the four fields that the steps can change. The loop below reduces each result to the
  // same four before comparing.
  auto found = [](bool jianpu, const char* name, const char* playlist = "First", bool locked = false) {
    return Json{{"name", name}, {"jianpu", jianpu}, {"locked", locked}, {"playlistName", playlist}};
  };
  // One change and the search that must show it. A step with an empty apply searches again in the
  // state that the previous step left.
  struct Step {
    const char* change;
    std::function<void()> apply;
    const char* query;
    Json expected;
  };
  // The steps build on each other, so their order and the positions they use belong together:
  // inserting or removing one shifts what the later ones find.
  const std::vector<Step> steps{
      {"renamed in place", [&] { song(1, 0)["name"] = "Wondrous love"; }, "amazing", Json::array()},
      {"", nullptr, "wondrous", {found(false, "Wondrous love", "Second")}},
      {"a line became a header", [&] { song(1, 0)["lines"][0] = " @music 1=G 3/4"; }, "wondrous",
       {found(true, "Wondrous love", "Second")}},
      {"the header line became words", [&] { song(0, 3)["lines"][0] = "words"; }, "score", {found(false, "Score")}},
      {"replaced by an item of the same id and name without a header",
       [&] {
         Json fresh = records(Json::array({text_item("Wondrous love")}))[0];
         // Keeps the old id, so the new item differs from the old in its lines alone. A result
         // remembered by id and name would still report the header.
         fresh["id"] = song(1, 0)["id"];
         song(1, 0) = fresh;
       },
       "wondrous", {found(false, "Wondrous love", "Second")}},
      {"two items swapped their names",
       [&] {
         // The locks stay with the items while the names change places: "score" now finds the
         // locked item, and "STRASSE" the unlocked one.
         song(0, 0)["name"] = "Score";
         song(0, 3)["name"] = "straße";
       },
       "score", {found(false, "Score", "First", true)}},
      {"", nullptr, "STRASSE", {found(false, "straße")}},
      {"the same name in another playlist, with a header",
       [&] {
         // Differs from "Score" in letter case and in having a header, so the two must not share
         // one remembered result.
         Json scored = records(Json::array({Json{{"name", "score"}, {"lines", {"@music 1=D 3/4", "", "N: 1", "L: a"}}}}))[0];
         LYRICS["playlists"][1]["songs"].push_back(scored);
       },
       "score", {found(false, "Score", "First", true), found(true, "score", "Second")}},
      {"an item removed", [&] { LYRICS["playlists"][0]["songs"].erase(2); }, "grace",
       {found(false, "Grace photos")}},
      {"moved to another playlist, which was then renamed and locked, and an item unlocked",
       [&] {
         // Copied before the erase, which would otherwise destroy the item. It is at position 3
         // because the previous step removed the item at 2.
         Json photos = song(0, 3);
         LYRICS["playlists"][0]["songs"].erase(3);
         LYRICS["playlists"][1]["songs"].push_back(photos);
         // The new name and lock of the playlist must show on all its items, including those that
         // did not change themselves.
         LYRICS["playlists"][1]["name"] = "Renamed";
         LYRICS["playlists"][1]["locked"] = true;
         song(0, 0)["locked"] = false;
       },
       "o", {found(false, "Score"), found(false, "Wondrous love", "Renamed"), found(true, "score", "Renamed"),
             found(false, "Grace photos", "Renamed")}},
      {"a playlist removed", [&] { LYRICS["playlists"].erase(1); }, "o", {found(false, "Score")}},
      {"the whole library replaced, a name seen before now with a header",
       [&] {
         // Uses a name that earlier steps left without a header, so what was derived for it before
         // must not be used for this new item.
         LYRICS["playlists"] = Json::array({Json{
             {"id", "p9"},
             {"name", "Only"},
             {"songs", records(Json::array({Json{{"name", "Wondrous love"}, {"lines", {"@music 1=C 4/4", "", "N: 1", "L: a"}}}}))}}});
       },
       "o", {found(true, "Wondrous love", "Only")}},
  };
  EXPECT_EQ(lyrics_library_search("amazing")["items"].size(), 1u);  // the index of the library as set up
  for (const Step& step : steps) {
    // Some steps have no description, so the query is added to identify them in a failure.
    SCOPED_TRACE(std::string(step.change) + " / " + step.query);
    if (step.apply) {
      {
        std::lock_guard guard(LYRICS_LOCK);
        step.apply();
      }
      // Raises the revision after the lock is released, as the search rebuilds its index when the
      // revision changes.
      touch_lyrics_rev(LyricsTouched::everything());
    }
    Json seen = Json::array();
    const Json result = lyrics_library_search(step.query);
    for (const Json& item : result["items"]) {
      seen.push_back(Json{{"name", item["name"]}, {"jianpu", item["jianpu"]}, {"locked", item["locked"]},
                          {"playlistName", item["playlistName"]}});
      // In these steps the one locked playlist is the one called Renamed, so its name gives the
      // expected value.
      EXPECT_EQ(item["playlistLocked"], item["playlistName"] == "Renamed");
    }
    EXPECT_EQ(seen, step.expected);
  }
}

TEST_F(LibraryViews, Exports) {
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Switched on so that the two views can be told apart: the playlist view passes it on, while
    // the gallery view reports false.
    LYRICS["performanceLocked"] = true;
  }
  Json playlist = lyrics_playlist_view();
  EXPECT_EQ(playlist["name"], "First");
  EXPECT_EQ(playlist["performanceLocked"], true);
  EXPECT_EQ(playlist["songs"].size(), 5u);

  std::string gallery_id, text_id;
  {
    std::lock_guard guard(LYRICS_LOCK);
    gallery_id = lyrics_songs()[4]["id"];
    text_id = lyrics_songs()[0]["id"];
    // With its name empty, the gallery's export must fall back to the default name.
    lyrics_songs()[4]["name"] = "";
  }
  // Space around the id is ignored.
  Json gallery = lyrics_gallery_playlist_view("  " + gallery_id + " ");
  EXPECT_EQ(gallery["name"], "图集");
  EXPECT_EQ(gallery["performanceLocked"], false);
  // Stops the test if the list has another size, so the access to the first song below stays
  // within range.
  ASSERT_EQ(gallery["songs"].size(), 1u);
  EXPECT_EQ(gallery["songs"][0]["type"], "image");
  // A text song that exists, a blank id, null and an unknown id all end in the same error, so the
  // caller cannot tell a wrong kind of item from a missing one.
  for (const Json& id : {Json(text_id), Json(""), Json(nullptr), Json("missing")}) {
    SCOPED_TRACE(id.dump());
    try {
      lyrics_gallery_playlist_view(id);
      // Reached when the call returns normally. It records a failure and lets the loop go on to
      // the remaining ids.
      ADD_FAILURE() << "no failure";
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "找不到要导出的图集");
    }
  }
}

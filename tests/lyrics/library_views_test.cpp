// The playlist list, the jianpu test, the library search and the export views.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_state.h"
#include "lyrics/library_views.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_items.h"

using namespace corvale;
using namespace corvale::lyrics;
using namespace corvale::lyrics::testing;

namespace {

class LibraryViews : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_library();
    std::lock_guard guard(LYRICS_LOCK);
    Json first = records(Json::array({text_item("straße"), divider_item("Grace divider"),
                                      sermon_item("Grace Talk"),
                                      Json{{"name", "Score"}, {"lines", {"  @music 1=C 4/4 ", "", "N: 1", "L: a"}}},
                                      gallery_item("Grace photos")}));
    first[0]["locked"] = true;
    _set_active_lyrics_songs_locked(first);
    LYRICS["playlists"][0]["name"] = "First";
    LYRICS["playlists"].push_back(
        Json{{"id", "p2"}, {"name", "Second"}, {"songs", records(Json::array({text_item("Amazing  grace")}))}});
  }
};

std::vector<std::string> found_names(const Json& result) {
  std::vector<std::string> names;
  for (const Json& item : result["items"]) names.push_back(item["name"]);
  return names;
}

}  // namespace

TEST_F(LibraryViews, PlaylistList) {
  std::lock_guard guard(LYRICS_LOCK);
  Json view = _lyrics_library_view_locked();
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0]["name"], "First");
  EXPECT_EQ(view[0]["songCount"], 5);
  EXPECT_EQ(view[1], (Json{{"id", "p2"}, {"name", "Second"}, {"locked", false}, {"songCount", 1}}));
}

TEST_F(LibraryViews, JianpuHeaders) {
  struct Case { const char* line; bool jianpu; };
  for (const Case& c : std::initializer_list<Case>{{"@music 1=C 4/4", true},
                                                  {"  @music 1=#F 32/16  ", true},
                                                  {"@music 1=bB 3/8", true},
                                                  {"@music", false},
                                                  {"@music 1=H 4/4", false},
                                                  {"@music 1=C 33/4", false},
                                                  {"@music 1=C 4/3", false},
                                                  {"@music  1=C 4/4", false},
                                                  {"@MUSIC 1=C 4/4", false}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(_lyrics_song_is_jianpu(Json{{"lines", {"words", c.line}}}), c.jianpu);
  }
  EXPECT_FALSE(_lyrics_song_is_jianpu(Json::object()));
}

TEST_F(LibraryViews, SearchByName) {
  Json result = lyrics_library_search("GRACE");
  EXPECT_EQ(found_names(result), (std::vector<std::string>{"Grace Talk", "Grace photos", "Amazing  grace"}));
  EXPECT_EQ(result["limited"], false);
  const Json& talk = result["items"][0];
  std::lock_guard guard(LYRICS_LOCK);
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
  EXPECT_EQ(lyrics_library_search("STRASSE")["items"][0]["locked"], true);
  EXPECT_EQ(found_names(lyrics_library_search(" amazing  ")), (std::vector<std::string>{"Amazing  grace"}));
  EXPECT_TRUE(lyrics_library_search("g divider")["items"].empty());
}

TEST_F(LibraryViews, BlankQueriesAndLimits) {
  const long long rev_before = LYRICS_SEARCH_INDEX_REV;
  EXPECT_EQ(lyrics_library_search("   "), (Json{{"items", Json::array()}, {"limited", false}}));
  EXPECT_EQ(lyrics_library_search(nullptr)["items"], Json::array());
  EXPECT_EQ(LYRICS_SEARCH_INDEX_REV, rev_before);
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json many = Json::array();
    for (int i = 0; i < 300; ++i) many.push_back(text_item("Many " + std::to_string(i)));
    LYRICS["playlists"].push_back(Json{{"id", "p3"}, {"name", "Many"}, {"songs", records(many)}});
    LYRICS["playlists"].push_back(Json{{"id", "p4"}, {"name", "More"}, {"songs", records(Json::array({text_item("Many more")}))}});
  }
  touch_lyrics_rev();
  struct Case { Json limit; std::size_t count; bool limited; };
  for (const Case& c : std::initializer_list<Case>{{2.5, 200, true}, {"x", 200, true}, {0, 1, true}, {-4, 1, true},
                                                  {1000, 300, true}, {301, 300, true}, {" 7 ", 7, true}}) {
    SCOPED_TRACE(c.limit.dump());
    Json result = lyrics_library_search("many", c.limit);
    EXPECT_EQ(result["items"].size(), c.count);
    EXPECT_EQ(result["limited"], c.limited);
  }
  EXPECT_EQ(lyrics_library_search("many")["items"].size(), 200u);
  EXPECT_EQ(lyrics_library_search("many 29")["items"].size(), 11u);
  Json exact = lyrics_library_search("many 29", 11);
  EXPECT_EQ(exact["limited"], false);
  EXPECT_EQ(lyrics_library_search("many 29", 10)["limited"], true);
}

TEST_F(LibraryViews, IndexIsRebuiltOncePerRevision) {
  EXPECT_EQ(lyrics_library_search("amazing")["items"].size(), 1u);
  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["playlists"][1]["songs"][0]["name"] = "Renamed";
  }
  // Same revision: the cached index still answers.
  EXPECT_EQ(lyrics_library_search("amazing")["items"].size(), 1u);
  touch_lyrics_rev();
  EXPECT_TRUE(lyrics_library_search("amazing")["items"].empty());
  EXPECT_EQ(found_names(lyrics_library_search("renamed")), (std::vector<std::string>{"Renamed"}));
}

TEST_F(LibraryViews, Exports) {
  {
    std::lock_guard guard(LYRICS_LOCK);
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
    lyrics_songs()[4]["name"] = "";
  }
  Json gallery = lyrics_gallery_playlist_view("  " + gallery_id + " ");
  EXPECT_EQ(gallery["name"], "图集");
  EXPECT_EQ(gallery["performanceLocked"], false);
  ASSERT_EQ(gallery["songs"].size(), 1u);
  EXPECT_EQ(gallery["songs"][0]["type"], "image");
  for (const Json& id : {Json(text_id), Json(""), Json(nullptr), Json("missing")}) {
    SCOPED_TRACE(id.dump());
    try {
      lyrics_gallery_playlist_view(id);
      ADD_FAILURE() << "no failure";
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "找不到要导出的图集");
    }
  }
}

// The lyrics console view, the export of one item and the texts of the active playlist.
#include <filesystem>
#include <fstream>

#include "projection/lyrics_console_view.h"
#include "projection/lyrics_fixture.h"
#include "projection/lyrics_text_views.h"
#include "scripture/version_registry.h"
#include "support/temp_dir.h"
#include "support/json_keys.h"

using namespace corvale;
using corvale::testing::keys_of;
using namespace corvale::projection;
using namespace corvale::projection::testing;

namespace {

class LyricsViews : public LyricsOutputFixture {};

TEST_F(LyricsViews, FreshViewHasItsKeysAndDefaults) {
  Json view = lyrics_view();
  // Comparing vectors pins the order of the keys as well as their names, so a key added, dropped
  // or moved in the view fails here.
  EXPECT_EQ(keys_of(view), (std::vector<std::string>{"songs", "current", "mode", "projectionMode", "defaultFont", "settings",
                                                     "uiLanguage", "hymnsAvailable", "performanceLocked", "playlists",
                                                     "activePlaylistId", "playlistUndoAction", "playlistRedoAction",
                                                     "lyricsRev", "scrollMode", "scrollSpeed", "scrollPlaying"}));
  EXPECT_EQ(view["songs"], Json::array());
  EXPECT_TRUE(view["current"].is_null());
  EXPECT_EQ(view["defaultFont"], 200);
  EXPECT_EQ(view["playlistUndoAction"], "");
  EXPECT_EQ(view["scrollSpeed"], 2);
  EXPECT_EQ(view["scrollPlaying"], false);
  // ASSERT, because the next line indexes the first playlist.
  ASSERT_EQ(view["playlists"].size(), 1u);
  EXPECT_EQ(view["playlists"][0]["id"], view["activePlaylistId"]);
  EXPECT_EQ(view["settings"].size(), 44u);
}

TEST_F(LyricsViews, ItemsPreparedOutputAndScrollState) {
  Json scrolling = numbered_song("S", 3);
  scrolling["scrollMode"] = true;
  scrolling["scrollSpeed"] = 9;
  Json& songs = load(Json::array({numbered_song("A", 3), divider_item("d"), scrolling}));
  {
    // These values go in after load, so the view meets them exactly as stored. The type "note"
    // must come out as "lyrics", while serverSongId must pass through unchanged.
    std::lock_guard guard(LYRICS_LOCK);
    songs[0]["type"] = "note";
    songs[0]["serverSongId"] = "cloud-7";
  }
  const std::string a_id = songs[0]["id"], d_id = songs[1]["id"], s_id = songs[2]["id"];
  set_state("scroll", 3);
  // An empty stored mode tells two keys apart: "mode" falls back to "lyrics", while
  // "projectionMode" repeats the empty text.
  set_state("mode", "");
  set_state("black", true);
  Json view = lyrics_view();
  EXPECT_FALSE(view.contains("preparedLyrics"));
  EXPECT_EQ(view["mode"], "lyrics");
  EXPECT_EQ(view["projectionMode"], "");
  EXPECT_EQ(keys_of(view["songs"][0]),
            (std::vector<std::string>{"id", "name", "locked", "serverSongId", "sermon", "jianpu", "type", "media"}));
  EXPECT_EQ(view["songs"][0]["type"], "lyrics");
  EXPECT_EQ(view["songs"][0]["serverSongId"], "cloud-7");
  EXPECT_TRUE(view["songs"][0]["media"].is_null());
  EXPECT_EQ(view["songs"][1]["type"], "divider");
  EXPECT_EQ(view["scrollPlaying"], false) << "the selected song scrolls not";

  // preparedLyrics depends on the argument: without an id the key is absent, and for a divider it
  // is present but null.
  EXPECT_TRUE(lyrics_view(d_id)["preparedLyrics"].is_null());
  // A page past the end is clamped: 99 becomes 2, the last index of three pages.
  EXPECT_EQ(lyrics_view(a_id, 99)["preparedLyrics"]["pageIndex"], 2);
  EXPECT_EQ(lyrics_view(a_id, 1)["preparedLyrics"]["pageIndex"], 1);
  EXPECT_EQ(lyrics_view(" " + a_id)["preparedLyrics"], nullptr) << "the prepared id is compared exactly";
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The scroll state of 3 stays as it was; moving the selection to the scrolling song is what
    // turns scrollPlaying from false to true.
    LYRICS["songIndex"] = 2;
  }
  Json scrolled = lyrics_view();
  EXPECT_EQ(scrolled["current"]["songId"], s_id);
  EXPECT_EQ(scrolled["scrollMode"], true);
  // The song stores speed 9, and the view reports 5.
  EXPECT_EQ(scrolled["scrollSpeed"], 5);
  EXPECT_EQ(scrolled["scrollPlaying"], true);
  std::lock_guard guard(LYRICS_LOCK);
  EXPECT_EQ(LYRICS["songIndex"], 2);
}

TEST_F(LyricsViews, HymnsAvailabilityFollowsTheFile) {
  TempDir folder;
  scripture::set_static_data_dir(folder.path().string());
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // view looks. One byte is no database: the flag follows the presence of the file, not its
  // content.
  std::ofstream(folder.path() / "Hymns.db") << "x";
  EXPECT_EQ(lyrics_view()["hymnsAvailable"], true);
  std::filesystem::remove(folder.path() / "Hymns.db");
  EXPECT_EQ(lyrics_view()["hymnsAvailable"], false);
  // The override is global and would outlast this test, so it is dropped while the folder still
  // exists.
  scripture::set_static_data_dir(std::nullopt);
}

TEST_F(LyricsViews, ExportAndTextsOfTheActivePlaylist) {
  Json unnamed = text_item("x", 2);
  Json& songs = load(Json::array({Json{{"name", "AB"}, {"lines", {"a", "b"}}, {"linesPerPage", 2}}, unnamed,
                                  sermon_item("Talk"), divider_item("d"), lyrics::testing::gallery_item("G"),
                                  Json{{"name", "Score"}, {"lines", {"@music 1=C 4/4", "", "N: 1", "L: a"}}}}));
  {
    std::lock_guard guard(LYRICS_LOCK);
    songs[1]["name"] = "";
    songs[0]["linesPerPage"] = 3;
  }
  const std::string ab = songs[0]["id"];
  // Spaces around the id are trimmed here, whereas the prepared id of lyrics_view is compared as
  // given.
  Json exported = lyrics_export_view(" " + ab + " ");
  EXPECT_EQ(keys_of(exported), (std::vector<std::string>{"name", "content", "contentType", "linesPerPage", "sermonWrapChars", "locked"}));
  // The export ends every line with a newline, the last one too; the texts view below joins the
  // same lines as "a\nb".
  EXPECT_EQ(exported["content"], "a\nb\n");
  EXPECT_EQ(exported["contentType"], "lyrics");
  // The stored 3 is exported as 4.
  EXPECT_EQ(exported["linesPerPage"], 4);
  EXPECT_EQ(exported["locked"], false);
  EXPECT_EQ(lyrics_export_view(songs[1]["id"])["name"], "未命名歌曲");
  EXPECT_EQ(lyrics_export_view(songs[2]["id"])["contentType"], "sermon");
  EXPECT_EQ(lyrics_export_view(songs[5]["id"])["contentType"], "score");
  // A divider is found and exports empty text, unlike the gallery item in the loop below, which
  // yields null.
  Json divider = lyrics_export_view(songs[3]["id"]);
  EXPECT_EQ(divider["content"], "");
  EXPECT_EQ(divider["contentType"], "lyrics");
  for (const Json& missing : {Json(nullptr), Json(""), Json(false), Json("nope"), songs[4]["id"]})
    EXPECT_TRUE(lyrics_export_view(missing).is_null()) << missing;

  Json texts = lyrics_texts_view();
  EXPECT_EQ(keys_of(texts), (std::vector<std::string>{"playlistId", "songs"}));
  ASSERT_EQ(texts["songs"].size(), 4u);
  EXPECT_EQ(texts["songs"][0], (Json{{"id", ab}, {"name", "AB"}, {"content", "a\nb"}, {"locked", false}}));
  // The placeholder name belongs to the export; the texts view keeps the empty name.
  EXPECT_EQ(texts["songs"][1]["name"], "");

  // Another playlist's items are not found.
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The first playlist still holds the item, so the null below comes from the lookup being
    // limited to the active playlist.
    LYRICS["playlists"].push_back(Json{{"id", "other"}, {"name", "Other"}, {"locked", false}, {"songs", Json::array()}});
    LYRICS["activePlaylistId"] = "other";
  }
  EXPECT_TRUE(lyrics_export_view(ab).is_null());
  EXPECT_EQ(lyrics_texts_view()["playlistId"], "other");
}

}  // namespace

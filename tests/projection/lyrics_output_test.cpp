// The lyrics output of songs and galleries, the selected item's output and the page caches.
#include "lyrics/bulk_edits.h"
#include "lyrics/item_edits.h"
#include "lyrics/library_history.h"
#include "lyrics/playlist_format.h"
#include "lyrics/media_store.h"
#include "lyrics/playlist_restore.h"
#include "projection/lyrics_fixture.h"
#include "projection/lyrics_output.h"
#include "projection/lyrics_page_cache.h"
#include "support/data_path.h"
#include "support/json_keys.h"
#include "support/temp_dir.h"

using namespace corvale;
using corvale::testing::keys_of;
using namespace corvale::projection;
using namespace corvale::projection::testing;

namespace {

// The key is changed after records() has built the item, so the odd value reaches the output code
// as it stands. A null value means that the key is absent, not that it holds null.
Json song_with(const char* key, Json value) {
  Json song = records(Json::array({text_item("S", 3)}))[0];
  if (value.is_null()) song.erase(key);
  else song[key] = std::move(value);
  return song;
}

class LyricsOutput : public LyricsOutputFixture {
 protected:
  // The first line the output of the selected item shows on its first page.
  static Json first_text() {
    // The guard covers both the write and the output, since _lyrics_current_locked leaves the
    // locking to its caller. Page 0 is set each time, so the result does not depend on the page
    // shown before.
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["pageIndex"] = 0;
    return _lyrics_current_locked()["items"][0]["text"];
  }
};

TEST_F(LyricsOutput, TextFormHasItsKeysInOrderAndShowsOnePage) {
  Json song = records(Json::array({numbered_song("Two", 2)}))[0];
  // Item 3 of 7 on page 1. The index and count are passed through for display; the page is checked
  // against the two pages of the song.
  Json output = _lyrics_song_output(song, 3, 7, 1);
  EXPECT_EQ(keys_of(output), (std::vector<std::string>{"songId", "songName", "songIndex", "songCount", "pageIndex",
                                                       "totalPages", "linesPerPage", "columns", "font", "items", "chorus",
                                                       "sermon", "pages", "fitItems", "scrollMode", "scrollSpeed", "hasChorus"}));
  EXPECT_EQ(output["songId"], song["id"]);
  EXPECT_EQ(output["songIndex"], 3);
  EXPECT_EQ(output["songCount"], 7);
  EXPECT_EQ(output["pageIndex"], 1);
  EXPECT_EQ(output["totalPages"], 2);
  ASSERT_EQ(output["pages"].size(), 2u);
  // The shown page is repeated at the top level, so items has to equal the entry of pages at
  // pageIndex.
  EXPECT_EQ(output["items"], output["pages"][1]["items"]);
  EXPECT_EQ(output["items"][0]["text"], "Two line 2");
}

TEST_F(LyricsOutput, ItemSettingsAreClampedAndWrittenBack) {
  struct Case {
    const char* key;
    Json stored;
    Json default_font;
    const char* out_key;
    Json expected;
  };
  // Fonts go to the nearest ten, with 125 rounding up to 130, and stay within 100 to 400; text
  // falls back to the default passed in. Three lines per page become 4, while "2" is read as a
  // number. Six columns or an empty text give "auto", but a missing key gives 4. Speeds stay
  // within 1 to 5 and text gives 2.
  const std::vector<Case> cases{
      {"font", 123, 200, "font", 120},         {"font", 125, 200, "font", 130},
      {"font", 50, 200, "font", 100},          {"font", 999, 200, "font", 400},
      {"font", "big", 230, "font", 230},       {"linesPerPage", 3, 200, "linesPerPage", 4},
      {"linesPerPage", "2", 200, "linesPerPage", 2}, {"columns", 6, 200, "columns", "auto"},
      {"columns", nullptr, 200, "columns", 4}, {"columns", "", 200, "columns", "auto"},
      {"scrollSpeed", 0, 200, "scrollSpeed", 1}, {"scrollSpeed", 9, 200, "scrollSpeed", 5},
      {"scrollSpeed", "fast", 200, "scrollSpeed", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.stored.dump());
    Json song = song_with(c.key, c.stored);
    Json output = _lyrics_song_output(song, 0, 1, 0, c.default_font);
    EXPECT_EQ(output[c.out_key], c.expected);
    // The corrected value also has to land in the song itself, which is why it is passed as a
    // changeable object and checked after the call.
    EXPECT_EQ(song[c.out_key], c.expected);
  }
  // The helper would erase the key for a null, so it gets a placeholder first and the null is
  // stored afterwards. A stored null gives "auto", where a missing key gives 4.
  Json json_null_columns = song_with("columns", "x");
  json_null_columns["columns"] = nullptr;
  EXPECT_EQ(_lyrics_song_output(json_null_columns, 0, 1, 0)["columns"], "auto");
}

TEST_F(LyricsOutput, PageIsClampedToThePages) {
  Json song = records(Json::array({numbered_song("Three", 3)}))[0];
  // With three pages the last index is 2: 99 drops to it, -4 rises to 0, text that is no number
  // counts as 0 and "1" is read as 1.
  for (const auto& [requested, expected] : std::vector<std::pair<Json, int>>{{99, 2}, {-4, 0}, {"x", 0}, {"1", 1}}) {
    SCOPED_TRACE(requested.dump());
    EXPECT_EQ(_lyrics_song_output(song, 0, 1, requested)["pageIndex"], expected);
  }
  Json empty = song;
  // Without a tree there are no pages, so the requested page 5 becomes 0. The flags are still
  // present as false, and items is an empty array instead of null.
  empty["tree"] = nullptr;
  Json output = _lyrics_song_output(empty, 0, 1, 5);
  EXPECT_EQ(output["pageIndex"], 0);
  EXPECT_EQ(output["totalPages"], 0);
  EXPECT_EQ(output["items"], Json::array());
  EXPECT_EQ(output["chorus"], false);
  EXPECT_EQ(output["sermon"], false);
  EXPECT_EQ(output["hasChorus"], false);
}

TEST_F(LyricsOutput, SermonAndChorusFlagsFollowTheShownPage) {
  Json sermon = records(Json::array({sermon_item("Talk", 2)}))[0];
  EXPECT_EQ(_lyrics_song_output(sermon, 0, 1, 0)["sermon"], true);
  // The chorus marks make no pages of their own. With one line per page the pages are a, c and d,
  // so page 1 is the chorus line c.
  Json chorus_song = records(Json::array({Json{{"name", "C"}, {"linesPerPage", 1}, {"lines", {"a", "[*", "c", "*]", "d"}}}}))[0];
  Json on_verse = _lyrics_song_output(chorus_song, 0, 1, 0);
  Json on_chorus = _lyrics_song_output(chorus_song, 0, 1, 1);
  EXPECT_EQ(on_verse["chorus"], false);
  EXPECT_EQ(on_chorus["chorus"], true);
  // The hasChorus flag speaks for the whole song and is true on the verse page as well, while
  // chorus follows the page shown.
  EXPECT_EQ(on_verse["hasChorus"], true);
}

TEST_F(LyricsOutput, GalleryFormUsesThePublicMediaAndTheDefaultFont) {
  TempDir data;
  // Set before the first image is saved, with a path inside the temporary directory that lives
  // until the end of the test.
  corvale::testing::set_data_path((data.path() / "corvale-store.json").string());
  lyrics::StoredLyricsMedia first = lyrics::save_lyrics_media_image("\xFF\xD8\xFF first");
  lyrics::StoredLyricsMedia second = lyrics::save_lyrics_media_image("\xFF\xD8\xFF second");
  // The gallery has no columns, font or scroll keys, so those values in the output come from
  // defaults, and the columns are written back into it.
  Json gallery{{"id", "g1"}, {"name", "Pictures"}, {"type", "image"},
               {"media", {{"images", {{{"mediaId", first.id}, {"revision", first.revision}},
                                      {{"mediaId", second.id}, {"revision", second.revision}}}}}}};
  Json output;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Page 9 is past the two images and becomes 1. The default font 230 is passed in and comes out
    // as 250.
    output = _lyrics_item_output_locked(gallery, 2, 5, 9, 230);
  }
  EXPECT_EQ(keys_of(output), (std::vector<std::string>{"contentType", "songId", "songName", "songIndex", "songCount",
                                                       "pageIndex", "totalPages", "linesPerPage", "columns", "font", "items",
                                                       "pages", "fitItems", "chorus", "sermon", "scrollMode", "scrollSpeed",
                                                       "hasChorus", "media", "mediaImages"}));
  EXPECT_EQ(output["contentType"], "image");
  EXPECT_EQ(output["pageIndex"], 1);
  EXPECT_EQ(output["totalPages"], 2);
  EXPECT_EQ(output["linesPerPage"], 1);
  // The font is the nearest multiple of 50 here: 230 gives 250, and 224 gives 200 further down. A
  // text song given 230 keeps it, so the two forms must not share one rounding step.
  EXPECT_EQ(output["font"], 250);
  EXPECT_EQ(output["columns"], "auto");
  EXPECT_EQ(gallery["columns"], "auto");
  EXPECT_EQ(output["scrollSpeed"], 2);
  // The media entry follows the page shown, so on page 1 it is the second image. Its revision is
  // part of the address, and mediaImages still lists both images.
  EXPECT_EQ(output["media"]["url"],
            "/api/lyrics/media-image?id=" + second.id + "&v=" + std::to_string(second.revision));
  EXPECT_EQ(output["media"]["available"], true);
  EXPECT_EQ(output["mediaImages"].size(), 2u);

  // An empty gallery still has the full form: page 3 becomes 0 of 0, media is an empty object and
  // mediaImages an empty array, so a reader meets no null there.
  Json bare{{"id", "g2"}, {"name", "Empty"}, {"type", "image"}, {"media", {{"images", Json::array()}}}};
  Json empty;
  {
    std::lock_guard guard(LYRICS_LOCK);
    empty = _lyrics_item_output_locked(bare, 0, 1, 3, 224);
  }
  EXPECT_EQ(empty["font"], 200);
  EXPECT_EQ(empty["totalPages"], 0);
  EXPECT_EQ(empty["pageIndex"], 0);
  EXPECT_EQ(empty["media"], Json::object());
  EXPECT_EQ(empty["mediaImages"], Json::array());
  // The setting is made through a free function and would outlast this test, so it is replaced
  // while the temporary directory still exists. The checks above are EXPECTs, which carry on after
  // a failure and so do not skip this line.
  corvale::testing::set_data_path("");
}

TEST_F(LyricsOutput, CurrentOutputStoresTheClampedPageAndIsNullWithoutItems) {
  load(Json::array({divider_item("d"), numbered_song("Two", 2)}));
  // Held to the end of the test, so the functions with the _locked suffix are called directly and
  // the list is swapped under the same guard.
  std::lock_guard guard(LYRICS_LOCK);
  LYRICS["pageIndex"] = 9;
  Json current = _lyrics_current_locked();
  // The selection rests on the divider at index 0, and the output moves on to the song at index 1.
  // The count of 2 includes the divider.
  EXPECT_EQ(current["songName"], "Two");
  EXPECT_EQ(current["songIndex"], 1);
  EXPECT_EQ(current["songCount"], 2);
  EXPECT_EQ(current["pageIndex"], 1);
  // The clamped page is stored back, so a later step starts from page 1 and not from 9.
  EXPECT_EQ(LYRICS["pageIndex"], 1);
  lyrics::_set_active_lyrics_songs_locked(records(Json::array({divider_item("only")})));
  EXPECT_TRUE(_lyrics_current_locked().is_null());
  lyrics::_set_active_lyrics_songs_locked(Json::array());
  EXPECT_TRUE(_lyrics_current_locked().is_null());
}

// An unchanged item is cut once however often it is shown; any change of its tree is seen.
TEST_F(LyricsOutput, PagesAreCutOncePerItemAndAgainAfterAChange) {
  Json& songs = load(Json::array({numbered_song("Long", 8)}));
  // Copied out as a string because the edits below change the list that the reference points into.
  const std::string id = songs[0]["id"];
  // The counter runs on across tests, so only the difference around one step says anything.
  auto cuts_during = [](const std::function<void()>& step) {
    long long before = lyrics_page_cuts();
    step();
    return lyrics_page_cuts() - before;
  };
  auto current = [] {
    std::lock_guard guard(LYRICS_LOCK);
    return _lyrics_current_locked();
  };
  // This first output does the single cut. The loop after it visits the eight pages of the same
  // item and must find them all in the cache.
  EXPECT_EQ(cuts_during([&] { current(); }), 1);
  EXPECT_EQ(cuts_during([&] {
              for (int page = 0; page < 8; ++page) {
                {
                  // The inner block ends the guard before current() takes the same lock for
                  // itself.
                  std::lock_guard guard(LYRICS_LOCK);
                  LYRICS["pageIndex"] = page;
                }
                current();
              }
            }),
            0);

  // Edits through the library's own operations, each seen by the next output.
  lyrics::LyricsEditOutcome edited = lyrics::update_lyrics_song(id, "Long", Json::array({"edited"}));
  ASSERT_TRUE(edited.error.empty()) << edited.error;
  EXPECT_EQ(current()["items"][0]["text"], "edited");
  // Down from eight pages to one, so the page count is taken from the new cut too, not only the
  // text.
  EXPECT_EQ(current()["totalPages"], 1);

  {
    std::lock_guard guard(LYRICS_LOCK);
    Json& song = lyrics_songs()[0];
    Json replaced = records(Json::array({Json{{"name", "Long"}, {"lines", {"in place"}}}}))[0];
    // The tree is replaced directly in the item, with its id and name unchanged and no library
    // operation involved. A cache that relied on the operations to clear it would still show
    // "edited".
    song["tree"] = replaced["tree"];
    song["lines"] = replaced["lines"];
  }
  EXPECT_EQ(current()["items"][0]["text"], "in place");
}

TEST_F(LyricsOutput, BulkEditsAndRestoresAreSeenByTheNextOutput) {
  Json& songs = load(Json::array({numbered_song("Song", 2)}));
  const std::string id = songs[0]["id"];
  // This output fills the cache before the edit. Without it the next output would be cut for the
  // first time and could not show that stale pages are dropped.
  EXPECT_EQ(first_text(), "Song line 1");
  lyrics::LyricsBulkEditOutcome bulk = lyrics::update_lyrics_songs(Json::array({Json{{"songId", id}, {"lines", {"bulk"}}}}));
  ASSERT_EQ(bulk.status, 200) << bulk.error;
  EXPECT_EQ(first_text(), "bulk");

  // The same item, by id and name, brought back with other lines over the one on the list.
  Json restored_song;
  {
    std::lock_guard guard(LYRICS_LOCK);
    restored_song = lyrics_songs()[0];
  }
  Json replacement = records(Json::array({Json{{"name", "Song"}, {"lines", {"restored"}}}}))[0];
  // Lines and tree come from the same prepared record, so they agree with each other, while the id
  // and name stay those of the item on the list.
  restored_song["lines"] = replacement["lines"];
  restored_song["tree"] = replacement["tree"];
  Json object = lyrics::_lyrics_playlist_payload(Json::array({restored_song}));
  lyrics::LyricsRestoreOutcome restored = lyrics::restore_lyrics_playlist(object, "replace");
  ASSERT_EQ(restored.status, 200) << restored.error;
  EXPECT_EQ(first_text(), "restored");
}

TEST_F(LyricsOutput, UndoAndRedoAreSeenByTheNextOutput) {
  Json& songs = load(Json::array({numbered_song("Song", 2)}));
  const std::string id = songs[0]["id"];
  EXPECT_EQ(first_text(), "Song line 1");
  Json snapshot;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The snapshot has to be taken before the edit, since it holds the list that undo returns to.
    // It is made the pending undo step only after the edit.
    snapshot = lyrics::_lyrics_undo_snapshot_locked("bulk-edit");
  }
  ASSERT_TRUE(lyrics::update_lyrics_song(id, "Song", Json::array({"changed"})).error.empty());
  lyrics::_set_lyrics_undo(snapshot);
  // Cuts the changed text, so the undo below has to replace pages that are already in the cache.
  EXPECT_EQ(first_text(), "changed");
  lyrics::LyricsRouteReply undone = lyrics::undo_lyrics_playlist();
  ASSERT_EQ(undone.status, 200) << undone.body.dump();
  EXPECT_EQ(first_text(), "Song line 1");
  // Redo needs the undo just before it, and brings back the text that undo took away.
  lyrics::LyricsRouteReply redone = lyrics::redo_lyrics_playlist();
  ASSERT_EQ(redone.status, 200) << redone.body.dump();
  EXPECT_EQ(first_text(), "changed");
}

}  // namespace

// Undo and redo, revisions and the stored names of locked items.
#include <gtest/gtest.h>

#include "common/random.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_history.h"
#include "lyrics/library_state.h"
#include "lyrics/lyrics_parse.h"
#include "lyrics/lyrics_revisions.h"
#include "lyrics/playlist_items.h"

using namespace corvale;
using namespace corvale::lyrics;
using namespace corvale::lyrics::testing;

namespace {

// Starts a test with the songs A, B and C in the active playlist. The helpers follow the order the
// history needs: snapshot under LYRICS_LOCK, change under the same lock, then commit through
// bump_lyrics_rev once the lock is released.
class LibraryHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_library();
    std::lock_guard guard(LYRICS_LOCK);
    _set_active_lyrics_songs_locked(records(Json::array({text_item("A"), text_item("B"), text_item("C")})));
    // The ids are recorded in song order, so a test can tell a restored item from a new one with
    // the same name.
    ids = Json::array();
    for (const Json& song : lyrics_songs()) ids.push_back(song["id"]);
  }

  // What the removal route does: snapshot with a token, change, commit.
  std::string remove_one(std::size_t position) {
    Json snapshot;
    {
      std::lock_guard guard(LYRICS_LOCK);
      // Must come before the erase: the snapshot is the state an undo returns to, so it has to
      // contain the removed item.
      snapshot = _lyrics_undo_snapshot_locked("remove");
      // The token marks this one removal. An undo that passes it succeeds only while this snapshot
      // is the pending step.
      snapshot["token"] = uuid4_hex();
      lyrics_songs().erase(position);
    }
    // The lock is released by now. Passing the snapshot is what makes it the pending undo step; a
    // bump without one clears the step.
    bump_lyrics_rev(LyricsTouched::everything(), snapshot);
    return snapshot["token"];
  }

  // A change of `action` that takes a snapshot, applied by `change`.
  template <class Change> void commit(const std::string& action, Change change) {
    Json snapshot;
    {
      std::lock_guard guard(LYRICS_LOCK);
      snapshot = _lyrics_undo_snapshot_locked(action);
      // The callback gets the live array by reference, so it can edit items or replace the whole
      // list, as the "clear" test does.
      change(lyrics_songs());
    }
    bump_lyrics_rev(LyricsTouched::everything(), snapshot);
  }

  std::vector<std::string> active_names() {
    std::lock_guard guard(LYRICS_LOCK);
    return names_of(lyrics_songs());
  }

  Json ids;
};

long long current_lyrics_rev() {
  std::lock_guard guard(STATE_LOCK);
  return STATE["lyricsRev"].get<long long>();
}

}  // namespace

TEST_F(LibraryHistory, TokenUndoBringsTheRemovedItemBack) {
  const std::string token = remove_one(1);
  EXPECT_TRUE(Regex("[0-9a-f]{32}").full_match(token));
  EXPECT_EQ(active_names(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(_lyrics_undo_action(), "remove");
  LyricsRouteReply reply = undo_lyrics_playlist(token);
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body, (Json{{"ok", true}, {"lyrics", nullptr}, {"action", "remove"}}));
  EXPECT_EQ(active_names(), (std::vector<std::string>{"A", "B", "C"}));
  {
    std::lock_guard guard(LYRICS_LOCK);
    // The same id as before the removal: the item itself is restored, not a copy under a new id.
    EXPECT_EQ(lyrics_songs()[1]["id"], ids[1]);
  }
  // The undo moves the step over to the redo side.
  EXPECT_EQ(_lyrics_undo_action(), "");
  EXPECT_EQ(_lyrics_redo_action(), "remove");
  // The token is used up, so a second try gives 409 and leaves the waiting redo untouched.
  reply = undo_lyrics_playlist(token);
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body["error"], "这次删除已无法撤销");
  EXPECT_EQ(_lyrics_redo_action(), "remove");
}

TEST_F(LibraryHistory, ANewerChangeMakesTheTokenStale) {
  const std::string token = remove_one(1);
  // The list goes from A, C to C, A, and the reorder replaces the removal as the pending step.
  commit("reorder", [](Json& songs) { std::swap(songs[0], songs[1]); });
  LyricsRouteReply reply = undo_lyrics_playlist(token);
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body["error"], "这次删除已无法撤销");
  EXPECT_EQ(_lyrics_undo_action(), "reorder");
  // Without a token the undo takes whatever step is pending, here the reorder. It returns to A, C;
  // B stays removed, because the older step is no longer held.
  EXPECT_EQ(undo_lyrics_playlist(nullptr).status, 200);
  EXPECT_EQ(active_names(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(LibraryHistory, NothingPending) {
  LyricsRouteReply undo = undo_lyrics_playlist();
  // An empty history gives 400 with its own message, while a stale token gives 409.
  EXPECT_EQ(undo.status, 400);
  EXPECT_EQ(undo.body, (Json{{"ok", false}, {"error", "没有可撤销的歌单操作"}}));
  LyricsRouteReply redo = redo_lyrics_playlist();
  EXPECT_EQ(redo.status, 400);
  EXPECT_EQ(redo.body["error"], "没有可重做的歌单操作");
}

TEST_F(LibraryHistory, UndoRedoAlternateOverOneChange) {
  const long long start = current_lyrics_rev();
  commit("clear", [](Json& songs) { songs = Json::array(); });
  EXPECT_EQ(current_lyrics_rev(), start + 1);
  ASSERT_EQ(undo_lyrics_playlist().status, 200);
  EXPECT_EQ(active_names(), (std::vector<std::string>{"A", "B", "C"}));
  // The redo restores the cleared (empty) playlist instead of refusing it.
  LyricsRouteReply redo = redo_lyrics_playlist();
  ASSERT_EQ(redo.status, 200) << redo.body.dump();
  EXPECT_EQ(redo.body["action"], "clear");
  EXPECT_TRUE(active_names().empty());
  EXPECT_EQ(_lyrics_undo_action(), "clear");
  EXPECT_EQ(_lyrics_redo_action(), "");
  ASSERT_EQ(undo_lyrics_playlist().status, 200);
  {
    std::lock_guard guard(LYRICS_LOCK);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lyrics_songs()[i]["id"], ids[i]);
  }
  // The change, the undo, the redo and the second undo each raise the revision by one: start + 4.
  EXPECT_EQ(current_lyrics_rev(), start + 4);
  std::lock_guard guard(recorded().lock);
  // Three entries for the two undos and the redo; the change itself adds none here. No name
  // differs between the states, so no name sync is recorded.
  EXPECT_EQ(recorded().broadcasts, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(recorded().settings_saves, (std::vector<double>{0.3, 0.3, 0.3}));
  EXPECT_TRUE(recorded().restored_name_syncs.empty());
}

TEST_F(LibraryHistory, ANewSnapshotDropsTheRedo) {
  commit("lock", [](Json& songs) { songs[0]["locked"] = true; });
  ASSERT_EQ(undo_lyrics_playlist().status, 200);
  EXPECT_EQ(_lyrics_redo_action(), "lock");
  // A new change starts from the undone state, so the redo of "lock" no longer fits and is
  // dropped.
  commit("divider", [](Json& songs) { songs.push_back(records(Json::array({divider_item()}))[0]); });
  EXPECT_EQ(_lyrics_redo_action(), "");
  // A change without a snapshot cannot be undone, so it also clears the "divider" step.
  bump_lyrics_rev(LyricsTouched::everything());
  EXPECT_EQ(_lyrics_undo_action(), "");
}

TEST_F(LibraryHistory, AStepBelongsToThePlaylistItWasTakenOn) {
  const std::string token = remove_one(0);
  std::string first_id;
  {
    std::lock_guard guard(LYRICS_LOCK);
    first_id = LYRICS["activePlaylistId"];
    LYRICS["playlists"].push_back(Json{{"id", "other"}, {"name", "Other"}, {"locked", false},
                                       {"songs", records(Json::array({text_item("X")}))}});
    // The switch goes past bump_lyrics_rev, so the step of the first playlist is still stored when
    // the checks below run.
    LYRICS["activePlaylistId"] = "other";  // as a meeting-flow activation does
  }
  // The step names another playlist than the active one, so no action is offered and X cannot be
  // overwritten by the first playlist's songs.
  EXPECT_EQ(_lyrics_undo_action(), "");
  EXPECT_EQ(_lyrics_redo_action(), "");
  EXPECT_EQ(undo_lyrics_playlist(token).status, 409);
  LyricsRouteReply reply = undo_lyrics_playlist();
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body["error"], "没有可撤销的歌单操作");
  {
    std::lock_guard guard(LYRICS_LOCK);
    EXPECT_EQ(names_of(lyrics_songs()), (std::vector<std::string>{"X"}));
    LYRICS["activePlaylistId"] = first_id;
  }
  // The step was dropped, not kept for later.
  EXPECT_EQ(undo_lyrics_playlist().status, 400);
  // A was removed from this playlist and stays removed, since its step is gone.
  EXPECT_EQ(active_names(), (std::vector<std::string>{"B", "C"}));
}

TEST_F(LibraryHistory, SelectionIsClampedOnRestore) {
  Json snapshot;
  {
    std::lock_guard guard(LYRICS_LOCK);
    snapshot = _lyrics_undo_snapshot_locked("reorder");
  }
  // Both values are out of range for three songs: 40 is brought down to the last index, 2, and -3
  // up to 0.
  snapshot["songIndex"] = 40;
  snapshot["pageIndex"] = -3;
  bump_lyrics_rev(LyricsTouched::everything(), snapshot);
  ASSERT_EQ(undo_lyrics_playlist().status, 200);
  std::lock_guard guard(LYRICS_LOCK);
  EXPECT_EQ(LYRICS["songIndex"], 2);
  EXPECT_EQ(LYRICS["pageIndex"], 0);
}

TEST_F(LibraryHistory, AFailedRestoreKeepsTheStepPending) {
  Json snapshot;
  {
    std::lock_guard guard(LYRICS_LOCK);
    snapshot = _lyrics_undo_snapshot_locked("reorder");
  }
  // A font size that the item check refuses, placed in the snapshot alone, so the live library
  // stays valid while the undo fails.
  snapshot["playlist"]["songs"][0]["font"] = 155;
  snapshot["playlist"]["songs"][0]["fontCustomized"] = true;
  // The last argument is a step for playlist "x", which is not the active one. It is gone at the
  // end, while the undo step survives the failure.
  bump_lyrics_rev(LyricsTouched::everything(), snapshot, Json{{"action", "remove"}, {"playlistId", "x"}});
  LyricsRouteReply reply = undo_lyrics_playlist();
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body["error"], "《A》的字号无效");
  std::lock_guard guard(LYRICS_UNDO_LOCK);
  // The pending step is still the same snapshot, so a failed undo does not use it up.
  EXPECT_EQ(LYRICS_UNDO, snapshot);
  EXPECT_TRUE(LYRICS_REDO.is_null());
}

TEST_F(LibraryHistory, RestoredIdsStayUniqueAndFlowsFollowRenames) {
  Json snapshot;
  {
    std::lock_guard guard(LYRICS_LOCK);
    snapshot = _lyrics_undo_snapshot_locked("rename-song");
  }
  // Gives the third song the id of the first. The first holder keeps it and the later one gets
  // another, so ids stay unique within the list.
  snapshot["playlist"]["songs"][2]["id"] = ids[0];
  CheckedJson restored = _restore_lyrics_history_snapshot(snapshot, 200);
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ((*restored.value)[0]["id"], ids[0]);
  EXPECT_EQ((*restored.value)[1]["id"], ids[1]);
  EXPECT_NE((*restored.value)[2]["id"], ids[0]);

  {
    std::lock_guard guard(LYRICS_LOCK);
    snapshot = _lyrics_undo_snapshot_locked("rename-song");
    // Renamed after the snapshot: the live list says "Renamed" and the snapshot still says "B", so
    // the undo changes a name.
    lyrics_songs()[1]["name"] = "Renamed";
  }
  bump_lyrics_rev(LyricsTouched::everything(), snapshot);
  ASSERT_EQ(undo_lyrics_playlist().status, 200);
  std::lock_guard guard(recorded().lock);
  ASSERT_EQ(recorded().restored_name_syncs.size(), 1u);
  const Json& sync = recorded().restored_name_syncs[0];
  // "previous" is the list as it was before the undo and "restored" the list after it. The same
  // position in both gives the old and the new name.
  EXPECT_EQ(sync["previous"][1]["name"], "Renamed");
  EXPECT_EQ(sync["restored"][1]["name"], "B");
  std::lock_guard lyrics(LYRICS_LOCK);
  EXPECT_EQ(sync["playlistId"], LYRICS["activePlaylistId"]);
}

// An undo takes the parse of every item whose text it puts back unchanged from the live item,
// and parses the others again.
TEST_F(LibraryHistory, UndoReusesTheParseOfUnchangedTextsOnly) {
  Json snapshot;
  {
    std::lock_guard guard(LYRICS_LOCK);
    snapshot = _lyrics_undo_snapshot_locked("bulk-edit");
    Json& songs = lyrics_songs();
    // The snapshot was taken before this mark, so after the undo the mark can only have come from
    // the live item's tree.
    songs[0]["tree"]["reused"] = true;  // the same text: its tree comes back as it is
    songs[1]["lines"] = Json::array({"changed"});
    songs[1]["tree"]["reused"] = true;  // another text: parsed again, so the mark goes
  }
  bump_lyrics_rev(LyricsTouched::everything(), snapshot);
  ASSERT_EQ(undo_lyrics_playlist().status, 200);
  std::lock_guard guard(LYRICS_LOCK);
  const Json& songs = lyrics_songs();
  // The expected tree is a fresh parse plus the mark, so the rest of the reused tree has to match
  // the text as well.
  Json parsed = _parse_lyrics_tree("A", songs[0]["lines"]).tree;
  parsed["reused"] = true;
  EXPECT_EQ(songs[0]["tree"], parsed);
  EXPECT_EQ(songs[1]["lines"], snapshot["playlist"]["songs"][1]["lines"]);
  // The live text differed from the snapshot's, so the tree is parsed from the restored lines and
  // carries no mark.
  EXPECT_EQ(songs[1]["tree"], _parse_lyrics_tree("B", songs[1]["lines"]).tree);
  EXPECT_EQ(songs[2]["tree"], _parse_lyrics_tree("C", songs[2]["lines"]).tree);
  EXPECT_EQ(songs[0]["id"], ids[0]);
}

TEST_F(LibraryHistory, UndoingALockRebuildsTheLockedNames) {
  commit("lock", [](Json& songs) { songs[2]["locked"] = true; });
  // Called by hand because the commit helper does not update the stored names. The undo below gets
  // no such call, so it has to rebuild them itself.
  _sync_lyrics_locked_names();
  {
    std::lock_guard guard(STORE_LOCK);
    EXPECT_EQ(STORE["lyricsLockedNames"], Json::array({"C"}));
  }
  ASSERT_EQ(undo_lyrics_playlist().status, 200);
  std::lock_guard guard(STORE_LOCK);
  EXPECT_EQ(STORE["lyricsLockedNames"], Json::array());
}

TEST_F(LibraryHistory, RevisionsAndChangeSource) {
  EXPECT_EQ(current_lyrics_rev(), 0);
  // Even a change that touches nothing raises the revision. The second argument names the source
  // of the change.
  touch_lyrics_rev(LyricsTouched::nothing(), "flow");
  {
    std::lock_guard guard(STATE_LOCK);
    EXPECT_EQ(STATE["lyricsChangeSource"], "flow");
  }
  // With no source given, "client" replaces the earlier "flow" instead of leaving it in place.
  touch_lyrics_rev(LyricsTouched::nothing());
  std::lock_guard guard(STATE_LOCK);
  EXPECT_EQ(STATE["lyricsRev"], 2);
  EXPECT_EQ(STATE["lyricsChangeSource"], "client");
}

TEST_F(LibraryHistory, LockedNamesCoverEveryPlaylist) {
  {
    std::lock_guard guard(LYRICS_LOCK);
    Json first = records(Json::array({text_item("Hymn"), divider_item("Locked divider"),
                                      sermon_item("Talk"), gallery_item("Photos"),
                                      text_item(std::string(200, 'l'))}));
    // The divider is locked as well, yet its name is missing from the result, so dividers are left
    // out while texts, sermons and galleries count.
    for (Json& song : first) song["locked"] = true;
    _set_active_lyrics_songs_locked(first);
    // " hymn " equals "Hymn" once trimmed and case-folded, so it adds no second entry and the
    // first spelling stays. "Free" is not locked.
    Json second = records(Json::array({text_item(" hymn "), text_item("Free")}));
    second[0]["locked"] = true;
    LYRICS["playlists"].push_back(Json{{"id", "p2"}, {"name", "Two"}, {"locked", false}, {"songs", second}});
  }
  _sync_lyrics_locked_names();
  std::lock_guard guard(STORE_LOCK);
  // Names follow the order of playlists and songs, and the name of 200 characters is cut to 160.
  EXPECT_EQ(STORE["lyricsLockedNames"], Json::array({"Hymn", "Talk", "Photos", std::string(160, 'l')}));
}

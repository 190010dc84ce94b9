// Playlist restore, and moving and copying items between playlists.
#include <gtest/gtest.h>

#include "common/regex.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_history.h"
#include "lyrics/library_state.h"
#include "lyrics/library_transfer.h"
#include "lyrics/playlist_format.h"
#include "lyrics/playlist_items.h"
#include "lyrics/playlist_restore.h"

using namespace corvale;
using namespace corvale::lyrics;
using namespace corvale::lyrics::testing;

namespace {

// Builds songs by passing text items through records, as the other helpers do, so each result
// carries the ids and fields that the tests read back. The line count applies to each name alike.
Json texts(std::initializer_list<const char*> names, int lines = 1) {
  Json raw = Json::array();
  for (const char* name : names) raw.push_back(text_item(name, lines));
  return records(raw);
}

// Names run from prefix0 to prefix(count - 1), so numbered("f", 299) ends at f298. The distinct
// names keep duplicate handling out of the tests that fill a playlist up to a limit.
Json numbered(const std::string& prefix, int count, int lines = 1) {
  Json raw = Json::array();
  for (int i = 0; i < count; ++i) raw.push_back(text_item(prefix + std::to_string(i), lines));
  return records(raw);
}

// The library: the active playlist "Source" and the playlists given, in order.
void library_of(Json source, std::vector<Json> others) {
  std::lock_guard guard(LYRICS_LOCK);
  // Source goes in first, unlocked and under the fixed id src, and becomes the active playlist.
  // The song and page positions return to 0, which lets a test call this again for each case.
  // Other keys, performanceLocked among them, keep their values.
  LYRICS["playlists"] = Json::array({Json{{"id", "src"}, {"name", "Source"}, {"locked", false}, {"songs", std::move(source)}}});
  for (Json& playlist : others) LYRICS["playlists"].push_back(std::move(playlist));
  LYRICS["activePlaylistId"] = "src";
  LYRICS["songIndex"] = 0;
  LYRICS["pageIndex"] = 0;
}

// The id is chosen by the caller, so tests can name a playlist as a target and look it up again
// without reading a generated id.
Json playlist(const std::string& id, const std::string& name, Json songs, bool locked = false) {
  return Json{{"id", id}, {"name", name}, {"locked", locked}, {"songs", std::move(songs)}};
}

// Returns a reference into LYRICS itself, so edits through it change the library. Use it under
// LYRICS_LOCK, and not after playlists were added or removed, since that can invalidate the
// reference.
Json& playlist_by_id(const std::string& id) {
  for (Json& playlist : LYRICS["playlists"])
    if (playlist["id"] == id) return playlist;
  // A wrong id ends the test with a message, since there is no playlist a reference could be bound
  // to.
  throw std::runtime_error("no playlist " + id);
}

// Keeps the order and the repeats of the positions: {2, 1, 0, 2} gives four ids with the first and
// last equal. MoveOutcome depends on this. The library must be locked when songs belongs to it.
Json ids_of(const Json& songs, std::initializer_list<std::size_t> positions) {
  Json ids = Json::array();
  for (std::size_t position : positions) ids.push_back(songs[position]["id"]);
  return ids;
}

// Makes the playlist object that restore reads. A null name stands for an object without one, and
// the flag becomes the performance lock that the restore applies.
Json object_of(Json songs, const Json& name = nullptr, bool performance_locked = false) {
  return _lyrics_playlist_payload(songs, performance_locked, name);
}

// LYRICS, STATE, STORE and the recorded() calls are shared by all tests here, so each test starts
// from fresh_library. Exact expectations such as a single broadcast depend on that start.
class LibraryTransfer : public ::testing::Test {
 protected:
  void SetUp() override { fresh_library(); }
};

}  // namespace

// Calls restore twice with the same object: without a policy it must ask and change nothing, then
// with "rename" it must write. The playlist is found although the names differ in letter case and
// in the number of spaces.
TEST_F(LibraryTransfer, RestoreMergesIntoThePlaylistOfTheSameName) {
  library_of(texts({"Mine"}), {playlist("sun", "sunday service", texts({"Hymn", "Old"}))});
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Both locks are set beforehand so that the checks below can tell them apart: the performance
    // lock must take the object's value, false, while the locked song Mine must stay recorded
    // after another playlist becomes active.
    LYRICS["performanceLocked"] = true;
    playlist_by_id("src")["songs"][0]["locked"] = true;
  }
  // "hymn" clashes with Hymn apart from case and "New" clashes with nothing, which makes one
  // duplicate among two songs.
  Json object = object_of(texts({"hymn", "New"}), "Sunday  Service");
  LyricsRestoreOutcome choice = restore_lyrics_playlist(object);
  ASSERT_EQ(choice.status, 200) << choice.error;
  // A request for a choice has status 200 too, so a caller has to look at requiresChoice and not
  // at the status alone. Here targetName is the object's own name with the double space reduced to
  // one; after the restore the name is that of the existing playlist.
  EXPECT_EQ(choice.payload, (Json{{"requiresChoice", true}, {"duplicateCount", 1}, {"duplicateNames", {"hymn"}},
                                  {"protectedCount", 0}, {"targetName", "Sunday Service"}}));
  {
    std::lock_guard guard(LYRICS_LOCK);
    EXPECT_EQ(LYRICS["activePlaylistId"], "src");
  }
  // Plants an undo entry for the target playlist, so that the empty undo action expected below
  // shows the restore dropped it.
  _set_lyrics_history(Json{{"action", "remove"}, {"playlistId", "sun"}}, nullptr);
  LyricsRestoreOutcome restored = restore_lyrics_playlist(object, "rename");
  ASSERT_EQ(restored.status, 200) << restored.error;
  EXPECT_EQ(restored.payload["name"], "sunday service");
  EXPECT_EQ(restored.payload["performanceLocked"], false);
  EXPECT_EQ(restored.payload["importedCount"], 2);
  EXPECT_EQ(restored.payload["renamedCount"], 1);
  EXPECT_FALSE(restored.payload.contains("acceptedIndexes"));
  // Compares the keys in iteration order. The expected order is not alphabetical, so this also
  // holds Json to keeping insertion order.
  std::vector<std::string> keys;
  for (auto it = restored.payload.begin(); it != restored.payload.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "performanceLocked", "songs", "name", "importedCount",
                                            "duplicateCount", "replacedCount", "renamedCount", "skippedCount",
                                            "protectedCount"}));
  {
    std::lock_guard guard(LYRICS_LOCK);
    EXPECT_EQ(LYRICS["playlists"].size(), 2u);
    EXPECT_EQ(LYRICS["activePlaylistId"], "sun");
    // Hymn and Old stay in front and unchanged. The clashing song becomes "hymn (2)", and the
    // imported songs follow in their own order.
    EXPECT_EQ(names_of(lyrics_songs()), (std::vector<std::string>{"Hymn", "Old", "hymn (2)", "New"}));
    EXPECT_EQ(LYRICS["songIndex"], 0);
    EXPECT_EQ(LYRICS["performanceLocked"], false);
  }
  {
    // STATE and STORE have locks of their own. Each block releases its lock before the next is
    // taken, so these checks do not nest them.
    std::lock_guard guard(STATE_LOCK);
    EXPECT_EQ(STATE["mode"], "verse");
    EXPECT_EQ(STATE["black"], false);
    EXPECT_EQ(STATE["scroll"], 0);
    // The value is not predictable from here, so just its type is checked.
    EXPECT_TRUE(STATE["_reset"].is_number_integer());
    EXPECT_EQ(STATE["lyricsRev"], 1);
  }
  EXPECT_EQ(_lyrics_undo_action(), "");
  {
    std::lock_guard guard(STORE_LOCK);
    // Mine is in the playlist that is no longer active, so the stored names have to cover more
    // than the active playlist.
    EXPECT_EQ(STORE["lyricsLockedNames"], Json::array({"Mine"}));
  }
  std::lock_guard guard(recorded().lock);
  // Comparing whole vectors checks the number of calls as well: two restore calls leave one
  // broadcast, one settings save and one output, so the call that merely asked caused none.
  EXPECT_EQ(recorded().broadcasts, std::vector<bool>{true});
  EXPECT_EQ(recorded().settings_saves, std::vector<double>{0.3});
  EXPECT_EQ(recorded().outputs, 1);
}

TEST_F(LibraryTransfer, RestoreWithoutANameUsesTheActivePlaylist) {
  library_of(texts({"A"}), {});
  // Without a name the target is the active playlist, and "a" clashes with its song "A", so the
  // first call asks for a choice.
  LyricsRestoreOutcome choice = restore_lyrics_playlist(object_of(texts({"a"})));
  EXPECT_EQ(choice.payload["targetName"], "Source");
  // With "replace" the incoming "a" takes the place and the spelling of "A", and "B" is appended.
  // The object's performance lock is on this time and must be carried over.
  LyricsRestoreOutcome restored = restore_lyrics_playlist(object_of(texts({"a", "B"}), nullptr, true), "replace");
  ASSERT_EQ(restored.status, 200);
  std::lock_guard guard(LYRICS_LOCK);
  EXPECT_EQ(names_of(lyrics_songs()), (std::vector<std::string>{"a", "B"}));
  EXPECT_EQ(LYRICS["performanceLocked"], true);
}

TEST_F(LibraryTransfer, RestoreRefusals) {
  std::vector<Json> others;
  // P1 to P19 together with Source make 20 playlists, the most allowed, so a restore under an
  // unknown name would need a twenty-first.
  for (int i = 1; i < 20; ++i) others.push_back(playlist("p" + std::to_string(i), "P" + std::to_string(i), Json::array()));
  // The last one is P19. Its case below also has an invalid policy, and the expected 423 shows
  // that the lock is checked before the policy.
  others.back()["locked"] = true;
  library_of(texts({"A"}), others);
  struct Case { Json object; Json policy; int status; std::string error; };
  // The object's format is checked in the first case, and "p19" finds P19 despite the letter case.
  // "Twenty-first" matches no playlist and so meets the limit on their number.
  for (const Case& c : std::initializer_list<Case>{
           {Json{{"format", "x"}}, "", 400, "不是澄岚投屏歌单文件"},
           {object_of(texts({"X"}), "p19"), "bad", 423, "歌单已锁定"},
           {object_of(texts({"X"}), "P5"), "bad", 400, "同名项目处理方式无效"},
           {object_of(texts({"X"}), "Twenty-first"), "", 400, "歌单数量不能超过 20 个"}}) {
    SCOPED_TRACE(c.error);
    LyricsRestoreOutcome outcome = restore_lyrics_playlist(c.object, c.policy);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error, c.error);
    // A refusal leaves the payload null, which separates it from a request for a choice.
    EXPECT_TRUE(outcome.payload.is_null());
  }
  {
    std::lock_guard guard(LYRICS_LOCK);
    EXPECT_EQ(LYRICS["playlists"].size(), 20u);
    EXPECT_EQ(LYRICS["activePlaylistId"], "src");
  }
  // A full library still accepts a restore into a playlist it already has. P5 is empty, so no
  // duplicate arises and no policy is needed.
  EXPECT_EQ(restore_lyrics_playlist(object_of(texts({"X"}), "P5")).status, 200);
  std::lock_guard guard(recorded().lock);
  // The one broadcast belongs to the successful restore; the four refusals sent none.
  EXPECT_EQ(recorded().broadcasts.size(), 1u);
}

TEST_F(LibraryTransfer, RestoreAsANewPlaylist) {
  library_of(texts({"A"}), {});
  // No playlist is called Evening, so one is added behind Source and made active. The spaces
  // around the name are removed.
  ASSERT_EQ(restore_lyrics_playlist(object_of(texts({"N1", "N2"}), "  Evening ")).status, 200);
  std::lock_guard guard(LYRICS_LOCK);
  ASSERT_EQ(LYRICS["playlists"].size(), 2u);
  const Json& added = LYRICS["playlists"][1];
  EXPECT_EQ(added["name"], "Evening");
  EXPECT_EQ(added["locked"], false);
  // The id is generated, so the test can check its form but not its value.
  EXPECT_TRUE(Regex("[0-9a-f]{32}").full_match(added["id"].get<std::string>()));
  EXPECT_EQ(LYRICS["activePlaylistId"], added["id"]);
}

TEST_F(LibraryTransfer, RefusalsInOrder) {
  // One song below the limit of 300: copying two songs would give 301 and is refused, while the
  // single copy after the loop gives exactly 300 and passes.
  auto full = numbered("f", 299);
  // Heavy holds 20 x 1000 = 20000 lines, exactly the limit, so a single one-line song is already
  // too much. The playlist with id "5" serves the call that passes its target as a number.
  library_of(texts({"A", "B"}),
             {playlist("open", "Open", full), playlist("shut", "Shut", Json::array(), true),
              playlist("heavy", "Heavy", numbered("h", 20, 1000)), playlist("5", "Numeric", Json::array())});
  Json ids;
  {
    std::lock_guard guard(LYRICS_LOCK);
    ids = ids_of(lyrics_songs(), {0, 1});
  }
  // Ids, target and policy are Json and not strings, so a case can hold values such as null in the
  // list of ids.
  struct Case { Json song_ids; Json target; std::string action; Json policy; int status; std::string error; };
  // The action is case-sensitive, so "Move" is refused. The second case has both an invalid policy
  // and an empty selection, and the policy is what gets reported. Blank and null ids count as no
  // selection at all.
  for (const Case& c : std::initializer_list<Case>{
           {ids, "open", "Move", "", 400, "歌单项目操作无效"},
           {Json::array(), "open", "move", "bad", 400, "同名项目处理方式无效"},
           {Json::array(), "open", "move", "", 404, "找不到选中项目"},
           {Json::array({"", nullptr}), "open", "move", "", 404, "找不到选中项目"},
           {ids, "nowhere", "copy", "", 404, "找不到歌单"},
           {ids, "src", "copy", "", 400, "目标歌单不能是当前歌单"},
           {ids, "shut", "copy", "", 423, "目标歌单已锁定"},
           {Json::array({"missing"}), "open", "move", "", 404, "找不到选中项目"},
           {ids, "open", "copy", "", 400, "歌单不能超过 300 首"},
           {Json::array({ids[0]}), "heavy", "copy", "", 400, "目标歌单的诗歌总行数不能超过 20000"}}) {
    SCOPED_TRACE(c.error);
    LyricsTransferOutcome outcome = transfer_lyrics_playlist_items(c.song_ids, c.target, c.action, c.policy);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error, c.error);
  }
  EXPECT_EQ(transfer_lyrics_playlist_items(Json::array({ids[0]}), "open", "copy").status, 200);
  // The number 5 must find the playlist whose id is the string "5". This call also leaves copies
  // of A and B there, which the moves below run into.
  EXPECT_EQ(transfer_lyrics_playlist_items(ids, 5, "copy").status, 200);
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Locks the source playlist and both of its songs, so the next moves break several rules at
    // once and the reported error shows which comes first: the target's lock, then the source's,
    // then the songs'.
    playlist_by_id("src")["locked"] = true;
    lyrics_songs()[0]["locked"] = true;
    lyrics_songs()[1]["locked"] = true;
  }
  EXPECT_EQ(transfer_lyrics_playlist_items(ids, "shut", "move").error, "目标歌单已锁定");
  EXPECT_EQ(transfer_lyrics_playlist_items(ids, "5", "move").error, "当前歌单已锁定");
  {
    std::lock_guard guard(LYRICS_LOCK);
    playlist_by_id("src")["locked"] = false;
  }
  // All selected songs are locked, so the move is refused instead of reporting a count of zero.
  // Numeric already holds songs of both names, yet the answer is the lock and not a request for a
  // choice.
  LyricsTransferOutcome locked = transfer_lyrics_playlist_items(ids, "5", "move");
  EXPECT_EQ(locked.status, 423);
  EXPECT_EQ(locked.error, "选中项目已锁定");
}

TEST_F(LibraryTransfer, MoveOutcome) {
  library_of(texts({"A", "B", "C", "D"}), {playlist("t", "Target", texts({"Keep"}))});
  Json ids;
  {
    std::lock_guard guard(LYRICS_LOCK);
    lyrics_songs()[1]["locked"] = true;
    // Selects C, B, A and C again. The target must still receive A before C, in source order, with
    // C once, and the locked B must stay behind and be counted in lockedCount.
    ids = ids_of(lyrics_songs(), {2, 1, 0, 2});
    // Selects D, the last song, on a later page. With A and C gone from before it, index 3 has to
    // become 1.
    LYRICS["songIndex"] = 3;
    LYRICS["pageIndex"] = 4;
  }
  LyricsTransferOutcome outcome = transfer_lyrics_playlist_items(ids, "t", "move");
  ASSERT_EQ(outcome.status, 200) << outcome.error;
  const Json& result = outcome.result;
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "sourcePlaylistId", "targetPlaylistId", "targetName", "flowTargets",
                                            "transferredCount", "duplicateCount", "replacedCount", "renamedCount",
                                            "skippedCount", "protectedCount", "lockedCount"}));
  EXPECT_EQ(result["transferredCount"], 2);
  EXPECT_EQ(result["lockedCount"], 1);
  EXPECT_EQ(result["sourcePlaylistId"], "src");
  EXPECT_EQ(result["targetName"], "Target");
  std::lock_guard guard(LYRICS_LOCK);
  EXPECT_EQ(names_of(lyrics_songs()), (std::vector<std::string>{"B", "D"}));
  EXPECT_EQ(names_of(playlist_by_id("t")["songs"]), (std::vector<std::string>{"Keep", "A", "C"}));
  // flowTargets maps the id a song had in the source to its id and name in the target. A had no
  // conflict, so both ids are the same.
  EXPECT_EQ(result["flowTargets"][ids[2].get<std::string>()],
            (Json{{"id", ids[2]}, {"name", "A"}}));
  EXPECT_EQ(LYRICS["songIndex"], 1);  // D stayed and is still selected
  // The page returns to 0 from 4 although the selected song is still the same one.
  EXPECT_EQ(LYRICS["pageIndex"], 0);
}

TEST_F(LibraryTransfer, SelectionAfterAMove) {
  struct Case { int selected; std::vector<std::size_t> moved; int index; };
  // With D selected and moved, the selection falls back to C at 2. With all songs moved it is 0.
  // Moving a later song leaves index 0 alone. An index of 5 lies past the four songs and, with
  // three left, ends on the last at 2.
  for (const Case& c : std::initializer_list<Case>{{3, {3}, 2}, {1, {0, 1, 2, 3}, 0}, {0, {2}, 0}, {5, {0}, 2}}) {
    SCOPED_TRACE(c.selected);
    // Rebuilt for each case, because the previous move has emptied part of the source.
    library_of(texts({"A", "B", "C", "D"}), {playlist("t", "Target", Json::array())});
    Json ids = Json::array();
    {
      std::lock_guard guard(LYRICS_LOCK);
      for (std::size_t position : c.moved) ids.push_back(lyrics_songs()[position]["id"]);
      LYRICS["songIndex"] = c.selected;
    }
    ASSERT_EQ(transfer_lyrics_playlist_items(ids, "t", "move").status, 200);
    std::lock_guard guard(LYRICS_LOCK);
    EXPECT_EQ(LYRICS["songIndex"], c.index);
  }
}

TEST_F(LibraryTransfer, CopyLeavesTheSourceAlone) {
  library_of(texts({"A", "B"}), {playlist("t", "Target", Json::array())});
  Json ids;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // A lock on a song stops a move but not a copy: A is copied, lockedCount stays 0, and the copy
    // is locked as well.
    lyrics_songs()[0]["locked"] = true;
    ids = ids_of(lyrics_songs(), {0, 1});
    LYRICS["songIndex"] = 1;
    LYRICS["pageIndex"] = 2;
  }
  LyricsTransferOutcome outcome = transfer_lyrics_playlist_items(ids, "t", "copy");
  ASSERT_EQ(outcome.status, 200);
  // The originals stay where they were, so there are no moved ids to map.
  EXPECT_EQ(outcome.result["flowTargets"], Json::object());
  EXPECT_EQ(outcome.result["lockedCount"], 0);
  std::lock_guard guard(LYRICS_LOCK);
  EXPECT_EQ(lyrics_songs().size(), 2u);
  const Json& target = playlist_by_id("t")["songs"];
  EXPECT_EQ(target[0]["locked"], true);
  // The source still holds the original, so the copy needs an id of its own.
  EXPECT_NE(target[0]["id"], ids[0]);
  EXPECT_TRUE(Regex("[0-9a-f]{32}").full_match(target[1]["id"].get<std::string>()));
  EXPECT_EQ(LYRICS["songIndex"], 1);
  EXPECT_EQ(LYRICS["pageIndex"], 2);
}

TEST_F(LibraryTransfer, DuplicatesUnderEachPolicy) {
  // Rebuilds the same library on each call and returns the ids of the selection and of the
  // target's first three items, because the first half of the test changes both playlists.
  auto setup = [] {
    Json target = records(Json::array({text_item("a", 5), text_item("B"), text_item("Locked"), divider_item("Part")}));
    target[2]["locked"] = true;
    library_of(records(Json::array({text_item("A"), text_item("b"), text_item("locked"), divider_item("Part")})),
               {playlist("t", "Target", target)});
    std::lock_guard guard(LYRICS_LOCK);
    // The library received a copy of target, so the local value still has the same ids.
    return std::make_pair(ids_of(lyrics_songs(), {0, 1, 2, 3}), ids_of(target, {0, 1, 2}));
  };
  auto [ids, target_ids] = setup();
  // Three of the four items clash. The divider Part exists on both sides but does not count as a
  // duplicate. protectedCount is 1 because the target's Locked may not be replaced.
  LyricsTransferOutcome choice = transfer_lyrics_playlist_items(ids, "t", "move");
  EXPECT_EQ(choice.result, (Json{{"requiresChoice", true}, {"action", "move"}, {"targetPlaylistId", "t"},
                                 {"targetName", "Target"}, {"duplicateCount", 3}, {"duplicateNames", {"A", "b", "locked"}},
                                 {"protectedCount", 1}, {"lockedCount", 0}}));
  // The letters after "mixed:" are answers in selection order. A single r settles A, so the
  // question comes back for the other two.
  choice = transfer_lyrics_playlist_items(ids, "t", "move", "mixed:r");
  EXPECT_EQ(choice.result["duplicateCount"], 2);
  EXPECT_EQ(choice.result["duplicateNames"], Json::array({"b", "locked"}));

  // A is replaced and b is renamed. The r for "locked" meets a locked target item, so that song is
  // counted as protected and skipped, and stays in the source. The final s falls to the divider,
  // which is moved all the same.
  LyricsTransferOutcome outcome = transfer_lyrics_playlist_items(ids, "t", "move", "mixed:rnrs");
  ASSERT_EQ(outcome.status, 200) << outcome.error;
  const Json& result = outcome.result;
  EXPECT_EQ(result["transferredCount"], 3);
  EXPECT_EQ(result["duplicateCount"], 3);
  EXPECT_EQ(result["replacedCount"], 1);
  EXPECT_EQ(result["renamedCount"], 1);
  EXPECT_EQ(result["skippedCount"], 1);
  EXPECT_EQ(result["protectedCount"], 1);
  {
    std::lock_guard guard(LYRICS_LOCK);
    const Json& target = playlist_by_id("t")["songs"];
    EXPECT_EQ(names_of(target), (std::vector<std::string>{"A", "B", "Locked", "Part", "b (2)", "Part"}));
    // A replaced item keeps its place and its id in the target and takes the incoming content,
    // here 1 output line instead of 5.
    EXPECT_EQ(target[0]["id"], target_ids[0]);
    EXPECT_EQ(target[0]["outputLineCount"], 1);
    EXPECT_EQ(names_of(lyrics_songs()), (std::vector<std::string>{"locked"}));
    // A maps to the id of the item it replaced, while b and Part keep their own. The skipped song
    // has no entry.
    EXPECT_EQ(result["flowTargets"], (Json{{ids[0].get<std::string>(), {{"id", target_ids[0]}, {"name", "A"}}},
                                           {ids[1].get<std::string>(), {{"id", ids[1]}, {"name", "b (2)"}}},
                                           {ids[3].get<std::string>(), {{"id", ids[3]}, {"name", "Part"}}}}));
  }
  std::tie(ids, target_ids) = setup();
  Json before;
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Copies the whole library, so that the comparison at the end covers the selection and page as
    // well as the songs.
    before = LYRICS;
  }
  // Both songs are duplicates and both are skipped, so the call succeeds with nothing transferred
  // and must leave the library exactly as it was.
  outcome = transfer_lyrics_playlist_items(Json::array({ids[0], ids[1]}), "t", "copy", "skip");
  EXPECT_EQ(outcome.result["transferredCount"], 0);
  std::lock_guard guard(LYRICS_LOCK);
  EXPECT_EQ(LYRICS, before);
}

TEST_F(LibraryTransfer, NoTwoNamesOrIdsTwiceInTheTarget) {
  // Renaming X cannot use "X (2)", since another song of the same move brings that name. X becomes
  // "X (3)" and the other song keeps its own.
  library_of(texts({"X", "X (2)", "Y"}), {playlist("t", "Target", texts({"X"}))});
  Json ids;
  std::string target_x;
  {
    std::lock_guard guard(LYRICS_LOCK);
    ids = ids_of(lyrics_songs(), {0, 1, 2});
    // The same item id in two playlists, as a library file may hold it.
    target_x = lyrics_songs()[2]["id"];
    // Gives the target's X the id of the source's Y, so that moving Y with its id would put that
    // id into the target twice.
    playlist_by_id("t")["songs"][0]["id"] = target_x;
  }
  LyricsTransferOutcome outcome = transfer_lyrics_playlist_items(ids, "t", "move", "rename");
  ASSERT_EQ(outcome.status, 200) << outcome.error;
  std::lock_guard guard(LYRICS_LOCK);
  const Json& target = playlist_by_id("t")["songs"];
  EXPECT_EQ(names_of(target), (std::vector<std::string>{"X", "X (3)", "X (2)", "Y"}));
  std::set<std::string> seen;
  // insert reports false in second when the id was seen before, which fails the check at the
  // repeated song.
  for (const Json& song : target) EXPECT_TRUE(seen.insert(song["id"].get<std::string>()).second) << song["id"];
  EXPECT_NE(target[3]["id"], target_x);
  // Y had to take a new id, and the mapping leads from its old one to it. X was merely renamed and
  // keeps its id.
  EXPECT_EQ(outcome.result["flowTargets"][target_x]["id"], target[3]["id"]);
  EXPECT_EQ(outcome.result["flowTargets"][ids[0].get<std::string>()]["id"], ids[0]);
}

TEST_F(LibraryTransfer, LimitsCountAppendedItemsAndNetLines) {
  Json full = numbered("f", 300);
  // "f0" duplicates the first song of the full playlist and "new" duplicates nothing.
  library_of(records(Json::array({text_item("f0", 3), text_item("new")})), {playlist("full", "Full", full)});
  Json ids;
  {
    std::lock_guard guard(LYRICS_LOCK);
    ids = ids_of(lyrics_songs(), {0, 1});
  }
  // A replacement adds no song, so the count stays at 300 and passes. Selecting "new" as well
  // would append one and give 301.
  EXPECT_EQ(transfer_lyrics_playlist_items(Json::array({ids[0]}), "full", "copy", "replace").status, 200);
  EXPECT_EQ(transfer_lyrics_playlist_items(ids, "full", "copy", "replace").error, "歌单不能超过 300 首");

  Json heavy = numbered("h", 20, 1000);
  // Heavy now counts 19 x 1000 + 500 = 19500 lines. Putting the 400-line h0 in place of the 500
  // gives 19400.
  heavy[0]["outputLineCount"] = 500;
  library_of(records(Json::array({text_item("h0", 400)})), {playlist("heavy", "Heavy", heavy)});
  {
    std::lock_guard guard(LYRICS_LOCK);
    ids = ids_of(lyrics_songs(), {0});
  }
  EXPECT_EQ(transfer_lyrics_playlist_items(ids, "heavy", "copy", "replace").status, 200);

  Json many = Json::array();
  // Puts the one real id at position 501, behind 500 unknown ones. The expected error means that
  // ids past the first 500 are not looked at; otherwise h0 would be found and, being a duplicate,
  // give a request for a choice without an error.
  for (int i = 0; i < 501; ++i) many.push_back(i < 500 ? Json("nothing-" + std::to_string(i)) : ids[0]);
  EXPECT_EQ(transfer_lyrics_playlist_items(many, "heavy", "copy").error, "找不到选中项目");
}

// The meeting flow as the displays and consoles meet it: entries made from a selection, the
// entry actions, the view, activation and stepping, over real Bible files, a small library and
// the real lyrics output.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <random>
#include <set>

#include "flow/meeting_flow_slot_actions.h"
#include "flow/meeting_flow_songs.h"
#include "flow/meeting_flow_undo.h"
#include "lyrics/lyrics_parse.h"
#include "lyrics/lyrics_revisions.h"
#include "projection/lyrics_fixture.h"
#include "projection/meeting_flow_activation.h"
#include "projection/meeting_flow_entry_edits.h"
#include "projection/meeting_flow_view.h"
#include "projection/projection_fixture.h"
#include "windows/display_control.h"

namespace corvale::projection::testing {
namespace {

// A song of `pages` pages of four lines.
Json song(const std::string& id, const std::string& name, int pages) {
  std::vector<std::string> lines;
  for (int i = 0; i < pages * 4; ++i) lines.push_back("line " + std::to_string(i));
  // The item carries both the parsed lines and the tree. The sermon flag lives in the tree, which
  // is where SetUp sets it.
  lyrics::LyricsParseResult parsed = lyrics::_parse_lyrics_tree(name, Json(lines));
  return Json{{"id", id}, {"name", name}, {"lines", parsed.lines}, {"tree", parsed.tree}, {"linesPerPage", 4}};
}

class MeetingFlowProjection : public ProjectionTest {
 protected:
  // The base fixture comes up first and the real lyrics output is installed on top of it; TearDown
  // undoes the two in reverse order.
  void SetUp() override {
    ProjectionTest::SetUp();
    install_real_lyrics_output(window_calls);
    Json sermon = song("M", "讲章", 1);
    sermon["tree"]["sermon"] = true;
    std::lock_guard guard(LYRICS_LOCK);
    // P1 holds the song S with pages 0 to 2, a divider, a gallery and a sermon; P2 holds T with
    // pages 0 and 1. The clamped pages, page counts and list positions expected in the tests
    // follow from this layout.
    LYRICS["playlists"] = {
        {{"id", "P1"}, {"name", "主日"}, {"songs", {song("S", "奇异恩典", 3), {{"id", "D"}, {"type", "divider"}, {"name", "—"}},
                                                   {{"id", "G"}, {"type", "image"}, {"name", "图集"}}, sermon}}},
        {{"id", "P2"}, {"name", "晚祷"}, {"songs", {song("T", "Other", 2)}}}};
    LYRICS["activePlaylistId"] = "P1";
    LYRICS["songIndex"] = 0;
    LYRICS["pageIndex"] = 0;
  }
  void TearDown() override {
    remove_real_lyrics_output();
    ProjectionTest::TearDown();
  }
  // Returns a copy of the active slot's entries, so a test can keep it or index it after the lock
  // is released. Later edits do not show in it.
  static Json items() {
    std::lock_guard guard(STORE_LOCK);
    return STORE["meetingFlows"][STORE["activeMeetingFlowId"].get<std::string>()];
  }
  // The revision is read from the display state, not from the store. Tests use it to prove which
  // calls counted as a change to the flow.
  static long long flow_revision() { return state_copy()["flowRev"].get<long long>(); }
  // Extra body keys, such as flowId to aim at another slot, are kept beside the selections.
  static EntryEdit toggle(Json selections, Json extra = Json::object()) {
    Json body = extra;
    body["selections"] = std::move(selections);
    return edit_meeting_flow_entries("toggle_selected", body);
  }
  // A triple is book, chapter and verse: 43, 3, 16 is John 3:16.
  static Json scripture(Json bcv, const char* version = "kjv") {
    return Json{{"scope", "scripture"}, {"bcv", std::move(bcv)}, {"version", version}};
  }
  // Without a page the key is left out altogether rather than sent as null.
  static Json lyrics(const char* playlist, const char* song_id, Json page = nullptr) {
    Json selection = {{"scope", "lyrics"}, {"playlistId", playlist}, {"songId", song_id}};
    if (!page.is_null()) selection["pageIndex"] = page;
    return selection;
  }
  // Changes every item with this id, in whichever playlist it sits, and does not announce the
  // change through touch_lyrics_rev.
  static void set_song_key(const char* song_id, const char* key, Json value) {
    std::lock_guard guard(LYRICS_LOCK);
    for (Json& playlist : LYRICS["playlists"])
      for (Json& item : playlist["songs"])
        if (item["id"] == song_id) item[key] = value;
  }
  // The newest frame a probe holds (null when none).
  static Json last_frame(Probe& probe) {
    Json last;
    for (Json frame = probe.take(); !frame.is_null(); frame = probe.take()) last = std::move(frame);
    return last;
  }
  // Handed by reference to the real lyrics output in SetUp, so it counts the window calls made
  // there. The fixture owns it, so the output has to be removed before the fixture goes.
  std::atomic<int> window_calls{0};
};

TEST_F(MeetingFlowProjection, SelectedScriptureEntries) {
  // A repeated verse is dropped and the order of first mention is kept: 17, 16, 17 becomes 17, 16
  // and is not sorted.
  SelectedEntry by_bcv = meeting_flow_selected_entry(scripture({{43, 3, 17}, {43, 3, 16}, {43, 3, 17}}));
  ASSERT_EQ(by_bcv.error, "");
  EXPECT_EQ(by_bcv.entry["bcv"], Json({{43, 3, 17}, {43, 3, 16}}));
  EXPECT_EQ(by_bcv.entry["version"], "kjv");
  EXPECT_TRUE(by_bcv.entry["id"].get<std::string>().starts_with("flow-"));
  // The prefix "flow-" takes 5 characters, which leaves 32 for the unique part.
  EXPECT_EQ(by_bcv.entry["id"].get<std::string>().size(), 37u);
  // With an empty bcv list the ids are used, and they are turned into triples because ids belong
  // to one version: John 3:16 is id 16 in zh but id 100 in kjv. The stored entry therefore does
  // not depend on the numbering of a version.
  SelectedEntry by_ids = meeting_flow_selected_entry({{"scope", "scripture"}, {"ids", {16, 17, 18}}, {"bcv", Json::array()}, {"v", "zh"}});
  EXPECT_EQ(by_ids.entry["bcv"], Json({{43, 3, 16}, {43, 3, 17}, {43, 3, 18}}));
  EXPECT_EQ(by_ids.entry["version"], "zh");
  // Without a title of its own, the entry takes the reference text of its combined verses.
  EXPECT_EQ(by_ids.entry["title"], scripture::combined_verse(Json{16, 17, 18}, "zh")["ref"]);
  // "v" is read only without "version"; an unknown version falls back to the primary.
  EXPECT_EQ(meeting_flow_selected_entry({{"scope", "scripture"}, {"bcv", {{43, 3, 16}}}, {"version", "nope"}, {"v", "kjv"}})
                .entry["version"], "zh");
  SelectedEntry titled = meeting_flow_selected_entry({{"scope", "scripture"}, {"bcv", {{43, 3, 16}}}, {"title", "  Fav  "}});
  EXPECT_EQ(titled.entry["title"], "Fav");
  struct Case {
    const char* name;
    Json selection;
    const char* error;
  };
  // The last row asks for S in P2. S exists in P1, but a selection must name the playlist that
  // holds the item, so no search through the other playlists saves it.
  for (const Case& c : std::vector<Case>{
           {"malformed triples", scripture({{43, 3}}), "请先选中经文"},
           {"unknown ids", {{"scope", "scripture"}, {"ids", {999}}}, "请先选中经文"},
           {"no scope", {{"bcv", {{43, 3, 16}}}}, "请先选中经文或歌单内容"},
           {"divider", lyrics("P1", "D"), "请先选中歌单中的诗歌、讲章或图集"},
           {"item of another playlist", lyrics("P2", "S"), "请先选中歌单中的诗歌、讲章或图集"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(meeting_flow_selected_entry(c.selection).error, c.error);
  }
}

TEST_F(MeetingFlowProjection, SelectedLyricsEntries) {
  // S has three pages, so page 7 is clamped to 2 before the entry is stored.
  Json entry = meeting_flow_selected_entry(lyrics("P1", "S", 7)).entry;
  EXPECT_EQ(entry["pageIndex"], 2);
  EXPECT_EQ(entry["title"], "奇异恩典");
  EXPECT_EQ(entry["originPlaylistName"], "主日");
  std::vector<std::string> keys;
  for (auto& [key, value] : entry.items()) keys.push_back(key);
  // The sermon and gallery flags are present even when false, and the order of the keys is part of
  // the check.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "title", "playlistId", "playlistName", "songId", "songName", "sermon",
                                            "gallery", "originPlaylistId", "originPlaylistName", "originSongId", "pageIndex"}));
  // Page 0 is not stored: an entry without pageIndex stands for the start of the song.
  EXPECT_FALSE(meeting_flow_selected_entry(lyrics("P1", "S", 0)).entry.contains("pageIndex"));
  EXPECT_EQ(meeting_flow_selected_entry(lyrics("P1", "G")).entry["gallery"], true);
  EXPECT_EQ(meeting_flow_selected_entry(lyrics("P1", "M")).entry["sermon"], true);
}

TEST_F(MeetingFlowProjection, ToggleAddsWhatIsMissingAndRemovesWhenAllAreHeld) {
  // Id 100 in kjv is John 3:16, so the two selections name one passage in different ways. Both
  // must be reduced to the same reference before they are counted.
  EntryEdit first = toggle({scripture({{43, 3, 16}}), {{"scope", "scripture"}, {"ids", {100}}, {"version", "kjv"}}});
  EXPECT_EQ(first.toggle_state, "added");
  EXPECT_EQ(first.changed_count, 1);  // the same passage twice counts once
  // One selection is already held and one is not. As long as anything is missing the toggle adds,
  // and the held entry is left alone: one change, two entries in all.
  EntryEdit second = toggle({scripture({{43, 3, 16}}), lyrics("P1", "S")});
  EXPECT_EQ(second.toggle_state, "added");
  EXPECT_EQ(second.changed_count, 1);
  EXPECT_EQ(items().size(), 2u);
  EXPECT_EQ(toggle({scripture({{43, 3, 16}}, "zh")}).toggle_state, "added");  // another version, another reference
  {
    std::lock_guard guard(STATE_LOCK);
    // Marks the lyrics entry as the running one, so that removing it below must also clear the
    // mark.
    STATE["flowActiveId"] = items()[1]["id"];
  }
  EntryEdit removed = toggle({lyrics("P1", "S"), scripture({{43, 3, 16}})});
  EXPECT_EQ(removed.toggle_state, "removed");
  EXPECT_EQ(removed.changed_count, 2);
  // The zh entry of the same verse stays, because the version is part of the reference.
  EXPECT_EQ(items().size(), 1u);
  EXPECT_EQ(state_copy()["flowActiveId"], "");
  // Three toggles that added and one that removed: one revision per call, however many entries it
  // touched.
  EXPECT_EQ(flow_revision(), 4);
}

TEST_F(MeetingFlowProjection, ToggleRefusalsChangeNothing) {
  // 199 entries leave room for exactly one more. Their verses are all different and none is John
  // 3:16, so no selection below is already held.
  Json many = Json::array();
  for (int i = 0; i < 199; ++i)
    many.push_back(Json{{"id", "e" + std::to_string(i)}, {"type", "scripture"}, {"title", "t"}, {"bcv", {{1, 1, i + 1}}}});
  {
    std::lock_guard guard(STORE_LOCK);
    STORE["meetingFlows"]["flow1"] = many;
  }
  Json body_selection = scripture({{43, 3, 16}});
  struct Case {
    const char* name;
    Json body;
    const char* error;
  };
  Json too_many = Json::array();
  // All 201 selections name one passage, which would add a single entry and fit. The refusal
  // therefore comes from the length of the list, not from the entries it would produce.
  for (int i = 0; i < 201; ++i) too_many.push_back(body_selection);
  // A good selection beside a bad one must not be added, so the whole list is checked before
  // anything is written. In the last row 199 entries plus 2 make 201, and neither of the two goes
  // in.
  for (const Case& c : std::vector<Case>{
           {"no selection", {{"selections", Json::array()}}, "流程最多 200 项"},
           {"201 selections", {{"selections", too_many}}, "流程最多 200 项"},
           {"not a record", {{"selections", {1}}}, "请先选中经文或歌单内容"},
           {"one bad among good", {{"selections", {body_selection, scripture({{43, 3}})}}}, "请先选中经文"},
           {"unknown slot", {{"selections", {body_selection}}, {"flowId", "flow9"}}, "未知流程"},
           {"over 200 entries", {{"selections", {body_selection, scripture({{43, 3, 17}})}}}, "流程最多 200 项"},
       }) {
    SCOPED_TRACE(c.name);
    EntryEdit edit = edit_meeting_flow_entries("toggle_selected", c.body);
    ASSERT_TRUE(edit.refusal);
    EXPECT_EQ(edit.refusal->error, c.error);
    // The whole list is compared after each case, so a partial write cannot hide behind the right
    // error text.
    EXPECT_EQ(items(), many);
  }
  EXPECT_EQ(flow_revision(), 0);
  std::lock_guard guard(STORE_LOCK);
  // A refused toggle must leave no undo step either, or an undo would have nothing to take back.
  // The query runs with STORE_LOCK held.
  EXPECT_FALSE(flow::meeting_flow_can_undo_locked("flow1"));
}

TEST_F(MeetingFlowProjection, ToggleIntoAnotherSlotKeepsTheActiveSlotAlone) {
  // The body itself is the selection when it has no list.
  Json body = scripture({{43, 3, 16}});
  // flowId aims the edit at flow2 while flow1 stays active. Entries, undo step and modified time
  // are kept per slot and must land in flow2.
  body["flowId"] = "flow2";
  EXPECT_EQ(edit_meeting_flow_entries("toggle_selected", body).toggle_state, "added");
  std::lock_guard guard(STORE_LOCK);
  EXPECT_EQ(STORE["meetingFlows"]["flow2"].size(), 1u);
  EXPECT_TRUE(flow::meeting_flow_can_undo_locked("flow2"));
  EXPECT_FALSE(flow::meeting_flow_can_undo_locked("flow1"));
  EXPECT_EQ(STORE["meetingFlowModifiedTimes"].count("flow2"), 1u);
}

TEST_F(MeetingFlowProjection, RemoveReorderAndClear) {
  toggle({scripture({{43, 3, 16}}), scripture({{43, 3, 17}}), scripture({{43, 3, 18}})});
  Json list = items();
  // The ids are generated, so they are read back from the stored list.
  std::string e1 = list[0]["id"].get<std::string>(), e2 = list[1]["id"].get<std::string>(), e3 = list[2]["id"].get<std::string>();
  auto order = [] {
    std::vector<std::string> ids;
    for (const Json& item : items()) ids.push_back(item["id"].get<std::string>());
    return ids;
  };
  struct Case {
    const char* name;
    Json after;
    std::vector<std::string> expected;
  };
  // From e1, e2, e3 the entry e1 is moved next to e3: e2, e1, e3 when placed before it and e2, e3,
  // e1 when placed after it. Only a real boolean true selects "after".
  for (const Case& c : std::vector<Case>{{"before the target", nullptr, {e2, e1, e3}},
                                         {"after the target", true, {e2, e3, e1}},
                                         {"after 1 is not after", 1, {e2, e1, e3}}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard guard(STORE_LOCK);
      // Each case starts from the same list. Writing it straight into the store leaves the flow
      // revision alone.
      STORE["meetingFlows"]["flow1"] = list;
    }
    Json body = {{"id", e1}, {"targetId", e3}};
    if (!c.after.is_null()) body["after"] = c.after;
    EXPECT_FALSE(edit_meeting_flow_entries("reorder", body).refusal);
    EXPECT_EQ(order(), c.expected);
  }
  // The next three calls name the entry itself as target, an unknown target and an unknown entry.
  // Each is accepted without a refusal being looked for, and none may raise the revision.
  long long revision = flow_revision();
  edit_meeting_flow_entries("reorder", {{"id", e1}, {"targetId", e1}});
  edit_meeting_flow_entries("reorder", {{"id", e1}, {"targetId", "nope"}});
  edit_meeting_flow_entries("remove", {{"id", "nope"}});
  EXPECT_EQ(flow_revision(), revision);
  // The list is now e2, e1, e3. The action goes by the given ids and does not ask whether an entry
  // still resolves: e2 is an ordinary verse and is removed. Unknown and null ids are skipped and
  // not counted.
  EntryEdit missing = edit_meeting_flow_entries("remove_missing", {{"ids", {e2, "nope", nullptr}}});
  EXPECT_EQ(missing.changed_count, 1);
  EXPECT_EQ(edit_meeting_flow_entries("remove_missing", {{"ids", "x"}}).refusal->error, "失效卡片清单无效");
  EXPECT_EQ(edit_meeting_flow_entries("remove_missing", {{"ids", Json::array()}}).changed_count, 0);
  // A plain remove takes e1 out but leaves changed_count at 0, so the count says nothing about its
  // success; the order below does.
  EXPECT_EQ(edit_meeting_flow_entries("remove", {{"id", e1}}).changed_count, 0);
  EXPECT_EQ(order(), std::vector<std::string>{e3});
  // Two calls changed the list, removing e2 and then e1. The invalid list and the empty list did
  // not count.
  EXPECT_EQ(flow_revision(), revision + 2);
  EXPECT_FALSE(edit_meeting_flow_entries("clear", {}).refusal);
  EXPECT_EQ(items(), Json::array());
  {
    std::lock_guard guard(STATE_LOCK);
    // This id belongs to no entry, so the clear below cannot find it in the slot and has to reset
    // the mark regardless.
    STATE["flowActiveId"] = "elsewhere";
  }
  edit_meeting_flow_entries("clear", {});  // an empty slot: no change, but the mark goes
  EXPECT_EQ(state_copy()["flowActiveId"], "");
  // The third revision is the clear that took out e3; clearing the already empty slot added none.
  EXPECT_EQ(flow_revision(), revision + 3);
  EXPECT_EQ(edit_meeting_flow_entries("dance", {}).refusal->error, "未知流程操作");
}

TEST_F(MeetingFlowProjection, ViewDecoratesEntriesAndCountsMemberships) {
  toggle({scripture({{43, 3, 16}}), lyrics("P1", "S", 7), lyrics("P1", "G")});
  // Both songId and songName are changed so that neither matches an item of the library. The
  // copied origin fields still name S and must not bring the entry back.
  Json gone = items()[1];
  gone["id"] = "gone";
  gone["songId"] = "deleted";
  gone["songName"] = "deleted";
  gone["pageIndex"] = 5;
  {
    std::lock_guard guard(STORE_LOCK);
    STORE["meetingFlows"]["flow1"].push_back(gone);
    // The same verse twice in one slot, written directly because a toggle would not add it a
    // second time.
    STORE["meetingFlows"]["flow2"] = {items()[0], items()[0]};
    STORE["meetingFlowNames"]["flow2"] = "Evening";
    STORE["meetingFlowBackupTimes"]["flow2"] = "x";
    STORE["meetingFlowMemos"]["flow1"] = " memo ";
  }
  Json view = meeting_flow_view();
  std::vector<std::string> keys;
  for (auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "activeId", "projectionMode", "activeFlowId", "flows", "memo", "newcomers",
                                            "canUndo", "canRedo", "revision", "lyricsRevision", "memberships",
                                            "activePageIndex", "activeTotalPages"}));
  // Scripture entries get no "missing" key; on lyrics entries it is present whether true or false.
  EXPECT_FALSE(view["items"][0].contains("missing"));
  EXPECT_EQ(view["items"][1]["missing"], false);
  EXPECT_EQ(view["items"][1]["pageIndex"], 2);
  EXPECT_EQ(view["items"][1]["totalPages"], 3);
  EXPECT_EQ(view["items"][2]["gallery"], true);
  EXPECT_EQ(view["items"][2]["totalPages"], 0);
  EXPECT_EQ(view["items"][3]["missing"], true);
  // With no song to measure against, the stored page 5 is passed on unclamped and there is no page
  // count.
  EXPECT_EQ(view["items"][3]["pageIndex"], 5);
  EXPECT_FALSE(view["items"][3].contains("totalPages"));
  EXPECT_EQ(view["memo"], " memo ");
  // The count of 4 includes the missing entry. Slots without a name, note, lock or backup time
  // show the defaults seen here.
  EXPECT_EQ(view["flows"][0], Json({{"id", "flow1"}, {"count", 4}, {"name", ""}, {"deleteLocked", false}, {"note", ""}, {"backupTime", 0}}));
  EXPECT_EQ(view["flows"][1]["name"], "Evening");
  // The key is the compact JSON text of the reference: type, version and verses, or type, playlist
  // and song. The page is not part of it. A slot is listed once per entry, so flow2 appears twice.
  EXPECT_EQ(view["memberships"][R"(["scripture","kjv",[[43,3,16]]])"], Json({"flow1", "flow2", "flow2"}));
  EXPECT_EQ(view["memberships"][R"(["lyrics","P1","S"])"], Json({"flow1"}));
  EXPECT_EQ(view["memberships"][R"(["lyrics","P1","deleted"])"], Json({"flow1"}));  // missing entries count too
  EXPECT_EQ(view["canUndo"], true);
  // No entry has been activated, so there is no active page.
  EXPECT_EQ(view["activePageIndex"], nullptr);
  // Stored entries are never decorated.
  EXPECT_FALSE(items()[1].contains("missing"));
}

// Each library change, committed as the library routes commit theirs, may change what an entry
// resolves to; after each, the view must decorate every entry as a fresh resolution does.
TEST_F(MeetingFlowProjection, ViewFollowsEveryLibraryChange) {
  // Builds a bare lyrics entry without the origin keys that a selected entry carries.
  auto entry = [](const char* id, const char* playlist, const char* song_id, const char* song_name) {
    return Json{{"id", id}, {"type", "lyrics"}, {"title", song_name}, {"playlistId", playlist}, {"playlistName", ""},
                {"songId", song_id}, {"songName", song_name}, {"sermon", false}, {"gallery", false}, {"pageIndex", 1}};
  };
  {
    std::lock_guard guard(STORE_LOCK);
    // The entries start from different places: e1, e2 and e5 name items by their present ids, e3
    // has an outdated id with the name of S, and e4 matches nothing until a later step renames or
    // renumbers T.
    STORE["meetingFlows"]["flow1"] = {entry("e1", "P1", "S", "奇异恩典"), entry("e2", "P2", "T", "Other"),
                                      entry("e3", "P1", "old-id", "奇异恩典"), entry("e4", "P2", "later", "Later"),
                                      entry("e5", "P1", "G", "图集")};
  }
  // A copy taken under the lock before any change, so the last step can restore the library
  // exactly.
  const Json first_library = [] {
    std::lock_guard guard(LYRICS_LOCK);
    return LYRICS["playlists"];
  }();
  // Takes the view first, then resolves each entry again directly against the library as it is
  // now. Any answer carried over from an earlier view would show up as a difference.
  auto expect_fresh = [](const std::string& step) {
    SCOPED_TRACE(step);
    Json view = meeting_flow_view();
    std::lock_guard guard(LYRICS_LOCK);
    for (const Json& item : view["items"]) {
      SCOPED_TRACE(item["id"].get<std::string>());
      flow::ResolvedFlowSong fresh = flow::_resolve_meeting_flow_song(item, LYRICS["playlists"]);
      ASSERT_EQ(item["missing"], !fresh);
      // A missing entry has no song to dereference, and its "missing" flag has already been
      // compared.
      if (!fresh) continue;
      EXPECT_EQ(item["totalPages"], _meeting_flow_page_info(item, *fresh.song).second);
      EXPECT_EQ(item["gallery"], member(*fresh.song, "type") == "image");
    }
  };
  expect_fresh("the first view");
  // A second look without a change in between checks that repeating the view does not alter its
  // answers.
  expect_fresh("the same library again");

  struct Step {
    const char* name;
    std::function<void(Json&)> change;
  };
  // The steps build on each other. T is renamed twice and gets the id "later", which is what e4
  // names; S then moves to P2, and the deletion removes the former T from the front. With S gone,
  // the swap in P1 exchanges the divider and the gallery.
  const std::vector<Step> steps = {
      {"an item renamed away from an entry's name", [](Json& lists) { lists[1]["songs"][0]["name"] = "Renamed"; }},
      {"an item renamed to a missing entry's name", [](Json& lists) { lists[1]["songs"][0]["name"] = "Later"; }},
      {"a song's text made longer", [](Json& lists) { lists[0]["songs"][0] = song("S", "奇异恩典", 5); }},
      {"an item's id changed", [](Json& lists) { lists[1]["songs"][0]["id"] = "later"; }},
      {"an item moved to the other playlist",
       [](Json& lists) {
         // Copied before the erase, which would destroy the original.
         Json moved = lists[0]["songs"][0];
         lists[0]["songs"].erase(0);
         lists[1]["songs"].push_back(std::move(moved));
       }},
      {"an item deleted", [](Json& lists) { lists[1]["songs"].erase(0); }},
      {"two items swapped", [](Json& lists) { std::swap(lists[0]["songs"][0], lists[0]["songs"][1]); }},
      {"undone back to the first library", [&](Json& lists) { lists = first_library; }},
  };
  for (const Step& step : steps) {
    {
      std::lock_guard guard(LYRICS_LOCK);
      step.change(LYRICS["playlists"]);
    }
    // The change has to be announced after it is made and before the next view, since the revision
    // is how the rest of the program learns that the library moved.
    lyrics::touch_lyrics_rev(LyricsTouched::everything());
    expect_fresh(step.name);
  }
}

TEST_F(MeetingFlowProjection, ActivateScriptureInItsOwnVersion) {
  toggle({scripture({{43, 3, 16}, {43, 3, 17}})});
  std::string id = items()[0]["id"].get<std::string>();
  std::vector<std::string> calls;
  windows::set_ensure_windows_fullscreen_hook([&] { calls.push_back("fullscreen"); });
  // The display starts out black, under a full notice and in another version, so each of these has
  // to be overcome for the verse to be seen.
  set_state({{"black", true}, {"notice", {{"text", "n"}, {"layout", "full"}}}, {"verseVer", "zh"}});
  Probe display("display");
  // The entry is stored as kjv, and the "zh" passed here does not override it: ids 100 and 101 are
  // the kjv numbers of the two verses.
  FlowActivation done = activate_meeting_flow_item(id, "zh");
  ASSERT_EQ(done.error, "");
  EXPECT_EQ(done.result["type"], "scripture");
  EXPECT_EQ(done.result["verse"]["ids"], Json({100, 101}));
  Json state = state_copy();
  EXPECT_EQ(state["verseVer"], "kjv");
  EXPECT_EQ(state["mode"], "verse");
  EXPECT_EQ(state["black"], false);
  EXPECT_EQ(state["notice"], nullptr);
  EXPECT_EQ(state["flowActiveId"], id);
  EXPECT_EQ(state["flowRev"], 1);  // only the toggle counted
  EXPECT_EQ(calls, std::vector<std::string>{"fullscreen"});
  EXPECT_FALSE(display.take().is_null());
  // A full notice was removed by the activation above, but a caption must stay up when a verse is
  // activated.
  set_state({{"notice", {{"text", "c"}, {"layout", "caption"}}}});
  activate_meeting_flow_item(id, nullptr);
  EXPECT_EQ(state_copy()["notice"]["layout"], "caption");
  EXPECT_EQ(activate_meeting_flow_item("", nullptr).error, "流程项目不存在");
  // Acts 1:1 is only in kjv and zh; John 4:1 only in zh.
  {
    std::lock_guard guard(STORE_LOCK);
    // John 4:1 cannot be found in kjv, and the activation must fail rather than switch to zh,
    // which has it. The entry is written straight into the store.
    STORE["meetingFlows"]["flow1"].push_back({{"id", "j4"}, {"type", "scripture"}, {"title", "t"}, {"bcv", {{43, 4, 1}}}, {"version", "kjv"}});
    // This entry is valid but lies in flow2. Activation looks in the active slot, flow1, and
    // reports it as not existing.
    STORE["meetingFlows"]["flow2"] = {{{"id", "other"}, {"type", "scripture"}, {"title", "t"}, {"bcv", {{43, 3, 16}}}}};
  }
  // The whole state is compared, so a failed activation may not touch the mode, the version, the
  // notice or the running mark.
  Json before = state_copy();
  EXPECT_EQ(activate_meeting_flow_item("j4", nullptr).error, "当前圣经版本找不到该经文");
  EXPECT_EQ(activate_meeting_flow_item("other", nullptr).error, "流程项目不存在");
  EXPECT_EQ(state_copy(), before);
}

TEST_F(MeetingFlowProjection, ActivateLyricsSelectsTheResolvedItem) {
  // T lies in P2 while P1 is active, so activation has to switch the playlist as well as select
  // the song.
  toggle({lyrics("P2", "T", 1)});
  std::string id = items()[0]["id"].get<std::string>();
  {
    std::lock_guard guard(LYRICS_UNDO_LOCK);
    // An undo step of the lyrics console that refers to P1, planted to see it dropped when the
    // active playlist changes.
    LYRICS_UNDO = Json{{"action", "x"}, {"playlistId", "P1"}};
  }
  Probe display("display");
  FlowActivation done = activate_meeting_flow_item(id, nullptr);
  ASSERT_EQ(done.error, "");
  EXPECT_EQ(done.result["lyrics"]["songId"], "T");
  EXPECT_EQ(done.result["lyrics"]["pageIndex"], 1);
  EXPECT_EQ(done.result["lyrics"]["totalPages"], 2);
  EXPECT_EQ(done.result["lyrics"]["items"][0]["text"], "line 4");
  Json shown = last_frame(display);
  EXPECT_EQ(shown["mode"], "lyrics");
  EXPECT_EQ(shown["black"], false);
  EXPECT_EQ(shown["flowActiveId"], id);
  // The displays must receive the same lyrics that the caller gets back.
  EXPECT_EQ(shown["lyrics"], done.result["lyrics"]);
  EXPECT_EQ(window_calls, 1);
  {
    std::lock_guard guard(LYRICS_LOCK);
    EXPECT_EQ(LYRICS["activePlaylistId"], "P2");
    EXPECT_EQ(LYRICS["songIndex"], 0);
  }
  {
    std::lock_guard guard(LYRICS_UNDO_LOCK);
    EXPECT_TRUE(LYRICS_UNDO.is_null());  // the playlist changed under the lyrics console
  }
  EXPECT_EQ(state_copy()["flowActiveId"], id);
  EXPECT_EQ(activate_meeting_flow_item(id, nullptr, true).result["lyrics"]["pageIndex"], 1);
  std::lock_guard guard(LYRICS_LOCK);
  LYRICS["playlists"][1]["songs"] = Json::array();
  // The selection goes back to P1 so that a failed activation which had already switched to P2
  // would be noticed.
  LYRICS["activePlaylistId"] = "P1";
  LYRICS["songIndex"] = 0;
  Json lyrics_before = LYRICS;
  EXPECT_EQ(activate_meeting_flow_item(id, nullptr).error, "流程内容已不存在");
  EXPECT_EQ(LYRICS, lyrics_before);
}

TEST_F(MeetingFlowProjection, StepWalksPagesThenEntriesAndStopsAtTheEnds) {
  // With no entries in the flow, both directions are already at a boundary.
  EXPECT_EQ(step_meeting_flow(1, nullptr).error, "已经到达流程边界");
  EXPECT_EQ(step_meeting_flow(-1, nullptr).error, "已经到达流程边界");
  toggle({scripture({{43, 3, 16}}), lyrics("P1", "S"), scripture({{43, 3, 17}})});
  Json list = items();
  // Reduces an activation to its error, "verse" with the reference, or "page" with the index, so a
  // whole walk can be compared as one list.
  auto shown = [](const FlowActivation& a) {
    if (!a.error.empty()) return a.error;
    if (a.result["type"] == "scripture") return "verse " + a.result["verse"]["ref"].get<std::string>();
    return "page " + std::to_string(a.result["lyrics"]["pageIndex"].get<int>());
  };
  std::vector<std::string> forward;
  EXPECT_EQ(step_meeting_flow(-1, nullptr).error, "已经到达流程边界");  // nothing running yet
  // Six steps cross the first verse, pages 0 to 2 of S and the second verse, then hit the end. The
  // fourth passes 2 instead of 1 and still moves from page 1 to page 2: the sign gives the
  // direction and the size is ignored.
  for (int i = 0; i < 6; ++i) forward.push_back(shown(step_meeting_flow(i == 3 ? 2 : 1, nullptr)));
  // Activating both verses directly supplies the texts expected at the two ends of the walk. The
  // second call also leaves the last entry running, which is where the backward steps below begin.
  std::string a = shown(activate_meeting_flow_item(list[0]["id"].get<std::string>(), nullptr));
  std::string b = shown(activate_meeting_flow_item(list[2]["id"].get<std::string>(), nullptr));
  EXPECT_EQ(forward, (std::vector<std::string>{a, "page 0", "page 1", "page 2", b, "已经到达流程边界"}));
  // A direction of 0 counts as backward.
  EXPECT_EQ(shown(step_meeting_flow(0, nullptr)), "page 2");  // backward enters at the last page
  EXPECT_EQ(shown(step_meeting_flow(-1, nullptr)), "page 1");
  EXPECT_EQ(state_copy()["flowActiveId"], list[1]["id"]);
  // Only the toggle changed the flow; stepping and activating move the running mark without
  // raising the revision.
  EXPECT_EQ(flow_revision(), 1);
}

TEST_F(MeetingFlowProjection, StepTurnsThePageOfTheProjectedSongAfterTheLibraryMoved) {
  toggle({lyrics("P1", "S"), scripture({{43, 3, 16}})});
  activate_meeting_flow_item(items()[0]["id"].get<std::string>(), nullptr);
  {
    // The lyrics console switched playlists without projecting.
    std::lock_guard guard(LYRICS_LOCK);
    // The console selection now points at T while the displays still show S. The step must follow
    // what is projected, or it would turn a page of the wrong song.
    LYRICS["activePlaylistId"] = "P2";
    LYRICS["songIndex"] = 0;
    LYRICS["pageIndex"] = 0;
  }
  Probe display("display");
  FlowActivation turned = step_meeting_flow(1, nullptr);
  EXPECT_EQ(turned.result["lyrics"]["songId"], "S");
  EXPECT_EQ(turned.result["lyrics"]["pageIndex"], 1);
  EXPECT_EQ(last_frame(display)["lyrics"], turned.result["lyrics"]);
  {
    std::lock_guard guard(LYRICS_LOCK);
    // Turning the page also brings the console selection back to the playlist of the projected
    // song.
    EXPECT_EQ(LYRICS["activePlaylistId"], "P1");
    // The projected song is gone from every playlist: the step moves on to the next entry.
    LYRICS["playlists"][0]["songs"].erase(0);
  }
  // S stood at page 1 of 0 to 2, so with the song in place this step would have shown page 2. The
  // deletion was not announced through touch_lyrics_rev, and the step has to notice it anyway.
  EXPECT_EQ(step_meeting_flow(1, nullptr).result["type"], "scripture");
}

TEST_F(MeetingFlowProjection, PageStepsHoldAScrollingDisplayAtTheNewPage) {
  set_song_key("S", "scrollMode", true);
  toggle({lyrics("P1", "S")});
  ASSERT_EQ(activate_meeting_flow_item(items()[0]["id"].get<std::string>(), nullptr).result["lyrics"]["scrollMode"], true);
  // Plants a display that has scrolled some way and a low seek value, so that both the reset and
  // the new seek can be seen.
  set_state({{"scroll", 5}, {"_scrollSeek", 1}});
  EXPECT_EQ(step_meeting_flow(1, nullptr).result["lyrics"]["pageIndex"], 1);
  Json state = state_copy();
  EXPECT_EQ(state["scroll"], 0);
  EXPECT_EQ(state["_scrollPage"], 1);
  // The value has to grow with the page step; resetting scroll and naming the page alone would
  // leave it at 1.
  EXPECT_GT(state["_scrollSeek"].get<long long>(), 1);
  // A song that pages by itself is not sought.
  set_song_key("S", "scrollMode", false);
  set_state({{"_scrollSeek", 1}});
  EXPECT_EQ(step_meeting_flow(1, nullptr).result["lyrics"]["pageIndex"], 2);
  // _scrollPage still holds the 1 from the scrolling step although page 2 is shown, so the scroll
  // keys were not touched this time.
  EXPECT_EQ(state_copy()["_scrollPage"], 1);
  EXPECT_EQ(state_copy()["_scrollSeek"], 1);
}

// Every per-slot record names existing slots only, the active slot exists, lists stay in bounds.
void expect_slot_invariants() {
  // One lock is held throughout, so the order, the per-slot records and the undo steps are
  // compared at a single moment.
  std::lock_guard guard(STORE_LOCK);
  const Json& order = STORE["meetingFlowOrder"];
  ASSERT_TRUE(order.is_array());
  ASSERT_GE(order.size(), 1u);
  ASSERT_LE(order.size(), 12u);
  std::set<std::string> ids;
  for (const Json& id : order) ids.insert(id.get<std::string>());
  // The set drops duplicates, so a slot listed twice makes it smaller than the order.
  ASSERT_EQ(ids.size(), order.size());
  EXPECT_TRUE(ids.count(STORE["activeMeetingFlowId"].get<std::string>()));
  // A deleted slot must disappear from each of these records; one leftover key would be found
  // here.
  for (const char* key : {"meetingFlows", "meetingFlowNames", "meetingFlowNotes", "meetingFlowMemos", "meetingFlowDeleteLocks"})
    for (auto& [id, value] : STORE[key].items()) EXPECT_TRUE(ids.count(id)) << key << " " << id;
  for (auto& [id, list] : STORE["meetingFlows"].items()) EXPECT_LE(list.size(), 200u);
  for (auto& [id, step] : MEETING_FLOW_UNDO.items()) EXPECT_TRUE(ids.count(id)) << "undo " << id;
}

TEST_F(MeetingFlowProjection, LongMixedSequencesKeepTheRecordsWhole) {
  // The fixed seed gives the same numbers on every run, so a failing round can be repeated with
  // the same build. Another compiler may draw them in a different order, because some calls below
  // draw inside two arguments.
  std::mt19937 random(20261216);
  // Yields 0 to n - 1. n must be above 0, since a remainder by 0 is undefined.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Names flow1 to flow13. With at most 12 slots allowed, at least one of these names is unknown
  // at any time, so refusals are exercised too.
  auto some_slot = [&] { return "flow" + std::to_string(pick(13) + 1); };
  auto some_entry = [&]() -> Json {
    Json list = items();
    // An empty list is tested first and gives "nope" without a draw; otherwise one pick in five is
    // an unknown id.
    return list.empty() || pick(5) == 0 ? Json("nope") : list[pick(static_cast<int>(list.size()))]["id"];
  };
  // 1500 rounds over 14 actions come to about 107 of each. Results are ignored, because a refusal
  // is as acceptable as a change: what counts is the state left behind.
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    switch (pick(14)) {
      // Creation goes on when the order is full, so the limit of 12 has to be kept by the call
      // itself.
      case 0: flow::create_meeting_flow({}); break;
      case 1: flow::switch_meeting_flow({{"flowId", some_slot()}}); break;
      case 2: flow::move_meeting_flow({{"flowId", some_slot()}, {"direction", pick(2) ? 1 : -1}}); break;
      case 3: flow::lock_meeting_flow({{"flowId", some_slot()}, {"locked", pick(3) == 0}}); break;
      case 4: flow::delete_meeting_flow(pick(2) ? Json::object() : Json{{"flowId", some_slot()}}); break;
      case 5: flow::set_meeting_flow_label({{"flowId", some_slot()}, {"name", std::string(1, static_cast<char>('a' + pick(20)))}}, false); break;
      case 6: flow::set_meeting_flow_memo({{"flowId", some_slot()}, {"memo", pick(2) ? "m" : " "}}); break;
      // Only six scripture references and two library items can be drawn, so toggles often meet
      // entries already held and remove as well as add.
      case 7: toggle({scripture({{43, 3, 16 + pick(3)}}, pick(2) ? "kjv" : "zh"), lyrics("P1", pick(2) ? "S" : "G")},
                     pick(3) == 0 ? Json{{"flowId", some_slot()}} : Json::object()); break;
      case 8: edit_meeting_flow_entries("reorder", {{"id", some_entry()}, {"targetId", some_entry()}, {"after", pick(2) == 0}}); break;
      // The body carries both "id" and "ids" so that it suits either action.
      case 9: edit_meeting_flow_entries(pick(2) ? "remove" : "remove_missing", {{"id", some_entry()}, {"ids", {some_entry()}}}); break;
      case 10: edit_meeting_flow_entries(pick(4) == 0 ? "clear" : "remove", {{"id", some_entry()}}); break;
      case 11: pick(2) ? flow::undo_meeting_flow() : flow::redo_meeting_flow(); break;
      case 12: step_meeting_flow(pick(3) ? 1 : -1, nullptr); break;
      case 13: activate_meeting_flow_item(some_entry().get<std::string>(), nullptr, pick(2) == 0); break;
    }
    // Checked after every single action, so the round in the trace names the action that broke a
    // rule.
    expect_slot_invariants();
    // The view is compared on every 25th round, 60 times in all, and must agree with the store on
    // slots, active slot and entry count.
    if (round % 25 == 0) {
      Json view = meeting_flow_view();
      std::lock_guard guard(STORE_LOCK);
      EXPECT_EQ(view["flows"].size(), STORE["meetingFlowOrder"].size());
      EXPECT_EQ(view["activeFlowId"], STORE["activeMeetingFlowId"]);
      EXPECT_EQ(view["items"].size(), STORE["meetingFlows"][view["activeFlowId"].get<std::string>()].size());
    }
  }
}

}  // namespace
}  // namespace corvale::projection::testing

// The meeting-flow records as the flow server changes them: reference keys, slot names and the
// active slot, change tracking, song resolution and sync, slot undo and redo, the newcomer list.
#include <gtest/gtest.h>

#include <mutex>

#include "common/clock.h"
#include "core/load_phase.h"
#include "core/records.h"
#include "flow/flow_records.h"
#include "flow/meeting_flow_changes.h"
#include "flow/meeting_flow_entries.h"
#include "flow/meeting_flow_slots.h"
#include "flow/meeting_flow_song_sync.h"
#include "flow/meeting_flow_songs.h"
#include "flow/meeting_flow_undo.h"
#include "flow/meeting_newcomers.h"
#include "store/settings_save.h"

using corvale::Clock;
using corvale::Json;
using namespace corvale;
using namespace corvale::flow;

namespace {

// Each fixture test starts at this wall time in milliseconds. The clock stands still during a
// test, so a stamp such as NOW_MS + 1 can only come from the code under test stepping past an
// equal stamp.
constexpr long long NOW_MS = 1700000000000;

// Gives each test freshly loaded records, no waiting save and a clock it controls. The base class
// is spelt ::testing from the root because corvale::flow has a testing namespace too, and the
// using directives above would make the bare name ambiguous.
class FlowState : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare flowRev with absolute counts and whole modified-time maps with exact
    // contents, so each one depends on the load phase having put the records back to their
    // starting values.
    run_load_phase({});
    store::flush_save();  // no save of an earlier test may still be waiting
    set_now(NOW_MS);
  }
  // The wall source holds a pointer to this fixture, so it has to be replaced before the fixture
  // is destroyed; otherwise the next clock reading would use a dead object.
  void TearDown() override { Clock::set_wall_source({}); }
  void set_now(long long ms) {
    now_ms = ms;
    // The source hands out seconds, so 1700000000000 becomes 1700000000.0. It reads now_ms on each
    // call instead of keeping the value it was set with.
    Clock::set_wall_source([this] { return static_cast<double>(now_ms) / 1000.0; });
  }
  // Returns a copy made while STATE_LOCK is held, so a test can compare it after the lock is
  // released and later changes to STATE don't alter it.
  static Json state(const char* key) {
    std::lock_guard guard(STATE_LOCK);
    return STATE[key];
  }
  // Having a function called store here does not disturb store::flush_save in SetUp: a name in
  // front of :: is looked up among namespaces and types, and functions are passed over.
  static Json store(const char* key) { return corvale::flow::testing::store_copy(key); }
  static void put(const char* key, Json value) { corvale::flow::testing::store_put(key, std::move(value)); }
  long long now_ms = 0;
};

// Builds a lyrics entry that has not been moved: the origin fields equal the current playlist and
// song. The id is derived from both, so playlist "P" and song "a" give "e-P-a", which the undo
// test relies on.
Json lyrics_entry(const std::string& playlist, const std::string& song, const std::string& name) {
  return Json{{"id", "e-" + playlist + "-" + song},
              {"type", "lyrics"},
              {"title", name},
              {"playlistId", playlist},
              {"playlistName", "P " + playlist},
              {"songId", song},
              {"songName", name},
              {"sermon", false},
              {"gallery", false},
              {"originPlaylistId", playlist},
              {"originPlaylistName", "P " + playlist},
              {"originSongId", song}};
}

}  // namespace

TEST(MeetingFlowReference, KeyIgnoresOrderRepeatsAndNames) {
  // The verses are out of order and 43,3,17 appears twice; the token must sort them and drop the
  // repeat, leaving [43,3,16] and [43,3,17].
  Json a = {{"type", "scripture"}, {"bcv", {{43, 3, 17}, {43, 3, 16}, {43, 3, 17}}}, {"version", "V2"}, {"id", "x"}};
  // The second verse is given as texts, one of them padded with blanks. It must read as the
  // numbers 43, 3, 17, or the same passage would get two different keys.
  Json b = {{"type", "scripture"}, {"bcv", {{43, 3, 16}, {"43", " 3 ", "17"}}}, {"version", "V2"}, {"title", "t"}};
  Json other_version = {{"type", "scripture"}, {"bcv", {{43, 3, 16}, {43, 3, 17}}}, {"version", "V1"}};
  Json no_version = {{"type", "scripture"}, {"bcv", {{43, 3, 16}}}};
  EXPECT_EQ(meeting_flow_reference_token(a), R"(["scripture","V2",[[43,3,16],[43,3,17]]])");
  EXPECT_EQ(meeting_flow_reference_token(a), meeting_flow_reference_token(b));
  EXPECT_NE(meeting_flow_reference_token(a), meeting_flow_reference_token(other_version));
  // A missing version keeps its place as an empty text, so the token has three parts whether or
  // not a version is set.
  EXPECT_EQ(meeting_flow_reference_token(no_version), R"(["scripture","",[[43,3,16]]])");
  Json song = lyrics_entry("p", "s", "Name");
  // A lyrics reference is identified by playlist id and song id alone. Changing the name, page or
  // entry id must leave the key as it was, so a renamed song is still recognised as the same
  // reference.
  Json renamed = song;
  renamed["songName"] = "Other";
  renamed["pageIndex"] = 3;
  renamed["id"] = "new";
  EXPECT_EQ(meeting_flow_reference_key(song), meeting_flow_reference_key(renamed));
  // Anything that is not scripture counts as a lyrics reference.
  EXPECT_EQ(meeting_flow_reference_token(Json{{"type", "hymn"}}), R"(["lyrics","",""])");
}

TEST(MeetingFlowReference, TokenEscapesLikeJsonStringify) {
  // The id is used as both playlist and song id, so it appears twice in the token. Most expected
  // tokens are raw strings, where \t means a backslash and a letter t; the line separator case
  // uses an ordinary literal because the character itself must come through unescaped.
  struct Case {
    const char* name;
    std::string id;
    std::string token;
  };
  for (const Case& c : std::vector<Case>{
           {"cjk as is", "主日", R"(["lyrics","主日","主日"])"},
           {"quote", "a\"b", R"(["lyrics","a\"b","a\"b"])"},
           {"backslash", "a\\b", R"(["lyrics","a\\b","a\\b"])"},
           {"tab", "a\tb", R"(["lyrics","a\tb","a\tb"])"},
           {"control", std::string("a\x01" "b"), R"(["lyrics","a\u0001b","a\u0001b"])"},
           {"line separator", "a\u2028b", "[\"lyrics\",\"a\u2028b\",\"a\u2028b\"]"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(meeting_flow_reference_token(Json{{"type", "lyrics"}, {"playlistId", c.id}, {"songId", c.id}}), c.token);
  }
}

// One call has to repair several records at once: an active id missing from the order, a slot
// without a list and a memo record that was erased.
TEST_F(FlowState, ActiveSlotIsRepairedAndEveryRecordCreated) {
  {
    std::lock_guard guard(STORE_LOCK);
    STORE["meetingFlowOrder"] = {"flow3", "flow2"};
    // flow1 is not in the order above, so the active slot must fall back to the first one listed,
    // flow3, and the repaired id must be written back to STORE.
    STORE["activeMeetingFlowId"] = "flow1";
    STORE.erase("meetingFlowMemos");
    // Only flow2 has a list. flow3 must get an empty one when it becomes active, and the entry in
    // flow2 must survive the repair.
    STORE["meetingFlows"] = {{"flow2", {lyrics_entry("p", "s", "n")}}};
    ActiveMeetingFlow active = _active_meeting_flow_locked();
    EXPECT_EQ(active.id, "flow3");
    EXPECT_EQ(active.items, Json::array());
    active.items.push_back(1);  // the live list, not a copy
    EXPECT_EQ(STORE["meetingFlows"]["flow3"], Json::array({1}));
    EXPECT_EQ(STORE["meetingFlows"]["flow2"].size(), 1u);
    EXPECT_EQ(STORE["activeMeetingFlowId"], "flow3");
    EXPECT_TRUE(STORE["meetingFlowMemos"].is_object());
    // Passes when the record is absent or is an object; it fails only when the record is there
    // with some other type.
    EXPECT_FALSE(STORE.contains("meetingFlowDeleteLocks") && !STORE["meetingFlowDeleteLocks"].is_object());
  }
}

TEST_F(FlowState, NamesShowTheLetterAndAreFoundByFolding) {
  std::lock_guard guard(STORE_LOCK);
  STORE.erase("meetingFlowNames");
  // With no custom name, the slot shows its letter: flow2 gives B and flow3 gives C. The lookup
  // also recreates the name record erased just above, as the next check shows.
  EXPECT_EQ(_meeting_flow_display_name_locked("flow2"), "B");
  EXPECT_TRUE(STORE["meetingFlowNames"].is_object());
  STORE["meetingFlowNames"]["flow1"] = "  Straße ";
  EXPECT_EQ(_meeting_flow_display_name_locked("flow1"), "Straße");
  // Both sides are trimmed and case-folded before comparing. Folding turns ß into ss, so "Straße"
  // and " STRASSE" both become "strasse"; plain lowercasing would not match them.
  EXPECT_EQ(_meeting_flow_name_target_locked(" STRASSE"), std::optional<std::string>("flow1"));
  EXPECT_EQ(_meeting_flow_name_target_locked("c"), std::optional<std::string>("flow3"));
  EXPECT_EQ(_meeting_flow_name_target_locked("a"), std::nullopt);  // flow1 shows its custom name
  // A blank name finds no slot, so a caller must be ready for an empty result.
  EXPECT_EQ(_meeting_flow_name_target_locked("  "), std::nullopt);
}

TEST_F(FlowState, ModifiedTimeReadsBadStampsAsNowAndNeverGoesBack) {
  // stored is the time the slot already has, with null meaning none; stamp is the time passed in,
  // with null meaning now. Only whole numbers from 1 to 9999999999999, or texts of them, are
  // accepted as stamps; the other stamps in the table fall back to now.
  struct Case {
    const char* name;
    Json stored;
    Json stamp;
    // When set, the result must pass the stored time: stored NOW_MS + 1000 gives NOW_MS + 1001
    // although the clock reads less. When clear, the new stamp simply replaces the stored one,
    // even with an earlier time such as 5000.
    bool preserve;
    long long expected;
  };
  for (const Case& c : std::vector<Case>{
           {"absent means now", nullptr, nullptr, true, NOW_MS},
           {"zero", nullptr, 0, true, NOW_MS},
           {"negative", nullptr, -5, true, NOW_MS},
           {"at the limit", nullptr, 10000000000000, true, NOW_MS},
           {"text", nullptr, "abc", true, NOW_MS},
           {"fraction", nullptr, 1.5, true, NOW_MS},
           {"boolean", nullptr, true, true, NOW_MS},
           {"largest kept", nullptr, 9999999999999, true, 9999999999999},
           {"largest kept as text", nullptr, "9999999999999", true, 9999999999999},
           {"future kept and advanced", NOW_MS + 1000, nullptr, true, NOW_MS + 1001},
           {"same millisecond", NOW_MS, nullptr, true, NOW_MS + 1},
           {"replaced when not preserved", NOW_MS + 1000, nullptr, false, NOW_MS},
           {"earlier stamp not preserved", NOW_MS, 5000, false, 5000},
       }) {
    SCOPED_TRACE(c.name);
    std::lock_guard guard(STORE_LOCK);
    STORE["meetingFlowModifiedTimes"] = Json::object();
    if (!c.stored.is_null()) STORE["meetingFlowModifiedTimes"]["flow2"] = c.stored;
    _set_meeting_flow_modified_locked("flow2", c.stamp, c.preserve);
    EXPECT_EQ(STORE["meetingFlowModifiedTimes"]["flow2"], c.expected);
  }
  std::lock_guard guard(STORE_LOCK);
  // An unknown slot id must be ignored and not add a key to the record.
  _set_meeting_flow_modified_locked("flow9");
  EXPECT_FALSE(STORE["meetingFlowModifiedTimes"].contains("flow9"));
}

TEST_F(FlowState, TouchMarksEachSlotOnceAndRaisesTheRevision) {
  // The clock is fixed, so marking flow2 twice would give NOW_MS + 1. The expected NOW_MS shows
  // that the repeated id was dropped before marking.
  meeting_flow_touch(std::vector<std::string>{"flow2", "flow2"});
  EXPECT_EQ(store("meetingFlowModifiedTimes"), Json({{"flow2", NOW_MS}}));
  EXPECT_EQ(state("flowRev"), 1);
  EXPECT_EQ(state("flowChangeSource"), "client");
  meeting_flow_touch("flow2");
  EXPECT_EQ(store("meetingFlowModifiedTimes")["flow2"], NOW_MS + 1);
  meeting_flow_touch("flow9");  // an unknown slot is not marked but the change still counts
  meeting_flow_touch();
  EXPECT_EQ(store("meetingFlowModifiedTimes"), Json({{"flow2", NOW_MS + 1}}));
  // Four touches make four revisions, including the one for an unknown slot and the one naming no
  // slot. The revision counts calls, not slots marked.
  EXPECT_EQ(state("flowRev"), 4);
  EXPECT_TRUE(store::save_pending());
}

TEST_F(FlowState, ReferenceCommitNeedsSlotsAndSaysLyrics) {
  EXPECT_FALSE(_meeting_flow_commit_reference_changes({}));
  // A list holding nothing but an empty id counts as no slots. It is refused like the empty list,
  // with no new revision and no save requested.
  EXPECT_FALSE(_meeting_flow_commit_reference_changes({""}));
  EXPECT_EQ(state("flowRev"), 0);
  EXPECT_FALSE(store::save_pending());
  // Two distinct slots and one repeat make a single commit: one revision, and each slot is stamped
  // once.
  EXPECT_TRUE(_meeting_flow_commit_reference_changes({"flow1", "flow3", "flow1"}));
  EXPECT_EQ(state("flowRev"), 1);
  EXPECT_EQ(state("flowChangeSource"), "lyrics");
  EXPECT_EQ(store("meetingFlowModifiedTimes"), Json({{"flow1", NOW_MS}, {"flow3", NOW_MS}}));
}

// Resolution tries the song id in the preferred playlist, then in the others, and only then the
// name in the same order. The preferred playlist is found by id or, failing that, by folded name.
TEST(MeetingFlowSongResolution, IdsAnywhereBeforeNamesThePlaylistOnlyLeads) {
  // The library is awkward on purpose: a divider shares its id with a real song, two playlists
  // share the id P2, two names differ only in case and blanks, P3 repeats a song, and one element
  // is not a playlist at all.
  Json playlists = {
      {{"id", "P1"}, {"name", "Sunday"}, {"songs", {{{"id", "x"}, {"name", "Grace"}, {"type", "divider"}},
                                                    {{"id", "a"}, {"name", "Grace"}}}}},
      {{"id", "P2"}, {"name", " sunday "}, {"songs", {{{"id", "x"}, {"name", "Moved"}}, {{"id", "b"}, {"name", "Hope"}}}}},
      {{"id", "P3"}, {"name", "Other"}, {"songs", {{{"id", "b"}, {"name", "hope "}}, {{"id", "c"}, {"name", ""}},
                                                   {{"id", "d"}, {"name", "Twice"}}, {{"id", "d"}, {"name", "Twice"}}}}},
      {{"id", "P2"}, {"name", "Shadow"}, {"songs", {{{"id", "f"}, {"name", "Moved"}}, {{"id", "e"}, {"name", "Shadowed"}}}}},
      "not a playlist",
      {{"id", 7}, {"name", "Numbered"}, {"songs", {{{"id", 8}, {"name", "Number eight"}}}}},
  };
  struct Case {
    const char* name;
    Json entry;
    const char* playlist;  // nullptr: nothing found
    Json song;
    // Position in the playlist's songs as stored, with dividers and repeats counted: "a" in P1 is
    // at 1 because the divider takes 0.
    std::size_t index;
  };
  const std::vector<Case> cases{
      {"id in the named playlist", {{"playlistId", "P1"}, {"songId", "a"}, {"songName", "zzz"}}, "P1", "a", 1},
      {"divider id skipped, found elsewhere", {{"playlistId", "P1"}, {"songId", "x"}, {"songName", "Grace"}}, "P2", "x", 0},
      {"id beats a name in the preferred playlist", {{"playlistId", "P1"}, {"songId", "b"}, {"songName", "Grace"}}, "P2", "b", 1},
      {"preferred playlist first for a shared id", {{"playlistId", "P3"}, {"songId", "b"}}, "P3", "b", 0},
      {"playlist by folded name", {{"playlistId", "gone"}, {"playlistName", "SUNDAY"}, {"songId", "?"}, {"songName", " GRACE"}}, "P1", "a", 1},
      {"name in a later playlist", {{"playlistId", "P2"}, {"songId", "?"}, {"songName", "HOPE"}}, "P2", "b", 1},
      {"name in the preferred playlist before an earlier one", {{"playlistId", "P3"}, {"songId", "?"}, {"songName", "Hope"}}, "P3", "b", 0},
      {"empty name matches an empty name", {{"playlistId", "P1"}, {"songId", "?"}}, "P3", "c", 1},
      {"inner spaces differ", {{"playlistId", "P1"}, {"songId", "?"}, {"songName", "Gr ace"}}, nullptr, nullptr, 0},
      {"the first of two equal ids in a playlist", {{"playlistId", "P1"}, {"songId", "d"}}, "P3", "d", 2},
      {"a repeated playlist id names the first playlist", {{"playlistId", "P2"}, {"songId", "?"}, {"songName", "moved"}}, "P2", "x", 0},
      {"an id only the second of two same-id playlists holds", {{"playlistId", "P2"}, {"songId", "e"}}, "P2", "e", 1},
      {"ids that are not texts compare as values", {{"playlistId", 7}, {"songId", 8}}, "Numbered", 8, 0},
      {"a text id never matches a number", {{"playlistId", "7"}, {"songId", "8"}, {"songName", "none"}}, nullptr, nullptr, 0},
  };
  // One index answers every entry of a view, whatever came before; the single lookup agrees.
  FlowSongIndex library(playlists);
  for (bool indexed : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (indexed ? " (index)" : " (single)"));
      ResolvedFlowSong found = indexed ? library.resolve(c.entry) : _resolve_meeting_flow_song(c.entry, playlists);
      if (!c.playlist) {
        EXPECT_FALSE(found);
        continue;
      }
      ASSERT_TRUE(found);
      const Json& id = (*found.playlist)["id"];
      // The playlist may be matched by name as well as id because the last playlist's id is the
      // number 7, which a text in the table cannot equal; its case says "Numbered" instead.
      EXPECT_TRUE(id == c.playlist || (*found.playlist)["name"] == c.playlist) << id;
      EXPECT_EQ((*found.song)["id"], c.song);
      EXPECT_EQ(found.index, c.index);
      // The addresses are compared, not the values: song must point at the element inside the
      // found playlist, at the reported index, and not at a copy.
      EXPECT_EQ(&(*found.playlist)["songs"][found.index], found.song);
    }
  EXPECT_FALSE(_resolve_meeting_flow_song(Json{{"songName", "Grace"}}, Json::array()));
  // An object is not a list of playlists, so nothing is found even though it holds a song with the
  // wanted name.
  EXPECT_FALSE(FlowSongIndex(Json::object({{"songs", playlists[0]["songs"]}})).resolve(Json{{"songName", "Grace"}}));
}

TEST_F(FlowState, UpdateSongRewritesEveryReferringEntryOnce) {
  Json custom = lyrics_entry("P1", "S", "Old");
  custom["title"] = "My title";
  custom["id"] = "custom";
  // Carries the same playlist and song ids as the lyrics entries, to show that the type is checked
  // too: scripture must come out unchanged.
  Json scripture = {{"id", "v"}, {"type", "scripture"}, {"title", "S"}, {"bcv", {{43, 3, 16}}}, {"playlistId", "P1"}, {"songId", "S"}};
  put("meetingFlows", {{"flow1", {lyrics_entry("P1", "S", "Old"), custom, lyrics_entry("P2", "S", "Old"), scripture}},
                       {"flow2", {lyrics_entry("P1", "S", "Old")}},
                       {"flow3", {lyrics_entry("P1", "T", "Old")}}});
  // The flag is passed as 1 but must be stored as true. The gallery flag is left out and ends up
  // false. All three matching entries in two slots are rewritten in one commit, custom title
  // included.
  EXPECT_TRUE(meeting_flow_update_song("P1", "S", "New", 1));
  Json flows = store("meetingFlows");
  for (const Json& entry : {flows["flow1"][0], flows["flow1"][1], flows["flow2"][0]}) {
    EXPECT_EQ(entry["songName"], "New");
    EXPECT_EQ(entry["title"], "New");
    EXPECT_EQ(entry["sermon"], true);
    EXPECT_EQ(entry["gallery"], false);
    EXPECT_EQ(entry["originSongId"], "S");
  }
  EXPECT_EQ(flows["flow1"][2]["songName"], "Old");  // same item id in another playlist
  EXPECT_EQ(flows["flow1"][3], scripture);
  EXPECT_EQ(flows["flow3"][0]["songName"], "Old");
  EXPECT_EQ(state("flowRev"), 1);
  EXPECT_EQ(state("flowChangeSource"), "lyrics");
  EXPECT_EQ(store("meetingFlowModifiedTimes"), Json({{"flow1", NOW_MS}, {"flow2", NOW_MS}}));
  // Up to date: nothing changes and nothing is committed.
  EXPECT_FALSE(meeting_flow_update_song("P1", "S", "New", true, false));
  EXPECT_EQ(state("flowRev"), 1);
}

TEST_F(FlowState, RestoredNamesUpdateOnlyRenamedOrReturnedItems) {
  put("meetingFlows", {{"flow1", {lyrics_entry("P", "a", "A"), lyrics_entry("P", "b", "B"), lyrics_entry("P", "c", "C"),
                                  lyrics_entry("P", "d", "D")}}});
  // Song "c" is left out here, so its return in the restored list counts as a rename even though
  // there is no earlier name to compare.
  Json previous = {{{"id", "a"}, {"name", "A"}}, {{"id", "b"}, {"name", "B"}}, {{"id", "d"}, {"name", "D"}}};
  Json restored = {{{"id", "a"}, {"name", "A"}, {"tree", {{"sermon", true}}}},  // kind changed, name kept
                   {{"id", "b"}, {"name", "B2"}, {"type", "image"}},
                   {{"id", "c"}, {"name", "C3"}},                                 // absent before: renamed
                   {{"name", "no id"}},
                   {{"id", "d"}, {"name", "D4"}}};
  // Names are compared by id, and only a difference triggers an update; the kind flags travel with
  // it. So "a", whose name is the same, keeps sermon false, while "b" takes its new name and
  // gallery true together.
  meeting_flow_sync_restored_song_names("P", previous, restored);
  Json entries = store("meetingFlows")["flow1"];
  EXPECT_EQ(entries[0]["songName"], "A");
  EXPECT_EQ(entries[0]["sermon"], false);
  EXPECT_EQ(entries[1]["songName"], "B2");
  EXPECT_EQ(entries[1]["gallery"], true);
  EXPECT_EQ(entries[2]["title"], "C3");
  EXPECT_EQ(entries[3]["songName"], "D4");
  EXPECT_EQ(state("flowRev"), 3);  // one commit per renamed item
}

TEST_F(FlowState, RetargetFollowsMovedItemsAndKeepsTheOrigin) {
  Json paged = lyrics_entry("SRC", "a", "A");
  paged["pageIndex"] = 2;
  paged["sermon"] = true;
  // The entry for "skipped" is missing from the map of moved songs, and the one in flow2 has a
  // moved song's id but another playlist. Both must stay where they are.
  put("meetingFlows", {{"flow1", {paged, lyrics_entry("SRC", "skipped", "K")}}, {"flow2", {lyrics_entry("OTHER", "a", "A")}}});
  std::string long_name(170, 'n');
  // The map goes from the old song id to the new id and name. The playlist name is cut to 160
  // characters, so the 170 letters passed in lose their last ten.
  EXPECT_TRUE(meeting_flow_retarget_songs("SRC", "DST", long_name, Json{{"a", {{"id", "a2"}, {"name", "A moved"}}}}));
  Json flows = store("meetingFlows");
  Json moved = flows["flow1"][0];
  EXPECT_EQ(moved["playlistId"], "DST");
  EXPECT_EQ(moved["playlistName"], std::string(160, 'n'));
  EXPECT_EQ(moved["songId"], "a2");
  EXPECT_EQ(moved["songName"], "A moved");
  EXPECT_EQ(moved["title"], "A moved");
  EXPECT_EQ(moved["pageIndex"], 2);
  EXPECT_EQ(moved["sermon"], true);
  // The origin still names SRC and "a" after the move, while playlistId and songId now name DST
  // and "a2". Page and sermon flag are carried over untouched.
  EXPECT_EQ(moved["originPlaylistId"], "SRC");
  EXPECT_EQ(moved["originSongId"], "a");
  EXPECT_EQ(flows["flow1"][1]["playlistId"], "SRC");
  EXPECT_EQ(flows["flow2"][0]["playlistId"], "OTHER");
  EXPECT_EQ(state("flowRev"), 1);
  // An empty map or null means nothing was moved: the call returns false and adds no revision.
  EXPECT_FALSE(meeting_flow_retarget_songs("SRC", "DST", "n", Json::object()));
  EXPECT_FALSE(meeting_flow_retarget_songs("SRC", "DST", "n", nullptr));
  EXPECT_EQ(state("flowRev"), 1);
}

TEST_F(FlowState, UndoRedoFollowTheStepTable) {
  Json before = Json::array();
  Json after = {lyrics_entry("P", "a", "A")};
  auto items = [] { return store("meetingFlows")["flow1"]; };
  auto can = [] {
    std::lock_guard guard(STORE_LOCK);
    return std::pair{meeting_flow_can_undo_locked("flow1"), meeting_flow_can_redo_locked("flow1")};
  };
  // Undo and redo return a value only when they fail, and it holds the message. Further down,
  // EXPECT_FALSE around such a call therefore means that it succeeded.
  EXPECT_EQ(undo_meeting_flow()->error, "没有可撤销的流程操作");
  EXPECT_EQ(redo_meeting_flow()->error, "没有可重做的流程操作");
  {
    std::lock_guard guard(STORE_LOCK);
    STORE["meetingFlows"]["flow1"] = after;
    // The caller changes the list first and then records how it looked before. The changed list is
    // not passed in, so undo itself must keep it for redo to bring back.
    record_meeting_flow_undo_locked("flow1", before);
  }
  {
    std::lock_guard guard(STATE_LOCK);
    // Points at the entry that the undo is about to remove; the undo must then clear this id so
    // that it doesn't name an entry that is gone.
    STATE["flowActiveId"] = "e-P-a";
  }
  EXPECT_EQ(can(), std::pair(true, false));
  EXPECT_FALSE(undo_meeting_flow());
  EXPECT_EQ(items(), before);
  EXPECT_EQ(can(), std::pair(false, true));
  EXPECT_EQ(state("flowActiveId"), "");
  EXPECT_EQ(undo_meeting_flow()->error, "没有可撤销的流程操作");
  EXPECT_FALSE(redo_meeting_flow());
  EXPECT_EQ(items(), after);
  EXPECT_EQ(can(), std::pair(true, false));
  EXPECT_FALSE(undo_meeting_flow());
  EXPECT_FALSE(redo_meeting_flow());  // undo and redo alternate without end
  // Two undos and two redos succeeded, which makes four; the refused calls and the recording add
  // nothing. The four stamps fall in one millisecond, so the time runs from NOW_MS to NOW_MS + 3.
  EXPECT_EQ(state("flowRev"), 4);
  EXPECT_EQ(store("meetingFlowModifiedTimes")["flow1"], NOW_MS + 3);
  // A recorded change drops the redo; other slots keep their own steps.
  EXPECT_FALSE(undo_meeting_flow());
  EXPECT_EQ(can(), std::pair(false, true));
  // can() takes STORE_LOCK again while this guard holds it, so the check below relies on the lock
  // allowing the same thread to enter twice.
  std::lock_guard guard(STORE_LOCK);
  record_meeting_flow_undo_locked("flow2", before);
  record_meeting_flow_undo_locked("flow1", after);
  EXPECT_EQ(can(), std::pair(true, false));
  EXPECT_TRUE(meeting_flow_can_undo_locked("flow2"));
  // Discarding clears both directions for that slot, so neither undo nor redo is offered for flow2
  // afterwards.
  discard_meeting_flow_steps_locked("flow2");
  EXPECT_FALSE(meeting_flow_can_undo_locked("flow2"));
  EXPECT_FALSE(meeting_flow_can_redo_locked("flow2"));
}

TEST_F(FlowState, NewcomerListExpiresOnceAfterADay) {
  // 86400000 milliseconds is 24 hours, so the list is exactly one day old; that age already counts
  // as expired.
  put("meetingNewcomers", {{"text", "x"}, {"updatedAt", NOW_MS - 86400000}, {"autoClear", true}});
  // Reading the view does the clearing: it empties the stored list and raises the revision. The
  // second view finds an empty list and must not commit again.
  EXPECT_EQ(meeting_newcomer_view(), Json({{"text", ""}, {"updatedAt", 0}, {"autoClear", true}}));
  EXPECT_EQ(store("meetingNewcomers")["text"], "");
  EXPECT_EQ(state("flowRev"), 1);
  meeting_newcomer_view();
  EXPECT_EQ(state("flowRev"), 1);
  put("meetingNewcomers", {{"text", "x"}, {"updatedAt", NOW_MS - 86400000}, {"autoClear", false}});
  EXPECT_EQ(meeting_newcomer_view()["text"], "x");
  // An updatedAt of 0 means the list has no time, not that it dates from 1970, so it does not
  // expire even with the switch on.
  put("meetingNewcomers", {{"text", "x"}, {"updatedAt", 0}, {"autoClear", true}});
  EXPECT_EQ(meeting_newcomer_view()["text"], "x");
  EXPECT_EQ(state("flowRev"), 1);
}

TEST_F(FlowState, NewcomerSavesCountChangesAndGuardTheVersion) {
  // The text is stored with its carriage returns removed, and later saves are compared in that
  // form.
  NewcomerSave saved = save_meeting_newcomers("A\r\nB", true);
  EXPECT_EQ(saved.list, Json({{"text", "A\nB"}, {"updatedAt", NOW_MS}, {"autoClear", true}}));
  EXPECT_EQ(state("flowRev"), 1);
  // The same text without carriage returns is no change.
  EXPECT_EQ(save_meeting_newcomers("A\nB", true).list["updatedAt"], NOW_MS);
  EXPECT_EQ(state("flowRev"), 1);
  // Another text in the same millisecond still moves the version on.
  EXPECT_EQ(save_meeting_newcomers("C", true).list["updatedAt"], NOW_MS + 1);
  // The switch alone keeps the version; a page save on that version is still accepted.
  EXPECT_EQ(save_meeting_newcomers("C", false).list, Json({{"text", "C"}, {"updatedAt", NOW_MS + 1}, {"autoClear", false}}));
  // A null switch leaves the setting alone, and the third argument is the version the page last
  // saw. It still matches, so the save is accepted and moves the version on.
  NewcomerSave page = save_meeting_newcomers("D", nullptr, NOW_MS + 1);
  EXPECT_FALSE(page.conflict);
  EXPECT_EQ(page.list["autoClear"], false);
  // The same version is now out of date because of the save of "D". The save is refused, and the
  // result carries the current list so that the caller can show it.
  NewcomerSave stale = save_meeting_newcomers("E", nullptr, NOW_MS + 1);
  EXPECT_TRUE(stale.conflict);
  EXPECT_EQ(stale.list["text"], "D");
  EXPECT_EQ(save_meeting_newcomers(std::string(4001, 'x')).error, "新人登记内容过长");
  // The limit is inclusive: 4000 characters are stored and 4001 are refused. Leaving the version
  // out skips the conflict check.
  EXPECT_EQ(save_meeting_newcomers(std::string(4000, 'x')).list["text"], std::string(4000, 'x'));
  // A text of blanks alone is stored as empty with updatedAt 0, the same form that expiry leaves
  // behind; the switch keeps its value.
  EXPECT_EQ(save_meeting_newcomers(" \n ").list, Json({{"text", ""}, {"updatedAt", 0}, {"autoClear", false}}));
  // Turning the switch on for a list older than a day empties it in the same save.
  put("meetingNewcomers", {{"text", "old"}, {"updatedAt", NOW_MS - 90000000}, {"autoClear", false}});
  // 90000000 milliseconds is 25 hours. The text is unchanged and only the switch differs, yet
  // expiry must be checked with the new setting, so the returned list is already empty.
  EXPECT_EQ(save_meeting_newcomers("old", true).list["text"], "");
}

// The lyrics library routes from outside: the real server on 127.0.0.1, raw HTTP requests, and
// a console queue registered like an open console stream, so every broadcast can be counted.
// The lyrics output, its synchronisation, the scroll seek and the console view are the real
// ones; the meeting-flow calls are recording doubles. What each route does is read back from
// the replies, LYRICS and STATE.
#include <filesystem>
#include <fstream>

#include "app/lyrics_output_wiring.h"
#include "common/random.h"
#include "common/regex.h"
#include "core/event_stream.h"
#include "core/state_access.h"
#include "lyrics/library_autosave.h"
#include "lyrics/library_file.h"
#include "lyrics/library_history.h"
#include "lyrics/library_services.h"
#include "lyrics/library_state.h"
#include "lyrics/library_search.h"
#include "projection/lyrics_console_view.h"
#include "projection/lyrics_output_link.h"
#include "projection/lyrics_output_sync.h"
#include "projection/snapshots.h"
#include "store/settings_save.h"
#include "support/stream_probe.h"
#include "web/lyrics_library_routes.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// The HTTP status with the reply body; post() fills body with the parsed JSON, or with the raw
// text as a JSON string when the reply does not parse.
struct Sent {
  int status = 0;
  Json body;
};

// Builds an incoming item whose text follows from its name: song("A", 2) has the lines "A 第1行" and
// "A 第2行". The line count is what the page and line-budget cases below calculate with.
Json song(const std::string& name, int lines = 3, bool locked = false) {
  Json text = Json::array();
  for (int i = 0; i < lines; ++i) text.push_back(name + " 第" + std::to_string(i + 1) + "行");
  return Json{{"name", name}, {"lines", text}, {"locked", locked}};
}

// Filled by the two doubles while the server handles a request, which happens outside the test's
// own thread, so the lists have a lock of their own.
struct Calls {
  std::mutex lock;
  std::vector<Json> flow_updates;
  std::vector<Json> flow_retargets;
};

// One instance lives as long as the process and is shared by the tests, so SetUp has to empty it
// before a test counts calls.
Calls& calls() {
  static Calls recorded;
  return recorded;
}

// Tests drive the server through post() and its stricter forms expect() and refused(), then read
// LYRICS, STATE and STORE directly. Those stores are process globals, so each direct access takes
// the lock belonging to its store: LYRICS_LOCK, STATE_LOCK, STORE_LOCK or CONFIG_LOCK.
class LyricsLibraryRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // With autosave off, changes made by the tests do not depend on a library file being
      // written. The save-retry test relies on this start: it first expects the refusal that asks
      // for autosave, then turns it on itself.
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG["autoSaveLyricsLibrary"] = false;
    }
    {
      std::lock_guard guard(calls().lock);
      calls().flow_updates.clear();
      calls().flow_retargets.clear();
    }
    // Starts from the default services and swaps only the two meeting-flow calls, so the remaining
    // services behave as they do by default.
    lyrics::LibraryServices services = lyrics::default_library_services();
    services.meeting_flow_update_song = [](const std::string& playlist, const std::string& id, const std::string& name,
                                           const Json& sermon, const Json& gallery) {
      std::lock_guard guard(calls().lock);
      calls().flow_updates.push_back(
          Json{{"playlistId", playlist}, {"id", id}, {"name", name}, {"sermon", sermon}, {"gallery", gallery}});
      return true;
    };
    services.meeting_flow_retarget_songs = [](const std::string& source, const std::string& target,
                                              const std::string& target_name, const Json& flow_targets) {
      std::lock_guard guard(calls().lock);
      calls().flow_retargets.push_back(
          Json{{"source", source}, {"target", target}, {"targetName", target_name}, {"flowTargets", flow_targets}});
      return true;
    };
    lyrics::set_library_services(services);
    install_lyrics_output_wiring();
    projection::install_broadcast_snapshots();
    web::register_lyrics_library_routes();
    console = std::make_unique<Probe>("lyrics");
    // The server starts last, when the doubles, the output wiring, the routes and the console
    // probe are in place, so no request can meet a half-prepared setup.
    server = std::make_unique<TestServer>();
  }
  void TearDown() override {
    // The server goes first, so that no request is still being handled while the hooks and
    // services below are taken away.
    server.reset();
    // Writes the pending settings save into this test's folder before it goes away.
    store::flush_save();
    console.reset();
    // These hooks are globals that outlive the fixture. Emptying them and restoring the default
    // services keeps one test's wiring from reaching the next.
    lyrics::ACTIVE_PLAYLIST_FACTS = nullptr;
    projection::set_lyrics_output_sync(nullptr);
    lyrics::set_library_services(lyrics::default_library_services());
    set_snapshot_source({});
  }

  // Sends one request and checks nothing itself. Tests call it directly for setup steps, for
  // requests with extra headers, and where the revision and the broadcast are not the point.
  Sent post(std::string_view path, const Json& body, std::vector<std::string> headers = {}) {
    Reply reply = exchange(server->port(), request_text("POST", path, std::move(headers), body.dump()));
    // A body that is not JSON is kept as a string instead of being lost, so a failing status check
    // can still print what the server said.
    Json parsed = json_parse(reply.body).value_or(Json(reply.body));
    return {reply.status, parsed};
  }
  // The frame a console stream would receive next, or null when nothing was broadcast.
  Json frame() { return console->take(); }
  std::int64_t revision() {
    std::lock_guard guard(STATE_LOCK);
    // A state without the key counts as revision 0, so before and after can be compared even when
    // no change has been made yet.
    return STATE.value("lyricsRev", 0);
  }
  // A request and what it must do to the revision and the console streams.
  Sent expect(std::string_view path, const Json& body, int status, bool changes, const std::string& context = "") {
    // Takes out a frame left by an earlier plain post(), which would otherwise be mistaken for
    // this request's broadcast.
    frame();
    const std::int64_t before = revision();
    Sent sent = post(path, body);
    SCOPED_TRACE(std::string(path) + " " + body.dump() + " " + context);
    EXPECT_EQ(sent.status, status) << sent.body.dump();
    // The step must be exactly one: a request that commits twice fails here just as one that
    // forgets to count its change.
    EXPECT_EQ(revision(), before + (changes ? 1 : 0)) << sent.body.dump();
    if (sent.body.is_object()) {
      // The fallback of -1 makes an object reply without lyricsRev fail, so refusals have to
      // report the current revision as well.
      EXPECT_EQ(sent.body.value("lyricsRev", -1), revision());
    }
    // Checked in both directions: a change without a broadcast leaves the consoles stale, and a
    // broadcast without a change is also an error.
    EXPECT_EQ(!frame().is_null(), changes) << "broadcast";
    return sent;
  }
  // A refusal must leave no trace: expect() is told that nothing changes, so the revision must
  // stand still and the consoles must hear nothing, besides the status and the exact error text.
  void refused(std::string_view path, const Json& body, int status, const std::string& error) {
    Sent sent = expect(path, body, status, false);
    // The default is the opposite of the wanted value, so a reply that lacks "ok" fails instead of
    // passing.
    EXPECT_EQ(sent.body.value("ok", true), false);
    EXPECT_EQ(sent.body.value("error", ""), error) << path << " " << body.dump();
  }
  // Returns a copy made under the lock, so callers can loop over the items, and send requests
  // meanwhile, without holding LYRICS_LOCK.
  Json active_songs() {
    std::lock_guard guard(LYRICS_LOCK);
    return lyrics::_active_lyrics_playlist_locked()["songs"];
  }
  std::string active_id() {
    std::lock_guard guard(LYRICS_LOCK);
    return lyrics::_active_lyrics_playlist_locked()["id"];
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Json& item : active_songs()) out.push_back(item["name"]);
    return out;
  }
  // Looks in the active playlist only and compares names exactly, so "a" does not find "A". To get
  // the id of an item in another playlist, switch there first or keep the id from before.
  std::string id_of(const std::string& name) {
    for (const Json& item : active_songs())
      if (item["name"] == name) return item["id"];
    // Records a failure without stopping the test; the caller goes on with an empty id.
    ADD_FAILURE() << "no item " << name;
    return "";
  }
  Json state(const char* key) { return state_value(key); }
  void set_state(const char* key, Json value) { set_state_value(key, std::move(value)); }
  // Puts the named item on the displays in lyrics mode, scrolling at speed step 3.
  void scroll_on_air(const std::string& name) {
    {
      // Sets the flag in LYRICS itself, without a request, so the revision stays where it is and
      // no undo step comes from it.
      std::lock_guard guard(LYRICS_LOCK);
      for (Json& item : lyrics::_active_lyrics_playlist_locked()["songs"])
        if (item["name"] == name) item["scrollMode"] = true;
    }
    // The commit is not told which item to show, so the caller has to select() the named item
    // first; any other selection ends the helper here.
    ASSERT_EQ(projection::commit_lyrics_output("lyrics").output["songId"], id_of(name));
    // Set after the commit, so the speed step stands whatever the commit itself did to the scroll.
    set_state("scroll", 3);
  }
  std::int64_t lyrics_index(const char* key) {
    std::lock_guard guard(LYRICS_LOCK);
    // A missing key reads as -1, which no test expects as an index.
    return LYRICS.value(key, -1);
  }
  // Moves the selection behind the server's back: no revision step, no broadcast, and the output
  // stored in STATE stays as it was. Nothing checks the range here, so the indices must fit the
  // loaded items.
  void select(std::int64_t song, std::int64_t page) {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["songIndex"] = song;
    LYRICS["pageIndex"] = page;
  }
  // Without append the load replaces the active playlist, which gives a test a known list to start
  // from. It is refused while that playlist holds locked items.
  void load(std::initializer_list<Json> songs, bool append = false) {
    Json list = Json::array();
    for (const Json& item : songs) list.push_back(item);
    load(list, append);
  }
  void load(const Json& songs, bool append) {
    Sent sent = post("/api/lyrics/load", Json{{"songs", songs}, {"append", append}});
    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
    // carries on with its next line.
    ASSERT_EQ(sent.status, 200) << sent.body.dump();
  }
  void lock_items(const std::vector<std::string>& item_names) {
    Json ids = Json::array();
    for (const std::string& name : item_names) ids.push_back(id_of(name));
    // One request for all names makes one undo step. The explicit "locked" matters: without it the
    // route toggles, and an item that was already locked would be unlocked.
    ASSERT_EQ(post("/api/lyrics/lock", Json{{"songIds", ids}, {"locked", true}}).status, 200);
  }
  // Creating a playlist also activates it, so the active id in the reply is the new one. A test
  // that goes on with the old playlist has to switch_to() it again.
  std::string create_playlist(const std::string& name) {
    Sent sent = post("/api/lyrics/library", Json{{"action", "create"}, {"name", name}});
    EXPECT_EQ(sent.status, 200) << sent.body.dump();
    return sent.body.value("activePlaylistId", "");
  }
  // A switch without a songId also restarts the selection and stops the scroll, so tests set those
  // up after it, not before.
  void switch_to(const std::string& playlist_id) {
    ASSERT_EQ(post("/api/lyrics/library", Json{{"action", "switch"}, {"playlistId", playlist_id}}).status, 200);
  }

  // Members are destroyed in reverse order, so the environment declared first outlives the console
  // probe and the server.
  HandlerEnvironment env;
  std::unique_ptr<Probe> console;
  std::unique_ptr<TestServer> server;
};

TEST_F(LyricsLibraryRoutes, LoadAppendsTheSimpleWayAndAsksBeforeResolvingConflicts) {
  Sent first = expect("/api/lyrics/load", Json{{"songs", {song("A", 5)}}, {"append", true}}, 200, true);
  std::vector<std::string> keys;
  for (auto& [key, value] : first.body.items()) keys.push_back(key);
  // Compares the order of the keys as well as their names, since the JSON object keeps the order
  // in which the reply was built.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "lyrics", "songCount", "addedCount", "addedSongIds", "duplicateCount",
                                            "replacedCount", "renamedCount", "skippedCount", "protectedCount", "lyricsRev"}));
  EXPECT_EQ(first.body["addedSongIds"], Json::array({id_of("A")}));
  EXPECT_EQ(first.body["lyrics"]["songId"], id_of("A"));

  // The same name in other case and spacing is dropped, and the import still counts as a change.
  Json again = expect("/api/lyrics/load", Json{{"songs", {song(" a ", 2)}}, {"append", true}}, 200, true).body;
  EXPECT_EQ(again["addedCount"], 0);
  EXPECT_EQ(again["duplicateCount"], 1);
  EXPECT_EQ(again["skippedCount"], 1);
  EXPECT_EQ(again["addedSongIds"], Json::array());
  // Two incoming songs of one name: the first enters.
  Json pair = expect("/api/lyrics/load", Json{{"songs", {song("B", 2), song("b", 4)}}, {"append", true}}, 200, true).body;
  EXPECT_EQ(pair["addedCount"], 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));

  // With resolveConflicts but no policy, a clash is answered with a question: status 200, the
  // clashing names, and neither a new revision nor a broadcast. The client then repeats the
  // request with a conflictPolicy.
  Json ask = expect("/api/lyrics/load", Json{{"songs", {song("A", 1)}}, {"append", true}, {"resolveConflicts", true}}, 200,
                    false)
                 .body;
  EXPECT_EQ(ask, (Json{{"ok", true}, {"targetName", "默认歌单"}, {"requiresChoice", true}, {"duplicateCount", 1},
                       {"duplicateNames", {"A"}}, {"protectedCount", 0}, {"lyricsRev", revision()}}));
  // Policy names are case-sensitive: "Replace" is refused, not read as "replace".
  refused("/api/lyrics/load",
          Json{{"songs", {song("A", 1)}}, {"append", true}, {"resolveConflicts", true}, {"conflictPolicy", "Replace"}}, 400,
          "同名项目处理方式无效");
  const std::string a_id = id_of("A");
  Json replaced = expect("/api/lyrics/load",
                         Json{{"songs", {song("A", 1), song("C", 1)}}, {"append", true}, {"resolveConflicts", true},
                              {"conflictPolicy", "replace"}},
                         200, true)
                      .body;
  // The count covers both items that went in, the replaced "A" and the new "C", so 2 added
  // contains the 1 replaced. The id list stays empty on this way, even though "C" is new.
  EXPECT_EQ(replaced["addedCount"], 2);
  EXPECT_EQ(replaced["replacedCount"], 1);
  EXPECT_EQ(replaced["addedSongIds"], Json::array());
  EXPECT_EQ(id_of("A"), a_id) << "a replaced item keeps its id";
  // "A" was first loaded with 5 lines; the single line left shows that the text was replaced while
  // the id stayed.
  EXPECT_EQ(active_songs()[0]["lines"].size(), 1u);

  // Only JSON true asks for the conflict-resolving way.
  for (const Json& flag : {Json(1), Json("true")}) {
    Json simple = expect("/api/lyrics/load", Json{{"songs", {song("A", 1)}}, {"append", true}, {"resolveConflicts", flag}},
                         200, true)
                      .body;
    EXPECT_EQ(simple["duplicateCount"], 1) << flag;
    EXPECT_FALSE(simple.contains("requiresChoice"));
  }
}

TEST_F(LyricsLibraryRoutes, LoadReplacingKeepsLockedItemsAndPersistedLockNamesDecideLocks) {
  load({song("A"), song("B"), song("C")});
  // Selects the third item on its second page. The next load leaves only two items, so the
  // selection has to go back to 0 and 0 instead of pointing past the end.
  select(2, 1);
  // Leaving out append means replace, the same as sending false.
  expect("/api/lyrics/load", Json{{"songs", {song("D"), song("E")}}}, 200, true);
  EXPECT_EQ(names(), (std::vector<std::string>{"D", "E"}));
  EXPECT_EQ(lyrics_index("songIndex"), 0);
  EXPECT_EQ(lyrics_index("pageIndex"), 0);

  lock_items({"E"});
  // One locked item is enough to refuse a replacing load as a whole; the unlocked "D" is not
  // replaced either.
  refused("/api/lyrics/load", Json{{"songs", {song("F")}}, {"append", false}}, 423, "歌单含锁定项目，请先解锁");
  EXPECT_EQ(names(), (std::vector<std::string>{"D", "E"}));

  {
    std::lock_guard guard(STORE_LOCK);
    // Seeds the persisted names in another spelling than the import uses, so a match shows that
    // case and outer spaces do not count.
    STORE["lyricsLockedNames"] = Json::array({"Kept"});
  }
  // The flags sent are the opposite of the outcome: " kept " comes in unlocked and ends up locked
  // through the stored name, while "Free" asks for a lock and does not get it.
  load({song(" kept ", 2, false), song("Free", 2, true)}, true);
  for (const Json& item : active_songs()) {
    if (item["name"] == "kept") {
      EXPECT_EQ(item["locked"], true);
    }
    if (item["name"] == "Free") {
      EXPECT_EQ(item["locked"], false);
    }
  }
}

TEST_F(LyricsLibraryRoutes, LoadLimitsCountOnlyTheItemsThatEnter) {
  // 19 songs of 1000 lines and one of 990 make 19990, which leaves 10 lines below the limit of
  // 20000. So 10 more lines reach 20000 and pass, and 11 would give 20001. "S0" with 500 lines is
  // a duplicate that never enters, so only the 10 of "Ten" count.
  Json big = Json::array();
  for (int i = 0; i < 19; ++i) big.push_back(song("S" + std::to_string(i), 1000));
  big.push_back(song("Last", 990));
  load(big, false);
  struct Case {
    const char* label;
    Json songs;
    int status;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"exactly the budget", Json::array({song("Ten", 10)}), 200, ""},
           {"one line over", Json::array({song("Eleven", 11)}), 400, "歌单复制后的诗歌总行数不能超过 20000"},
           {"a dropped duplicate does not count", Json::array({song("S0", 500), song("Ten", 10)}), 200, ""}}) {
    // A copy of the items from before the request, so every case starts at 19990 lines whether or
    // not the last one got in.
    Json before = active_songs();
    Sent sent = post("/api/lyrics/load", Json{{"songs", c.songs}, {"append", true}});
    EXPECT_EQ(sent.status, c.status) << c.label << sent.body.dump();
    if (c.status != 200) {
      EXPECT_EQ(sent.body["error"], c.error) << c.label;
    }
    // Put the playlist back for the next case.
    std::lock_guard guard(LYRICS_LOCK);
    lyrics::_set_active_lyrics_songs_locked(before);
  }

  // 300 songs of one line stay far below the line limit, so the refusal of one more can only come
  // from the item count.
  Json many = Json::array();
  for (int i = 0; i < 300; ++i) many.push_back(song("N" + std::to_string(i), 1));
  load(many, false);
  refused("/api/lyrics/load", Json{{"songs", {song("One more", 1)}}, {"append", true}}, 400, "歌单不能超过 300 首");
}

TEST_F(LyricsLibraryRoutes, PreservingTheProjectionStillAnswersTheSelectedOutput) {
  load({song("A")});
  // Puts a verse on the displays first, so the loop can also check that a load does not switch
  // them to lyrics.
  set_state("verse", Json{{"ref", "John 3:16"}});
  set_state("mode", "verse");
  // Every output counts the playlist's items, so a stored output shows whether it was replaced.
  struct Case {
    Json body;
    const char* selected;
    bool preserved;
  };
  // The three cases differ in one condition each. Only JSON true together with append keeps the
  // stored output: the number 1 does not count as true, and a replacing load ignores the flag.
  // Appending leaves "A" selected; replacing selects "D".
  for (const Case& c : std::initializer_list<Case>{
           {Json{{"songs", {song("B")}}, {"append", true}, {"preserveProjection", true}}, "A", true},
           {Json{{"songs", {song("C")}}, {"append", true}, {"preserveProjection", 1}}, "A", false},
           {Json{{"songs", {song("D")}}, {"preserveProjection", true}}, "D", false}}) {
    SCOPED_TRACE(c.body.dump());
    const Json stored = state("lyrics");
    Json answered = post("/api/lyrics/load", c.body).body["lyrics"];
    EXPECT_EQ(answered["songId"], id_of(c.selected));
    // The reply is built from the list after the load even when the projection is preserved. In
    // the first case it counts 2 items while STATE keeps the output from before, which is how the
    // two are told apart.
    EXPECT_EQ(answered["songCount"], active_songs().size());
    EXPECT_EQ(state("lyrics"), c.preserved ? stored : answered);
    EXPECT_EQ(state("mode"), "verse");
  }
}

TEST_F(LyricsLibraryRoutes, LibraryActionsAndTheirRefusals) {
  const std::string first_id = active_id();
  struct Case {
    Json body;
    int status;
    const char* error;
  };
  // The sharp s is chosen for the name comparison: with full case folding "Straße" and "STRASSE"
  // are the same name, so the create below, and later a rename to "strasse", must clash with it.
  create_playlist("Straße");
  // The cases keep apart what looks alike: a missing action is refused like an unknown one, the
  // first playlist cannot move up, and neither "1" nor false is a direction. In the last case the
  // songId is what fails, although the playlistId beside it exists.
  for (const Case& c : std::initializer_list<Case>{
           {Json{{"action", "Switch"}}, 400, "歌单操作无效"},
           {Json::object(), 400, "歌单操作无效"},
           {Json{{"action", "create"}, {"name", "STRASSE"}}, 409, "已有同名歌单"},
           {Json{{"action", "create"}, {"name", std::string(61, 'x')}}, 400, "歌单名称不能超过 60 个字符"},
           {Json{{"action", "create"}, {"name", " \t "}}, 400, "歌单名称不能为空"},
           {Json{{"action", "lock"}, {"playlistId", first_id}, {"locked", "true"}}, 400, "歌单锁定状态无效"},
           {Json{{"action", "lock"}, {"playlistId", "nope"}, {"locked", true}}, 404, "找不到歌单"},
           {Json{{"action", "lock"}, {"playlistId", 0}, {"locked", true}}, 404, "找不到歌单"},
           {Json{{"action", "move"}, {"playlistId", first_id}, {"direction", -1}}, 400, "歌单排序位置无效"},
           {Json{{"action", "move"}, {"playlistId", first_id}, {"direction", "1"}}, 400, "歌单排序位置无效"},
           {Json{{"action", "move"}, {"playlistId", first_id}, {"direction", false}}, 400, "歌单排序位置无效"},
           {Json{{"action", "switch"}, {"playlistId", "nope"}}, 404, "找不到歌单"},
           {Json{{"action", "switch"}, {"songId", "nope"}, {"playlistId", first_id}}, 404, "歌曲已不存在"}})
    refused("/api/lyrics/library", c.body, c.status, c.error);

  // A name of 60 characters is accepted; the active playlist may take its own name in capitals.
  Json made = expect("/api/lyrics/library", Json{{"action", "create"}, {"name", std::string(60, 'y')}}, 200, true).body;
  EXPECT_EQ(made["ok"], true);
  EXPECT_EQ(made["activePlaylistId"], active_id());
  // Apart from "ok", the reply must equal the view computed afterwards, so a console can use it
  // directly without asking again.
  Json view = made;
  view.erase("ok");
  EXPECT_EQ(view, projection::lyrics_view()) << "the reply carries the console view";
  expect("/api/lyrics/library", Json{{"action", "rename"}, {"name", std::string(60, 'Y')}}, 200, true);
  refused("/api/lyrics/library", Json{{"action", "rename"}, {"name", "strasse"}}, 409, "已有同名歌单");

  // Moving playlists keeps the pending undo step; 1.0 and true both move one place down.
  switch_to(first_id);
  load({song("A"), song("B")});
  // Leaves a removal as the pending undo step, which the two moves below must not disturb.
  ASSERT_EQ(post("/api/lyrics/remove", Json{{"songIndex", 0}}).status, 200);
  // There are three playlists now and this one is first, so the two moves take it from place 0 to
  // 1 and then to 2.
  expect("/api/lyrics/library", Json{{"action", "move"}, {"playlistId", first_id}, {"direction", 1.0}}, 200, true);
  expect("/api/lyrics/library", Json{{"action", "move"}, {"playlistId", first_id}, {"direction", true}}, 200, true);
  EXPECT_EQ(lyrics::_lyrics_undo_action(), "remove");
  {
    std::lock_guard guard(LYRICS_LOCK);
    EXPECT_EQ(LYRICS["playlists"][2]["id"], first_id);
  }
  expect("/api/lyrics/library", Json{{"action", "lock"}, {"playlistId", first_id}, {"locked", true}}, 200, true);
  EXPECT_EQ(lyrics::_lyrics_undo_action(), "") << "a lock drops the history";
  // From place 2 a move up would be possible, so this refusal comes from the lock and not from the
  // position.
  refused("/api/lyrics/library", Json{{"action", "move"}, {"playlistId", first_id}, {"direction", -1}}, 423, "歌单已锁定");
  refused("/api/lyrics/library", Json{{"action", "rename"}, {"name", "Other"}}, 423, "歌单已锁定");
  refused("/api/lyrics/library", Json{{"action", "delete"}}, 423, "歌单已锁定");

  // A copy of a locked playlist is unlocked; its locked items stay locked.
  expect("/api/lyrics/library", Json{{"action", "lock"}, {"playlistId", first_id}, {"locked", false}}, 200, true);
  lock_items({"B"});
  const std::string original_b = id_of("B");
  expect("/api/lyrics/library", Json{{"action", "lock"}, {"playlistId", first_id}, {"locked", true}}, 200, true);
  // "A" was removed earlier, so the copy holds the single item "B". Duplicating also activates the
  // copy, which the following checks and the delete refer to.
  expect("/api/lyrics/library", Json{{"action", "duplicate"}, {"name", "Copy"}}, 200, true);
  EXPECT_NE(active_id(), first_id);
  {
    std::lock_guard guard(LYRICS_LOCK);
    const Json& copy = lyrics::_active_lyrics_playlist_locked();
    EXPECT_EQ(copy["locked"], false);
    ASSERT_EQ(copy["songs"].size(), 1u);
    EXPECT_EQ(copy["songs"][0]["locked"], true);
    EXPECT_NE(copy["songs"][0]["id"], original_b) << "a copy has ids of its own";
  }
  // The copy itself is unlocked; what blocks the delete is the locked item inside it, hence
  // another message than for a locked playlist.
  refused("/api/lyrics/library", Json{{"action", "delete"}}, 423, "歌单含锁定项目，请先解锁");

  // Only 20 playlists; with performance protection on, every action is refused.
  while (true) {
    std::lock_guard guard(LYRICS_LOCK);
    // Fills the library directly up to the limit, so the create below is the twenty-first
    // playlist. Random names keep the fillers from clashing with existing ones or with each other.
    if (LYRICS["playlists"].size() >= 20) break;
    LYRICS["playlists"].push_back(Json{{"id", uuid4_hex()}, {"name", uuid4_hex()}, {"locked", false}, {"songs", Json::array()}});
  }
  refused("/api/lyrics/library", Json{{"action", "create"}, {"name", "Twenty-one"}}, 400, "歌单数量不能超过 20 个");
  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["performanceLocked"] = true;
  }
  // The protection is checked for actions that need quite different fields, so one body carries
  // the fields for all of them. A delete of an unlocked playlist is refused here just like a mere
  // switch.
  for (const char* action : {"switch", "lock", "move", "delete", "create", "rename", "duplicate"})
    refused("/api/lyrics/library", Json{{"action", action}, {"playlistId", first_id}, {"locked", false}, {"name", "Z"}},
            423, "演出保护已开启");
}

TEST_F(LyricsLibraryRoutes, DeleteActivatesTheNeighbourAndTheOnlyPlaylistStays) {
  const std::string first_id = active_id();
  refused("/api/lyrics/library", Json{{"action", "delete"}}, 400, "至少保留一个歌单");
  load({Json{{"name", "—"}, {"type", "divider"}}, song("A")});
  Json divider = active_songs()[0];
  // Locks the divider, not the song, to show that a locked divider protects its playlist from
  // deletion as well.
  ASSERT_EQ(post("/api/lyrics/lock", Json{{"songIndex", 0}, {"locked", true}}).status, 200);
  const std::string second = create_playlist("Second");
  const std::string third = create_playlist("Third");
  switch_to(first_id);
  refused("/api/lyrics/library", Json{{"action", "delete"}}, 423, "歌单含锁定项目，请先解锁");
  ASSERT_EQ(post("/api/lyrics/lock", Json{{"songIndex", 0}, {"locked", false}}).status, 200);
  {
    std::lock_guard guard(STATE_LOCK);
    // A running scroll, so the 0 read at the end shows that it was stopped along the way.
    STATE["scroll"] = 3;
  }
  // Delete works on the active playlist and ignores playlistId: "Third" is named, yet the first
  // one goes, and "Third" is still there to be switched to below.
  expect("/api/lyrics/library", Json{{"action", "delete"}, {"playlistId", third}}, 200, true);
  EXPECT_EQ(active_id(), second) << "deleting the first makes the new first active";
  switch_to(third);
  // "Third" is last in the list, so this time there is no playlist after it and the one before it
  // becomes active.
  expect("/api/lyrics/library", Json{{"action", "delete"}}, 200, true);
  EXPECT_EQ(active_id(), second);
  std::lock_guard guard(STATE_LOCK);
  EXPECT_EQ(STATE["scroll"], 0);
}

TEST_F(LyricsLibraryRoutes, SwitchToAnItemSelectsItAndKeepsTheProjectedPage) {
  const std::string first_id = active_id();
  load({song("A")});
  const std::string other = create_playlist("Other");
  // The two dividers push "X" to index 2 and "Y" to index 3, so an index that skipped dividers in
  // its count would show up as 0 or 1.
  load({Json{{"type", "divider"}, {"name", "1"}}, Json{{"type", "divider"}, {"name", "2"}}, song("X", 20), song("Y")});
  const std::string x = id_of("X");
  const std::string divider = active_songs()[0]["id"];
  switch_to(first_id);
  {
    std::lock_guard guard(STATE_LOCK);
    // Written straight into STATE to make "X" look projected on its fourth page while another
    // playlist is active.
    STATE["lyrics"] = Json{{"songId", x}, {"pageIndex", 3}};
    STATE["scroll"] = 2;
  }
  // The songId decides: the playlistId names the first playlist, but "X" lives in the other one,
  // and that one becomes active. The page is 3 because "X" is the item stored as projected.
  Json view = expect("/api/lyrics/library", Json{{"action", "switch"}, {"songId", x}, {"playlistId", first_id}}, 200, true).body;
  EXPECT_EQ(view["activePlaylistId"], other);
  EXPECT_EQ(view["current"]["songIndex"], 2);
  EXPECT_EQ(view["current"]["pageIndex"], 3);
  {
    std::lock_guard guard(STATE_LOCK);
    EXPECT_EQ(STATE["scroll"], 2) << "switching to an item keeps the scroll";
  }
  // "Y" is not the projected item, so it has no page to take over and starts at 0.
  Json unprojected = post("/api/lyrics/library", Json{{"action", "switch"}, {"songId", id_of("Y")}}).body;
  EXPECT_EQ(unprojected["current"]["songIndex"], 3);
  EXPECT_EQ(unprojected["current"]["pageIndex"], 0);
  // A divider has an id like a song, but it cannot be selected this way and counts as a song that
  // is not there.
  refused("/api/lyrics/library", Json{{"action", "switch"}, {"songId", divider}}, 404, "歌曲已不存在");
  // The same playlist again without an item: selection and scroll start over.
  Json again = expect("/api/lyrics/library", Json{{"action", "switch"}, {"playlistId", other}}, 200, true).body;
  EXPECT_EQ(again["current"]["songIndex"], 2) << "the first item that is not a divider";
  EXPECT_EQ(again["current"]["pageIndex"], 0);
  std::lock_guard guard(STATE_LOCK);
  EXPECT_EQ(STATE["scroll"], 0);
}

TEST_F(LyricsLibraryRoutes, TheGatesGuardTheseRoutes) {
  load({song("A"), song("B")});
  const std::int64_t current = revision();
  // A header that is not a number is treated like an outdated revision: both get the conflict
  // reply. Since nothing changes, the same revision stays current for both rounds.
  for (const std::string& header : {std::to_string(current - 1), std::string("abc")}) {
    Sent stale = post("/api/lyrics/rename", Json{{"songId", id_of("A")}, {"name", "Z"}},
                      {"X-Corvale-Lyrics-Revision: " + header});
    EXPECT_EQ(stale.status, 409) << header;
    EXPECT_EQ(stale.body, (Json{{"ok", false}, {"conflict", true}, {"error", "其他设备刚刚修改了歌单，已同步最新内容，请重试"},
                                {"lyricsRev", current}}));
  }
  // The same rename goes through once the header carries the current revision, so the header alone
  // decided the refusals above.
  EXPECT_EQ(post("/api/lyrics/rename", Json{{"songId", id_of("A")}, {"name", "Z"}},
                 {"X-Corvale-Lyrics-Revision: " + std::to_string(current)})
                .status,
            200);

  // A playlistId other than the active one means the sender is looking at another list. The
  // request is answered as a conflict, so a clear meant for elsewhere does not empty this
  // playlist.
  Sent other = post("/api/lyrics/clear", Json{{"playlistId", "another"}});
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body["conflict"], true);
  EXPECT_EQ(post("/api/lyrics/remove", Json{{"songIndex", 0}, {"playlistId", "another"}}).body["conflict"], true);
  EXPECT_EQ(names().size(), 2u);

  const std::string first_id = active_id();
  const std::string target = create_playlist("Target");
  switch_to(first_id);
  ASSERT_EQ(post("/api/lyrics/library", Json{{"action", "lock"}, {"playlistId", first_id}, {"locked", true}}).status, 200);
  // The bodies are empty on purpose: the lock is reported before the fields are looked at,
  // otherwise a missing song or an empty undo history would be the answer.
  for (const char* path : {"/api/lyrics/edit", "/api/lyrics/remove", "/api/lyrics/undo", "/api/lyrics/load"})
    refused(path, Json::object(), 423, "歌单已锁定");
  // A copy out of a read-only playlist passes the gate, and so does the library route.
  Sent copied = post("/api/lyrics/transfer", Json{{"songIds", {id_of("B")}}, {"targetPlaylistId", target}, {"action", "copy"}});
  EXPECT_EQ(copied.status, 200) << copied.body.dump();
  EXPECT_EQ(copied.body["transferredCount"], 1);
  EXPECT_EQ(post("/api/lyrics/library", Json{{"action", "lock"}, {"playlistId", first_id}, {"locked", false}}).status, 200);
  EXPECT_EQ(post("/api/lyrics/clear", Json{{"playlistId", first_id}}).status, 200);
}

TEST_F(LyricsLibraryRoutes, EditRenameAndFindReplace) {
  load({song("A", 6), song("B"), song("Sermon")});
  select(0, 2);
  refused("/api/lyrics/edit", Json{{"songId", "nope"}, {"name", "A"}, {"lines", {"x"}}}, 404, "找不到要编辑的歌曲");
  // The clash is found without regard to case. An edit reports it with status 400, while the
  // rename route below uses 409.
  refused("/api/lyrics/edit", Json{{"songId", id_of("A")}, {"name", "b"}, {"lines", {"x"}}}, 400,
          "歌单中已有同名歌曲，请修改名称后再保存");
  const std::string a = id_of("A");
  Json edited = expect("/api/lyrics/edit", Json{{"songId", a}, {"name", "A2"}, {"lines", {"one"}}}, 200, true).body;
  EXPECT_EQ(edited["song"], (Json{{"id", a}, {"name", "A2"}, {"linesPerPage", DEFAULT_LYRICS_LINES}, {"playlistId", active_id()}, {"sermon", false}}));
  EXPECT_EQ(edited["lyrics"]["songId"], a);
  // The third page was selected and the new text has a single line, so the output has to fall back
  // to a page that exists.
  EXPECT_EQ(edited["lyrics"]["items"][0]["text"], "one") << edited["lyrics"].dump();
  {
    std::lock_guard guard(calls().lock);
    EXPECT_EQ(calls().flow_updates, (std::vector<Json>{Json{{"playlistId", active_id()}, {"id", a}, {"name", "A2"},
                                                            {"sermon", false}, {"gallery", false}}}));
  }
  EXPECT_EQ(lyrics::_lyrics_undo_action(), "") << "an edit cannot be undone";
  expect("/api/lyrics/edit", Json{{"songId", id_of("B")}, {"name", "B"}, {"lines", {"two"}}}, 200, true);

  refused("/api/lyrics/rename", Json{{"songId", id_of("B")}, {"name", "a2"}}, 409, "歌单中已有同名项目");
  // Renaming to the present name succeeds but is no change: no revision step and no broadcast.
  Json same = expect("/api/lyrics/rename", Json{{"songId", id_of("B")}, {"name", "B"}}, 200, false).body;
  EXPECT_EQ(same["song"]["name"], "B");
  Json renamed = expect("/api/lyrics/rename", Json{{"songId", id_of("B")}, {"name", "Bee"}}, 200, true).body;
  std::vector<std::string> keys;
  for (auto& [key, value] : renamed["song"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "playlistId", "sermon", "gallery"}));
  EXPECT_EQ(lyrics::_lyrics_undo_action(), "rename-song");
  // Two edits and one real rename reached the meeting flow; the refused requests and the rename to
  // the same name did not.
  EXPECT_EQ(calls().flow_updates.size(), 3u);

  refused("/api/lyrics/bulk-edit", Json{{"changes", "x"}}, 400, "跨歌替换内容无效");
  // The lines sent equal the stored ones, so the item does not count as updated and the request
  // leaves no trace.
  Json nothing = expect("/api/lyrics/bulk-edit", Json{{"changes", {{{"songId", id_of("Bee")}, {"lines", {"two"}}}}}}, 200,
                        false)
                     .body;
  EXPECT_EQ(nothing["updatedCount"], 0);
  Json bulk = expect("/api/lyrics/bulk-edit", Json{{"changes", {{{"songId", id_of("Bee")}, {"lines", {"three"}}}}}}, 200,
                     true)
                  .body;
  EXPECT_EQ(bulk["updatedSongIds"], Json::array({id_of("Bee")}));
  EXPECT_EQ(bulk["skippedLocked"], 0);
  EXPECT_EQ(lyrics::_lyrics_undo_action(), "bulk-edit");

  {
    std::lock_guard guard(LYRICS_LOCK);
    LYRICS["performanceLocked"] = true;
  }
  refused("/api/lyrics/rename", Json{{"songId", id_of("Bee")}, {"name", "C"}}, 423, "演出保护已开启");
  refused("/api/lyrics/bulk-edit", Json{{"changes", {{{"songId", id_of("Bee")}, {"lines", {"x"}}}}}}, 423, "演出保护已开启");
  refused("/api/lyrics/divider", Json::object(), 423, "演出保护已开启");
  // Protection still lets the text of a song be edited, unlike renaming, find-and-replace and
  // dividers.
  expect("/api/lyrics/edit", Json{{"songId", id_of("Bee")}, {"name", "Bee"}, {"lines", {"under protection"}}}, 200, true);
}

TEST_F(LyricsLibraryRoutes, EditsOfTheScrollingProjectedSongPauseItOnAPageOfTheNewText) {
  // 20 lines at 2 per page give 10 pages, so page index 7, the eighth page, exists before the edit
  // and no longer exists after the cut to 4 lines.
  Json long_song = song("A", 20);
  long_song["linesPerPage"] = 2;
  load({long_song, song("B")});
  const std::string a = id_of("A");
  select(0, 7);
  scroll_on_air("A");
  ASSERT_EQ(state("lyrics")["pageIndex"], 7);
  // Kept for comparison only: a changed value means that a new seek was issued, an equal one that
  // the displays were left alone.
  const Json first_seek = state("_scrollSeek");

  // Another song's edit rebuilds the output but leaves the scroll running.
  expect("/api/lyrics/edit", Json{{"songId", id_of("B")}, {"name", "B"}, {"lines", {"other"}}}, 200, true);
  EXPECT_EQ(state("scroll"), 3);
  EXPECT_EQ(state("_scrollSeek"), first_seek);

  // Cut to two pages while page 8 is shown: the displays pause on a page of the new text.
  Json edited = expect("/api/lyrics/edit",
                       Json{{"songId", a}, {"name", "A"}, {"lines", {"n1", "n2", "n3", "n4"}}, {"linesPerPage", 2}}, 200, true)
                    .body;
  const Json& output = edited["lyrics"];
  EXPECT_EQ(output["totalPages"], 2);
  // The comparisons after this need a number, and they accept any page of the new text: which one
  // is chosen is left open, but it must be 0 or 1.
  ASSERT_TRUE(output["pageIndex"].is_number_integer());
  EXPECT_GE(output["pageIndex"], 0);
  EXPECT_LT(output["pageIndex"], 2);
  EXPECT_EQ(state("lyrics"), output) << "the displays are given the edited text";
  EXPECT_EQ(state("scroll"), 0) << "the scroll pauses";
  EXPECT_EQ(state("_scrollPage"), output["pageIndex"]);
  const Json edit_seek = state("_scrollSeek");
  EXPECT_NE(edit_seek, first_seek);

  // A find-and-replace that changes the projected song seeks again; one that changes nothing does not.
  set_state("scroll", 3);
  Json replaced = expect("/api/lyrics/bulk-edit", Json{{"changes", {{{"songId", a}, {"lines", {"r1", "r2"}}}}}}, 200, true).body;
  EXPECT_EQ(state("lyrics"), replaced["lyrics"]);
  EXPECT_EQ(state("scroll"), 0);
  EXPECT_EQ(state("_scrollPage"), 0);
  const Json replace_seek = state("_scrollSeek");
  EXPECT_NE(replace_seek, edit_seek);
  set_state("scroll", 3);
  // The same text once more: no update, so neither the scroll nor the seek may be touched.
  expect("/api/lyrics/bulk-edit", Json{{"changes", {{{"songId", a}, {"lines", {"r1", "r2"}}}}}}, 200, false);
  EXPECT_EQ(state("scroll"), 3);
  EXPECT_EQ(state("_scrollSeek"), replace_seek);

  // With a verse on the displays the selected song is not projected: its edit seeks nothing.
  set_state("mode", "verse");
  expect("/api/lyrics/edit", Json{{"songId", a}, {"name", "A"}, {"lines", {"v1"}}}, 200, true);
  EXPECT_EQ(state("scroll"), 3);
  EXPECT_EQ(state("_scrollSeek"), replace_seek);
}

TEST_F(LyricsLibraryRoutes, DividersAreAddedAroundTheSelectionAndRelabelled) {
  load({song("A"), song("B"), song("C"), song("D")});
  // Selects "D" at index 3. A divider put in front of it must shift the index to 4, or another
  // song would become the selected one.
  select(3, 1);
  expect("/api/lyrics/divider", Json{{"index", 0}}, 200, true);
  EXPECT_EQ(lyrics_index("songIndex"), 4);
  EXPECT_EQ(lyrics::_lyrics_undo_action(), "divider");
  // An index past the end is limited to the end, so the divider goes after "D" and the selection
  // stays at 4. The next request, with -5, is limited to 0 and moves it to 5; its null action
  // counts as "add".
  expect("/api/lyrics/divider", Json{{"action", "add"}, {"index", 99}}, 200, true);
  expect("/api/lyrics/divider", Json{{"action", nullptr}, {"index", -5}}, 200, true);
  EXPECT_EQ(names(), (std::vector<std::string>{"*******", "*******", "A", "B", "C", "D", "*******"}));
  EXPECT_EQ(lyrics_index("songIndex"), 5);

  refused("/api/lyrics/divider", Json{{"action", "delete"}}, 400, "分割线操作无效");
  // Unlike adding, renaming does not limit the index. The list has 7 items: index 2 is the song
  // "A" and 7 is one past the end; null, -1 and "x" name no item at all.
  for (const Json& index : {Json(2), Json(nullptr), Json(-1), Json(7), Json("x")})
    refused("/api/lyrics/divider", Json{{"action", "rename"}, {"index", index}}, 400, "分割线不存在");
  // A number sent as text is accepted as an index here, and the spaces around the name are
  // removed.
  expect("/api/lyrics/divider", Json{{"action", "rename"}, {"index", "1"}, {"name", "  Offering  "}}, 200, true);
  // The name is already "Offering", yet this counts as a change, unlike renaming a song to its own
  // name.
  expect("/api/lyrics/divider", Json{{"action", "rename"}, {"index", 1}, {"name", "Offering"}}, 200, true);
  // A blank name is no error: the divider goes back to the default label.
  expect("/api/lyrics/divider", Json{{"action", "rename"}, {"index", 0}, {"name", "   "}}, 200, true);
  EXPECT_EQ(names()[1], "Offering");
  EXPECT_EQ(names()[0], "*******");
  ASSERT_EQ(post("/api/lyrics/lock", Json{{"songIndex", 1}, {"locked", true}}).status, 200);
  refused("/api/lyrics/divider", Json{{"action", "rename"}, {"index", 1}, {"name", "X"}}, 423, "该分割线已锁定");
  // The song rename route does not take dividers, even when the id is right.
  refused("/api/lyrics/rename", Json{{"songId", active_songs()[0]["id"]}, {"name", "X"}}, 404, "找不到要重命名的项目");
}

TEST_F(LyricsLibraryRoutes, RemoveLockReorderAndClear) {
  load({song("A"), song("B"), song("C"), song("D"), song("E"), song("F")});
  Json single = expect("/api/lyrics/remove", Json{{"songIndex", 0}}, 200, true).body;
  EXPECT_EQ(single["removedCount"], 1);
  EXPECT_EQ(single["lockedCount"], 0);
  // Removing one item by index returns a token of 32 hex digits that names exactly this removal
  // for a later undo. The batch below gets an empty token and can be undone only as the latest
  // step.
  EXPECT_TRUE(Regex("[0-9a-f]{32}").full_match(single["undoToken"].get<std::string>())) << single.dump();
  Json two = expect("/api/lyrics/remove", Json{{"songIds", {id_of("B"), id_of("C")}}}, 200, true).body;
  EXPECT_EQ(two["undoToken"], "");
  EXPECT_EQ(lyrics::_lyrics_undo_action(), "remove") << "a batch removal is still undoable";
  // C and D have pages enough for page 2: a removal resets it, a move keeps it.
  load({song("A"), song("B"), song("C", 12), song("D", 12), song("E"), song("F")});

  refused("/api/lyrics/remove", Json{{"songIds", Json::array()}}, 400, "歌曲索引无效");
  // Six items are loaded, so 6 is the first index past the end.
  refused("/api/lyrics/remove", Json{{"songIndex", 6}}, 400, "歌曲索引无效");
  refused("/api/lyrics/lock", Json{{"songIds", Json::array()}}, 400, "歌曲索引无效");

  // Toggling inverts each item of a mixed selection; setting an existing state changes nothing.
  lock_items({"A"});
  // Without "locked" each item flips by itself: "A" is unlocked and "B" becomes locked. The single
  // "locked" and "songName" in the reply describe the first item, and the count covers both.
  Json toggled = expect("/api/lyrics/lock", Json{{"songIds", {id_of("A"), id_of("B")}}}, 200, true).body;
  EXPECT_EQ(toggled, (Json{{"ok", true}, {"locked", false}, {"songName", "A"}, {"updatedCount", 2}, {"lyricsRev", revision()}}));
  EXPECT_EQ(active_songs()[1]["locked"], true);
  Json unchanged = expect("/api/lyrics/lock", Json{{"songIds", {id_of("B")}}, {"locked", true}}, 200, false).body;
  EXPECT_EQ(unchanged["updatedCount"], 0);

  // A selection of nothing but locked items is refused, while the mixed one below removes what it
  // can and reports the rest in lockedCount.
  refused("/api/lyrics/remove", Json{{"songIds", {id_of("B")}}}, 400, "该歌曲已锁定，请先解锁");
  // Selects "D" at index 3. Removing "A" in front of it moves it to index 2, and the page goes
  // from 2 back to 0.
  select(3, 2);
  Json mixed = expect("/api/lyrics/remove", Json{{"songIds", {id_of("A"), id_of("B")}}}, 200, true).body;
  EXPECT_EQ(mixed["removedCount"], 1);
  EXPECT_EQ(mixed["lockedCount"], 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "C", "D", "E", "F"}));
  EXPECT_EQ(lyrics_index("songIndex"), 2) << "the selected item stays selected";
  EXPECT_EQ(lyrics_index("pageIndex"), 0);

  refused("/api/lyrics/reorder", Json{{"fromIndex", 0}, {"toIndex", 3}}, 423, "锁定项目不能调整排序");
  Json ids = Json::array();
  for (const Json& item : active_songs()) ids.push_back(item["id"]);
  // An order must name each item exactly once: the first list is one short, the second repeats an
  // id and so lacks one, and the third contains an id that is not in the playlist.
  for (const Json& order : {Json::array({ids[0], ids[1], ids[2], ids[3]}),
                            Json::array({ids[0], ids[1], ids[2], ids[3], ids[3]}),
                            Json::array({ids[0], ids[1], ids[2], ids[3], "foreign"})})
    refused("/api/lyrics/reorder", Json{{"songIds", order}}, 400, "歌曲排序位置无效");
  // A complete order, but it would take the locked "B" from place 0 to place 1.
  refused("/api/lyrics/reorder", Json{{"songIds", {ids[1], ids[0], ids[2], ids[3], ids[4]}}}, 423, "锁定项目不能调整排序");
  refused("/api/lyrics/reorder", Json{{"fromIndex", 1}, {"toIndex", 9}}, 400, "歌曲排序位置无效");
  select(1, 2);
  EXPECT_EQ(expect("/api/lyrics/reorder", Json{{"fromIndex", 1}, {"toIndex", 1}}, 200, false).body["changed"], false);
  // Moves the selected "C" from index 1 to the end. The selection follows the item to index 4 and
  // keeps page 2, because its text has not changed.
  EXPECT_EQ(expect("/api/lyrics/reorder", Json{{"fromIndex", 1}, {"toIndex", 4}}, 200, true).body["changed"], true);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "D", "E", "F", "C"}));
  EXPECT_EQ(lyrics_index("songIndex"), 4);
  EXPECT_EQ(lyrics_index("pageIndex"), 2);
  // The ids were collected before the last move and stand for B, C, D, E, F, so this order means
  // B, D, C, E, F. The locked "B" stays at place 0, which is why it is allowed.
  expect("/api/lyrics/reorder", Json{{"songIds", {ids[0], ids[2], ids[1], ids[3], ids[4]}}}, 200, true);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "D", "C", "E", "F"}));

  // Clear keeps the locked items; the selected locked item stays selected.
  lock_items({"E"});
  // Selects the locked "E" at index 3. Clearing removes D, C and F, so "E" ends up at index 1
  // behind "B".
  select(3, 1);
  Json cleared = expect("/api/lyrics/clear", Json::object(), 200, true).body;
  EXPECT_EQ(cleared["removedCount"], 3);
  EXPECT_EQ(cleared["keptCount"], 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "E"}));
  EXPECT_EQ(lyrics_index("songIndex"), 1);
  select(1, 1);
  // With only locked items left nothing is removed, so there is no new revision and no broadcast,
  // yet the page index still goes back to 0.
  Json only_locked = expect("/api/lyrics/clear", Json::object(), 200, false).body;
  EXPECT_EQ(only_locked["removedCount"], 0);
  EXPECT_EQ(only_locked["keptCount"], 2);
  EXPECT_EQ(lyrics_index("pageIndex"), 0);
}

TEST_F(LyricsLibraryRoutes, TransferMovesAndCopiesWithTheSameNameChoice) {
  const std::string source = active_id();
  load({song("A"), song("B"), song("C"), song("Locked")});
  lock_items({"Locked"});
  const std::string target = create_playlist("Target");
  // The target gets the same names in lower case, one of them locked, so both moved items clash
  // and a replacement can succeed for only one of them.
  load({song("a", 1), song("b", 1)});
  lock_items({"b"});
  switch_to(source);

  const Json ab = Json::array({id_of("A"), id_of("B")});
  struct Case {
    Json body;
    int status;
    const char* error;
  };
  // The songIds errors differ: a value that is not a list is malformed and gives 400, an empty
  // list finds nothing and gives 404. Actions are case-sensitive here too.
  for (const Case& c : std::initializer_list<Case>{
           {Json{{"songIds", "x"}, {"targetPlaylistId", target}, {"action", "move"}}, 400, "找不到选中项目"},
           {Json{{"songIds", Json::array()}, {"targetPlaylistId", target}, {"action", "move"}}, 404, "找不到选中项目"},
           {Json{{"songIds", ab}, {"targetPlaylistId", target}, {"action", "Move"}}, 400, "歌单项目操作无效"},
           {Json{{"songIds", ab}, {"targetPlaylistId", source}, {"action", "move"}}, 400, "目标歌单不能是当前歌单"},
           {Json{{"songIds", ab}, {"targetPlaylistId", target}, {"action", "copy"}, {"conflictPolicy", "mixed:x"}}, 400,
            "同名项目处理方式无效"}})
    refused("/api/lyrics/transfer", c.body, c.status, c.error);

  // Both items clash, but "mixed:r" carries one letter only. The reply asks about "B" alone, and
  // until that is answered not even "A" is moved.
  Json ask = expect("/api/lyrics/transfer",
                    Json{{"songIds", ab}, {"targetPlaylistId", target}, {"action", "move"}, {"conflictPolicy", "mixed:r"}}, 200,
                    false)
                 .body;
  EXPECT_EQ(ask["requiresChoice"], true);
  EXPECT_EQ(ask["duplicateCount"], 1);
  EXPECT_EQ(ask["duplicateNames"], Json::array({"B"}));

  // "replace" onto the locked "b" leaves it; "A" replaces "a" and is moved out of the source.
  Json moved = expect("/api/lyrics/transfer",
                      Json{{"songIds", ab}, {"targetPlaylistId", target}, {"action", "move"}, {"conflictPolicy", "replace"}},
                      200, true)
                   .body;
  std::vector<std::string> keys;
  for (auto& [key, value] : moved.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "lyrics", "action", "targetPlaylistId", "targetName", "transferredCount",
                                            "duplicateCount", "replacedCount", "renamedCount", "skippedCount",
                                            "protectedCount", "lockedCount", "lyricsRev"}));
  // Of the two items only "A" arrived. "B" counts as skipped and as protected, and it stays in the
  // source because a move takes out only what was transferred.
  EXPECT_EQ(moved["transferredCount"], 1);
  EXPECT_EQ(moved["skippedCount"], 1);
  EXPECT_EQ(moved["protectedCount"], 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "C", "Locked"}));
  {
    std::lock_guard guard(calls().lock);
    ASSERT_EQ(calls().flow_retargets.size(), 1u);
    EXPECT_EQ(calls().flow_retargets[0]["source"], source);
    EXPECT_EQ(calls().flow_retargets[0]["target"], target);
    EXPECT_EQ(calls().flow_retargets[0]["targetName"], "Target");
  }

  // Everything skipped: nothing changes, nothing is told.
  expect("/api/lyrics/transfer",
         Json{{"songIds", {id_of("B")}}, {"targetPlaylistId", target}, {"action", "copy"}, {"conflictPolicy", "skip"}}, 200,
         false);
  // A copied locked item arrives locked and joins the persisted locked names.
  {
    std::lock_guard guard(STORE_LOCK);
    // Emptied on purpose: "b" is in the list again afterwards although only "Locked" was copied,
    // so the names are gathered from the locked items and not merely added to what was stored.
    STORE["lyricsLockedNames"] = Json::array();
  }
  expect("/api/lyrics/transfer", Json{{"songIds", {id_of("Locked")}}, {"targetPlaylistId", target}, {"action", "copy"}}, 200,
         true);
  std::lock_guard guard(STORE_LOCK);
  EXPECT_EQ(STORE["lyricsLockedNames"], Json::array({"Locked", "b"}));
  EXPECT_EQ(calls().flow_retargets.size(), 1u) << "a copy retargets nothing";
}

TEST_F(LyricsLibraryRoutes, UndoAndRedoAlternateAndTokensExpire) {
  load({song("A"), song("B", 12), song("C")});
  refused("/api/lyrics/undo", Json::object(), 400, "没有可撤销的歌单操作");
  // With a token the answer differs even though the history is empty: the removal it names can no
  // longer be undone, a 409, while a plain undo without history is a 400.
  refused("/api/lyrics/undo", Json{{"undoToken", "feed"}}, 409, "这次删除已无法撤销");
  refused("/api/lyrics/redo", Json::object(), 400, "没有可重做的歌单操作");

  const std::string b = id_of("B");
  select(1, 2);
  // "B" is removed while it is selected on its third page, so the undo has to bring back the item
  // under its old id together with the selection and the page.
  const std::string first_token = post("/api/lyrics/remove", Json{{"songIndex", 1}}).body["undoToken"];
  Json undone = expect("/api/lyrics/undo", Json{{"undoToken", first_token}}, 200, true).body;
  EXPECT_EQ(undone["action"], "remove");
  EXPECT_EQ(id_of("B"), b);
  EXPECT_EQ(lyrics_index("songIndex"), 1);
  EXPECT_EQ(lyrics_index("pageIndex"), 2);

  // This removes "A" and the next line removes "B", which leaves "C". The token belongs to the
  // older step, so it has expired, while an undo without a token takes the latest step and returns
  // only "B".
  const std::string token = post("/api/lyrics/remove", Json{{"songIndex", 0}}).body["undoToken"];
  ASSERT_EQ(post("/api/lyrics/remove", Json{{"songIndex", 0}}).status, 200);
  // A token that no longer matches must not undo some other step instead; nothing changes, and the
  // reply still carries the revision.
  Sent expired = expect("/api/lyrics/undo", Json{{"undoToken", token}}, 409, false);
  EXPECT_EQ(expired.body, (Json{{"ok", false}, {"error", "这次删除已无法撤销"}, {"lyricsRev", revision()}}));
  expect("/api/lyrics/undo", Json::object(), 200, true);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "C"}));
  expect("/api/lyrics/redo", Json::object(), 200, true);
  EXPECT_EQ(names(), (std::vector<std::string>{"C"}));
  expect("/api/lyrics/undo", Json::object(), 200, true);
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "C"}));

  // Undoing a lock brings back the flags and the persisted names.
  lock_items({"C"});
  {
    std::lock_guard guard(STORE_LOCK);
    EXPECT_EQ(STORE["lyricsLockedNames"], Json::array({"C"}));
  }
  expect("/api/lyrics/undo", Json::object(), 200, true);
  EXPECT_EQ(active_songs()[1]["locked"], false);
  std::lock_guard guard(STORE_LOCK);
  EXPECT_EQ(STORE["lyricsLockedNames"], Json::array());
}

TEST_F(LyricsLibraryRoutes, SaveRetryReportsTheWriteAndIsNotBehindTheRevisionGate) {
  load({song("A")});
  refused("/api/lyrics/save-retry", Json::object(), 409, "请先在设置中启用歌单库自动保存");
  {
    std::lock_guard guard(CONFIG_LOCK);
    CONFIG["autoSaveLyricsLibrary"] = true;
  }
  const fs::path file = lyrics::lyrics_library_path();
  // On the gated routes a revision of 999 would be a conflict. Retrying a save does not alter the
  // playlists, so an outdated client may ask for it too.
  EXPECT_EQ(post("/api/lyrics/save-retry", Json::object(), {"X-Corvale-Lyrics-Revision: 999"}).status, 200);
  ASSERT_TRUE(fs::exists(file));
  frame();
  // A folder where the file belongs makes the write fail; a file inside keeps it there.
  fs::remove(file);
  fs::create_directory(file);
  std::ofstream(file / "keep") << "x";
  Sent failed = post("/api/lyrics/save-retry", Json::object());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body["error"], "歌单保存失败，请检查磁盘空间和写入权限后重试");
  // A failed save is also told to the consoles, although the library has not changed, so they can
  // show that the file is behind.
  Json told = frame();
  ASSERT_FALSE(told.is_null());
  EXPECT_EQ(told["lyricsSaveFailed"], true);
  // Removes the folder with the file inside it, which clears the path for the next write.
  fs::remove_all(file);
  EXPECT_EQ(post("/api/lyrics/save-retry", Json::object()).body, (Json{{"ok", true}, {"lyricsRev", revision()}}));
  told = frame();
  ASSERT_FALSE(told.is_null());
  // The successful retry is broadcast as well, since the consoles would otherwise go on showing
  // the failure.
  EXPECT_EQ(told["lyricsSaveFailed"], false);
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace

// The search answers from an index kept between searches and brought up to date after each
// change; after every kind of change it must answer as an index built afresh from the library.
TEST_F(LyricsLibraryRoutes, SearchAfterEachChangeAnswersAsAFreshIndex) {
  // Compares the results of a search before and after the index is thrown away. It leaves a
  // rebuilt index behind, so the next step starts from that one, whatever the earlier steps did to
  // it.
  auto expect_fresh = [](const std::string& step) {
    SCOPED_TRACE(step);
    for (const char* query : {"song", "b", "renamed"}) {
      const Json kept = lyrics::lyrics_library_search(query, lyrics::MAX_LYRICS_SEARCH_LIMIT);
      {
        std::lock_guard guard(LYRICS_LOCK);
        LYRICS_SEARCH_INDEX = {};
        // The index and its revision are reset together: an empty index that still carried the
        // current revision would pass as up to date.
        LYRICS_SEARCH_INDEX_REV = -1;
      }
      // Comparing the dumped text makes the order of the hits and of their fields count, not only
      // which songs were found.
      EXPECT_EQ(kept.dump(), lyrics::lyrics_library_search(query, lyrics::MAX_LYRICS_SEARCH_LIMIT).dump()) << query;
    }
  };
  const std::string source = active_id();
  load({song("Song A"), song("Song B"), song("Song C"), song("Song D")});
  expect_fresh("loaded");
  // Kept from here on because edits, renames and the undo of a removal leave the id as it is,
  // while the name changes.
  const std::string b = id_of("Song B");
  expect("/api/lyrics/edit", Json{{"songId", b}, {"name", "Song B2"}, {"lines", {"@music 1=C 4/4", "", "N: 1", "L: la"}}}, 200, true);
  expect_fresh("an edit that makes a score under a new name");
  expect("/api/lyrics/edit", Json{{"songId", b}, {"name", "Song B2"}, {"lines", {"plain again"}}}, 200, true);
  expect_fresh("an edit of the text alone");
  expect("/api/lyrics/rename", Json{{"songId", id_of("Song C")}, {"name", "Song C renamed"}}, 200, true);
  expect_fresh("a rename");
  expect("/api/lyrics/rename", Json{{"songId", id_of("Song D")}, {"name", "Other"}}, 200, true);
  expect_fresh("a rename out of the query");
  expect("/api/lyrics/lock", Json{{"songIds", {id_of("Song A")}}}, 200, true);
  expect_fresh("a lock");
  expect("/api/lyrics/remove", Json{{"songIds", {b}}}, 200, true);
  expect_fresh("a delete");
  expect("/api/lyrics/undo", Json::object(), 200, true);
  expect_fresh("an undo");
  // The list is A, B2, C renamed, Other at this point, and the move puts "Song B2" last, at index
  // 3.
  expect("/api/lyrics/reorder", Json{{"fromIndex", 1}, {"toIndex", 3}}, 200, true);
  expect_fresh("a move within the playlist");
  const std::string target = create_playlist("Target");
  load({song("Song E")});
  expect_fresh("another playlist and an import into it");
  // The import went into the new playlist, so the source must be active again for id_of() and for
  // the transfer, which takes its items from the active playlist.
  switch_to(source);
  expect("/api/lyrics/transfer",
         Json{{"songIds", {id_of("Song C renamed")}}, {"targetPlaylistId", target}, {"action", "move"}}, 200, true);
  expect_fresh("a move to another playlist");
  // "Song B2" stood at index 3 and moved to 2 when "Song C renamed" left the playlist. An index
  // entry that still relied on the old position would miss it or hit another item.
  expect("/api/lyrics/edit", Json{{"songId", id_of("Song B2")}, {"name", "Song B3"}, {"lines", {"after the move"}}}, 200,
         true);
  expect_fresh("an edit after the items before it moved");
}

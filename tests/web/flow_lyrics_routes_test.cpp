// The meeting flow and the lyrics library together from outside: the real server on 127.0.0.1
// with the real lyrics output and the flow's song-reference sync plugged into the library, as the
// program assembles them. Library edits through the lyrics routes must reach the flow entries,
// and flow activation and stepping must put the real lyrics output on the display streams.
#include "flow/meeting_flow_song_sync.h"
#include "lyrics/library_doubles.h"
#include "lyrics/library_services.h"
#include "lyrics/library_state.h"
#include "projection/lyrics_output_link.h"
#include "projection/lyrics_output_sync.h"
#include "projection/notices.h"
#include "projection/snapshots.h"
#include "store/settings_save.h"
#include "web/flow_routes.h"
#include "web/lyrics_library_routes.h"
#include "web/projection_routes.h"
#include "support/json_keys.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// Wires the library, the flow and the projection through process-wide hooks, then serves them from
// a real server. Tests edit through HTTP and read the result from replies, from the flow view or
// from event streams.
class FlowLyricsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard guard(CONFIG_LOCK);
      CONFIG["autoSaveLyricsLibrary"] = false;
    }
    projection::install_lyrics_output_sync();
    // Starts from the default services and replaces four of them; the three flow hooks carry
    // renames, restored names and moves from the library into the flow entries.
    lyrics::LibraryServices services = lyrics::default_library_services();
    services.sync_lyrics_output = [] { return projection::sync_lyrics_output(); };
    services.meeting_flow_sync_restored_song_names = flow::meeting_flow_sync_restored_song_names;
    services.meeting_flow_update_song = flow::meeting_flow_update_song;
    services.meeting_flow_retarget_songs = flow::meeting_flow_retarget_songs;
    lyrics::set_library_services(services);
    lyrics::ACTIVE_PLAYLIST_FACTS = [] {
      Json& active = lyrics::_active_lyrics_playlist_locked();
      return lyrics::ActivePlaylistFacts{lyrics::_lyrics_playlist_readonly(active), active["id"]};
    };
    {
      // "Amazing" has two pages of four lines, "Grace" one.
      std::lock_guard guard(LYRICS_LOCK);
      // Only the playlist ids are fixed here. Tests look up song ids by name through id_in, which
      // also finds an item again after it has moved.
      LYRICS["playlists"] = {
          {{"id", "P1"}, {"name", "主日"}, {"locked", false},
           {"songs", lyrics::testing::records(Json::array({lyrics::testing::text_item("Amazing", 8), lyrics::testing::text_item("Grace", 2)}))}},
          {{"id", "P2"}, {"name", "晚祷"}, {"locked", false}, {"songs", lyrics::testing::records(Json::array({lyrics::testing::text_item("Other")}))}}};
      LYRICS["activePlaylistId"] = "P1";
      LYRICS["songIndex"] = 0;
      LYRICS["pageIndex"] = 0;
    }
    web::EVENT_STREAM_TIMINGS.keep_alive = 0.2;
    projection::install_broadcast_snapshots();
    web::register_state_get_routes();
    web::register_lyrics_library_routes();
    web::register_flow_routes();
    // The server starts last, once the hooks, the snapshots and the routes are in place.
    server = std::make_unique<TestServer>();
  }
  void TearDown() override {
    // The server goes first, so no request runs while the hooks below are taken away. The
    // fixture's environment is still alive here, which the flush of pending saves relies on.
    server.reset();
    store::flush_save();
    projection::stop_notice_expiry();
    lyrics::ACTIVE_PLAYLIST_FACTS = nullptr;
    projection::set_lyrics_output_sync(nullptr);
    lyrics::set_library_services(lyrics::default_library_services());
    set_snapshot_source({});
    web::CONNECTION_RULES = {};
    web::EVENT_STREAM_TIMINGS = {};
  }

  // For requests that must succeed: any status but 200 is recorded as a failure. A body that is
  // not JSON comes back as a JSON string, so the caller's comparisons still print it.
  Json post(std::string_view path, const Json& body) {
    Reply reply = exchange(server->port(), request_text("POST", path, {}, body.dump()));
    EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
    return json_parse(reply.body).value_or(Json(reply.body));
  }
  Json view() { return exchange(server->port(), request_text("GET", "/api/flow")).json(); }
  // Returns a copy of the id, taken under the lock. When nothing matches it records a failure and
  // returns an empty string, and the test goes on.
  static std::string id_in(const char* playlist_id, const char* name) {
    std::lock_guard guard(LYRICS_LOCK);
    for (const Json& playlist : LYRICS["playlists"])
      if (playlist["id"] == playlist_id)
        for (const Json& item : playlist["songs"])
          if (item["name"] == name) return item["id"];
    ADD_FAILURE() << "no item " << name << " in " << playlist_id;
    return "";
  }
  // Flow entries of "Amazing" and "Grace" in the active slot, in that order.
  Json add_both_songs() {
    Json selections = Json::array();
    for (const char* name : {"Amazing", "Grace"})
      selections.push_back({{"scope", "lyrics"}, {"playlistId", "P1"}, {"songId", id_in("P1", name)}});
    Json added = post("/api/flow", {{"action", "toggle_selected"}, {"selections", selections}});
    EXPECT_EQ(added["items"].size(), 2u) << added.dump();
    return added["items"];
  }
  std::unique_ptr<Stream> open_stream(const char* page) {
    auto stream = std::make_unique<Stream>(
        server->port(), request_text("GET", std::string("/events?page=") + page, {"User-Agent: Mozilla/5.0 (X11; Linux x86_64)"}));
    // Takes the stream's first state frame, so the frames a test reads later come from what
    // happens after this point.
    EXPECT_FALSE(stream->next().is_null());
    return stream;
  }
  // Reads frames until one whose "lyrics" equals `lyrics`; null when none comes.
  static Json frame_showing(Stream& stream, const Json& lyrics) {
    // Frames that do not match are consumed and lost, so outputs must be awaited in the order in
    // which they were caused.
    for (Json frame = stream.next(); !frame.is_null(); frame = stream.next())
      if (frame["lyrics"] == lyrics) return frame;
    return nullptr;
  }

  // Members are destroyed in reverse order, so the environment declared before the server also
  // outlives it if a test ends early.
  HandlerEnvironment env;
  std::unique_ptr<TestServer> server;
};

}  // namespace

TEST_F(FlowLyricsRoutes, RenameAndItsUndoRenameTheFlowEntries) {
  Json entries = add_both_songs();
  auto console = open_stream("control");
  const std::int64_t revision = view()["revision"];
  const std::string amazing = id_in("P1", "Amazing");

  post("/api/lyrics/rename", {{"songId", amazing}, {"name", "Amazing Love"}});
  Json renamed = view();
  // One rename counts as one flow change, although it alters both the song name and the title of
  // the entry.
  EXPECT_EQ(renamed["revision"], revision + 1);
  EXPECT_EQ(renamed["items"][0]["songName"], "Amazing Love");
  EXPECT_EQ(renamed["items"][0]["title"], "Amazing Love");
  EXPECT_EQ(renamed["items"][0]["missing"], false);
  EXPECT_EQ(renamed["items"][1], view()["items"][1]);
  EXPECT_EQ(renamed["items"][1]["songName"], "Grace");
  // The library edit may send frames of its own before the flow change shows, so frames are
  // skipped until one carries the new flow revision. A frame without flowRev counts as 0.
  Json told = console->next();
  while (!told.is_null() && told.value("flowRev", 0) != revision + 1) told = console->next();
  ASSERT_FALSE(told.is_null()) << "the consoles hear of the flow change";
  EXPECT_EQ(told["flowChangeSource"], "lyrics");

  Json undone = post("/api/lyrics/undo", Json::object());
  EXPECT_EQ(undone["action"], "rename-song");
  Json restored = view();
  // Undoing is a change of its own: the revision goes up to two above the start instead of back to
  // it.
  EXPECT_EQ(restored["revision"], revision + 2);
  EXPECT_EQ(restored["items"][0]["songName"], "Amazing");
  EXPECT_EQ(restored["items"][0]["title"], "Amazing");
  // The references themselves never moved.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(restored["items"][i]["songId"], entries[i]["songId"]);
    EXPECT_EQ(restored["items"][i]["playlistId"], "P1");
  }
}

TEST_F(FlowLyricsRoutes, MovingAnItemToAnotherPlaylistRetargetsItsEntries) {
  Json entries = add_both_songs();
  const std::int64_t revision = view()["revision"];
  const std::string grace = id_in("P1", "Grace");

  Json moved = post("/api/lyrics/transfer", {{"songIds", {grace}}, {"targetPlaylistId", "P2"}, {"action", "move"}});
  ASSERT_EQ(moved["transferredCount"], 1) << moved.dump();
  // The id is looked up anew in P2, because the moved item need not keep the one it had in P1.
  const std::string arrived = id_in("P2", "Grace");
  Json after = view();
  EXPECT_EQ(after["revision"], revision + 1);
  EXPECT_EQ(after["items"][0], view()["items"][0]);
  EXPECT_EQ(after["items"][0]["playlistId"], "P1");
  const Json& entry = after["items"][1];
  EXPECT_EQ(entry["playlistId"], "P2");
  EXPECT_EQ(entry["playlistName"], "晚祷");
  EXPECT_EQ(entry["songId"], arrived);
  EXPECT_EQ(entry["songName"], "Grace");
  EXPECT_EQ(entry["missing"], false);
  EXPECT_EQ(entry["totalPages"], 1);
  // Where the entry was made from stays.
  EXPECT_EQ(entry["originPlaylistId"], "P1");
  // The entry now points at P2, but its origin fields still name the place it was first added
  // from.
  EXPECT_EQ(entry["originSongId"], entries[1]["originSongId"]);
  Json token = Json::array({"lyrics", "P2", arrived});
  // Memberships are keyed by the compact JSON text of scope, playlist id and song id, and list the
  // slots holding that item. The key for the old place must be gone, or the item would still count
  // as being in the flow there.
  EXPECT_EQ(after["memberships"][json_compact(token)], Json::array({"flow1"}));
  EXPECT_FALSE(after["memberships"].contains(json_compact(Json::array({"lyrics", "P1", grace}))));
}

TEST_F(FlowLyricsRoutes, ActivationAndStepsPutTheRealOutputOnTheDisplays) {
  Json entries = add_both_songs();
  auto display = open_stream("display");
  const std::int64_t revision = view()["revision"];
  struct Step {
    const char* name;
    Json body;
    std::size_t entry;  // the entry that must be running
    const char* song;
    int page;
  };
  Json last_reset;
  std::string last_song;
  // "Amazing" has pages 0 and 1 and "Grace" only page 0. Stepping on from page 1 therefore enters
  // "Grace", and stepping back from there lands on page 1 of "Amazing", not page 0. A step without
  // a direction goes forward. The steps build on each other, so their order is fixed.
  for (const Step& step : std::vector<Step>{
           {"activate", {{"action", "activate"}, {"id", entries[0]["id"]}}, 0, "Amazing", 0},
           {"next page", {{"action", "step"}}, 0, "Amazing", 1},
           {"next entry", {{"action", "step"}, {"direction", 1}}, 1, "Grace", 0},
           {"back enters at the last page", {{"action", "step"}, {"direction", -1}}, 0, "Amazing", 1},
           {"previous page", {{"action", "step"}, {"direction", -1}}, 0, "Amazing", 0},
       }) {
    SCOPED_TRACE(step.name);
    Json reply = post("/api/flow", step.body);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const Json& output = reply["result"]["lyrics"];
    EXPECT_EQ(reply["result"]["type"], "lyrics");
    EXPECT_EQ(keys_of(output), (std::vector<std::string>{"songId", "songName", "songIndex", "songCount", "pageIndex",
                                                         "totalPages", "linesPerPage", "columns", "font", "items", "chorus",
                                                         "sermon", "pages", "fitItems", "scrollMode", "scrollSpeed",
                                                         "hasChorus"}));
    EXPECT_EQ(output["songId"], id_in("P1", step.song));
    EXPECT_EQ(output["pageIndex"], step.page);
    EXPECT_EQ(output["items"][0]["text"], std::string(step.song) + " line " + std::to_string(step.page * 4 + 1));
    EXPECT_EQ(reply["activeId"], entries[step.entry]["id"]);
    EXPECT_EQ(reply["activePageIndex"], step.page);
    EXPECT_EQ(reply["activeTotalPages"], output["totalPages"]);
    // Running the flow is not an edit: activation and steps leave the revision as it was.
    EXPECT_EQ(reply["revision"], revision);
    // Compares the whole lyrics object, so the displays must receive exactly the output that the
    // reply reported.
    Json shown = frame_showing(*display, output);
    ASSERT_FALSE(shown.is_null()) << "no display frame shows " << output.dump();
    EXPECT_EQ(shown["mode"], "lyrics");
    EXPECT_EQ(shown["black"], false);
    EXPECT_EQ(shown["flowActiveId"], entries[step.entry]["id"]);
    // A new item resets the displays; a page turn does not.
    if (!last_song.empty()) {
      // The reset value must differ exactly when the song differs: equal from "Amazing" page 0 to
      // page 1, changed on entering "Grace". The first step has nothing to compare with and only
      // records its values.
      EXPECT_EQ(shown["_reset"] != last_reset, last_song != step.song);
    }
    last_reset = shown["_reset"];
    last_song = step.song;
  }
  EXPECT_EQ(view()["revision"], revision);
}

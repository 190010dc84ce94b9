// GET and POST "/api/flow" from outside: the server on 127.0.0.1, raw HTTP requests and event
// streams read off the socket.
#include "lyrics/lyrics_parse.h"
#include "projection/notices.h"
#include "projection/projection_fixture.h"
#include "projection/snapshots.h"
#include "scripture/bible_connections.h"
#include "scripture/parallel_verses.h"
#include "scripture/scripture_fixture.h"
#include "scripture/verses.h"
#include "scripture/version_registry.h"
#include "store/favorites.h"
#include "web/flow_routes.h"
#include "web/projection_routes.h"
#include "web/scripture_server_support.h"
#include "support/json_keys.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

// Builds a small Bible holding only John 3:16-18. A verse id is id_base plus the verse number, so
// base 0 gives 16 to 18 and base 100 gives 116 to 118. The ids in a reply thus reveal which
// version was used.
scripture::testing::BibleSpec version(const char* code, int id_base) {
  scripture::testing::BibleSpec s;
  s.books = {{43, 21, nullptr, "John", "John"}};
  for (int v = 16; v <= 18; ++v) s.verses.push_back({id_base + v, 43, 3, v, std::string(code) + " 3:" + std::to_string(v)});
  s.meta = {{"code", code}, {"name", code}, {"lang", "en"}};
  return s;
}

// Writes exactly four lines per page to match linesPerPage, so pages = 3 gives 12 lines and a song
// of three pages.
Json flow_song(const std::string& id, const std::string& name, int pages) {
  std::vector<std::string> lines;
  for (int i = 0; i < pages * 4; ++i) lines.push_back("line " + std::to_string(i));
  lyrics::LyricsParseResult parsed = lyrics::_parse_lyrics_tree(name, Json(lines));
  return Json{{"id", id}, {"name", name}, {"lines", parsed.lines}, {"tree", parsed.tree}, {"linesPerPage", 4}};
}

// The next data frame of an event stream (null when none arrives in time).
Json next_frame(RawClient& client, double seconds = 10) {
  // Bytes beyond the first complete chunk stay in client.received for the next call, so frames
  // that arrive together are still returned one at a time and in order.
  while (true) {
    std::size_t end = client.received.find("\n\n");
    if (end != std::string::npos) {
      std::string chunk = client.received.substr(0, end + 2);
      client.received.erase(0, end + 2);
      std::size_t start = chunk.find("data: ");
      if (start != std::string::npos) return Json::parse(chunk.substr(start + 6, chunk.size() - start - 8));
      continue;
    }
    // Null is returned only when a read adds no bytes. Part of a frame counts as progress and
    // starts another read, so the time limit applies to each read and not to the whole call.
    std::size_t before = client.received.size();
    client.read_until("\n\n", seconds);
    if (client.received.size() == before) return nullptr;
  }
}

// Compared as a list against the keys of the reply, so a change of order fails as surely as a
// missing key.
const std::vector<std::string> VIEW_KEYS{"items",    "activeId", "projectionMode", "activeFlowId",   "flows",
                                         "memo",     "newcomers", "canUndo",       "canRedo",        "revision",
                                         "lyricsRevision", "memberships", "activePageIndex", "activeTotalPages"};

class FlowRoutes : public ::testing::Test {
 protected:
  // The order matters: the Bible files are written before the versions are discovered, V1 is made
  // primary once it is known, and songs and routes are in place before the server object is
  // created and can take requests.
  void SetUp() override {
    scripture::testing::write_bible((bibles.path() / "Bible.db").string(), version("V1", 0));
    scripture::testing::write_bible((bibles.path() / "V2.db").string(), version("V2", 100));
    scripture::set_static_data_dir(bibles.path().string());
    ASSERT_TRUE(scripture::discover_versions(std::nullopt));
    scripture::select_primary_version("V1");
    projection::testing::install_bible_lookup();
    {
      // The playlists are shared global data, so they are filled under their lock, which is
      // released at the end of this block before the server starts.
      std::lock_guard guard(LYRICS_LOCK);
      // The first playlist holds a three-page song and a divider, which cannot be added to a flow.
      // Its ids mix CJK and ASCII so that the membership tokens can be checked for escaping.
      LYRICS["playlists"] = {{{"id", "主日P1"}, {"name", "主日"}, {"songs", {flow_song("诗S", "奇异恩典", 3), {{"id", "D"}, {"type", "divider"}}}}},
                             {{"id", "P2"}, {"name", "晚祷"}, {"songs", {flow_song("T", "Other", 1)}}}};
      LYRICS["activePlaylistId"] = "主日P1";
    }
    prepare_scripture_server();
    web::register_state_get_routes();
    web::register_flow_routes();
    server = std::make_unique<TestServer>();
  }
  // The server goes first, so that no request is being served while the state behind the routes is
  // reset.
  void TearDown() override {
    server.reset();
    reset_scripture_server();
  }
  Reply flow(const Json& body, std::vector<std::string> headers = {}) {
    return exchange(server->port(), request_text("POST", "/api/flow", std::move(headers), body.dump()));
  }
  Json view() { return exchange(server->port(), request_text("GET", "/api/flow")).json(); }

  HandlerEnvironment env;
  // Declared before the server, so the folder with the Bible files is destroyed after it.
  scripture::testing::TempDir bibles;
  std::unique_ptr<TestServer> server;
};

}  // namespace

TEST_F(FlowRoutes, FreshViewHasEveryKeyInOrder) {
  Reply reply = exchange(server->port(), request_text("GET", "/api/flow"));
  ASSERT_EQ(reply.status, 200) << reply.raw;
  Json fresh = reply.json();
  EXPECT_EQ(keys_of(fresh), VIEW_KEYS);
  EXPECT_EQ(fresh["items"], Json::array());
  EXPECT_EQ(fresh["projectionMode"], "");
  EXPECT_EQ(fresh["activeFlowId"], "flow1");
  // A new store already has three empty slots, flow1 to flow3, which is why the next one created
  // elsewhere in these tests is flow4.
  ASSERT_EQ(fresh["flows"].size(), 3u);
  EXPECT_EQ(fresh["flows"][2], Json({{"id", "flow3"}, {"count", 0}, {"name", ""}, {"deleteLocked", false}, {"note", ""}, {"backupTime", 0}}));
  EXPECT_EQ(fresh["newcomers"], Json({{"text", ""}, {"updatedAt", 0}, {"autoClear", true}}));
  EXPECT_EQ(fresh["memberships"], Json::object());
  // With nothing running the page index is null, not 0, because 0 would mean the first page.
  EXPECT_EQ(fresh["activePageIndex"], nullptr);
  EXPECT_EQ(fresh["activeTotalPages"], 0);
}

// The rows form one sequence against a single server, and each relies on the state left by those
// before it. Inserting, removing or moving a row shifts the expected revisions that follow. A
// refused action, or one that changes nothing, leaves the revision as it was.
TEST_F(FlowRoutes, EveryActionAnswersWithItsStatusAndTheRevision) {
  struct Case {
    const char* name;
    Json body;
    int status;
    const char* error;  // nullptr: success
    int revision;       // "revision" of the reply
  };
  // The one verse used by the toggle row. It gives flow1 an entry, which the later rows need:
  // deleting is refused while it is there, undo and redo take it out and put it back, and clear
  // removes it.
  Json verse = {{"scope", "scripture"}, {"bcv", {{43, 3, 16}}}, {"version", "V2"}};
  // Create makes flow4 and activates it, so switching to flow4 changes nothing. Moving flow1 down
  // puts flow2 first. Locking flow2 blocks delete and rename with 423 but still lets its memo
  // change. Overlong texts are one character past their limits. Only the toggle can be undone, so
  // a second undo fails although many earlier rows raised the revision. Undo and redo each raise
  // it too. "A\r\nB" is stored as "A\nB", so sending the latter counts as unchanged.
  for (const Case& c : std::vector<Case>{
           {"no action", Json::object(), 400, "未知流程操作", 0},
           {"unknown action", {{"action", "dance"}}, 400, "未知流程操作", 0},
           {"create", {{"action", "create"}}, 200, nullptr, 1},
           {"switch to the active slot", {{"action", "switch"}, {"flowId", "flow4"}}, 200, nullptr, 1},
           {"switch unknown", {{"action", "switch"}, {"flowId", "flow9"}}, 400, "未知流程", 1},
           {"switch", {{"action", "switch"}, {"flowId", "flow1"}}, 200, nullptr, 2},
           {"move past the start", {{"action", "move_flow"}, {"flowId", "flow1"}, {"direction", -1}}, 400, "流程排序位置无效", 2},
           {"move", {{"action", "move_flow"}, {"flowId", "flow1"}, {"direction", 1}}, 200, nullptr, 3},
           {"lock flag", {{"action", "delete_lock"}, {"flowId", "flow2"}, {"locked", "yes"}}, 400, "流程锁定状态无效", 3},
           {"lock", {{"action", "delete_lock"}, {"flowId", "flow2"}, {"locked", true}}, 200, nullptr, 4},
           {"delete locked", {{"action", "delete_flow"}, {"flowId", "flow2"}}, 423, "流程已锁定，请先解锁", 4},
           {"rename locked", {{"action", "rename"}, {"flowId", "flow2"}, {"name", "x"}}, 423, "流程已锁定，请先解锁", 4},
           {"rename too long", {{"action", "rename"}, {"flowId", "flow1"}, {"name", std::string(41, 'x')}}, 400, "流程名称不能超过 40 个字符", 4},
           {"rename clash", {{"action", "rename"}, {"flowId", "flow1"}, {"name", "c"}}, 409, "流程名称不能重复", 4},
           {"rename", {{"action", "rename"}, {"flowId", "flow1"}, {"name", "a"}}, 200, nullptr, 5},
           {"rename unchanged", {{"action", "rename"}, {"flowId", "flow1"}, {"name", "a"}}, 200, nullptr, 5},
           {"note too long", {{"action", "note"}, {"flowId", "flow1"}, {"note", std::string(121, 'x')}}, 400, "流程备注不能超过 120 个字符", 5},
           {"note", {{"action", "note"}, {"flowId", "flow1"}, {"note", "n"}}, 200, nullptr, 6},
           {"memo on a locked slot", {{"action", "memo"}, {"flowId", "flow2"}, {"memo", "m"}}, 200, nullptr, 7},
           {"toggle", {{"action", "toggle_selected"}, {"selections", {verse}}}, 200, nullptr, 8},
           {"toggle nothing", {{"action", "toggle_selected"}, {"selections", Json::array()}}, 400, "流程最多 200 项", 8},
           {"toggle divider", {{"action", "toggle_selected"}, {"scope", "lyrics"}, {"playlistId", "主日P1"}, {"songId", "D"}}, 400, "请先选中歌单中的诗歌、讲章或图集", 8},
           {"delete with entries", {{"action", "delete_flow"}}, 409, "请先手动清空当前流程", 8},
           {"remove_missing list", {{"action", "remove_missing"}, {"ids", "x"}}, 400, "失效卡片清单无效", 8},
           {"remove unknown", {{"action", "remove"}, {"id", "nope"}}, 200, nullptr, 8},
           {"undo", {{"action", "undo"}}, 200, nullptr, 9},
           {"undo again", {{"action", "undo"}}, 400, "没有可撤销的流程操作", 9},
           {"redo", {{"action", "redo"}}, 200, nullptr, 10},
           {"redo again", {{"action", "redo"}}, 400, "没有可重做的流程操作", 10},
           {"activate missing", {{"action", "activate"}, {"id", ""}}, 404, "流程项目不存在", 10},
           {"step back with nothing running", {{"action", "step"}, {"direction", -1}}, 400, "已经到达流程边界", 10},
           {"clear", {{"action", "clear"}}, 200, nullptr, 11},
           {"clear empty", {{"action", "clear"}}, 200, nullptr, 11},
           {"newcomers too long", {{"action", "newcomers"}, {"text", std::string(4001, 'x')}}, 400, "新人登记内容过长", 11},
           {"newcomers", {{"action", "newcomers"}, {"text", "A\r\nB"}}, 200, nullptr, 12},
           {"newcomers unchanged", {{"action", "newcomers"}, {"text", "A\nB"}, {"autoClear", 0}}, 200, nullptr, 12},
           {"delete the only empty slot of three", {{"action", "delete_flow"}, {"flowId", "flow3"}}, 200, nullptr, 13},
       }) {
    SCOPED_TRACE(c.name);
    Reply reply = flow(c.body);
    ASSERT_EQ(reply.status, c.status) << reply.body;
    Json body = reply.json();
    EXPECT_EQ(body["revision"], c.revision);
    if (c.error) {
      // Comparing the whole object also rules out extra keys: a refusal carries the revision but
      // none of the view.
      EXPECT_EQ(body, Json({{"ok", false}, {"error", c.error}, {"revision", c.revision}}));
      continue;
    }
    std::vector<std::string> keys = keys_of(body);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "ok");
    // The view fills the end of each successful reply, so keys that belong to one action can stand
    // only between "ok" and this tail.
    std::vector<std::string> tail(keys.end() - static_cast<std::ptrdiff_t>(VIEW_KEYS.size()), keys.end());
    EXPECT_EQ(tail, VIEW_KEYS);
    // Read only after refusals have been skipped, since the row without an action has no such key.
    std::string action = c.body["action"].get<std::string>();
    // These three report toggleState and changedCount right after "ok", even when nothing changed,
    // as with removing an unknown id or clearing an empty flow. The other actions add nothing but
    // "ok" to the view.
    if (action == "toggle_selected" || action == "remove" || action == "clear")
      EXPECT_EQ(std::vector<std::string>(keys.begin() + 1, keys.begin() + 3), (std::vector<std::string>{"toggleState", "changedCount"}));
    else
      EXPECT_EQ(keys.size(), VIEW_KEYS.size() + 1);
  }
  Json last = view();
  EXPECT_EQ(last["newcomers"]["text"], "A\nB");
  // The last newcomers row sent autoClear as 0, which did not switch it off.
  EXPECT_EQ(last["newcomers"]["autoClear"], true);
  // flow2 is first because of the move, and flow1 follows under its new name.
  EXPECT_EQ(last["flows"][0]["id"], "flow2");
  EXPECT_EQ(last["flows"][1]["name"], "a");
}

TEST_F(FlowRoutes, StaleRevisionIsRefusedFirstAndProjectionIgnoresIt) {
  // The server is at revision 0, so a number ahead of it conflicts just as an old one would, and
  // text that is not a number is treated the same way.
  for (const char* sent : {"5", "abc"}) {
    SCOPED_TRACE(sent);
    Reply reply = flow({{"action", "create"}}, {std::string("X-Corvale-Flow-Revision: ") + sent});
    ASSERT_EQ(reply.status, 409);
    EXPECT_EQ(reply.json(), Json({{"ok", false}, {"conflict", true}, {"error", "其他设备刚刚修改了流程，已同步最新内容，请重试"}, {"revision", 0}}));
  }
  // Even an action that would be refused on its own is answered by the conflict.
  EXPECT_EQ(flow({{"action", "rename"}, {"flowId", "flow9"}}, {"X-Corvale-Flow-Revision: 3"}).status, 409);
  // Still three slots, so neither refused create left anything behind.
  EXPECT_EQ(view()["flows"].size(), 3u);
  EXPECT_EQ(flow({{"action", "create"}}, {"X-Corvale-Flow-Revision: 0"}).status, 200);
  // Sent without the header, which is accepted: the check applies only when a client states a
  // revision. The create before it made revision 1, and this makes 2.
  Reply added = flow({{"action", "toggle_selected"}, {"selections", {{{"scope", "scripture"}, {"bcv", {{43, 3, 16}}}}}}});
  std::string id = added.json()["items"][0]["id"].get<std::string>();
  // Activating with a wrong revision still succeeds, and the reply stays at revision 2 because
  // showing an entry is not an edit.
  Reply shown = flow({{"action", "activate"}, {"id", id}}, {"X-Corvale-Flow-Revision: 99"});
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(keys_of(shown.json())[1], "result");
  EXPECT_EQ(shown.json()["activeId"], id);
  EXPECT_EQ(shown.json()["revision"], 2);
  // The only entry is already running, so the step fails at the end of the flow. Getting that
  // error and not the conflict shows that the header was ignored here too.
  EXPECT_EQ(flow({{"action", "step"}}, {"X-Corvale-Flow-Revision: 99"}).json()["error"], "已经到达流程边界");
}

TEST_F(FlowRoutes, TogglesShowMembershipTokensAndLyricsDecoration) {
  // The verses are sent as 17 then 16 on purpose. The entry keeps that order, while its membership
  // token lists them sorted.
  Reply added = flow({{"action", "toggle_selected"},
                      {"selections", {{{"scope", "scripture"}, {"bcv", {{43, 3, 17}, {43, 3, 16}}}, {"version", "V2"}}}}});
  Json body = added.json();
  EXPECT_EQ(body["toggleState"], "added");
  EXPECT_EQ(body["changedCount"], 1);
  Json item = body["items"][0];
  EXPECT_EQ(keys_of(item), (std::vector<std::string>{"id", "type", "title", "bcv", "version"}));
  EXPECT_EQ(item["bcv"], Json({{43, 3, 17}, {43, 3, 16}}));
  EXPECT_EQ(body["memberships"], Json({{R"(["scripture","V2",[[43,3,16],[43,3,17]]])", {"flow1"}}}));
  EXPECT_EQ(body["canUndo"], true);
  // Page 7 is past the end of a three-page song, so it is stored as 2, the last index counting
  // from zero.
  Reply lyrics = flow({{"action", "toggle_selected"}, {"scope", "lyrics"}, {"playlistId", "主日P1"}, {"songId", "诗S"}, {"pageIndex", 7}});
  Json lyric_item = lyrics.json()["items"][1];
  EXPECT_EQ(lyric_item["pageIndex"], 2);
  EXPECT_EQ(lyric_item["missing"], false);
  EXPECT_EQ(lyric_item["totalPages"], 3);
  EXPECT_EQ(lyrics.json()["memberships"][R"(["lyrics","主日P1","诗S"])"], Json({"flow1"}));
  // The raw reply carries the token with its CJK ids unescaped.
  EXPECT_NE(lyrics.body.find(R"("[\"lyrics\",\"主日P1\",\"诗S\"]")"), std::string::npos);
  // The same verses in the other order give the same token, so this counts as a second toggle and
  // removes the entry. Only the song is left.
  Reply again = flow({{"action", "toggle_selected"},
                      {"selections", {{{"scope", "scripture"}, {"bcv", {{43, 3, 16}, {43, 3, 17}}}, {"version", "V2"}}}}});
  EXPECT_EQ(again.json()["toggleState"], "removed");
  EXPECT_EQ(again.json()["items"].size(), 1u);
}

TEST_F(FlowRoutes, StepsReachTheDisplaysWithoutRaisingTheRevision) {
  // Opens an event stream and reads its first frame, so that later reads return only what the test
  // causes. The check inside is EXPECT because ASSERT cannot be used in a lambda that returns a
  // value.
  auto stream = [&](const char* page) {
    auto client = std::make_unique<RawClient>(server->port());
    client->send(request_text("GET", std::string("/events?page=") + page, {"User-Agent: Mozilla/5.0 (X11; Linux x86_64)"}));
    EXPECT_FALSE(next_frame(*client).is_null());
    return client;
  };
  auto console = stream("control");
  auto display = stream("display");
  // The first entry names V2, where John 3:16 has id 116. The second gives plain ids without a
  // version, and 17 and 18 are verses of the primary V1.
  Json selections = {{{"scope", "scripture"}, {"bcv", {{43, 3, 16}}}, {"version", "V2"}},
                     {{"scope", "scripture"}, {"ids", {17, 18}}}};
  ASSERT_EQ(flow({{"action", "toggle_selected"}, {"selections", selections}}).status, 200);
  Json edited = next_frame(*console);
  EXPECT_EQ(edited["flowRev"], 1);
  EXPECT_EQ(edited["flowChangeSource"], "client");
  // The edit also sends a frame to the display. It is read and dropped here, or the check after
  // the first step would get it instead.
  next_frame(*display);
  // Nothing is running yet, so the first step starts at the first entry. That entry's own V2 wins
  // over the V1 in the request, as id 116 shows.
  Reply first = flow({{"action", "step"}, {"v", "V1"}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json()["result"]["verse"]["ids"], Json({116}));
  EXPECT_EQ(first.json()["projectionMode"], "verse");
  EXPECT_EQ(first.json()["revision"], 1);
  Json shown = next_frame(*display);
  EXPECT_EQ(shown["verseVer"], "V2");
  EXPECT_EQ(shown["verse"]["ids"], Json({116}));
  // A direction of 5 is accepted and moves forward to the second entry.
  Reply second = flow({{"action", "step"}, {"direction", 5}});
  EXPECT_EQ(second.json()["result"]["verse"]["ids"], Json({17, 18}));
  EXPECT_EQ(second.json()["activeId"], second.json()["items"][1]["id"]);
  EXPECT_EQ(next_frame(*display)["verse"]["ids"], Json({17, 18}));
  EXPECT_EQ(flow({{"action", "step"}}).json()["error"], "已经到达流程边界");
  // A direction of 0 goes backwards, from the second entry to the first.
  Reply back = flow({{"action", "step"}, {"direction", 0}});
  EXPECT_EQ(back.json()["activeId"], back.json()["items"][0]["id"]);
  EXPECT_EQ(back.json()["revision"], 1);
  // The refused step sent nothing to the display, since the next frame waiting there is already
  // the one for this step back.
  EXPECT_EQ(next_frame(*display)["verse"]["ids"], Json({116}));
  // The console was not read during the steps, so this is its oldest unread frame, the first since
  // the edit. It still carries revision 1.
  EXPECT_EQ(next_frame(*console)["flowRev"], 1);
}

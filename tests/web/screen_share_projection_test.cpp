// The screen share inside the live projection: "project" clears the black screen and reaches
// every page, showing scripture or clearing the display stops a projected share, a password
// change ends every share and session, and all of it holds up under concurrent requests.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "scripture/scripture_fixture.h"
#include "support/json_keys.h"
#include "scripture/version_registry.h"
#include "web/projection_routes.h"
#include "web/scripture_server_support.h"
#include "web/screen_share_fixture.h"

using namespace corvale;
using namespace corvale::testing;
using web::screen_share::SCREEN_SHARE;

namespace {

// Drives one real server inside the test process and looks at each change from several sides: the
// HTTP reply, the frames a page gets on /events, the stored file, and the shared STATE and
// SCREEN_SHARE objects read directly. The fixture adds a small Bible and the projection and state
// routes to those of the base fixture before the server starts. A test logs in, joins a source and
// then sends console actions that carry the source's id, since an action names the share it is
// meant for. The last test drops this step-by-step order and runs all the request kinds in
// parallel.
const std::vector<std::string> SCREEN_BROWSER{"User-Agent: Mozilla/5.0 (X11; Linux x86_64)"};

class ScreenShareProjection : public ScreenShareServer {
 protected:
  // The base SetUp makes this virtual call after it has cleared the route table and registered the
  // share, so routes added here are kept. The base version runs last because it creates the
  // server, and by then the Bible, the primary version and the routes must be in place.
  void start_server() override {
    scripture::testing::BibleSpec bible;
    bible.books = {{43, 21, "yhfy", "约", "约翰福音"}};
    // Five verses of one chapter. The tests show 1 or 2, so "next" still has a verse to move to.
    for (int v = 1; v <= 5; ++v) bible.verses.push_back({v, 43, 3, v, "约三" + std::to_string(v)});
    bible.meta = {{"code", "zh"}, {"name", "和合本"}, {"lang", "zh-Hans"}};
    scripture::testing::write_bible((bibles.path() / "Bible.db").string(), bible);
    scripture::set_static_data_dir(bibles.path().string());
    // A fatal failure here returns before the server is created. GoogleTest then skips the test
    // body but still runs TearDown.
    ASSERT_TRUE(scripture::discover_versions(std::nullopt));
    scripture::select_primary_version("zh");
    {
      std::lock_guard guard(STATE_LOCK);
      STATE["verseVer"] = "zh";
    }
    prepare_scripture_server();
    web::register_projection_post_routes();
    web::register_state_get_routes();
    ScreenShareServer::start_server();
  }
  // The base goes first because it stops the server, so the scripture state is reset with no
  // server left to read it.
  void TearDown() override {
    ScreenShareServer::TearDown();
    reset_scripture_server();
  }
  // Server threads use the same STATE, so even a test's own write takes the lock.
  static void set_black(bool black) {
    std::lock_guard guard(STATE_LOCK);
    STATE["black"] = black;
  }
  static bool black() {
    std::lock_guard guard(STATE_LOCK);
    return truthy(member(STATE, "black"));
  }
  // Reads raw bytes so that two versions of the file can be compared exactly. A file that cannot
  // be opened gives an empty string.
  std::string stored_file() {
    std::ifstream in(DATA_PATH, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // As a member, the directory exists before SetUp writes Bible.db into it and lives until
  // TearDown is done.
  scripture::testing::TempDir bibles;
};

// The next frame of the stream that satisfies `wanted`; null when none arrives in time.
Json screen_frame_where(Stream& stream, const std::function<bool(const Json&)>& wanted) {
  // Frames that do not match are consumed, so a later call on the same stream sees only what came
  // after them.
  for (Json frame = stream.next(); !frame.is_null(); frame = stream.next())
    if (wanted(frame)) return frame;
  return nullptr;
}

// Needs both signs: the share says it projects, and the mode computed for the pages agrees. Under
// a black screen the second one fails.
bool screen_projected(const Json& frame) {
  return frame["screenShare"]["projecting"] == true && frame["projectionMode"] == "screen";
}

}  // namespace

TEST_F(ScreenShareProjection, ProjectClearsTheBlackScreenAndReachesEveryPage) {
  std::string cookie = screen_cookie();
  Json source = join_source(cookie);
  Stream display_page(server->port(), request_text("GET", "/events?page=display", SCREEN_BROWSER));
  Stream console_page(server->port(), request_text("GET", "/events?page=control", SCREEN_BROWSER));
  // Taking the first frame of each stream makes sure both pages are connected before any command
  // is sent, so the later change has to reach them as a new frame.
  ASSERT_FALSE(display_page.next().is_null());
  ASSERT_FALSE(console_page.next().is_null());

  set_black(true);
  // The number 1 is not accepted for true. The refusal has to come before any side effect, so the
  // black screen and the window counter are checked right after it.
  Reply refused = console_action("project", source["id"], Json{{"enabled", 1}});
  EXPECT_EQ(refused.json(), error("message"));
  EXPECT_TRUE(black()) << "a refused project leaves the black screen";
  EXPECT_EQ(fullscreen_calls, 0);

  Reply projected = console_action("project", source["id"], Json{{"enabled", true}});
  ASSERT_EQ(projected.status, 200) << projected.raw;
  EXPECT_EQ(projected.json()["state"]["projecting"], true);
  EXPECT_FALSE(black());
  EXPECT_EQ(fullscreen_calls, 1) << "the display windows are asked to open";
  Json live = get("/api/state").json();
  EXPECT_EQ(live["screenShare"]["projecting"], true);
  EXPECT_EQ(live["screenShare"]["source"], source["id"]);
  EXPECT_EQ(live["projectionMode"], "screen");
  // Other frames may arrive before the one that shows the projection, so the stream is searched
  // instead of checking only its next frame.
  EXPECT_FALSE(screen_frame_where(display_page, screen_projected).is_null()) << display_page.frame_text().substr(0, 300);
  EXPECT_FALSE(screen_frame_where(console_page, screen_projected).is_null());

  set_black(true);
  // Nobody has stopped the share here. The black flag alone empties the mode.
  EXPECT_EQ(get("/api/state").json()["projectionMode"], "") << "a black screen shows nothing";
  EXPECT_EQ(console_action("project", source["id"], Json{{"enabled", false}}).status, 200);
  EXPECT_TRUE(black()) << "stopping leaves the black screen alone";
  // Still 1 from the project above: stopping does not ask for the display windows.
  EXPECT_EQ(fullscreen_calls, 1);
}

TEST_F(ScreenShareProjection, ScriptureRoutesStopAProjectedShare) {
  std::string cookie = screen_cookie();
  Json source = join_source(cookie);
  Json preview = join_as("preview");
  struct Case {
    const char* route;
    const char* body;
  };
  // Each round projects again, sends one route and expects the same result, so every route has to
  // stop the share by itself.
  for (const Case& c : std::initializer_list<Case>{{"/api/show", R"({"ids": [2], "v": "zh"})"},
                                                   {"/api/nav", R"({"dir": "next"})"},
                                                   {"/api/clear", "{}"},
                                                   {"/api/mode", R"({"mode": "verse"})"}}) {
    SCOPED_TRACE(c.route);
    ASSERT_EQ(post_text("/api/show", R"({"ids": [1], "v": "zh"})").status, 200);  // something to move on from
    ASSERT_EQ(console_action("project", source["id"], Json{{"enabled", true}}).status, 200);
    // Joined anew each round because the previous stop removed the display. It must follow the
    // project, as a display cannot join before one.
    Json shown = join_as("display", display());
    ASSERT_EQ(get("/api/state").json()["projectionMode"], "screen");
    // Read after the project and the join, so that only the route's own effect is counted.
    long long before = revision();

    Reply reply = post_text(c.route, c.body);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    // Ending the projection and removing the display count as one change, not two.
    EXPECT_EQ(revision(), before + 1);
    Json live = get("/api/state").json();
    EXPECT_EQ(live["screenShare"]["projecting"], false);
    EXPECT_EQ(live["screenShare"]["source"], source["id"]) << "the source stays";
    EXPECT_NE(live["projectionMode"], "screen");
    {
      std::lock_guard guard(SCREEN_SHARE.room.lock);
      // Source and preview remain, in the order they joined. The lock is held because server
      // threads use the same list.
      ASSERT_EQ(SCREEN_SHARE.room.members.size(), 2u);
      EXPECT_EQ(SCREEN_SHARE.room.members[0]->id, source["id"]);
      EXPECT_EQ(SCREEN_SHARE.room.members[1]->id, preview["id"]) << "the preview stays";
    }
    // The id and token were valid a moment ago, so the 401 comes from the display's removal.
    Reply heartbeat = member_command(shown, Json{{"action", "heartbeat"}}, display());
    EXPECT_EQ(heartbeat.status, 401);
    EXPECT_EQ(heartbeat.json(), error("expired"));
  }
  long long before = revision();
  EXPECT_FALSE(SCREEN_SHARE.stop_projection()) << "nothing projected";
  EXPECT_EQ(revision(), before);
}

TEST_F(ScreenShareProjection, PasswordChangeEndsSharesAndSessions) {
  std::string cookie = screen_cookie();
  Json source = join_source(cookie);
  Json preview = join_as("preview");
  ASSERT_EQ(console_action("project", source["id"], Json{{"enabled", true}}).status, 200);
  // Opened after the project, so its very first frame must already show the share.
  Stream display_page(server->port(), request_text("GET", "/events?page=display", SCREEN_BROWSER));
  ASSERT_TRUE(screen_projected(display_page.next()));

  Reply changed = post("/screen/api/config", Json{{"password", "Newpass99"}});
  ASSERT_EQ(changed.status, 200) << changed.raw;
  EXPECT_EQ(keys_of(changed.json()), (std::vector<std::string>{"password", "admin"}));
  EXPECT_EQ(changed.json(), (Json{{"password", "Newpass99"}, {"admin", true}}));
  EXPECT_EQ(Json::parse(stored_file())["screenAccess"], (Json{{"password", "Newpass99"}}));
  // Waits for an empty source, not just for the projection to stop: a password change ends the
  // whole share, while the scripture routes leave the source in place.
  Json frame = screen_frame_where(display_page, [](const Json& f) { return f["screenShare"]["source"] == ""; });
  ASSERT_FALSE(frame.is_null()) << "the display page sees the share end at once";
  EXPECT_EQ(frame["screenShare"]["projecting"], false);
  EXPECT_TRUE(SCREEN_SHARE.room.members.empty());
  EXPECT_EQ(get("/screen/api/status?client=source", source_headers(cookie)).json(), (Json{{"authenticated", false}}));
  // The preview belongs to a console that never logged in, yet it goes too, because the whole room
  // is cleared.
  EXPECT_EQ(member_command(preview, Json{{"action", "heartbeat"}}).json(), error("expired"));
  EXPECT_EQ(get("/screen/api/config").json()["password"], "Newpass99");

  // The password in force again writes nothing and keeps the share and its sessions.
  std::string fresh = screen_cookie("10.0.9.9", "Newpass99");
  // The old cookie is dead, so the device needs a login with the new password. This join also
  // shows that the room is free again.
  Json again = join_source(fresh);
  std::string bytes = stored_file();
  struct stat before_stat {};
  ASSERT_EQ(::stat(DATA_PATH.c_str(), &before_stat), 0);
  Reply same = post("/screen/api/config", Json{{"password", "Newpass99"}});
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.json(), (Json{{"password", "Newpass99"}, {"admin", true}}));
  struct stat after_stat {};
  ASSERT_EQ(::stat(DATA_PATH.c_str(), &after_stat), 0);
  EXPECT_EQ(stored_file(), bytes);
  EXPECT_EQ(after_stat.st_mtim.tv_sec, before_stat.st_mtim.tv_sec);
  // Equal bytes would not reveal a rewrite with the same content, so the modification time is
  // compared as well, down to the nanoseconds to catch a write within the same second.
  EXPECT_EQ(after_stat.st_mtim.tv_nsec, before_stat.st_mtim.tv_nsec);
  EXPECT_EQ(SCREEN_SHARE.room.members.size(), 1u);
  EXPECT_EQ(get("/screen/api/status?client=source", source_headers(fresh)).json()["authenticated"], true);

  // A save that cannot be written answers saveFailed and keeps everything as it was.
  std::filesystem::remove(DATA_PATH);
  // A directory standing at the data path makes the save fail. The file is removed first so that
  // the directory can take its name.
  std::filesystem::create_directory(DATA_PATH);
  Reply failed = post("/screen/api/config", Json{{"password", "newpass99"}});
  EXPECT_EQ(failed.status, 500) << failed.raw;
  EXPECT_EQ(failed.json(), error("saveFailed"));
  // The password in use must not run ahead of the stored one: after a failed save the old one
  // still counts.
  EXPECT_EQ(get("/screen/api/config").json()["password"], "Newpass99");
  EXPECT_EQ(SCREEN_SHARE.room.members.size(), 1u);
  EXPECT_EQ(get("/screen/api/status?client=source", source_headers(fresh)).json()["authenticated"], true);
  // Removes the empty directory so that the next save can create its file again.
  std::filesystem::remove(DATA_PATH);

  // A change of letter case alone is a change.
  Reply recased = post("/screen/api/config", Json{{"password", "newpass99"}});
  EXPECT_EQ(recased.status, 200) << recased.raw;
  // This is the text whose save failed above. Had that attempt put it in force, the request would
  // count as unchanged and the source would still be here.
  EXPECT_TRUE(SCREEN_SHARE.room.members.empty());
  EXPECT_EQ(get("/screen/api/status?client=source", source_headers(fresh)).json()["authenticated"], false);
}

TEST_F(ScreenShareProjection, AFailureAfterTheRoomChangedStillReachesThePages) {
  std::string cookie = screen_cookie();
  Json source = join_source(cookie);
  Stream display_page(server->port(), request_text("GET", "/events?page=display", SCREEN_BROWSER));
  ASSERT_FALSE(display_page.next().is_null());
  // Takes the place of the fixture's counting hook. It throws after the room has switched to
  // projecting, which is the point where reply and room can disagree.
  windows::set_ensure_windows_fullscreen_hook([] { throw std::runtime_error("display windows"); });
  Reply failed = console_action("project", source["id"], Json{{"enabled", true}});
  EXPECT_EQ(failed.status, 500);
  // The reply is the general server error, and the text of the exception does not appear in it.
  EXPECT_EQ(failed.json(), (Json{{"ok", false}, {"error", "服务器内部错误"}}));
  EXPECT_EQ(SCREEN_SHARE.state()["projecting"], true) << "the room change stays";
  // The pages must hear of the change on the failing path too, or they would show an old state
  // while the room projects.
  EXPECT_FALSE(screen_frame_where(display_page, screen_projected).is_null()) << "and the pages are told";
}

TEST_F(ScreenShareProjection, ProjectionRoutesSnapshotsAndCommandsTogether) {
  std::string cookie = screen_cookie();
  Json source = join_source(cookie);
  Json preview = join_as("preview");
  Stream display_page(server->port(), request_text("GET", "/events?page=display", SCREEN_BROWSER));
  constexpr int ROUNDS = 120;
  // Workers only count surprises here, and the main thread checks the total once they are done. It
  // is atomic because all four may add to it.
  std::atomic<int> unexpected{0};
  auto expect_one_of = [&](const Reply& reply, std::initializer_list<int> statuses) {
    for (int status : statuses)
      if (reply.status == status) return;
    ++unexpected;
  };
  std::vector<std::thread> workers;
  workers.emplace_back([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      expect_one_of(post_text("/api/show", R"({"ids": [1, 2], "v": "zh"})"), {200});
      // Even rounds move to the next verse and odd rounds clear. Both stop a projected share,
      // against the third worker, which keeps starting it.
      expect_one_of(post_text(i % 2 ? "/api/clear" : "/api/nav", i % 2 ? "{}" : R"({"dir": "next"})"), {200});
    }
  });
  workers.emplace_back([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      expect_one_of(get("/api/state"), {200});
      expect_one_of(get("/screen/api/status"), {200});
    }
  });
  workers.emplace_back([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      // Of every three rounds, 0 and 1 project and 2 stops. Projecting twice, or stopping what a
      // scripture route has already stopped, must still answer 200.
      expect_one_of(console_action("project", source["id"], Json{{"enabled", i % 3 != 2}}), {200});
      // Source and preview may never see 401 here, because stopping a projection removes displays
      // only.
      expect_one_of(member_command(source, Json{{"client", "source"}, {"action", "heartbeat"}}, source_headers(cookie)),
                    {200});
      expect_one_of(member_command(preview, Json{{"action", "heartbeat"}}), {200});
    }
  });
  workers.emplace_back([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      Reply joined = command(Json{{"action", "join"}, {"role", "display"}}, display("10.0.0." + std::to_string(10 + i % 3)));
      // 409 is a normal answer: at that moment the share may not be projected, or the room may be
      // full.
      expect_one_of(joined, {200, 409});
      // 401 is allowed because a stop may remove the display between its join and this heartbeat.
      // The address must be that of the join, since a member answers only to the browser that
      // joined it.
      if (joined.status == 200) expect_one_of(member_command(joined.json(), Json{{"action", "heartbeat"}}, display("10.0.0." + std::to_string(10 + i % 3))), {200, 401});
    }
  });
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(unexpected, 0);
  Json live = get("/api/state").json();
  EXPECT_EQ(live["screenShare"]["source"], source["id"]);
  // The stream was not read during the rounds, so this also covers a page that falls behind.
  EXPECT_FALSE(display_page.next().is_null()) << "the event stream still delivers";
}

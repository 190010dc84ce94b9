// The lyrics output routes and reads from outside: the real server executable with a library
// file written before its start, plain HTTP requests and display event streams read off the socket.
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/server_process.h"
#include "support/json_keys.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;
namespace fs = std::filesystem;

namespace {

// A text item of `count` lines, "<name> 1" ... "<name> <count>".
Json text_song(const std::string& id, const std::string& name, int count) {
  // Counting starts at 1, so every line is unique and names its song. With four lines to a page,
  // the 8-line songs make two pages.
  Json lines = Json::array();
  for (int i = 1; i <= count; ++i) lines.push_back(name + " " + std::to_string(i));
  return Json{{"id", id}, {"name", name}, {"lines", lines}};
}

// "默认歌单": a two-page song, a divider, a jianpu score and a sermon card set; and another playlist.
Json library_fixture(bool active_locked = false) {
  // The only song in scroll mode. It is last in the playlist, at index 4, because the divider
  // takes up an index too: a 0, d 1, b 2, c 3, s 4.
  Json scroller = text_song("s", "Scroller", 8);
  scroller["scrollMode"] = true;
  // "Elsewhere" exists only in p2, so a request for x shows whether a lookup stays inside the
  // active playlist.
  return Json{{"format", "corvale-lyrics-library"},
              {"version", 1},
              {"activePlaylistId", "p1"},
              {"playlists",
               {{{"id", "p1"},
                 {"name", "默认歌单"},
                 {"locked", active_locked},
                 {"songs",
                  {text_song("a", "Amazing", 8),
                   {{"id", "d"}, {"type", "divider"}, {"name", "Break"}},
                   {{"id", "b"}, {"name", "Score"}, {"lines", {"@music 1=C 4/4", "", "N: 1", "L: la"}}},
                   {{"id", "c"}, {"name", "Talk"}, {"lines", {"@sermon", "", "P: first point"}}},
                   scroller}}},
                {{"id", "p2"}, {"name", "Other"}, {"locked", false}, {"songs", {text_song("x", "Elsewhere", 2)}}}}}};
}

// A reply that is not JSON becomes a string holding its text, so a failed comparison prints what
// the server really sent.
Json body_of(const HttpReply& reply) {
  auto parsed = json_parse(reply.body);
  return parsed ? *parsed : Json("<not JSON: " + reply.body + ">");
}

// Each test has its own home folder, port and server process. The process can be stopped and
// launched again on the same folder, which is how persistence is tested.
class LyricsServer : public ::testing::Test {
 protected:
  void start(const Json& library) {
    // The port is chosen first because the data folder's path depends on it.
    port = free_port();
    fs::path data = instance_data_folder(home.path(), port);
    fs::create_directories(data);
    // The stream is a temporary, closed at the end of this statement, so the library is fully on
    // disk before the process starts.
    std::ofstream(data / "corvale-lyrics-library.json") << library.dump(2) << "\n";
    launch();
  }
  // Kept apart from start() so that a restart reuses the port and the files without writing the
  // library anew.
  void launch() {
    server = std::make_unique<ServerProcess>(std::vector<std::string>{"--no-open", "--port", std::to_string(port)}, home.path());
    ASSERT_TRUE(server->wait_until_serving(port)) << server->output();
  }
  // Asks the server to quit by itself instead of killing it, and expects exit code 0. The home
  // folder and port stay for a following launch().
  void stop() {
    http_request("POST", server_base_url(port) + "/api/quit", "", {"Origin: " + server_base_url(port)});
    EXPECT_EQ(server->wait_for_exit(), 0) << server->output();
    server.reset();
  }
  HttpReply get(const std::string& target) { return http_request("GET", server_base_url(port) + target); }
  HttpReply post(const std::string& target, const Json& body) {
    // The Origin is the server's own address, so the request looks like one from its own page.
    return http_request("POST", server_base_url(port) + target, body.dump(),
                        {"Origin: " + server_base_url(port), "Content-Type: application/json"});
  }
  Json post_json(const std::string& target, const Json& body) { return body_of(post(target, body)); }
  // Asking for the revision does not raise it, so a test may call this before and after the
  // requests it counts.
  std::int64_t revision() { return body_of(get("/api/lyrics"))["lyricsRev"].get<std::int64_t>(); }

  // An open display stream; next() is the next data frame (null when none comes in time).
  struct DisplayStream {
    RawClient client;
    explicit DisplayStream(int port) : client(port) {
      client.send(request_text("GET", "/events?page=display", {"User-Agent: Mozilla/5.0 (X11; Linux x86_64)"}));
    }
    // Each call consumes one frame. A test that cares about the effect of a request must first
    // read off the frames that came before it.
    Json next(double seconds = 10) { return next_data_frame(client, seconds); }
  };

  // Declared before `server`, so the process object is destroyed first and the folder it works in
  // last.
  TempDir home;
  int port = 0;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(LyricsServer, SelectAndStepsReachEveryDisplayAsTheConsoleSeesThem) {
  start(library_fixture());
  std::vector<std::unique_ptr<DisplayStream>> displays;
  for (int i = 0; i < 2; ++i) {
    displays.push_back(std::make_unique<DisplayStream>(port));
    // Reading the opening frame shows that the stream is connected; later frames then come from
    // the steps.
    ASSERT_FALSE(displays.back()->next().is_null());
  }
  // Every broadcast of the step reaches each display; the newest frame is the one that counts.
  auto frames_after = [&](const std::string& target, const Json& body) {
    Json reply = post_json(target, body);
    std::vector<Json> seen;
    for (auto& display : displays) {
      // Frames wait in the socket until they are read, so none is lost by reading after the reply.
      // Those showing other lyrics are skipped. If the awaited one never comes, the null ends the
      // loop and is handed on for the caller to notice.
      Json frame = display->next();
      while (!frame.is_null() && frame["lyrics"] != reply["lyrics"]) frame = display->next();
      seen.push_back(frame);
    }
    return std::make_pair(reply, seen);
  };

  auto [selected, first] = frames_after("/api/lyrics/select", Json{{"songIndex", 0}, {"pageIndex", 99}, {"project", true}});
  ASSERT_EQ(selected["ok"], true) << selected.dump();
  const Json& output = selected["lyrics"];
  // The list is compared whole, so an added, missing or moved member fails.
  EXPECT_EQ(keys_of(output), (std::vector<std::string>{"songId", "songName", "songIndex", "songCount", "pageIndex",
                                                       "totalPages", "linesPerPage", "columns", "font", "items", "chorus",
                                                       "sermon", "pages", "fitItems", "scrollMode", "scrollSpeed", "hasChorus"}));
  // Page 99 is pulled back to the last one: 8 lines at 4 per page give 2 pages, so index 1.
  EXPECT_EQ(output["pageIndex"], 1);
  EXPECT_EQ(output["totalPages"], 2);
  EXPECT_EQ(output["linesPerPage"], 4);
  EXPECT_EQ(output["columns"], 4);
  EXPECT_EQ(output["font"], 200);
  EXPECT_TRUE(selected.contains("lyricsRev"));
  Json reset;
  for (const Json& frame : first) {
    ASSERT_FALSE(frame.is_null());
    EXPECT_EQ(keys_of(frame["lyrics"]), keys_of(output));
    EXPECT_EQ(frame["mode"], "lyrics");
    EXPECT_EQ(frame["black"], false);
    EXPECT_EQ(frame["flowActiveId"], "");
    EXPECT_EQ(std::to_string(frame["_reset"].get<long long>()).size(), 19u);
    // The last display's value is kept, and the next step compares every display with it, so the
    // displays must also agree among themselves.
    reset = frame["_reset"];
  }
  EXPECT_EQ(body_of(get("/api/lyrics"))["current"], output);

  // A page turn inside the same song. It must leave `_reset` alone, while the change of song below
  // must give a new one.
  auto [back, page_frames] = frames_after("/api/lyrics/nav", Json{{"action", "prev"}});
  EXPECT_EQ(back["lyrics"]["pageIndex"], 0);
  for (const Json& frame : page_frames) EXPECT_EQ(frame["_reset"], reset) << "same item: no new reset";

  auto [next_song, song_frames] = frames_after("/api/lyrics/nav", Json{{"action", "next_song"}});
  // From index 0 the next entry is the divider at 1, so the step lands on b at 2.
  EXPECT_EQ(next_song["lyrics"]["songId"], "b") << "the divider is stepped over";
  for (const Json& frame : song_frames) EXPECT_NE(frame["_reset"], reset);

  auto [sermon, sermon_frames] = frames_after("/api/lyrics/nav", Json{{"action", "next_song"}});
  EXPECT_EQ(sermon["lyrics"]["sermon"], true);
  // "end" stays within the current item: s comes after c in the playlist, and the reply still
  // shows c.
  EXPECT_EQ(post_json("/api/lyrics/nav", Json{{"action", "end"}})["lyrics"]["songId"], "c");
  EXPECT_EQ(body_of(get("/api/lyrics"))["current"], body_of(get("/api/state"))["lyrics"]);
}

TEST_F(LyricsServer, PreviewIsProjectedAndGivesThePictureBack) {
  start(library_fixture());
  // A verse and a notice together form the picture that the preview has to hide and later give
  // back.
  ASSERT_EQ(post("/api/show", Json{{"book", 43}, {"chapter", 3}, {"verse", 16}}).status, 200);
  ASSERT_EQ(post("/api/notice", Json{{"text", "welcome"}, {"layout", "caption"}}).status, 200);
  // Taken before the preview starts, for the comparison at the end.
  Json before = body_of(get("/api/state"));
  DisplayStream display(port);
  ASSERT_FALSE(display.next().is_null());

  Json preview = Json{{"previewId", "a"}, {"name", "Draft"}, {"lines", {"draft"}}};
  Json started = post_json("/api/lyrics/preview", preview);
  ASSERT_EQ(started["ok"], true) << started.dump();
  // The opening frame has been read, so this is the preview's own. The notice is gone while the
  // preview is up.
  Json frame = display.next();
  EXPECT_EQ(frame["mode"], "lyrics");
  EXPECT_EQ(frame["lyrics"]["previewId"], "a");
  EXPECT_TRUE(frame["notice"].is_null());

  // The same draft under another id stands for a second console. The id alone decides who owns the
  // preview.
  Json other = preview;
  other["previewId"] = "b";
  HttpReply refused = post("/api/lyrics/preview", other);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(body_of(refused)["error"], "另一台控制台正在使用预览模式");
  EXPECT_TRUE(body_of(refused).contains("lyricsRev"));

  // Works while a's preview is running, since rendering only computes a result.
  HttpReply rendered = post("/api/lyrics/render", Json{{"name", "t"}, {"lines", {"x"}}});
  EXPECT_EQ(rendered.status, 200);
  EXPECT_EQ(body_of(get("/api/state"))["lyrics"]["previewId"], "a") << "render changes no display";

  // The owner ends the preview. `restored` is true because there was one to end; without one the
  // same request answers false, as the table in the next test shows.
  EXPECT_EQ(post_json("/api/lyrics/preview", Json{{"enabled", false}, {"previewId", "a"}})["restored"], true);
  Json after = body_of(get("/api/state"));
  for (const char* key : {"mode", "verse", "notice", "black", "flowActiveId"}) EXPECT_EQ(after[key], before[key]) << key;

  // A verse shown over a preview keeps the second console out.
  post("/api/lyrics/preview", preview);
  // The verse replaces the preview on the displays but does not end a's session, so b is still
  // refused.
  post("/api/show", Json{{"book", 43}, {"chapter", 3}, {"verse", 17}});
  EXPECT_EQ(post("/api/lyrics/preview", other).status, 409);
}

TEST_F(LyricsServer, ChecksAnswerWithTheirStatusesAndShapes) {
  start(library_fixture());
  const std::string x_id = "x";
  struct Case {
    const char* method;
    std::string target;
    Json body;
    int status;
    Json expected;  // members the reply must hold
  };
  // The cases run in order on one server, so some depend on earlier ones: "4" sets the scroll
  // speed, and "fast", which is no number, then leaves it at 4. Ending a preview restores nothing
  // because every preview before it was refused. Index 5 is one past the last of five items. An
  // unknown songId gives 404 even beside a valid songIndex, so the id takes precedence. x is
  // refused because it belongs to the other playlist.
  const std::vector<Case> cases{
      {"POST", "/api/lyrics/select", Json::object(), 400, {{"ok", false}, {"error", "歌曲索引无效"}}},
      {"POST", "/api/lyrics/select", {{"songIndex", 5}}, 400, {{"error", "歌曲索引无效"}}},
      {"POST", "/api/lyrics/select", {{"songId", "nope"}, {"songIndex", 0}}, 404, {{"error", "歌曲已不存在"}}},
      {"POST", "/api/lyrics/select", {{"songId", x_id}}, 404, {{"error", "歌曲已不存在"}}},
      {"POST", "/api/lyrics/select", {{"songIndex", 0}, {"project", "yes"}}, 400, {{"error", "投屏状态无效"}}},
      {"POST", "/api/lyrics/nav", {{"action", "x"}}, 400, {{"error", "诗歌导航操作无效"}}},
      {"POST", "/api/lyrics/scroll", {{"speed", 0}}, 400, {{"error", "滚动速度只能是 1–5"}}},
      {"POST", "/api/lyrics/scroll", {{"speed", 6}}, 400, {{"error", "滚动速度只能是 1–5"}}},
      {"POST", "/api/lyrics/scroll", {{"speed", "4"}}, 200, {{"ok", true}, {"scrollSpeed", 4}}},
      {"POST", "/api/lyrics/scroll", {{"speed", "fast"}}, 200, {{"scrollSpeed", 4}}},
      {"POST", "/api/lyrics/performance-lock", {{"locked", 1}}, 400, {{"error", "演出保护状态无效"}}},
      {"POST", "/api/lyrics/performance-lock", {{"locked", "true"}}, 400, {{"error", "演出保护状态无效"}}},
      {"POST", "/api/lyrics/preview", {{"previewId", "  "}, {"name", "x"}, {"lines", {"l"}}}, 400, {{"error", "预览会话无效"}}},
      {"POST", "/api/lyrics/preview", {{"previewId", "a"}, {"name", ""}, {"lines", {"l"}}}, 400, {{"error", "请填写歌曲名称"}}},
      {"POST", "/api/lyrics/preview", {{"previewId", "a"}, {"name", "x"}, {"lines", {"", "   "}}}, 400, {{"error", "诗歌内容为空"}}},
      {"POST", "/api/lyrics/preview", {{"enabled", false}, {"previewId", "a"}}, 200, {{"ok", true}, {"restored", false}}},
      {"POST", "/api/lyrics/render", {{"name", "t"}, {"lines", {"N: 1 2"}}}, 400, {{"error", "《t》第 1 行：N: 音符之间不能有空格"}}},
      {"POST", "/api/lyrics/progress", {{"songId", "a"}, {"pageIndex", 1}}, 200, {{"ok", true}, {"changed", false}}},
      {"GET", "/api/lyrics/export?songId=%20a%20", nullptr, 200,
       {{"name", "Amazing"}, {"contentType", "lyrics"}, {"linesPerPage", 4}, {"sermonWrapChars", 0}, {"locked", false}}},
      {"GET", "/api/lyrics/export?songId=c", nullptr, 200, {{"contentType", "sermon"}}},
      {"GET", "/api/lyrics/export?songId=b", nullptr, 200, {{"contentType", "score"}}},
      {"GET", "/api/lyrics/export", nullptr, 404, {{"error", "找不到要导出的歌曲"}}},
      {"GET", "/api/lyrics/export?songId=x", nullptr, 404, {{"error", "找不到要导出的歌曲"}}},
      {"GET", "/api/lyrics/playlist-search?q=", nullptr, 200, {{"items", Json::array()}, {"limited", false}}},
      {"GET", "/api/lyrics?preparedSongId=d", nullptr, 200, {{"preparedLyrics", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body.dump());
    // `method` is a char pointer; without the std::string the == would compare addresses instead
    // of text.
    HttpReply reply = std::string(c.method) == "GET" ? get(c.target) : post(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    Json answer = body_of(reply);
    // Only the listed members are compared, so a reply may hold more than its case names.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(answer[key], value) << key;
    EXPECT_TRUE(answer.contains("lyricsRev")) << "every reply under /api/lyrics carries the revision";
  }
  Json not_found = body_of(get("/api/lyrics/export?songId=nope"));
  // Compared whole this time: the export error has no "ok" member, unlike the select error at the
  // top of the table.
  EXPECT_EQ(keys_of(not_found), (std::vector<std::string>{"error", "lyricsRev"}));
  // Every line ends with a newline, the last one included.
  EXPECT_EQ(body_of(get("/api/lyrics/export?songId=a"))["content"], "Amazing 1\nAmazing 2\nAmazing 3\nAmazing 4\nAmazing 5\nAmazing 6\nAmazing 7\nAmazing 8\n");
  Json texts = body_of(get("/api/lyrics/texts"));
  EXPECT_EQ(keys_of(texts), (std::vector<std::string>{"playlistId", "songs", "lyricsRev"}));
  EXPECT_EQ(texts["songs"].size(), 4u) << "the divider is left out";
  // "Amazing" and "Talk" contain an a. "Score" is not found, although its line "L: la" has one.
  // The large limit is accepted without an error.
  Json found = body_of(get("/api/lyrics/playlist-search?q=a&limit=1000"));
  ASSERT_EQ(found["items"].size(), 2u) << found.dump();
  EXPECT_EQ(found["items"][0]["songId"], "a");
  EXPECT_EQ(found["items"][1]["songId"], "c");
  // A prepared page without a prepared song is ignored, whereas with a song an unreadable page
  // index counts as 0.
  Json plain = body_of(get("/api/lyrics?preparedPageIndex=x"));
  EXPECT_FALSE(plain.contains("preparedLyrics"));
  EXPECT_EQ(body_of(get("/api/lyrics?preparedSongId=a&preparedPageIndex=x"))["preparedLyrics"]["pageIndex"], 0);
}

TEST_F(LyricsServer, ProgressAndScrollFollowTheScrollingSong) {
  start(library_fixture());
  DisplayStream display(port);
  ASSERT_FALSE(display.next().is_null());
  ASSERT_EQ(post_json("/api/lyrics/select", Json{{"songId", "s"}, {"project", true}})["lyrics"]["scrollMode"], true);
  // Takes the frame of the select off the stream, so that the next one belongs to the progress
  // report.
  ASSERT_FALSE(display.next().is_null());
  // Comparing the whole object also proves that the reply has no further members.
  EXPECT_EQ(post_json("/api/lyrics/progress", Json{{"songId", "s"}, {"pageIndex", 1}}),
            (Json{{"ok", true}, {"changed", true}, {"pageIndex", 1}, {"lyricsRev", revision()}}));
  EXPECT_EQ(display.next()["lyrics"]["pageIndex"], 1);
  EXPECT_EQ(post_json("/api/lyrics/progress", Json{{"songId", "s"}, {"pageIndex", 1}})["changed"], false);
  // Silence is expected here, so the full wait is always spent; half a second replaces the default
  // of ten.
  EXPECT_TRUE(display.next(0.5).is_null()) << "an unchanged report broadcasts nothing";

  Json playing = post_json("/api/lyrics/scroll", Json{{"playing", true}});
  EXPECT_EQ(playing["scrollPlaying"], true);
  // The token names the current run of scrolling. A display sends it back when it asks for a stop.
  std::string token = body_of(get("/api/state"))["scrollStopToken"];
  ASSERT_FALSE(token.empty());
  // Playing again while already playing starts a new run with a new token. A late stop from the
  // earlier run must therefore change nothing, while the token read afresh below does stop it.
  post("/api/lyrics/scroll", Json{{"playing", true}});
  EXPECT_EQ(post_json("/api/display/scroll-stop", Json{{"token", token}})["changed"], false) << "an older run's token";
  EXPECT_EQ(post_json("/api/display/scroll-stop", Json{{"token", body_of(get("/api/state"))["scrollStopToken"]}})["changed"], true);
}

TEST_F(LyricsServer, PerformanceLockGuardsThePreviewAndSurvivesARestart) {
  start(library_fixture());
  std::int64_t before = revision();
  Json locked = post_json("/api/lyrics/performance-lock", Json{{"locked", true}});
  EXPECT_EQ(keys_of(locked), (std::vector<std::string>{"ok", "performanceLocked", "lyrics", "lyricsScrollMode",
                                                       "lyricsScrollSpeed", "scrollPlaying", "lyricsRev"}));
  post("/api/lyrics/performance-lock", Json{{"locked", true}});
  // The second request sets the same value again and still counts as a change, hence 2 and not 1.
  EXPECT_EQ(revision(), before + 2);
  // One body serves both routes. It is valid for each, so only the lock can be the reason for the
  // 423.
  for (const char* target : {"/api/lyrics/preview", "/api/lyrics/render"}) {
    HttpReply refused = post(target, Json{{"previewId", "a"}, {"name", "x"}, {"lines", {"l"}}});
    EXPECT_EQ(refused.status, 423) << target;
    EXPECT_EQ(body_of(refused)["error"], "演出保护已开启");
  }
  // Ending a preview stays allowed under the lock; only starting one is refused.
  EXPECT_EQ(post("/api/lyrics/preview", Json{{"enabled", false}, {"previewId", "a"}}).status, 200);
  EXPECT_EQ(body_of(get("/api/state"))["performanceLocked"], true);
  // The second process has only the files in the home folder to go by, so the lock must have been
  // saved by the first.
  stop();
  launch();
  EXPECT_EQ(body_of(get("/api/lyrics"))["performanceLocked"], true);
}

TEST_F(LyricsServer, LockedActivePlaylistRefusesItsWrites) {
  // Here the lock comes from the library file itself, not from a request, so it must hold from the
  // first request on.
  start(library_fixture(true));
  HttpReply refused = post("/api/lyrics/clear", Json::object());
  EXPECT_EQ(refused.status, 423);
  EXPECT_EQ(body_of(refused)["error"], "歌单已锁定");
}

// Projection and scroll requests from several threads: every one finishes, and a select's reply
// shows the item it selected.
TEST_F(LyricsServer, ConcurrentRequestsAllFinishWithTheirOwnOutput) {
  start(library_fixture());
  // The divider is left out because it has no output to select. The names let each reply be
  // checked against its own request.
  const std::vector<std::pair<std::string, std::string>> items{{"a", "Amazing"}, {"b", "Score"}, {"c", "Talk"}, {"s", "Scroller"}};
  // Five threads add to this counter, so it is atomic; it is checked once, after they have all
  // finished.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      // Twenty rounds over four items select each one five times; round 5, for example, takes
      // index 1, which is b.
      const auto& [id, name] = items[static_cast<std::size_t>(i) % items.size()];
      Json reply = post_json("/api/lyrics/select", Json{{"songId", id}, {"project", true}});
      // Other threads change the output all the time, so this fails if the reply is built from
      // whatever is shown a moment later and not from this selection.
      if (reply["lyrics"]["songName"] != name) ++failures;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i)
      if (post("/api/lyrics/nav", Json{{"action", i % 2 ? "next" : "prev"}}).status != 200) ++failures;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      HttpReply reply = post("/api/lyrics/preview", Json{{"previewId", "t"}, {"name", "P"}, {"lines", {"p"}}});
      // Both answers are allowed, since the threads' timing decides whether the preview may start.
      // When it does, the reply must show this preview.
      if (reply.status != 200 && reply.status != 409) ++failures;
      if (reply.status == 200 && body_of(reply)["lyrics"]["previewId"] != "t") ++failures;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i)
      if (post("/api/mode", Json{{"mode", i % 2 ? "lyrics" : "verse"}}).status != 200) ++failures;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      HttpReply reply = post("/api/lyrics/scroll", Json{{"playing", i % 2 == 0}});
      if (reply.status != 200) ++failures;
    }
  });
  // The threads hold references to `items` and `failures`, so all must be joined before the count
  // is read and before those locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  // One last plain request shows that the server still answers after the load.
  EXPECT_EQ(get("/api/lyrics").status, 200);
}

}  // namespace

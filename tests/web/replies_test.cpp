// Reply operations on scripted requests: additions by path, revision conflicts, images,
// downloads and cookies.
#include <fstream>
#include <functional>

#include "core/event_stream.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {
// Runs the JSON reply on a scripted request with no server or socket. The target matters even
// though no route is looked up, because the reply chooses its added members by the request's path.
Reply json_reply(const std::string& target, const Json& value, int code = 200, std::vector<std::string> headers = {}) {
  std::string text = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& line : headers) text += line + "\r\n";
  // The blank line added here ends the head; without it the scripted request would be incomplete.
  ParsedRequest request(text + "\r\n");
  request.handler._json(value, code);
  return parse_reply(request.connection.output);
}
}  // namespace

TEST(Replies, JsonAdditionsByPath) {
  HandlerEnvironment env;
  // Three different values, so the number in a reply shows which counter it was taken from.
  STATE["lyricsRev"] = 7;
  STATE["flowRev"] = 3;
  STATE["storeRev"] = 12;
  // The query string plays no part in matching the path.
  EXPECT_EQ(json_reply("/api/lyrics/edit?x=1", Json{{"ok", true}}).body, R"({"ok": true, "lyricsRev": 7})");
  // The lyrics addition goes by the beginning of the path, so "/api/lyricsx" gets it as well. The
  // favourites path below is stricter: "/api/favx" gets nothing.
  EXPECT_EQ(json_reply("/api/lyricsx", Json{{"ok", true}}).body, R"({"ok": true, "lyricsRev": 7})");
  // An array has no place for a named member and goes out unchanged.
  EXPECT_EQ(json_reply("/api/lyrics/edit", Json::array({1, 2})).body, "[1, 2]");
  // A revision already in the reply wins over the counter: 99 stays, although flowRev is 3. The
  // import reply below brings none and is given the 3.
  EXPECT_EQ(json_reply("/api/flow", Json{{"revision", 99}}).body, R"({"revision": 99})");
  EXPECT_EQ(json_reply("/api/flow/import", Json{{"ok", false}}).body, R"({"ok": false, "revision": 3})");
  EXPECT_EQ(json_reply("/api/fav", Json::object()).body, R"({"revision": 12})");
  EXPECT_EQ(json_reply("/api/favx", Json::object()).body, "{}");
  // Here the value handed in is replaced: 50 becomes 0, because the limiter holds no failures for
  // this client. The ordinary login path on the next line gets no such member.
  EXPECT_EQ(json_reply("/api/security/login", Json{{"retryAfter", 50}}, 401).body, R"({"retryAfter": 0})");
  EXPECT_EQ(json_reply("/api/login", Json{{"ok", false}}, 401).body, R"({"ok": false})");
  const std::string locked = "198.51.100.99";
  // Ten failures are enough to lock this client out. The request below names the same client in
  // X-Real-IP, and its reply then reports a wait of 3600 seconds.
  for (int i = 0; i < 10; ++i) security::ADMIN_AUTH_LIMITER.note_failure({locked, ""});
  EXPECT_EQ(json_reply("/api/console-lock", Json{{"error", "x"}}, 429, {"X-Real-IP: " + locked}).body,
            R"({"error": "x", "retryAfter": 3600})");
  // The limiter is shared by the whole process, so the lock is lifted again before it can reach
  // other checks.
  security::ADMIN_AUTH_LIMITER.note_success({locked, ""});
  Reply reply = json_reply("/api/show", Json{{"text", "你好"}});
  EXPECT_EQ(reply.body, "{\"text\": \"你好\"}");  // non-ASCII written as itself
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  // The length counts bytes, not characters: this body has 14 characters but 18 bytes, as each of
  // the two Chinese characters takes three in UTF-8.
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
}

TEST(Replies, RevisionConflicts) {
  HandlerEnvironment env;
  STATE["storeRev"] = 0;
  STATE["lyricsRev"] = 12;
  // Leaving the value out sends no header at all, which is a different case from sending one that
  // does not match. Returns whether the request was stopped, together with whatever was written.
  auto conflict = [](const std::string& target, std::optional<std::string> value, const char* header, const char* key,
                     const char* label) {
    std::string text = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (value) text += std::string(header) + ": " + *value + "\r\n";
    ParsedRequest request(text + "\r\n");
    bool refused = request.handler._revision_conflict(header, key, label);
    return std::pair{refused, parse_reply(request.connection.output)};
  };
  // A request without the header is let through, so the check binds only clients that send a
  // revision. Spaces around the number are ignored.
  for (std::optional<std::string> accepted : {std::optional<std::string>(" 0 "), std::optional<std::string>()})
    EXPECT_FALSE(conflict("/api/fav", accepted, "X-Corvale-Store-Revision", "storeRev", "收藏夹").first);
  // A value that is not the current whole number is refused, whether it is unreadable or merely
  // another number such as 1 against the stored 0.
  for (std::string refused : {"12.0", "", "abc", "1"}) {
    auto [stopped, reply] = conflict("/api/fav", refused, "X-Corvale-Store-Revision", "storeRev", "收藏夹");
    EXPECT_TRUE(stopped) << refused;
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body,
              R"({"ok": false, "conflict": true, "error": "其他设备刚刚修改了收藏夹，已同步最新内容，请重试", "revision": 0})");
  }
  // The same check with another header, counter and label: 12 matches lyricsRev and passes, while
  // 11 is one behind and is refused.
  EXPECT_FALSE(conflict("/api/lyrics/edit", "12", "X-Corvale-Lyrics-Revision", "lyricsRev", "歌单").first);
  auto [stopped, reply] = conflict("/api/lyrics/edit", "11", "X-Corvale-Lyrics-Revision", "lyricsRev", "歌单");
  EXPECT_TRUE(stopped);
  // The refusal tells the client the current number under "lyricsRev", where the favourites
  // refusal uses "revision".
  EXPECT_EQ(reply.json()["lyricsRev"], 12);
}

TEST(Replies, ImagesDownloadsAndCookies) {
  HandlerEnvironment env;
  auto image = [](const Json& revision) {
    ParsedRequest request("GET /img HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    request.handler._send_image_response("PNG", "image/png", revision);
    return parse_reply(request.connection.output);
  };
  // A revision given as a text of digits marks the image as unchanging, so it may be kept for
  // 31536000 seconds, which is 365 days.
  Reply cached = image("0");
  EXPECT_EQ(cached.header("Cache-Control"), "private, max-age=31536000, immutable");
  EXPECT_EQ(cached.header("Pragma"), "");
  EXPECT_EQ(cached.header("X-Frame-Options"), "DENY");
  // The type counts as well as the content: the text "0" above allows caching, the number 0 does
  // not, and neither does "12a" with its trailing letter.
  for (const Json& plain : {Json(0), Json(), Json(""), Json("12a")})
    EXPECT_EQ(image(plain).header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0") << plain;

  auto file = env.folder.path() / "export.zip";
  // The stream is a temporary and closes at the end of this statement, so all 2500000 bytes are in
  // the file before it is sent.
  std::ofstream(file, std::ios::binary) << std::string(2500000, 'z');
  ParsedRequest download("GET /dl HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  download.handler._send_download(file, "歌单 1/a.zip");
  Reply sent = parse_reply(download.connection.output);
  // The name is sent twice: a plain ASCII fallback, and the real name as percent-encoded UTF-8, in
  // which the space becomes %20 and the slash stays as it is.
  EXPECT_EQ(sent.header("Content-Disposition"),
            "attachment; filename=download.zip; filename*=UTF-8''%E6%AD%8C%E5%8D%95%201/a.zip");
  EXPECT_EQ(sent.header("Content-Length"), "2500000");
  EXPECT_EQ(sent.body.size(), 2500000u);
  EXPECT_FALSE(std::filesystem::exists(file));  // the temporary file is gone after sending

  auto cookies = [](const std::vector<std::string>& list) {
    ParsedRequest request("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    request.handler._json_with_cookie(Json{{"ok", true}}, list);
    return parse_reply(request.connection.output).all("Set-Cookie");
  };
  EXPECT_EQ(cookies({"a=1"}), std::vector<std::string>{"a=1"});
  // Each cookie gets a header line of its own, in the order given; they are not joined into one.
  EXPECT_EQ(cookies({"a=1", "b=2"}), (std::vector<std::string>{"a=1", "b=2"}));
  ParsedRequest no_cookie("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  no_cookie.handler._send(200, "x", "text/plain", "");
  EXPECT_TRUE(parse_reply(no_cookie.connection.output).all("Set-Cookie").empty());
}

// The head as it goes out: the status line with its reason, then the fields in the order sent,
// values trimmed and a repeated name kept beside its first use.
TEST(Replies, HeadText) {
  HandlerEnvironment env;
  // Returns the raw output rather than a parsed reply, because the order and exact spelling of the
  // lines are what is tested.
  auto head = [](int code, const std::vector<std::pair<std::string, std::string>>& fields) {
    ParsedRequest request("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    request.handler.send_response(code);
    for (const auto& [name, value] : fields) request.handler.send_header(name, value);
    request.handler.end_headers();
    return request.connection.output;
  };
  std::string server_and_date = [&] {
    std::string plain = head(200, {});
    // Drops the status line with its line end and the blank line that closes the head. The 4 is
    // two bytes for each of those line ends, so the Date line keeps its own.
    return plain.substr(plain.find("\r\n") + 2, plain.size() - plain.find("\r\n") - 4);
  }();
  // Searching backwards from position 0 can match only at the start, so this tests that the Server
  // line comes first.
  ASSERT_EQ(server_and_date.rfind("Server: CorvaleDock/", 0), 0u);
  ASSERT_NE(server_and_date.find("\r\nDate: "), std::string::npos);
  struct Case {
    int code;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string expected;
  };
  // The last case sends a cookie, an ETag and a second cookie; the expected head has both cookies
  // together, ahead of the ETag.
  const Case cases[] = {
      {200, {}, "HTTP/1.0 200 OK\r\n"},
      {413, {{"Content-Length", "0"}}, "HTTP/1.0 413 Payload Too Large\r\n"},
      {423, {{"X-Custom-Name", "  padded value\t"}}, "HTTP/1.0 423 Locked\r\n"},
      {304, {{"Set-Cookie", "a=1"}, {"ETag", "\"x\""}, {"Set-Cookie", "b=2"}}, "HTTP/1.0 304 Not Modified\r\n"},
  };
  // Matched to the cases by index, so both lists must keep the same length and order.
  const std::string fields_out[] = {"", "Content-Length: 0\r\n", "X-Custom-Name: padded value\r\n",
                                    "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nETag: \"x\"\r\n"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string text = head(cases[i].code, cases[i].fields);
    // The date may turn over between two heads; it is taken from this one.
    std::size_t date = text.find("Date: ");
    // Adds 2 to take in the line end, so the piece can be put back into the expected text as a
    // complete line.
    std::string date_line = text.substr(date, text.find("\r\n", date) + 2 - date);
    std::string expected = cases[i].expected + server_and_date.substr(0, server_and_date.find("Date: ")) + date_line +
                           fields_out[i] + "\r\n";
    EXPECT_EQ(text, expected) << cases[i].code;
  }
}

TEST(EventStream, FramesAndSystems) {
  EXPECT_EQ(_sse_frame("{}"), "data: {}\n\n");
  // Six bytes for "data: ", two for the payload and two for the line ends that close the frame.
  EXPECT_EQ(_sse_frame("{}").size(), 10u);
  struct Case {
    std::optional<std::string> agent;
    const char* system;
  };
  // Many of these texts hold more than one system's name, so the order of the tests inside the
  // function matters: the iPad and iPhone ones mention Mac OS X, and the Android one mentions
  // Linux. A Macintosh text counts as iPadOS when it also says "Mobile".
  for (const Case& c : std::initializer_list<Case>{
           {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "iPadOS"},
           {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15) Mobile/15E148", "iPadOS"},
           {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "iOS"},
           {"Mozilla/5.0 (Linux; Android 14)", "Android"},
           {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"},
           {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)", "ChromeOS"},
           {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "macOS"},
           {"Mozilla/5.0 (X11; Linux x86_64)", "Linux"},
           {"curl/8.0", "Other"},
           {std::nullopt, "Other"}})
    EXPECT_EQ(client_system(c.agent), c.system) << c.agent.value_or("(none)");
}

TEST(EventStream, BroadcastKeepsOnlyTheNewestAndSkipsDisplays) {
  auto console = std::make_shared<SseQueue>(false);
  auto display = std::make_shared<SseQueue>(true);
  {
    std::lock_guard guard(CLIENTS_LOCK);
    // The queues are entered by hand in place of real connections, under the lock that guards both
    // the list and the details.
    CLIENTS = {console, display};
    CLIENT_INFO[console] = Json{{"page", "control"}};
    CLIENT_INFO[display] = Json{{"page", "display"}};
  }
  int calls = 0;
  // The source numbers its console texts by call, so the text a queue hands out tells which
  // broadcast it came from. It refers to a local variable and must be removed before the test
  // ends.
  set_snapshot_source([&](bool include_display) {
    ++calls;
    return SnapshotTexts{"console-" + std::to_string(calls), include_display ? "display" : ""};
  });
  broadcast();
  broadcast(false);
  EXPECT_EQ(console->take().message, "console-2");  // the unread first state was replaced
  EXPECT_EQ(display->take().message, "display");    // the console-only broadcast skipped it
  // Taking the message empties the queue, so a second take finds none.
  EXPECT_EQ(console->take().message, std::nullopt);
  // The same state again sends no frame, yet wakes the console's stream at once: what made the
  // broadcast (a lease taken, a session ended) may concern it. A display left out stays asleep.
  calls = 1;
  // With the count set back to 1, the source produces "console-2" again, the very text the console
  // was last given.
  broadcast(false);
  SseWake same = console->take();
  EXPECT_TRUE(same.woken);
  EXPECT_EQ(same.message, std::nullopt);
  EXPECT_FALSE(display->take().woken);
  // Removes the source while the counter it refers to still exists.
  set_snapshot_source({});
  {
    std::lock_guard guard(CLIENTS_LOCK);
    // The lists are shared by the whole process, so the queues must not stay behind for later
    // tests.
    CLIENTS.clear();
    CLIENT_INFO.clear();
  }
}

// Which open streams a change wakes. A display on its own right (the display password, a display
// session, the local network) only for a state it has not been given or a change of the
// displays' right; a console, and a display let in as a console, for every broadcast (the lease
// may have moved, a session ended) and every change of the consoles' right.
TEST(EventStream, ADisplayOnItsOwnRightSleepsThroughWhatConcernsTheConsoles) {
  auto console = std::make_shared<SseQueue>(false);
  auto display = std::make_shared<SseQueue>(true);
  auto display_as_console = std::make_shared<SseQueue>(true);
  // Still a display queue, but let in with the console's right, so it should wake with both kinds
  // of change.
  display_as_console->let_in_as_console(true);
  {
    std::lock_guard guard(CLIENTS_LOCK);
    CLIENTS = {console, display, display_as_console};
    CLIENT_INFO[console] = Json{{"page", "lyrics"}};
    CLIENT_INFO[display] = Json{{"page", "display"}};
    CLIENT_INFO[display_as_console] = Json{{"page", "display"}};
  }
  std::string display_text = "display-1";
  // Refers to the text by reference, so a case can give the displays a new state by changing the
  // variable before it broadcasts.
  set_snapshot_source([&](bool) { return SnapshotTexts{"console", display_text}; });
  broadcast();
  // Takes the first state from each queue, so that the cases below start with nothing unread and
  // the states already known.
  for (const SseQueuePtr& queue : {console, display, display_as_console}) ASSERT_TRUE(queue->take().message);
  struct Case {
    const char* change;
    std::function<void()> make;
    bool console, display, display_as_console;  // which of them wake
  };
  // The cases run in order on the same queues. Only the third changes a text, so it is the only
  // state change that wakes the plain display; the last is the only one that leaves the console
  // asleep.
  for (const Case& c : {
           Case{"the same states again", [] { broadcast(); }, true, false, true},
           Case{"the same console state alone", [] { broadcast(false); }, true, false, true},
           Case{"a new display state", [&] { display_text = "display-2"; broadcast(); }, true, true, true},
           Case{"the consoles' right", [] { wake_open_event_streams(RightsChange::console); }, true, false, true},
           Case{"the displays' right", [] { wake_open_event_streams(RightsChange::display); }, false, true, true},
       }) {
    SCOPED_TRACE(c.change);
    c.make();
    // Each take also uses up the wake, so all three queues are read in every case and nothing
    // carries over into the next.
    EXPECT_EQ(console->take().woken, c.console);
    EXPECT_EQ(display->take().woken, c.display);
    EXPECT_EQ(display_as_console->take().woken, c.display_as_console);
  }
  set_snapshot_source({});
  // Held to the end of the test, since nothing that needs the lock follows the clearing.
  std::lock_guard guard(CLIENTS_LOCK);
  CLIENTS.clear();
  CLIENT_INFO.clear();
}

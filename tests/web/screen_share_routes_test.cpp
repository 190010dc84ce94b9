// The screen share's routes from outside: the page, every refusal, the login and its cookie,
// joins by role, the consoles' actions, and the members' heartbeats and signals.
#include "common/regex.h"
#include "support/json_keys.h"
#include "web/screen_share_fixture.h"

using namespace corvale;
using namespace corvale::testing;
using web::screen_share::SCREEN_SHARE;

namespace {

using ScreenShareRoutes = ScreenShareServer;

// Sends requests to a server started anew for each test and checks status, JSON and headers, often
// through tables of cases. Requests without extra headers come from a console, while lan, display
// and stranger set the address that decides who is asking. A join returns an id and a token, which
// member_command adds to later heartbeats, signals and leaves; displays can join only after a
// source has joined and been projected. Comparing revision() before and after a request shows
// whether it changed the room. Candidates carry a number so that a test can tell which signals
// came back, and in what order.
Json screen_candidate(int n) { return Json{{"type", "candidate"}, {"candidate", Json{{"candidate", "c" + std::to_string(n)}}}}; }

}  // namespace

TEST_F(ScreenShareRoutes, PageIsServedToAnyoneAndNearbyPathsAreNotTaken) {
  Reply page = get("/screen", stranger());
  ASSERT_EQ(page.status, 200) << page.raw.substr(0, 300);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // The marker in the page's template has to be replaced before the page is sent.
  EXPECT_EQ(page.body.find("__BASE_PATH_JS__"), std::string::npos);
  // A trailing slash or one more letter makes a different path, so routes must match in full and
  // not by prefix.
  for (const char* other : {"/screen/", "/screen/api/", "/screen/api/statusx"}) {
    SCOPED_TRACE(other);
    Reply reply = get(other);  // a console passes the gate and reaches the plain 404
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "not found");
  }
}

TEST_F(ScreenShareRoutes, EveryRefusalOfTheRoutes) {
  std::string cookie = screen_cookie("10.0.1.9");
  // Brackets and quotes take 4 bytes, so 65532 letters make exactly 65536. At that size the body
  // is still read and refused as a list with 400; one more space, further down, makes it 413.
  std::string list_at_limit = "[\"" + std::string(65536 - 4, 'x') + "\"]";
  ASSERT_EQ(list_at_limit.size(), 65536u);
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    std::vector<std::string> headers;
    int status;
    Json reply;
  };
  // Valid JSON that is not an object is refused just like broken text or bytes that are not UTF-8.
  // Permission comes before content: a display page sending the password 5 gets 403, while a
  // console with a bad password gets 400. The share's cookie does not open the config either, and
  // a source status without a login is a normal 200 that says so.
  for (const Case& c : std::initializer_list<Case>{
           {"POST", "/screen/api/login", "[1]", lan("10.0.1.1"), 400, error("message")},
           {"POST", "/screen/api/command", "not json", {}, 400, error("message")},
           {"POST", "/screen/api/config", "\"text\"", {}, 400, error("message")},
           {"POST", "/screen/api/command", "\"\xff\"", {}, 400, error("message")},
           {"POST", "/screen/api/command", "5", {}, 400, error("message")},
           {"POST", "/screen/api/command", list_at_limit, {}, 400, error("message")},
           {"POST", "/screen/api/login", R"({"password": "wrong-pass"})", lan("10.0.1.2"), 401,
            Json{{"ok", false}, {"error", "passwordInvalid"}, {"retryAfter", 0}}},
           {"POST", "/screen/api/config", R"({"password": "Newpass99"})", display(), 403, error("forbidden")},
           {"POST", "/screen/api/config", R"({"password": 5})", display(), 403, error("forbidden")},
           {"POST", "/screen/api/config", R"({"password": " Newpass99"})", {}, 400, error("passwordInvalid")},
           {"POST", "/screen/api/config", R"({"password": ["Newpass99"]})", {}, 400, error("passwordInvalid")},
           {"POST", "/screen/api/command", R"({"client": "source", "action": "join", "role": "source"})", {}, 401,
            error("login")},
           {"POST", "/screen/api/command", R"({"action": "join", "role": "display"})", stranger(), 401, error("login")},
           {"POST", "/screen/api/command", R"({"action": "dance"})", {}, 400, error("message")},
           {"GET", "/screen/api/config", "", display(), 403, error("forbidden")},
           {"GET", "/screen/api/config", "", lan(STRANGER_IP, {cookie}), 403, error("forbidden")},
           {"GET", "/screen/api/status", "", stranger(), 401, error("login")},
           {"GET", "/screen/api/status?client=source", "", {}, 200, Json{{"authenticated", false}}},
       }) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body.substr(0, 60));
    Reply reply = exchange(server->port(), request_text(c.method, c.target, c.headers, c.body));
    EXPECT_EQ(reply.status, c.status) << reply.raw.substr(0, 400);
    EXPECT_EQ(reply.json(), c.reply);
  }
  // The pipeline refuses a body beyond the limit before the screen share reads it.
  EXPECT_EQ(post_text("/screen/api/command", list_at_limit + " ").status, 413);
  EXPECT_EQ(SCREEN_SHARE.config()["password"], SCREEN_PASSWORD) << "no refusal changed the password";
  // The valid joins in the table came from callers without the right to make them, so none may
  // have left a member behind.
  EXPECT_TRUE(SCREEN_SHARE.room.members.empty());
}

TEST_F(ScreenShareRoutes, KeyOrdersOfStatusConfigAndCommandReplies) {
  // Order counts here: keys_of returns a list, and the lists are compared element by element.
  const std::vector<std::string> summary{"source", "projecting", "hasAudio", "audioMuted", "audioVolume", "revision", "session"};
  Reply status = get("/screen/api/status");
  ASSERT_EQ(status.status, 200) << status.raw;
  EXPECT_EQ(keys_of(status.json()), summary);
  EXPECT_EQ(status.json()["session"], SCREEN_SHARE.room.session);
  EXPECT_EQ(status.json()["audioVolume"], 100);
  // Two reads in a row must be equal, revision included, so reading the status is not itself a
  // change.
  EXPECT_EQ(get("/screen/api/status", display()).json(), status.json()) << "a display page reads the same summary";

  Reply config = get("/screen/api/config");
  EXPECT_EQ(keys_of(config.json()), (std::vector<std::string>{"password", "admin"}));
  EXPECT_EQ(config.json(), (Json{{"password", SCREEN_PASSWORD}, {"admin", true}}));

  std::string cookie = screen_cookie();
  Json source = join_source(cookie);
  EXPECT_EQ(keys_of(source), (std::vector<std::string>{"id", "token", "state", "iceServers", "iceTransportPolicy"}));
  // A join gets the full state with type and members; the status route gives the shorter summary
  // without them.
  EXPECT_EQ(keys_of(source["state"]), (std::vector<std::string>{"type", "revision", "session", "source", "projecting",
                                                                 "hasAudio", "audioMuted", "audioVolume", "members"}));
  EXPECT_EQ(source["state"]["source"], source["id"]);
  // Both ICE values match the configuration that the fixture puts in place before each test: no
  // servers and the policy "all".
  EXPECT_EQ(source["iceServers"], Json::array());
  EXPECT_EQ(source["iceTransportPolicy"], "all");

  Json authenticated = get("/screen/api/status?client=source", source_headers(cookie)).json();
  // For a logged-in source the summary is the same, with "authenticated" in front. Without a login
  // that flag is the only key.
  std::vector<std::string> with_login{"authenticated"};
  with_login.insert(with_login.end(), summary.begin(), summary.end());
  EXPECT_EQ(keys_of(authenticated), with_login);
  EXPECT_EQ(authenticated["source"], source["id"]);

  Reply project = console_action("project", source["id"], Json{{"enabled", true}});
  EXPECT_EQ(keys_of(project.json()), (std::vector<std::string>{"state"}));
  Reply heartbeat = member_command(source, Json{{"client", "source"}, {"action", "heartbeat"}}, source_headers(cookie));
  // No ICE keys here: they come with the join and then only when a refresh is due.
  EXPECT_EQ(keys_of(heartbeat.json()), (std::vector<std::string>{"ok", "state", "signals"}));
  // Comes last, because after leaving the source's id and token are no longer valid.
  Reply leave = member_command(source, Json{{"client", "source"}, {"action", "leave"}}, source_headers(cookie));
  EXPECT_EQ(keys_of(leave.json()), (std::vector<std::string>{"ok", "state"}));
}

TEST_F(ScreenShareRoutes, LoginLimiterAndCookie) {
  const Json wrong{{"ok", false}, {"error", "passwordInvalid"}, {"retryAfter", 0}};
  // Failure number one. The limiter counts by address, so all the attempts of this block come from
  // 10.0.2.1.
  Reply empty = post_text("/screen/api/login", "", lan("10.0.2.1"));
  EXPECT_EQ(empty.status, 401) << "an empty body counts as a failure";
  EXPECT_EQ(empty.json(), wrong);
  // Failures 2 to 9. Odd rounds send a wrong text and even rounds a number, which must count as a
  // wrong password and not as a malformed request.
  for (int i = 2; i <= 9; ++i) {
    Reply reply = post("/screen/api/login", Json{{"password", i % 2 ? Json("wrong-pass") : Json(i)}}, lan("10.0.2.1"));
    ASSERT_EQ(reply.status, 401) << i;
    ASSERT_EQ(reply.json(), wrong);
  }
  Reply tenth = post("/screen/api/login", Json{{"password", "wrong-pass"}}, lan("10.0.2.1"));
  EXPECT_EQ(tenth.status, 429);
  // The tenth failure already gets the lock as its answer, with an hour to wait, instead of one
  // more 401.
  EXPECT_EQ(tenth.json(), (Json{{"ok", false}, {"error", "rate"}, {"retryAfter", 3600}}));
  // Even the right password is refused during the lock; otherwise a caller could go on guessing
  // and notice the hit.
  Reply right = post("/screen/api/login", Json{{"password", SCREEN_PASSWORD}}, lan("10.0.2.1"));
  EXPECT_EQ(right.status, 429);
  EXPECT_EQ(right.json()["error"], "rate");
  EXPECT_EQ(right.header("Set-Cookie"), "") << "no session during the lock";

  // 259200 seconds are 72 hours. The whole header must match, so an additional attribute would
  // fail the test.
  const char* plain = "corvale_screen=[A-Za-z0-9_-]+; Path=/screen; Max-Age=259200; SameSite=Strict; HttpOnly";
  Reply local = post("/screen/api/login", Json{{"password", SCREEN_PASSWORD}});
  ASSERT_EQ(local.status, 200) << local.raw;
  EXPECT_EQ(local.json(), (Json{{"ok", true}}));
  EXPECT_TRUE(Regex(plain).full_match(local.header("Set-Cookie"))) << local.header("Set-Cookie");
  // The proxy headers say https, and that alone adds Secure at the end.
  Reply secure = post("/screen/api/login", Json{{"password", SCREEN_PASSWORD}}, lan("10.0.2.2"));
  EXPECT_TRUE(Regex(std::string(plain) + "; Secure").full_match(secure.header("Set-Cookie"))) << secure.header("Set-Cookie");

  // Route and cookie path both follow the base path, so the browser sends the cookie only below
  // /b/screen. TearDown clears the value for the next test.
  BASE_PATH = "/b";
  Reply based = post("/b/screen/api/login", Json{{"password", SCREEN_PASSWORD}});
  ASSERT_EQ(based.status, 200) << based.raw;
  EXPECT_TRUE(Regex("corvale_screen=[A-Za-z0-9_-]+; Path=/b/screen; Max-Age=259200; SameSite=Strict; HttpOnly")
                  .full_match(based.header("Set-Cookie")))
      << based.header("Set-Cookie");
}

TEST_F(ScreenShareRoutes, SessionLastsSeventyTwoHoursFromItsLogin) {
  // Starting on a whole second keeps the sums below exact. The clock is replaced before the login
  // so that the session starts at this time.
  wall_now = std::floor(Clock::wall());
  Clock::set_wall_source([this] { return wall_now.load(); });
  std::string cookie = screen_cookie();
  wall_now = wall_now + 259199;
  // One second before the end the session is valid. This request does not extend it, as the next
  // check shows.
  EXPECT_EQ(get("/screen/api/status?client=source", source_headers(cookie)).json()["authenticated"], true);
  wall_now = wall_now + 1;
  // At exactly 259200 seconds the session is over, so the limit itself is already outside.
  EXPECT_EQ(get("/screen/api/status?client=source", source_headers(cookie)).json(), (Json{{"authenticated", false}}));
}

TEST_F(ScreenShareRoutes, JoinsByRoleAndTheirRefusals) {
  std::string cookie = screen_cookie();
  // With as_source the body says "client": "source", which makes the server look for the login
  // cookie instead of treating the caller as a console or display page.
  auto join = [&](const std::string& role, std::vector<std::string> headers, bool as_source = false) {
    Json body{{"action", "join"}, {"role", role}};
    if (as_source) body["client"] = "source";
    return command(body, std::move(headers));
  };
  struct Refusal {
    const char* what;
    // Stored as a function so that the request is sent inside the loop, in the order of the table
    // and under its own trace.
    std::function<Reply()> request;
    int status;
    const char* code;
  };
  auto expect_refusals = [&](std::initializer_list<Refusal> cases) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.what);
      Reply reply = c.request();
      EXPECT_EQ(reply.status, c.status) << reply.raw;
      EXPECT_EQ(reply.json(), error(c.code));
    }
  };
  // The room is empty here. Rights are checked before the room: a display page asking for a
  // preview gets 403, while a console asking for the same gets 409 because there is no source. A
  // session holder may only be the source, whether or not the body names the client.
  expect_refusals({
      {"unknown role", [&] { return join("speaker", {}); }, 400, "message"},
      {"preview without source", [&] { return join("preview", {}); }, 409, "ended"},
      {"display without source", [&] { return join("display", display()); }, 409, "ended"},
      {"session holder as preview", [&] { return join("preview", source_headers(cookie), true); }, 403, "forbidden"},
      {"session holder without client", [&] { return join("display", lan(STRANGER_IP, {cookie})); }, 403, "forbidden"},
      {"display page as preview", [&] { return join("preview", display()); }, 403, "forbidden"},
      {"display page as source", [&] { return join("source", display()); }, 403, "forbidden"},
      {"source without session", [&] { return join("source", display(), true); }, 401, "login"},
  });
  // Taken after the refusals so that only the successful join is counted.
  long long before = revision();
  Json source = join_source(cookie, true);
  EXPECT_EQ(revision(), before + 2) << "the room's join and the role";
  EXPECT_EQ(source["state"]["hasAudio"], true);
  // The source is there now, but a display still gets "ended" until the share is projected, the
  // same answer as with no source at all.
  expect_refusals({
      {"second source", [&] { return join("source", {}); }, 409, "busy"},
      {"display before project", [&] { return join("display", display()); }, 409, "ended"},
  });
  Json preview = join_as("preview");
  ASSERT_EQ(console_action("project", source["id"], Json{{"enabled", true}}).status, 200);
  // The reply's member list includes the newcomer: source, preview and this display make 3.
  Json shown = join_as("display", display());
  join_as("display", display("10.0.0.6"));
  join_as("preview");
  EXPECT_EQ(shown["state"]["members"].size(), 3u);
  // Source, two previews and two displays fill the room with 5 members, so the next join is
  // refused although the share is projected.
  expect_refusals({{"sixth member", [&] { return join("display", display("10.0.0.7")); }, 409, "full"}});

  // Once the source left, a console may share its own screen.
  ASSERT_EQ(member_command(source, Json{{"client", "source"}, {"action", "leave"}}, source_headers(cookie)).status, 200);
  // Works without a login, since a console has the right itself. Only the busy source stood in its
  // way before.
  Json console_source = join_as("source");
  EXPECT_EQ(console_source["state"]["source"], console_source["id"]);
  EXPECT_EQ(console_source["state"]["projecting"], false) << "the projection ended with its source";
}

TEST_F(ScreenShareRoutes, ConsoleActions) {
  std::string cookie = screen_cookie();
  // Joined with sound, because mute and volume are refused for a silent source.
  Json source = join_source(cookie, true);
  const Json id = source["id"];
  struct Case {
    const char* action;
    Json fields;
    std::vector<std::string> headers;
    int status;
    const char* code;  // nullptr: accepted
  };
  // Volume must be a whole number from 0 to 100: both ends pass, while 101, -1, 50.5, true and
  // even 50.0 are refused. The rows share one room, so the accepted ones add up and leave volume 0
  // and muted for the checks after the loop.
  for (const Case& c : std::initializer_list<Case>{
           {"volume", Json{{"volume", 100}}, {}, 200, nullptr},
           {"volume", Json{{"volume", 0}}, {}, 200, nullptr},
           {"volume", Json{{"volume", 101}}, {}, 400, "message"},
           {"volume", Json{{"volume", -1}}, {}, 400, "message"},
           {"volume", Json{{"volume", 50.5}}, {}, 400, "message"},
           {"volume", Json{{"volume", 50.0}}, {}, 400, "message"},
           {"volume", Json{{"volume", true}}, {}, 400, "message"},
           {"volume", Json::object(), {}, 400, "message"},
           {"mute", Json{{"muted", 1}}, {}, 400, "message"},
           {"mute", Json{{"muted", true}}, {}, 200, nullptr},
           {"project", Json{{"enabled", 1}}, {}, 400, "message"},
           {"project", Json{{"enabled", "true"}}, {}, 400, "message"},
           {"project", Json{{"enabled", true}}, display(), 403, "forbidden"},
           {"disconnect", Json::object(), display(), 403, "forbidden"},
           {"mute", Json{{"muted", false}, {"source", "0000000000000000"}}, {}, 409, "ended"},
           {"volume", Json{{"volume", 5}, {"source", nullptr}}, {}, 409, "ended"},
       }) {
    Json body = c.fields;
    body["action"] = c.action;
    // Asks whether the key is present, not whether it has a value, so the row with a null source
    // is sent as null and is refused as "ended".
    if (!body.contains("source")) body["source"] = id;
    SCOPED_TRACE(body.dump());
    // Read anew for each row, because accepted rows move the revision.
    long long before = revision();
    Reply reply = command(body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    if (c.code) {
      EXPECT_EQ(reply.json(), error(c.code));
      EXPECT_EQ(revision(), before) << "a refusal changes nothing";
    } else {
      EXPECT_EQ(keys_of(reply.json()), (std::vector<std::string>{"state"}));
    }
  }
  // The refused volume 5 and unmute came last in the table; neither may have replaced the accepted
  // 0 and true.
  Json state = SCREEN_SHARE.state();
  EXPECT_EQ(state["audioMuted"], true);
  EXPECT_EQ(state["audioVolume"], 0);

  long long before = revision();
  EXPECT_EQ(console_action("volume", id, Json{{"volume", 60}}).json()["state"]["audioVolume"], 60);
  EXPECT_EQ(console_action("volume", id, Json{{"volume", 60}}).status, 200);
  EXPECT_EQ(console_action("mute", id, Json{{"muted", true}}).status, 200);
  // Three requests, one step: volume goes from 0 to 60, then the same 60 and the mute already in
  // force are accepted without a change.
  EXPECT_EQ(revision(), before + 1) << "an unchanged value changes nothing";
  EXPECT_EQ(console_action("project", id, Json{{"enabled", false}}).status, 200);
  EXPECT_EQ(revision(), before + 1) << "stopping nothing leaves the revision";

  Reply disconnected = console_action("disconnect", id);
  ASSERT_EQ(disconnected.status, 200) << disconnected.raw;
  // One step for the volume and one for the disconnect make before + 2. Ending the share also
  // resets sound: volume 60 goes back to 100 and the mute is lifted.
  EXPECT_EQ(disconnected.json()["state"],
            (Json{{"type", "state"}, {"revision", before + 2}, {"session", SCREEN_SHARE.room.session}, {"source", ""},
                  {"projecting", false}, {"hasAudio", false}, {"audioMuted", false}, {"audioVolume", 100},
                  {"members", Json::array()}}));

  // A source without sound: mute and volume have nothing to act on; an old source id has ended.
  Json silent = join_source(cookie, false);
  // Both requests are well formed and name the current source, so the missing sound is the only
  // reason left to refuse them.
  for (const auto& [action, fields] : std::initializer_list<std::pair<const char*, Json>>{
           {"mute", Json{{"muted", true}}}, {"volume", Json{{"volume", 50}}}}) {
    Reply reply = console_action(action, silent["id"], fields);
    EXPECT_EQ(reply.status, 409) << action;
    EXPECT_EQ(reply.json(), error("noAudio"));
  }
  // The value is checked before the sound: a malformed mute gets "message" even where a correct
  // one would get "noAudio".
  EXPECT_EQ(console_action("mute", silent["id"], Json{{"muted", 1}}).json(), error("message"));
  // A new source is sharing, but the id belongs to the one disconnected above. A console with an
  // old view must not project somebody else's screen.
  Reply stale = console_action("project", id, Json{{"enabled", true}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json(), error("ended"));
}

TEST_F(ScreenShareRoutes, HeartbeatsPullSignalsAndDirectionsAreChecked) {
  std::string cookie = screen_cookie();
  const std::vector<std::string> sharing = source_headers(cookie);
  Json source = join_source(cookie);
  Json preview = join_as("preview");
  ASSERT_EQ(console_action("project", source["id"], Json{{"enabled", true}}).status, 200);
  Json shown = join_as("display", display());
  // Every signal from the sharing device needs both its cookie and "client": "source".
  auto source_signal = [&](const Json& to, const Json& signal) {
    return member_command(source, Json{{"client", "source"}, {"action", "signal"}, {"to", to}, {"signal", signal}},
                          sharing);
  };
  Json offer{{"type", "offer"}, {"sdp", "v=0"}};
  // Two signals wait for the preview and one for the display, so the pull below also shows that
  // each member gets only its own.
  ASSERT_EQ(source_signal(preview["id"], offer).status, 200);
  ASSERT_EQ(source_signal(preview["id"], screen_candidate(1)).status, 200);
  ASSERT_EQ(source_signal(shown["id"], offer).status, 200);

  long long before = revision();
  Reply pulled = member_command(preview, Json{{"action", "heartbeat"}});
  ASSERT_EQ(pulled.status, 200) << pulled.raw;
  EXPECT_EQ(pulled.json()["ok"], true);
  // Signals come back in the order they were sent, each with its sender, and their content is
  // unchanged.
  EXPECT_EQ(pulled.json()["signals"],
            (Json::array({Json{{"type", "signal"}, {"from", source["id"]}, {"signal", offer}},
                          Json{{"type", "signal"}, {"from", source["id"]}, {"signal", screen_candidate(1)}}})));
  // A pull empties the queue, so no signal is delivered twice.
  EXPECT_EQ(member_command(preview, Json{{"action", "heartbeat"}}).json()["signals"], Json::array());
  EXPECT_EQ(revision(), before) << "heartbeats that change nothing publish nothing";
  EXPECT_FALSE(pulled.json().contains("iceServers"));

  Json answer{{"type", "answer"}, {"sdp", "v=0"}};
  struct Case {
    const char* what;
    Json sender;
    Json to;
    Json signal;
    std::vector<std::string> headers;
    int status;
    const char* code;
  };
  // Offers go from the source to a receiver, and answers go back. The source and a receiver may
  // exchange signals, two receivers may not, and nobody may signal itself. The codes differ by
  // reason: 403 for a forbidden pair, 409 for an unknown target or a signal that is no object, 400
  // for a type the sender may not use or an offer without its text.
  for (const Case& c : std::initializer_list<Case>{
           {"preview answers the source", preview, source["id"], answer, {}, 200, nullptr},
           {"display candidate to the source", shown, source["id"], screen_candidate(2), display(), 200, nullptr},
           {"preview offer", preview, source["id"], offer, {}, 400, "message"},
           {"preview to display", preview, shown["id"], answer, {}, 403, "forbidden"},
           {"source answer", source, preview["id"], answer, sharing, 400, "message"},
           {"source to itself", source, source["id"], offer, sharing, 403, "forbidden"},
           {"signal not an object", preview, source["id"], "offer", {}, 409, "peer"},
           {"unknown target", preview, "0000000000000000", answer, {}, 409, "peer"},
           {"offer without sdp", source, preview["id"], Json{{"type", "offer"}}, sharing, 400, "message"},
       }) {
    SCOPED_TRACE(c.what);
    Json body{{"action", "signal"}, {"to", c.to}, {"signal", c.signal}};
    // The sender is recognised by its whole join reply. Receivers must not send the client key, or
    // they would be asked for a login.
    if (c.sender == source) body["client"] = "source";
    Reply reply = member_command(c.sender, body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    if (c.code) {
      EXPECT_EQ(reply.json(), error(c.code));
    }
  }
  // Leaving hasAudio out is fine, as the other heartbeats show, but null is refused and not read
  // as absent.
  Reply null_audio =
      member_command(source, Json{{"client", "source"}, {"action", "heartbeat"}, {"hasAudio", nullptr}}, sharing);
  EXPECT_EQ(null_audio.status, 400);
  EXPECT_EQ(null_audio.json(), error("message"));
  before = revision();
  Reply with_audio =
      member_command(source, Json{{"client", "source"}, {"action", "heartbeat"}, {"hasAudio", true}}, sharing);
  EXPECT_EQ(with_audio.json()["state"]["hasAudio"], true);
  // A heartbeat moves the revision only when it changes something, here the sound flag.
  EXPECT_EQ(revision(), before + 1);
  EXPECT_EQ(member_command(shown, Json{{"action", "heartbeat"}, {"hasAudio", false}}, display()).json()["state"]["hasAudio"],
            true)
      << "a receiver's flag is ignored";

  ASSERT_EQ(member_command(shown, Json{{"action", "leave"}}, display()).status, 200);
  // A member that left is an unknown target to the source, while its own heartbeat gets 401
  // because its membership is gone.
  Reply gone = source_signal(shown["id"], offer);
  EXPECT_EQ(gone.status, 409);
  EXPECT_EQ(gone.json(), error("peer"));
  Reply expired = member_command(shown, Json{{"action", "heartbeat"}}, display());
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json(), error("expired"));
  // Id and token are right, but they arrive from a display page's address instead of the console
  // that joined.
  Reply other_owner = member_command(preview, Json{{"action", "heartbeat"}}, display());
  EXPECT_EQ(other_owner.json(), error("expired")) << "a member answers only to the browser that joined it";
}

TEST_F(ScreenShareRoutes, OneSenderFillsAtMostHalfOfAQueue) {
  std::string cookie = screen_cookie();
  Json source = join_source(cookie);
  Json preview = join_as("preview");
  // The preview sends no heartbeat meanwhile, so nothing is taken out and all 64 stay in its
  // queue.
  for (int i = 1; i <= 64; ++i) {
    Reply sent = member_command(
        source, Json{{"client", "source"}, {"action", "signal"}, {"to", preview["id"]}, {"signal", screen_candidate(i)}},
        source_headers(cookie));
    ASSERT_EQ(sent.status, 200) << i << sent.raw;
  }
  Reply refused = member_command(
      source, Json{{"client", "source"}, {"action", "signal"}, {"to", preview["id"]}, {"signal", screen_candidate(65)}},
      source_headers(cookie));
  // The limit refuses the new signal and answers the sender; it does not drop an older one to make
  // room.
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json(), error("rate"));
  Json pulled = member_command(preview, Json{{"action", "heartbeat"}}).json();
  // Exactly 64, from c1 to c64: the refused c65 was not stored and none of the others was lost.
  ASSERT_EQ(pulled["signals"].size(), 64u);
  EXPECT_EQ(pulled["signals"][0]["signal"], screen_candidate(1));
  EXPECT_EQ(pulled["signals"][63]["signal"], screen_candidate(64));
  EXPECT_EQ(member_command(preview, Json{{"action", "heartbeat"}}).status, 200) << "the preview stays a member";
}

TEST_F(ScreenShareRoutes, SilenceExpiryAndIceRefreshOnTheRoomClock) {
  // Set before the login and the join, so that every age below counts from 5000. All steps are
  // multiples of a half, which a double adds exactly, so the limits are hit to the point.
  use_room_clock(5000);
  std::atomic<double>& now = room_now;
  std::string cookie = screen_cookie();
  Json source = join_source(cookie, true);
  // Any value other than 100 will do: the end of the test checks that the volume went back to its
  // default.
  ASSERT_EQ(console_action("volume", source["id"], Json{{"volume", 30}}).status, 200);
  auto heartbeat = [&] {
    return member_command(source, Json{{"client", "source"}, {"action", "heartbeat"}}, source_headers(cookie)).json();
  };
  // 59 steps of 30 seconds reach 1770 seconds. The steps must stay below the 35 seconds of silence
  // that end a membership, or the source would be lost on the way.
  for (int step = 1; step < 60; ++step) {
    now = now + 30;
    ASSERT_FALSE(heartbeat().contains("iceServers")) << step;
  }
  now = now + 29.5;  // 1799.5 s after the join
  EXPECT_FALSE(heartbeat().contains("iceServers"));
  // Exactly 1800 seconds after the join, which is when the refresh becomes due.
  now = now + 0.5;
  Json refreshed = heartbeat();
  EXPECT_EQ(refreshed["iceServers"], Json::array()) << "also without TURN servers";
  EXPECT_EQ(refreshed["iceTransportPolicy"], "all");
  EXPECT_FALSE(heartbeat().contains("iceServers")) << "the next refresh is 1800 s later";

  // A second source waits while the first keeps its heartbeats and is admitted once it fell silent.
  std::string other = screen_cookie("10.0.9.10");
  // Counted from the source's last heartbeat. At 34.5 seconds it still holds its place, so the
  // other device gets "busy".
  now = now + 34.5;
  Reply busy = command(Json{{"client", "source"}, {"action", "join"}, {"role", "source"}}, source_headers(other, "10.0.9.10"));
  EXPECT_EQ(busy.json(), error("busy"));
  long long before = revision();
  // At 35 seconds the source counts as silent. No timer is needed: the status request itself
  // removes it and returns the room already reset.
  now = now + 0.5;
  Json summary = get("/screen/api/status").json();
  EXPECT_EQ(summary["source"], "");
  EXPECT_EQ(summary["projecting"], false);
  EXPECT_EQ(summary["audioVolume"], 100);
  // The removal is one change, counted from after the busy refusal, so that refusal is not part of
  // it.
  EXPECT_EQ(summary["revision"], before + 1);
  // The same request that was "busy" half a second ago now succeeds.
  Reply admitted = command(Json{{"client", "source"}, {"action", "join"}, {"role", "source"}}, source_headers(other, "10.0.9.10"));
  EXPECT_EQ(admitted.status, 200) << admitted.raw;
}

TEST_F(ScreenShareRoutes, ProjectionStopRemovesOnlyDisplaysAndRunsNoExpiry) {
  // The clock stands still unless the test moves it, so the ages below are exact however long the
  // requests take.
  use_room_clock(100);
  std::string cookie = screen_cookie();
  Json source = join_source(cookie);
  Json preview = join_as("preview");
  ASSERT_EQ(console_action("project", source["id"], Json{{"enabled", true}}).status, 200);
  join_as("display", display());
  join_as("display", display("10.0.0.6"));
  // Only the source sends a heartbeat at 120. At 136 it is 16 seconds old, while the preview, last
  // heard at 100, is past the limit of 35.
  room_now = room_now + 20;
  ASSERT_EQ(member_command(source, Json{{"client", "source"}, {"action", "heartbeat"}}, source_headers(cookie)).status, 200);
  room_now = room_now + 16;  // the preview has been silent for 36 s, the source for 16 s

  long long before = revision();
  EXPECT_TRUE(SCREEN_SHARE.stop_projection());
  // Two displays go and the projection ends, all in one step.
  EXPECT_EQ(revision(), before + 1);
  {
    std::lock_guard guard(SCREEN_SHARE.room.lock);
    // If the stop ran the expiry as well, the preview would be missing here and only the source
    // would be left.
    ASSERT_EQ(SCREEN_SHARE.room.members.size(), 2u) << "the silent preview survives the stop";
    EXPECT_EQ(SCREEN_SHARE.room.members[1]->id, preview["id"]);
  }
  // Unlike the direct look at the members above, state() expires silent members before it answers.
  Json summary = SCREEN_SHARE.state();
  EXPECT_EQ(summary["source"], source["id"]);
  EXPECT_EQ(summary["projecting"], false);
  EXPECT_EQ(summary["revision"], before + 2) << "the summary's expiry removed the preview";
  EXPECT_EQ(SCREEN_SHARE.state(), summary) << "a second read right after changes nothing";
  // The projection has already ended, so there is nothing to stop and the answer is false.
  EXPECT_FALSE(SCREEN_SHARE.stop_projection());
}

// The intercom's routes from outside: phones and consoles through the trusted HTTPS proxy,
// local consoles over the TLS listener, and plain HTTP refused.
#include <filesystem>
#include <fstream>

#include "common/regex.h"
#include "support/json_keys.h"
#include "features/intercom_turn.h"
#include "web/intercom_fixture.h"

using namespace corvale;
using namespace corvale::testing;
using web::intercom::INTERCOM;

namespace {

using IntercomRoutes = IntercomServer;

// Reads the section back from disk rather than from CONFIG in memory, so a test that uses it
// proves what a save has written.
Json stored_intercom(const std::string& data_path) {
  std::ifstream in(data_path);
  return Json::parse(in)["intercom"];
}

}  // namespace

// None of these requests carries forwarding headers, so the server sees plain HTTP. The refusal
// has to come ahead of the other checks: a body that is not JSON and an unknown path both get 426
// here, while through the proxy they would get 400 and 404.
TEST_F(IntercomRoutes, PlainHttpIsRefusedButThePageIsServed) {
  for (const char* path : {"/intercom/api/join", "/intercom/api/config", "/intercom/api/nothing"}) {
    SCOPED_TRACE(path);
    // Sent with request_text, since post() dumps a Json value and could not produce a malformed
    // body.
    Reply reply = exchange(plain->port(), request_text("POST", path, {}, "not json"));
    EXPECT_EQ(reply.status, 426) << reply.raw;
    EXPECT_EQ(reply.json(), error("https"));
  }
  Reply status = get("/intercom/api/status");
  EXPECT_EQ(status.status, 426);
  EXPECT_EQ(status.json(), error("https"));

  // The page itself answers over the same plain connection that the API refuses. The language is
  // fixed because the title below is compared as literal text.
  Reply page = get("/intercom", {"Accept-Language: en"});
  ASSERT_EQ(page.status, 200) << page.raw.substr(0, 300);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // The placeholder has to be gone from the served page; finding it would mean that the template
  // was sent without its substitution.
  EXPECT_EQ(page.body.find("__STANDALONE_PWA__"), std::string::npos);
  EXPECT_NE(page.body.find("intercom.webmanifest"), std::string::npos) << "the install tags are in place";
  EXPECT_NE(page.body.find("<title>Corvale Dock · Intercom</title>"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"intercomStandalone\""), std::string::npos);
  // Near misses of the path, one with a trailing slash and one with an extra letter. The check is
  // on the install tag alone, so whatever these paths answer, it must not be the intercom page.
  for (const char* other : {"/intercom/", "/intercomx"}) {
    Reply reply = get(other);
    EXPECT_EQ(reply.body.find("intercom.webmanifest"), std::string::npos) << other << " is not the page";
  }
}

// Pins the order of the checks for POST: first the body must be a JSON object, then the path must
// exist. An unknown path with a JSON string as body therefore answers 400 message, not 404 route.
// A known path with the wrong method counts as an unknown route.
TEST_F(IntercomRoutes, BodyIsCheckedBeforeThePathAndUnknownPathsAnswerRoute) {
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    int status;
    const char* code;
  };
  // The list type is spelled out because the compiler cannot deduce Case from nested braces. The
  // temporary list lives until the loop ends, so the reference c stays valid.
  for (const Case& c : std::initializer_list<Case>{
           {"POST", "/intercom/api/join", "[1]", 400, "message"},
           {"POST", "/intercom/api/nothing", "\"text\"", 400, "message"},
           {"POST", "/intercom/api/login", "not json", 400, "message"},
           {"POST", "/intercom/api/events", "{}", 404, "route"},
           {"POST", "/intercom/api/status", "{}", 404, "route"},
           {"GET", "/intercom/api/", "", 404, "route"},
           {"GET", "/intercom/api/join", "", 404, "route"},
       }) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    // The proxy headers get the request past the HTTPS check, and the body goes out as raw text so
    // that malformed input arrives unchanged.
    Reply reply = exchange(plain->port(), request_text(c.method, c.path, lan("10.0.0.3"), c.body));
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.json(), error(c.code));
  }
  // The query plays no part in the POST routes.
  Reply joined = post("/intercom/api/join?x=1", Json{{"name", "Q"}}, lan("10.0.0.3", true));
  // The console session supplies the authorisation, which leaves the query string as the one
  // unusual thing about this join.
  EXPECT_EQ(joined.status, 200) << joined.raw;
}

// Compares the two views for a console, a phone without and with a login, and a local console,
// then once more with the intercom switched off.
TEST_F(IntercomRoutes, StatusAndConfigurationViews) {
  Reply config = get("/intercom/api/config", lan("10.0.1.1", true));
  ASSERT_EQ(config.status, 200) << config.raw;
  // The expected list is not alphabetical, so this also pins the order of the keys in the reply.
  EXPECT_EQ(keys_of(config.json()),
            (std::vector<std::string>{"ok", "enabled", "authorized", "admin", "roomName", "local", "limit", "password"}));
  // With no instance name set, the room name falls back to the port instance number. The flag
  // local is false although the test runs on loopback, because the request came with the proxy's
  // forwarding headers.
  EXPECT_EQ(config.json(), (Json{{"ok", true}, {"enabled", true}, {"authorized", true}, {"admin", true},
                                 {"roomName", std::to_string(ACTIVE_PORT_INSTANCE)}, {"local", false}, {"limit", 12},
                                 {"password", INTERCOM_PASSWORD}}));
  // The same console session asks the status route, which reports admin as false and leaves the
  // password out. Code that needs either has to ask the config route.
  Json status = get("/intercom/api/status", lan("10.0.1.1", true)).json();
  EXPECT_FALSE(status.contains("password"));
  EXPECT_EQ(status["admin"], false);
  EXPECT_EQ(status["authorized"], true);

  // The name takes the place of the number at the next request. It is a global, which TearDown
  // clears for the following tests.
  ACTIVE_INSTANCE_NAME = "Hall";
  // A phone without a cookie can read the config view, but gets neither rights nor the password
  // field.
  Json phone = get("/intercom/api/config", lan("10.0.1.2")).json();
  EXPECT_EQ(phone["roomName"], "Hall");
  EXPECT_EQ(phone["authorized"], false);
  EXPECT_EQ(phone["admin"], false);
  EXPECT_FALSE(phone.contains("password"));
  std::string cookie = device_cookie("10.0.1.2");
  EXPECT_EQ(get("/intercom/api/status", lan("10.0.1.2", false, {cookie})).json()["authorized"], true);

  // No cookie is sent here: the direct loopback connection over TLS is enough to be admin.
  Json local = local_get("/intercom/api/config").json();
  EXPECT_EQ(local["local"], true);
  EXPECT_EQ(local["admin"], true);

  // Switching off removes authorized from everybody checked here, even a console and a device
  // whose cookie matches the unchanged digest. The console keeps admin and still sees the
  // password, so it can switch the intercom on again.
  set_intercom(false);
  Json off = get("/intercom/api/config", lan("10.0.1.1", true)).json();
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["authorized"], false);
  EXPECT_EQ(off["admin"], true);
  EXPECT_EQ(off["password"], INTERCOM_PASSWORD);
  EXPECT_EQ(get("/intercom/api/status", lan("10.0.1.2", false, {cookie})).json()["authorized"], false);
}

// A save that is refused or fails must leave both the settings and the room as they were. The
// member joined first is there so that an emptied room would show.
TEST_F(IntercomRoutes, SettingsSaveRefusalsAndFailure) {
  Json console_member = join("Desk", lan("10.0.2.1", true));
  struct Case {
    Json body;
    std::vector<std::string> headers;
    int status;
    const char* code;
  };
  // A device login allows talking but not changing settings, which the last case relies on: its
  // body is valid, yet it gets 403.
  std::string cookie = device_cookie("10.0.2.2");
  // The flag enabled must be a real boolean, so 1 and the text true are refused. A password of
  // null is a malformed message, which differs from leaving the key out: that is allowed and keeps
  // the stored password. A string that is too short, here seven characters, has its own code.
  for (const Case& c : std::initializer_list<Case>{
           {Json{{"enabled", 1}}, lan("10.0.2.1", true), 400, "message"},
           {Json{{"enabled", "true"}}, lan("10.0.2.1", true), 400, "message"},
           {Json::object(), lan("10.0.2.1", true), 400, "message"},
           {Json{{"enabled", true}, {"password", nullptr}}, lan("10.0.2.1", true), 400, "message"},
           {Json{{"enabled", true}, {"password", "short77"}}, lan("10.0.2.1", true), 400, "passwordInvalid"},
           {Json{{"enabled", true}, {"password", "Abcdefgh1"}}, lan("10.0.2.2", false, {cookie}), 403, "login"},
       }) {
    SCOPED_TRACE(c.body.dump());
    Reply reply = post("/intercom/api/config", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.json(), error(c.code));
  }
  EXPECT_EQ(INTERCOM.room.members.size(), 1u) << "a refused save keeps the room";

  std::filesystem::create_directory(DATA_PATH);  // the settings file cannot be written now
  Reply failed = post("/intercom/api/config", Json{{"enabled", false}, {"password", "Abcdefgh1"}}, lan("10.0.2.1", true));
  EXPECT_EQ(failed.status, 500) << failed.raw;
  EXPECT_EQ(failed.json(), error("saveFailed"));
  // The failed request asked for enabled false and a new password. Finding the old values shows
  // that the settings in memory do not run ahead of the file.
  EXPECT_EQ(INTERCOM.config(), (Json{{"enabled", true}, {"passwordHash", intercom_digest()}, {"password", INTERCOM_PASSWORD}}));
  EXPECT_EQ(INTERCOM.room.members.size(), 1u);
  // Works because the directory is still empty; remove throws on one with content.
  std::filesystem::remove(DATA_PATH);
}

// A successful save replaces the stored section and puts everybody out of the room, whether or not
// the password changed.
TEST_F(IntercomRoutes, SettingsSaveStoresTheSectionAndEmptiesTheRoom) {
  // The login has to come before the save, since the cookie is tied to the digest that the save
  // replaces.
  std::string cookie = device_cookie("10.0.3.2");
  Json console_member = join("Desk", lan("10.0.3.1", true));
  Json device_member = join("Phone", lan("10.0.3.2", false, {cookie}));

  Reply saved = post("/intercom/api/config", Json{{"enabled", true}, {"password", "Abcdefgh1"}}, lan("10.0.3.1", true));
  ASSERT_EQ(saved.status, 200) << saved.raw;
  EXPECT_EQ(saved.json(), (Json{{"ok", true}}));
  Json section = stored_intercom(DATA_PATH);
  EXPECT_EQ(keys_of(section), (std::vector<std::string>{"enabled", "passwordHash", "password"}));
  EXPECT_EQ(section["password"], "Abcdefgh1");
  // Four fields joined by dollar signs: the first two are fixed, the last two only have to be
  // non-empty because they differ with each hash.
  EXPECT_TRUE(Regex(R"(pbkdf2_sha256\$240000\$[^$]+\$[^$]+)").full_match(section["passwordHash"].get<std::string>()));
  EXPECT_TRUE(INTERCOM.room.members.empty());

  Json heartbeat{{"action", "heartbeat"}};
  // The console is still authorised, so its command gets as far as the room, where its member is
  // gone: expired. The device is stopped earlier, at the authorisation check: login.
  EXPECT_EQ(command(console_member, heartbeat, lan("10.0.3.1", true)).json(), error("expired"));
  Reply device = command(device_member, heartbeat, lan("10.0.3.2", false, {cookie}));
  EXPECT_EQ(device.status, 401);
  EXPECT_EQ(device.json(), error("login")) << "the new digest ended the device's session";
  EXPECT_EQ(post("/intercom/api/join", Json{{"name", "Phone"}}, lan("10.0.3.2", false, {cookie})).json(), error("login"));
  // The access session of a console does not depend on the intercom password. This join also puts
  // a member back, so that the check for an empty room at the end has something to prove.
  EXPECT_EQ(post("/intercom/api/join", Json{{"name", "Desk"}}, lan("10.0.3.1", true)).status, 200) << "a console still joins";

  // Switching alone keeps the digest and the copy, and still empties the room.
  std::string digest = section["passwordHash"];
  // The password key is left out on purpose; the next check expects the same digest and not a new
  // hash of the same password.
  ASSERT_EQ(post("/intercom/api/config", Json{{"enabled", true}}, lan("10.0.3.1", true)).status, 200);
  EXPECT_EQ(stored_intercom(DATA_PATH), (Json{{"enabled", true}, {"passwordHash", digest}, {"password", "Abcdefgh1"}}));
  EXPECT_TRUE(INTERCOM.room.members.empty());
}

// Follows one address up to the limit, then uses fresh addresses for the later steps, since a
// blocked address would answer rate to everything.
TEST_F(IntercomRoutes, LoginLimiterAndCookie) {
  set_intercom(false);
  // Twelve attempts are more than the limiter allows. If they counted while the intercom is off,
  // the first attempt after switching on would already answer 429.
  for (int i = 0; i < 12; ++i) {
    Reply off = post("/intercom/api/login", Json{{"password", "wrong-pass"}}, lan("10.0.4.1"));
    ASSERT_EQ(off.status, 409);
    ASSERT_EQ(off.json(), error("disabled"));
  }
  set_intercom(true);
  // Nine failures answer 401 with retryAfter 0, and the tenth is the one that blocks.
  for (int i = 1; i <= 9; ++i) {
    Reply wrong = post("/intercom/api/login", Json{{"password", "wrong-pass"}}, lan("10.0.4.1"));
    ASSERT_EQ(wrong.status, 401) << "failures while off were not counted: " << i;
    ASSERT_EQ(wrong.json(), (Json{{"ok", false}, {"error", "passwordInvalid"}, {"retryAfter", 0}}));
  }
  // A password that is not a string counts as a failed attempt instead of a malformed message, so
  // it trips the limit here.
  Reply tenth = post("/intercom/api/login", Json{{"password", 5}}, lan("10.0.4.1"));
  EXPECT_EQ(tenth.status, 429);
  EXPECT_EQ(tenth.json(), (Json{{"ok", false}, {"error", "rate"}, {"retryAfter", 3600}}));
  // During the block even the right password is refused, so the limiter is asked before the
  // password matters.
  Reply right = post("/intercom/api/login", Json{{"password", INTERCOM_PASSWORD}}, lan("10.0.4.1"));
  EXPECT_EQ(right.status, 429);
  EXPECT_EQ(right.json()["error"], "rate");

  // Another address logs in at once: failures are counted per forwarded address, not for the whole
  // proxy.
  Reply ok = post("/intercom/api/login", Json{{"password", INTERCOM_PASSWORD}}, lan("10.0.4.2"));
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json(), (Json{{"ok", true}}));
  // The full match fixes the order of the attributes too, and allows nothing after Secure.
  EXPECT_TRUE(Regex("corvale_intercom=[^;]+; Path=/; Max-Age=43200; SameSite=Strict; HttpOnly; Secure")
                  .full_match(ok.header("Set-Cookie")))
      << ok.header("Set-Cookie");

  // Without a digest no password opens the intercom.
  set_intercom(true, "", "");
  // The address is new, so passwordInvalid comes from the missing digest and not from the limiter.
  EXPECT_EQ(post("/intercom/api/login", Json{{"password", INTERCOM_PASSWORD}}, lan("10.0.4.3")).json()["error"],
            "passwordInvalid");
}

// Checks the reply of a join, then each refusal, including which one wins when several apply.
TEST_F(IntercomRoutes, JoinAnswerAndRefusals) {
  Json joined = join("Desk", lan("10.0.5.1", true));
  EXPECT_EQ(keys_of(joined), (std::vector<std::string>{"id", "token", "state", "ok", "iceServers", "iceTransportPolicy"}));
  EXPECT_TRUE(Regex("[0-9a-f]{16}").full_match(joined["id"].get<std::string>()));
  EXPECT_EQ(joined["token"].get<std::string>().size(), 43u);
  EXPECT_EQ(joined["iceServers"], Json::array());
  EXPECT_EQ(joined["iceTransportPolicy"], "all");
  // Compares the whole entry, so it also shows that the list handed to members holds no token.
  EXPECT_EQ(joined["state"]["members"], Json::array({Json{{"id", joined["id"]}, {"name", "Desk"}}}));
  // Frees the name Desk for the local console, which joins next and by that reserves it.
  INTERCOM.room.clear();

  Reply local = local_post("/intercom/api/join", Json{{"name", "Desk"}});
  ASSERT_EQ(local.status, 200) << local.raw;
  struct Case {
    const char* what;
    Json name;
    std::vector<std::string> headers;
    int status;
    const char* code;
  };
  // The blanks count towards the length: 1 + 23 + 1 makes 25, which is refused although the
  // trimmed name would be shorter. The reserved name is compared without regard to case, so DESK
  // collides with Desk.
  for (const Case& c : std::initializer_list<Case>{
           {"25 characters", Json(std::string(25, 'n')), lan("10.0.5.1", true), 400, "name"},
           {"23 with blanks", Json(" " + std::string(23, 'n') + " "), lan("10.0.5.1", true), 400, "name"},
           {"a number", Json(3), lan("10.0.5.1", true), 400, "name"},
           {"the local name", Json("DESK"), lan("10.0.5.1", true), 409, "nameReserved"},
           {"no authorisation", Json("Other"), lan("10.0.5.9"), 401, "login"},
       }) {
    SCOPED_TRACE(c.what);
    Reply reply = post("/intercom/api/join", Json{{"name", c.name}}, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.json(), error(c.code));
  }
  // Eleven joins, m2 to m12, and the local Desk make twelve, the limit that the config view
  // reports. The refused cases above added nobody.
  for (int i = 2; i <= 12; ++i) join("m" + std::to_string(i), lan("10.0.5.1", true));
  EXPECT_EQ(post("/intercom/api/join", Json{{"name", "thirteenth"}}, lan("10.0.5.1", true)).json(), error("full"));
  // The room is full, yet the answer is nameReserved: the name is checked before the space.
  EXPECT_EQ(post("/intercom/api/join", Json{{"name", "desk"}}, lan("10.0.5.1", true)).json(), error("nameReserved"));
  set_intercom(false);
  // set_intercom changes CONFIG alone and does not go through the save route, so nothing empties
  // the room here. The answer is disabled, ahead of full.
  Reply off = post("/intercom/api/join", Json{{"name", "Other"}}, lan("10.0.5.1", true));
  EXPECT_EQ(off.status, 409);
  EXPECT_EQ(off.json(), error("disabled"));
}

TEST_F(IntercomRoutes, TalkAndCommandRefusals) {
  std::vector<std::string> desk_headers = lan("10.0.6.1", true);
  Json desk = join("Desk", desk_headers);
  Json phone = join("Phone", lan("10.0.6.2", true));
  Reply pressed = command(desk, Json{{"action", "talk"}, {"sequence", 0}, {"down", true}}, desk_headers);
  ASSERT_EQ(pressed.status, 200) << pressed.raw;
  Json state = pressed.json()["state"];
  EXPECT_EQ(state["speaker"], desk["id"]);
  EXPECT_TRUE(Regex("[0-9a-f]{16}").full_match(state["grant"].get<std::string>()));
  // Upper bounds instead of exact values, because time passes between the grant and the reply.
  EXPECT_LE(state["validFor"].get<int>(), 6000);
  EXPECT_LE(state["talkRemaining"].get<int>(), 60000);
  // Sending the same sequence again is harmless: it is accepted, but the unchanged revision shows
  // that the state did not move.
  EXPECT_EQ(command(desk, Json{{"action", "talk"}, {"sequence", 0}, {"down", true}}, desk_headers).json()["state"]["revision"],
            state["revision"]);
  EXPECT_FALSE(pressed.json().contains("iceServers"));

  struct Case {
    const char* what;
    Json body;
    std::vector<std::string> headers;
    int status;
    const char* code;
  };
  // A sequence must be a JSON integer below 2^53, so 5.0 and true are refused as well. The case of
  // another owner sends the right id and token from a different console session and still gets
  // expired: the token alone does not give control of a member.
  for (const Case& c : std::initializer_list<Case>{
           {"sequence 5.0", Json{{"action", "talk"}, {"sequence", 5.0}, {"down", true}}, desk_headers, 400, "message"},
           {"sequence true", Json{{"action", "talk"}, {"sequence", true}, {"down", true}}, desk_headers, 400, "message"},
           {"sequence 2^53", Json{{"action", "talk"}, {"sequence", 9007199254740992LL}, {"down", true}}, desk_headers, 400, "message"},
           {"down as text", Json{{"action", "talk"}, {"sequence", 7}, {"down", "true"}}, desk_headers, 400, "message"},
           {"signal to oneself", Json{{"action", "signal"}, {"to", desk["id"]}, {"signal", 1}}, desk_headers, 409, "peer"},
           {"another owner", Json{{"action", "heartbeat"}}, lan("10.0.6.2", true), 401, "expired"},
           {"no authorisation", Json{{"action", "heartbeat"}}, lan("10.0.6.3"), 401, "login"},
       }) {
    SCOPED_TRACE(c.what);
    Reply reply = command(desk, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.json(), error(c.code));
  }
  // Goes through post() because command() would fill in the id and token.
  Reply no_id = post("/intercom/api/command", Json{{"action", "heartbeat"}}, desk_headers);
  EXPECT_EQ(no_id.status, 400);
  EXPECT_EQ(no_id.json(), error("message"));
  // The id is right and the token is not ASCII. It has to end as an ordinary mismatch, not as a
  // server error.
  Reply non_ascii = post("/intercom/api/command", Json{{"id", desk["id"]}, {"token", "é"}, {"action", "heartbeat"}}, desk_headers);
  EXPECT_EQ(non_ascii.json(), error("expired"));
}

// The limit is on signals waiting for delivery, not on signals sent in total. B has no stream open
// at first, so everything from A piles up.
TEST_F(IntercomRoutes, PerSenderSignalCapThroughTheServer) {
  std::vector<std::string> a_headers = lan("10.0.7.1", true);
  Json a = join("A", a_headers);
  Json b = join("B", lan("10.0.7.2", true));
  Json offer{{"action", "signal"}, {"to", b["id"]}, {"signal", Json{{"type", "offer"}, {"sdp", "v=0"}}}};
  // These 64 fill the allowance exactly; the next one is refused with 429.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(command(a, offer, a_headers).status, 200) << i;
  Reply capped = command(a, offer, a_headers);
  EXPECT_EQ(capped.status, 429);
  EXPECT_EQ(capped.json(), error("rate"));
  Json listed = command(a, Json{{"action", "heartbeat"}}, a_headers).json()["state"]["members"];
  EXPECT_EQ(listed.size(), 2u) << "the addressee stays in the room";

  // B's stream takes its messages; then A may signal again.
  Stream stream(plain->port(), events_request(b, lan("10.0.7.2", true)));
  int signals = 0;
  // Frames of other types are skipped without counting. A null frame ends the loop, so missing
  // signals fail the check below instead of keeping the loop going.
  while (signals < 64) {
    Json frame = stream.next();
    if (frame.is_null()) break;
    if (frame["type"] == "signal") ++signals;
  }
  EXPECT_EQ(signals, 64);
  // This is the 66th attempt, and it passes because the stream has drained the queue.
  EXPECT_EQ(command(a, offer, a_headers).status, 200);
}

TEST_F(IntercomRoutes, DiagnosticsOnlyForDirectLoopback) {
  Json desk = join("Desk", lan("10.0.8.1", true));
  Reply listed = local_get("/intercom/api/diagnostics");
  ASSERT_EQ(listed.status, 200) << listed.raw;
  // A member that has not reported yet is listed all the same, with null for both age and
  // diagnostics.
  EXPECT_EQ(listed.json(), (Json{{"ok", true}, {"members", Json::array({Json{{"name", "Desk"}, {"age", nullptr}, {"diagnostics", nullptr}}})}}));
  // The report travels with a heartbeat; there is no request of its own for it.
  ASSERT_EQ(command(desk, Json{{"action", "heartbeat"}, {"diagnostics", Json{{"links", Json::array()}}}}, lan("10.0.8.1", true)).status, 200);
  Json entry = local_get("/intercom/api/diagnostics").json()["members"][0];
  EXPECT_TRUE(entry["age"].is_number());
  EXPECT_GE(entry["age"].get<double>(), 0);
  EXPECT_EQ(entry["diagnostics"], (Json{{"links", Json::array()}}));

  for (const std::vector<std::string>& headers :
       {lan("10.0.8.1", true), lan("127.0.0.1", true), std::vector<std::string>{"Host: corvale.example"}}) {
    // The number of headers picks the listener. lan() with a console session gives three, which go
    // over the plain one; the single Host header goes over TLS. Adding a case with one header
    // would send it to TLS too.
    Reply refused = headers.size() == 1 ? local_get("/intercom/api/diagnostics", headers) : get("/intercom/api/diagnostics", headers);
    EXPECT_EQ(refused.status, 403) << refused.raw;
    EXPECT_EQ(refused.json(), error("login"));
  }
}

TEST_F(IntercomRoutes, TurnCredentialsAndTheirRefresh) {
  // A fixed input and output pin the function itself, so the checks below can use it to compute
  // what they expect.
  EXPECT_EQ(web::intercom::turn_credential("0123456789abcdef0123456789abcdef", "1700003600:0123456789abcdef"),
            "IXylB4fyu3jkwhWIGx9HPwUwQug=");
  // Atomic because the server reads the clock while handling requests on its own thread, and the
  // test moves it in between.
  std::atomic<double> room_time{1000};
  Clock::set_monotonic_source([&] { return room_time.load(); });
  // The fraction shows that the expiry is cut and not rounded: 1700000000.9 plus 3600 gives
  // 1700003600 in the username, where rounding would give 1700003601.
  Clock::set_wall_source([] { return 1700000000.9; });
  std::string first_secret(32, 'a');
  std::string second_secret(40, 'b');
  INTERCOM.turn_config = Json{{"turnServers", Json::array({Json{{"urls", Json::array({"turn:relay.example:3478"})}, {"secret", first_secret}},
                                                           Json{{"urls", Json::array({"turns:relay.example"})}, {"secret", second_secret}}})},
                              {"iceTransportPolicy", "relay"}};
  std::vector<std::string> headers = lan("10.0.9.1", true);
  Json joined = join("Desk", headers);
  // The username joins the expiry and the member id, so it cannot be known before the join has
  // answered.
  std::string username = "1700003600:" + joined["id"].get<std::string>();
  EXPECT_EQ(joined["iceTransportPolicy"], "relay");
  EXPECT_EQ(joined["iceServers"],
            Json::array({Json{{"urls", Json::array({"turn:relay.example:3478"})}, {"username", username},
                              {"credential", web::intercom::turn_credential(first_secret, username)}},
                         Json{{"urls", Json::array({"turns:relay.example"})}, {"username", username},
                              {"credential", web::intercom::turn_credential(second_secret, username)}}}));
  // Both servers get the same username, so the difference can come only from their secrets.
  EXPECT_NE(joined["iceServers"][0]["credential"], joined["iceServers"][1]["credential"]);
  EXPECT_EQ(joined["iceServers"][0]["credential"].get<std::string>().size(), 28u);

  // Heartbeats every 30 s keep the member; none before 1800 s after the join carries ICE fields.
  for (double at = 1030; at < 2800; at += 30) {
    room_time = at;
    Reply reply = command(joined, Json{{"action", "heartbeat"}}, headers);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    ASSERT_FALSE(reply.json().contains("iceServers")) << at;
  }
  // Both sides of the boundary: 1799.9 s after the join is too early, exactly 1800 s is due.
  room_time = 2799.9;
  EXPECT_FALSE(command(joined, Json{{"action", "heartbeat"}}, headers).json().contains("iceServers"));
  room_time = 2800;
  Json refreshed = command(joined, Json{{"action", "heartbeat"}}, headers).json();
  EXPECT_EQ(refreshed["iceTransportPolicy"], "relay");
  EXPECT_EQ(refreshed["iceServers"].size(), 2u);
  // One second later nothing is sent, so a refresh starts a new interval and does not stay due.
  room_time = 2801;
  EXPECT_FALSE(command(joined, Json{{"action", "heartbeat"}}, headers).json().contains("iceServers"));
  EXPECT_FALSE(command(joined, Json{{"action", "talk"}, {"sequence", 5000}, {"down", false}}, headers).json().contains("iceServers"))
      << "only heartbeats refresh";

  // Without servers no heartbeat carries ICE fields.
  INTERCOM.turn_config = features::intercom::empty_turn_config();
  // The new member joins at 9000, which puts its refresh, if there were servers, at 10800.
  room_time = 9000;
  Json plain_member = join("Plain", headers);
  room_time = 9000 + 1800;
  EXPECT_FALSE(command(plain_member, Json{{"action", "heartbeat"}}, headers).json().contains("iceServers"));
}

// The intercom room on a clock the tests move: joins and their refusals, expiry, the talk
// floor, the message queues and the member commands with their budget and caps.
#include <gtest/gtest.h>

#include "common/regex.h"
#include "features/intercom_room.h"

using namespace corvale;
using namespace corvale::features::intercom;

namespace {

struct FakeRoom {
  double now = 0;
  Room room{[this] { return now; }};

  Json join(const std::string& name, const std::string& owner = "control:a", bool local = false) {
    return room.join(Json(name), owner, local);
  }
  Json command(const Json& joined, Json body, const std::string& owner = "control:a") {
    body["id"] = joined["id"];
    body["token"] = joined["token"];
    return room.command(body, owner);
  }
  MemberPtr member(const Json& joined) { return room.find(joined["id"].get<std::string>()); }
};

std::string refusal(const std::function<void()>& action, int* status = nullptr) {
  try {
    action();
  } catch (const RoomError& error) {
    if (status) *status = error.status;
    return error.code;
  }
  return "";
}

Json talk(long long sequence, bool down) { return Json{{"action", "talk"}, {"sequence", sequence}, {"down", down}}; }

// Every state message waiting in a member's queue, oldest first.
std::vector<Json> drained(FakeRoom& f, const Json& joined) { return f.member(joined)->queue.drain(); }

}  // namespace

TEST(IntercomRoom, JoinAnswersIdTokenAndTheStateItPublished) {
  FakeRoom f;
  Json joined = f.join("  Desk  ");
  EXPECT_TRUE(Regex("[0-9a-f]{16}").full_match(joined["id"].get<std::string>()));
  EXPECT_TRUE(Regex("[A-Za-z0-9_-]{43}").full_match(joined["token"].get<std::string>()));
  std::vector<std::string> keys;
  for (auto it = joined.begin(); it != joined.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "token", "state"}));
  EXPECT_EQ(joined["state"], (Json{{"type", "state"},
                                   {"revision", 1},
                                   {"members", Json::array({Json{{"id", joined["id"]}, {"name", "Desk"}}})},
                                   {"speaker", ""},
                                   {"grant", ""},
                                   {"talkRemaining", 0},
                                   {"validFor", 0}}));
  std::vector<Json> queued = drained(f, joined);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0], joined["state"]) << "the first message is the state of the join";
  // The same owner joining again gets a second, independent member.
  Json again = f.join("Desk");
  EXPECT_NE(again["id"], joined["id"]);
  EXPECT_NE(again["token"], joined["token"]);
  EXPECT_EQ(f.room.members.size(), 2u);
}

TEST(IntercomRoom, NameRules) {
  struct Case {
    Json name;
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{{Json(std::string(24, 'x')), true},
                                                   {Json(std::string(25, 'x')), false},
                                                   {Json(" " + std::string(23, 'x') + " "), false},
                                                   {Json("\u3000 \t"), false},
                                                   {Json(""), false},
                                                   {Json(7), false},
                                                   {Json(nullptr), false},
                                                   {Json("手机-1234"), true}}) {
    SCOPED_TRACE(c.name.dump());
    FakeRoom f;
    int status = 0;
    std::string code = refusal([&] { f.room.join(c.name, "o"); }, &status);
    EXPECT_EQ(code, c.ok ? "" : "name");
    if (!c.ok) {
      EXPECT_EQ(status, 400);
      EXPECT_EQ(f.room.revision, 0) << "nothing changed";
    }
  }
}

TEST(IntercomRoom, LocalNamesAreReserved) {
  FakeRoom f;
  Json desk = f.join("Desk", "control:127.0.0.1", true);
  int status = 0;
  EXPECT_EQ(refusal([&] { f.join("DESK", "intercom:x"); }, &status), "nameReserved");
  EXPECT_EQ(status, 409);
  f.command(desk, Json{{"action", "leave"}}, "control:127.0.0.1");
  EXPECT_EQ(refusal([&] { f.join("desk", "intercom:x"); }), "nameReserved") << "the name stays reserved after leaving";
  f.room.clear();
  EXPECT_EQ(refusal([&] { f.join("desk", "intercom:x"); }), "nameReserved") << "clear keeps the reserved name";
  // A local joiner is never refused for a name; remote members may share names.
  f.join("Phone", "intercom:y");
  f.join("Phone", "intercom:z");
  EXPECT_EQ(refusal([&] { f.join("phone", "control:127.0.0.1", true); }), "");
  EXPECT_EQ(refusal([&] { f.join("PHONE", "intercom:w"); }), "nameReserved") << "a present local member reserves its name";
}

TEST(IntercomRoom, FullRoomAfterExpiryAndReservedNameFirst) {
  FakeRoom f;
  f.join("Desk", "control:l", true);
  for (int i = 1; i < 12; ++i) {
    f.now = i;
    f.join("m" + std::to_string(i), "o");
  }
  int status = 0;
  EXPECT_EQ(refusal([&] { f.join("late", "o"); }, &status), "full");
  EXPECT_EQ(status, 409);
  EXPECT_EQ(refusal([&] { f.join("desk", "o"); }), "nameReserved") << "the reserved name is checked first";
  // The member seen at 0 is dropped by the join's own tick 35 s later.
  f.now = 35;
  long long before = f.room.revision;
  EXPECT_EQ(refusal([&] { f.join("late", "o"); }), "");
  EXPECT_EQ(f.room.revision, before + 2) << "one publication for the expiry, one for the join";
  EXPECT_EQ(f.room.members.front()->name, "m1");
}

TEST(IntercomRoom, ExpiryAndFloorRelease) {
  FakeRoom f;
  Json a = f.join("A");
  f.now = 34.999;
  f.room.tick();
  EXPECT_EQ(f.room.members.size(), 1u);
  long long quiet = f.room.revision;
  f.room.tick();
  EXPECT_EQ(f.room.revision, quiet) << "a tick with nothing to do publishes nothing";
  f.now = 35.0;
  f.room.tick();
  EXPECT_TRUE(f.room.members.empty());

  FakeRoom g;
  g.now = 100;
  Json holder = g.join("Holder");
  Json other = g.join("Other");
  g.command(holder, talk(0, true));
  ASSERT_TRUE(g.room.floor);
  g.room.floor->expires = 106.0;
  g.now = 105.9995;
  Json state;
  {
    std::lock_guard guard(g.room.lock);
    state = g.room._state();
  }
  EXPECT_EQ(state["validFor"], 0) << "truncated, not rounded";
  EXPECT_EQ(state["speaker"], holder["id"]);
  EXPECT_EQ(state["talkRemaining"], 54000);
  g.now = 106.0;
  drained(g, other);
  g.room.tick();
  EXPECT_FALSE(g.room.floor);
  std::vector<Json> published = drained(g, other);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["speaker"], "");
}

TEST(IntercomRoom, HolderDroppedReleasesTheFloorInOnePublication) {
  FakeRoom f;
  Json holder = f.join("Holder");
  f.command(holder, talk(0, true));
  f.now = 2;
  Json other = f.join("Other");
  drained(f, other);
  long long before = f.room.revision;
  f.now = 35;
  f.room.tick();
  EXPECT_FALSE(f.room.floor);
  EXPECT_EQ(f.room.revision, before + 1);
  EXPECT_EQ(drained(f, other).size(), 1u);
}

TEST(IntercomRoom, OverflowDropsTheMemberAtTheNextTick) {
  FakeRoom f;
  Json slow = f.join("Slow");
  Json busy = f.join("Busy");
  // Slow holds two states (its join and Busy's); 126 more fill its queue to 128.
  for (int i = 0; i < 126; ++i) {
    f.now += 0.01;
    f.command(busy, talk(i, i % 2 == 0));
  }
  EXPECT_EQ(f.member(slow)->queue.size(), 128u);
  EXPECT_FALSE(f.member(slow)->overflow);
  f.command(busy, talk(1000, false));  // the 129th
  EXPECT_TRUE(f.member(slow)->overflow);
  drained(f, busy);
  f.room.tick();
  EXPECT_FALSE(f.room.find(slow["id"].get<std::string>()));
  std::vector<Json> published = drained(f, busy);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["members"].size(), 1u);
}

TEST(IntercomRoom, ClearRaisesTheRevisionAndQueuesNothing) {
  FakeRoom f;
  Json a = f.join("A", "control:l", true);
  f.command(a, talk(0, true), "control:l");
  MemberPtr removed = f.member(a);
  std::size_t queued = removed->queue.size();
  long long before = f.room.revision;
  f.room.clear();
  EXPECT_EQ(f.room.revision, before + 1);
  EXPECT_TRUE(f.room.members.empty());
  EXPECT_FALSE(f.room.floor);
  EXPECT_EQ(removed->queue.size(), queued);
  EXPECT_EQ(f.room.local_name, "a");
  EXPECT_EQ(f.join("B")["state"]["revision"], before + 2);
}

TEST(IntercomCommands, MemberCheckRefusals) {
  FakeRoom f;
  Json a = f.join("A", "owner");
  std::string id = a["id"];
  std::string token = a["token"];
  struct Case {
    const char* what;
    Json id;
    Json token;
    std::string owner;
    const char* code;
    int status;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no id", Json(nullptr), Json(token), "owner", "message", 400},
           {"numeric id", Json(5), Json(token), "owner", "message", 400},
           {"unknown id", Json("0000000000000000"), Json(token), "owner", "expired", 401},
           {"no token", Json(id), Json(nullptr), "owner", "expired", 401},
           {"wrong token", Json(id), Json(std::string(43, 'A')), "owner", "expired", 401},
           {"non-ASCII token", Json(id), Json(token.substr(0, 41) + "é"), "owner", "expired", 401},
           {"other owner", Json(id), Json(token), "someone", "expired", 401},
       }) {
    SCOPED_TRACE(c.what);
    Json body{{"action", "heartbeat"}};
    if (!c.id.is_null()) body["id"] = c.id;
    if (!c.token.is_null()) body["token"] = c.token;
    int status = 0;
    EXPECT_EQ(refusal([&] { f.room.command(body, c.owner); }, &status), c.code);
    EXPECT_EQ(status, c.status);
  }
  f.now = 35;
  EXPECT_EQ(refusal([&] { f.command(a, Json{{"action", "heartbeat"}}, "owner"); }), "expired")
      << "the check's own tick drops a silent member";
}

TEST(IntercomCommands, TalkValidationAndFloor) {
  FakeRoom f;
  Json a = f.join("A");
  Json b = f.join("B");
  struct Case {
    Json sequence;
    Json down;
  };
  for (const Case& c : std::initializer_list<Case>{{Json(5.0), Json(true)},
                                                   {Json(true), Json(true)},
                                                   {Json(-1), Json(true)},
                                                   {Json(9007199254740992LL), Json(true)},
                                                   {Json(std::uint64_t(18446744073709551615ULL)), Json(true)},
                                                   {Json("1"), Json(true)},
                                                   {Json(1), Json("true")},
                                                   {Json(1), Json(1)}}) {
    SCOPED_TRACE(c.sequence.dump() + " " + c.down.dump());
    Json body{{"action", "talk"}, {"sequence", c.sequence}, {"down", c.down}};
    EXPECT_EQ(refusal([&] { f.command(a, body); }), "message");
  }
  EXPECT_FALSE(f.room.floor);

  Json pressed = f.command(a, talk(0, true));
  EXPECT_EQ(pressed["ok"], true);
  EXPECT_EQ(pressed["state"]["speaker"], a["id"]);
  EXPECT_TRUE(Regex("[0-9a-f]{16}").full_match(pressed["state"]["grant"].get<std::string>()));
  EXPECT_EQ(pressed["state"]["validFor"], 6000);
  EXPECT_EQ(pressed["state"]["talkRemaining"], 60000);
  long long revision = pressed["state"]["revision"];

  EXPECT_EQ(f.command(a, talk(0, true))["state"]["revision"], revision) << "a repeat is not published";
  Json other = f.command(b, talk(3, true));
  EXPECT_EQ(other["state"]["speaker"], a["id"]) << "a press never takes the floor";
  EXPECT_EQ(other["state"]["grant"], pressed["state"]["grant"]);
  EXPECT_EQ(other["state"]["revision"], revision + 1);
  EXPECT_EQ(f.command(b, talk(4, false))["state"]["speaker"], a["id"]) << "another's release changes nothing";
  f.now = 1;
  EXPECT_EQ(f.command(a, talk(1, true))["state"]["validFor"], 5000) << "the holder's own press does not renew";
  EXPECT_EQ(f.command(a, talk(9007199254740991LL, false))["state"]["speaker"], "");
  EXPECT_EQ(refusal([&] { f.command(a, talk(9007199254740991LL, true)); }), "") << "a stale sequence is no failure";
  EXPECT_FALSE(f.room.floor);
}

TEST(IntercomCommands, HeartbeatRenewsOnlyWithTheGrantAndNeverPastTheTurn) {
  FakeRoom f;
  Json a = f.join("A");
  Json first = f.command(a, talk(0, true));
  std::string old_grant = first["state"]["grant"];
  f.command(a, talk(1, false));
  std::string grant = f.command(a, talk(2, true))["state"]["grant"];
  EXPECT_NE(grant, old_grant) << "every turn has a new grant";
  f.now = 3;
  for (const Json& wrong : {Json(old_grant), Json(""), Json(nullptr)}) {
    long long before = f.room.revision;
    Json reply = f.command(a, Json{{"action", "heartbeat"}, {"grant", wrong}});
    EXPECT_EQ(reply["state"]["validFor"], 3000);
    EXPECT_EQ(f.room.revision, before) << "nothing renewed, nothing published";
  }
  for (int second = 5; second <= 59; second += 3) {
    f.now = second;
    f.command(a, Json{{"action", "heartbeat"}, {"grant", grant}});
  }
  f.now = 58;
  EXPECT_EQ(f.command(a, Json{{"action", "heartbeat"}, {"grant", grant}})["state"]["validFor"], 2000)
      << "renewal stops at the end of the turn";
  f.now = 60;
  f.command(a, Json{{"action", "heartbeat"}, {"grant", grant}});
  EXPECT_FALSE(f.room.floor) << "the lease ends 60 s after the grant";
}

TEST(IntercomCommands, HeartbeatDiagnosticsUpToTheirLimit) {
  FakeRoom f;
  Json a = f.join("A");
  auto record = [](std::size_t length) {
    // {"d": "..."} is 9 characters around the text.
    return Json{{"d", std::string(length - 9, 'x')}};
  };
  ASSERT_EQ(json_length(record(8192)), 8192u);
  f.now = 2;
  f.command(a, Json{{"action", "heartbeat"}, {"diagnostics", record(8192)}});
  EXPECT_EQ(f.member(a)->diagnostics, record(8192));
  EXPECT_EQ(f.member(a)->diagnosed, 2.0);
  f.now = 4;
  for (const Json& ignored : {record(8193), Json::array({1}), Json("text")}) {
    EXPECT_EQ(f.command(a, Json{{"action", "heartbeat"}, {"diagnostics", ignored}})["ok"], true);
    EXPECT_EQ(f.member(a)->diagnostics, record(8192));
    EXPECT_EQ(f.member(a)->diagnosed, 2.0);
  }
  EXPECT_EQ(f.member(a)->seen, 4.0) << "the heartbeat still marks the member seen";
  // Escaped characters count with their escapes.
  EXPECT_EQ(json_length(Json{{"n", "手"}}), std::string(R"({"n": "\u624b"})").size());
}

TEST(IntercomCommands, SignalRelayAndItsRefusals) {
  FakeRoom f;
  Json a = f.join("A");
  Json b = f.join("B");
  drained(f, b);
  auto signal = [&](Json to, Json payload) {
    return Json{{"action", "signal"}, {"to", to}, {"signal", payload}};
  };
  long long revision = f.room.revision;
  f.command(a, signal(b["id"], Json{{"type", "offer"}, {"sdp", "v=0"}, {"extra", 1}}));
  Json candidate{{"type", "candidate"}, {"candidate", Json{{"candidate", "c"}, {"sdpMid", "0"}}}, {"more", true}};
  f.command(a, signal(b["id"], candidate));
  std::vector<Json> got = drained(f, b);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Json{{"type", "signal"}, {"from", a["id"]}, {"signal", Json{{"type", "offer"}, {"sdp", "v=0"}}}}));
  EXPECT_EQ(got[1]["signal"], candidate) << "a candidate keeps all its members";
  EXPECT_EQ(f.room.revision, revision) << "a signal publishes nothing";

  std::string long_sdp = std::string(59999, 'x') + "手";  // code points, not bytes
  EXPECT_EQ(refusal([&] { f.command(a, signal(b["id"], Json{{"type", "answer"}, {"sdp", long_sdp}})); }), "");
  EXPECT_EQ(refusal([&] { f.command(a, signal(b["id"], Json{{"type", "answer"}, {"sdp", long_sdp + "x"}})); }), "message");
  auto sized_candidate = [](std::size_t length) {
    return Json{{"type", "candidate"}, {"candidate", Json{{"c", std::string(length - 9, 'x')}}}};
  };
  EXPECT_EQ(refusal([&] { f.command(a, signal(b["id"], sized_candidate(4096))); }), "");
  EXPECT_EQ(refusal([&] { f.command(a, signal(b["id"], sized_candidate(4097))); }), "message");
  struct Case {
    const char* what;
    Json to;
    Json payload;
    const char* code;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"to oneself, malformed", a["id"], Json(1), "peer"},
           {"to an absent id", Json("0000000000000000"), Json{{"type", "offer"}, {"sdp", "v"}}, "peer"},
           {"to a number", Json(1), Json{{"type", "offer"}, {"sdp", "v"}}, "message"},
           {"signal not a record", b["id"], Json("offer"), "message"},
           {"offer without sdp", b["id"], Json{{"type", "offer"}}, "message"},
           {"candidate null", b["id"], Json{{"type", "candidate"}, {"candidate", nullptr}}, "message"},
           {"unknown type", b["id"], Json{{"type", "bye"}}, "message"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal([&] { f.command(a, signal(c.to, c.payload)); }), c.code);
  }
  EXPECT_EQ(refusal([&] { f.command(a, Json{{"action", "dance"}}); }), "message");
  EXPECT_EQ(refusal([&] { f.command(a, Json::object()); }), "message");
}

TEST(IntercomCommands, OneSenderCannotFillAnothersQueue) {
  FakeRoom f;
  Json a = f.join("A");
  Json b = f.join("B");
  Json c = f.join("C");
  drained(f, b);
  Json offer{{"action", "signal"}, {"to", b["id"]}, {"signal", Json{{"type", "offer"}, {"sdp", "v=0"}}}};
  for (int i = 0; i < 64; ++i) ASSERT_EQ(f.command(a, offer)["ok"], true) << i;
  int status = 0;
  EXPECT_EQ(refusal([&] { f.command(a, offer); }, &status), "rate");
  EXPECT_EQ(status, 429);
  EXPECT_EQ(f.member(b)->queue.size(), 64u) << "nothing queued for the refused signal";
  // The malformed 65th is refused for its content first.
  EXPECT_EQ(refusal([&] { f.command(a, Json{{"action", "signal"}, {"to", b["id"]}, {"signal", 1}}); }), "message");
  Json other = offer;
  other["to"] = b["id"];
  EXPECT_EQ(refusal([&] { f.command(c, other); }), "") << "other senders are not held up";
  f.room.tick();
  EXPECT_TRUE(f.member(b)) << "the addressee stays";
  ASSERT_TRUE(f.member(b)->queue.take());
  EXPECT_EQ(refusal([&] { f.command(a, offer); }), "") << "taking a message lowers the count";
}

TEST(IntercomCommands, BudgetWindowIsFixedAndLeavePasses) {
  FakeRoom f;
  Json a = f.join("A");
  Json b = f.join("B");
  f.now = 0.5;
  for (int i = 0; i < 352; ++i) ASSERT_EQ(refusal([&] { f.command(a, Json{{"action", "heartbeat"}}); }), "") << i;
  int status = 0;
  EXPECT_EQ(refusal([&] { f.command(a, Json{{"action", "heartbeat"}}); }, &status), "rate");
  EXPECT_EQ(status, 429);
  EXPECT_EQ(refusal([&] { f.command(a, talk(0, true)); }), "rate") << "refused commands count too";
  f.now = 0.999;
  EXPECT_EQ(refusal([&] { f.command(a, Json{{"action", "heartbeat"}}); }), "rate") << "the window opened at the join";
  f.now = 1.0;
  EXPECT_EQ(refusal([&] { f.command(a, Json{{"action", "heartbeat"}}); }), "") << "a new window";

  f.now = 2.0;
  for (int i = 0; i < 352; ++i) f.command(b, Json{{"action", "heartbeat"}});
  Json left = f.command(b, Json{{"action", "leave"}});
  EXPECT_EQ(left["ok"], true);
  EXPECT_EQ(left["state"]["members"].size(), 1u) << "the 353rd command, a leave, is carried out";
}

TEST(IntercomCommands, LeaveReleasesTheFloorAndPublishes) {
  FakeRoom f;
  Json a = f.join("A");
  Json b = f.join("B");
  f.command(a, talk(0, true));
  drained(f, b);
  Json reply = f.command(a, Json{{"action", "leave"}});
  EXPECT_EQ(reply["state"]["speaker"], "");
  EXPECT_EQ(reply["state"]["members"], Json::array({Json{{"id", b["id"]}, {"name", "B"}}}));
  EXPECT_EQ(drained(f, b).size(), 1u);
  EXPECT_EQ(refusal([&] { f.command(a, Json{{"action", "heartbeat"}}); }), "expired");
}

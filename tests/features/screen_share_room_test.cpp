// The screen-share room on a clock the tests move: its state record, what publishing does
// there, the reset of a share without a source, the member limit and the inherited budget.
#include <gtest/gtest.h>

#include "common/regex.h"
#include "features/screen_share.h"
#include "support/json_keys.h"

using namespace corvale;
using namespace corvale::features;
using namespace corvale::features::screen_share;

namespace {

// The room reads the time through a lambda that holds this object's address, so a fixture must not
// be copied or moved. The time is declared before the room and thus has its value by the time the
// room is constructed.
struct FakeScreenRoom {
  double now = 0;
  ScreenRoom room{[this] { return now; }};

  // Role and sound flag are written straight into the member record, so setting them sends no
  // command and leaves the revision and the command budget alone. An empty role or a null flag
  // leaves the entry absent, which differs from storing an empty or false value.
  Json join(const std::string& role, const Json& has_audio = nullptr) {
    Json joined = room.join(Json("m" + std::to_string(room.members.size())), "control:a");
    intercom::MemberPtr record = room.find(joined["id"].get<std::string>());
    if (!role.empty()) record->extra["role"] = role;
    if (!has_audio.is_null()) record->extra["hasAudio"] = has_audio;
    return joined;
  }
  // The body is taken by value, so adding the id and token from the join reply does not alter the
  // caller's object.
  Json command(const Json& joined, Json body) {
    body["id"] = joined["id"];
    body["token"] = joined["token"];
    return room.command(body, "control:a");
  }
};

// Returns the refusal code, or an empty string if the action went through. The status is written
// on refusal alone and otherwise keeps its old value, so check the code first.
std::string screen_refusal(const std::function<void()>& action, int* status = nullptr) {
  try {
    action();
  } catch (const intercom::RoomError& error) {
    if (status) *status = error.status;
    return error.code;
  }
  return "";
}

}  // namespace

TEST(ScreenShareRoom, NewRoomStateAndItsSession) {
  FakeScreenRoom f;
  Json state = f.room._state();
  // The keys are compared as a list, so their order counts as well as their names.
  EXPECT_EQ(corvale::testing::keys_of(state), (std::vector<std::string>{"type", "revision", "session", "source", "projecting",
                                                                "hasAudio", "audioMuted", "audioVolume", "members"}));
  EXPECT_EQ(state, (Json{{"type", "state"},
                         {"revision", 0},
                         {"session", f.room.session},
                         {"source", ""},
                         {"projecting", false},
                         {"hasAudio", false},
                         {"audioMuted", false},
                         {"audioVolume", 100},
                         {"members", Json::array()}}));
  EXPECT_TRUE(Regex("[0-9a-f]{16}").full_match(f.room.session));
  FakeScreenRoom other;
  EXPECT_NE(other.room.session, f.room.session) << "every room draws its own session";
  f.join("source");
  f.room.clear();
  EXPECT_EQ(f.room._state()["session"], f.room.session) << "clear keeps the session";
  // Reading the state in between added nothing to the count.
  EXPECT_EQ(f.room.revision, 2) << "the join raised it once, clear once more";
}

TEST(ScreenShareRoom, PublishingOnlyRaisesTheRevision) {
  FakeScreenRoom f;
  Json source = f.join("source");
  Json preview = f.join("preview");
  long long before = f.room.revision;
  f.room._publish();
  EXPECT_EQ(f.room.revision, before + 1);
  // A leave publishes once, just like the direct call above.
  f.command(preview, Json{{"action", "leave"}});
  EXPECT_EQ(f.room.revision, before + 2);
  // The source was there for the preview's join, the direct publish and the leave, so a queued
  // state from one of them would show here.
  EXPECT_EQ(f.room.find(source["id"].get<std::string>())->queue.size(), 0u) << "no state was queued for anybody";
}

TEST(ScreenShareRoom, WithoutSourceProjectionMuteAndVolumeReadAsDefaults) {
  FakeScreenRoom f;
  Json source = f.join("source", true);
  // These fields are set directly and not by command, so the values are stored without a publish.
  f.room.projecting = true;
  f.room.audio_muted = true;
  f.room.audio_volume = 40;
  Json shown = f.room._state();
  EXPECT_EQ(shown["source"], source["id"]);
  EXPECT_EQ(shown["hasAudio"], true);
  EXPECT_EQ(shown["audioVolume"], 40);

  f.command(source, Json{{"action", "leave"}});
  // Taken after the leave, which raises the revision itself, so the later comparison covers the
  // state reading alone.
  long long revision = f.room.revision;
  Json after = f.room._state();
  EXPECT_EQ(after["projecting"], false);
  EXPECT_EQ(after["audioMuted"], false);
  EXPECT_EQ(after["audioVolume"], 100);
  EXPECT_EQ(f.room.revision, revision) << "reading the state never publishes";

  f.room.projecting = true;  // nobody shares: undone at the next state
  EXPECT_EQ(f.room._state()["projecting"], false);
}

TEST(ScreenShareRoom, MembersRolesAndTheFirstSource) {
  FakeScreenRoom f;
  // A member without a role is still listed, with an empty string as its role, and is passed over
  // when the source is chosen.
  Json roleless = f.join("");
  Json first = f.join("source");
  Json second = f.join("source", false);
  Json state = f.room._state();
  EXPECT_EQ(state["source"], first["id"]) << "the first source in join order";
  EXPECT_EQ(state["hasAudio"], false) << "a source without the flag shares no sound";
  EXPECT_EQ(state["members"], (Json::array({Json{{"id", roleless["id"]}, {"role", ""}},
                                            Json{{"id", first["id"]}, {"role", "source"}},
                                            Json{{"id", second["id"]}, {"role", "source"}}})));
}

TEST(ScreenShareRoom, FiveMembersAtMostAndTheIntercomBudget) {
  FakeScreenRoom f;
  Json source = f.join("source");
  // One source and four previews make five members, so the next join is the first one too many.
  for (int i = 0; i < 4; ++i) f.join("preview");
  int status = 0;
  EXPECT_EQ(screen_refusal([&] { f.join("display"); }, &status), "full");
  EXPECT_EQ(status, 409);

  // The fake clock stays at 0, so no time passes in which the budget could recover: 352 heartbeats
  // pass and number 353 is refused. The assertion stops at the first early refusal and prints its
  // number.
  for (int i = 1; i <= 352; ++i) ASSERT_EQ(screen_refusal([&] { f.command(source, Json{{"action", "heartbeat"}}); }), "") << i;
  EXPECT_EQ(screen_refusal([&] { f.command(source, Json{{"action", "heartbeat"}}); }, &status), "rate");
  EXPECT_EQ(status, 429);
  // This runs with the budget already spent, so that a member can still get out of the room.
  EXPECT_EQ(screen_refusal([&] { f.command(source, Json{{"action", "leave"}}); }), "") << "a leave is never refused";
  // Five less the one that left; the refused display added no member.
  EXPECT_EQ(f.room.members.size(), 4u);
}

TEST(ScreenShareRoom, CredentialIsTheDigestOfThePassword) {
  // The digest is 64 lower-case hexadecimal digits, that is 32 bytes.
  std::string digest = credential(Json{{"password", "Share-pass1"}});
  EXPECT_TRUE(Regex("[0-9a-f]{64}").full_match(digest));
  EXPECT_NE(credential(Json{{"password", "share-pass1"}}), digest) << "letter case counts";
  // Equal passwords must give equal digests, so no random salt may enter the calculation.
  EXPECT_EQ(credential(Json{{"password", "Share-pass1"}}), digest);
}

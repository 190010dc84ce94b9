// The music player endpoint from outside: a scripted player and other consoles drive
// "/api/audio-remote" over HTTP on the real server.
#include <atomic>
#include <thread>

#include "support/json_keys.h"
#include "web/music_player_fixture.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

const std::vector<std::string> RECORD_KEYS{"endpointId", "pageId",     "system",     "updatedAt",    "revision",
                                           "commandSeq", "command",    "playlists",  "playlistIndex", "trackIndex",
                                           "playing",    "currentTime", "duration",  "volume",       "muted",
                                           "mode",       "lyricsEnabled"};

using AudioRemoteEndpoint = MusicPlayerServer;

TEST_F(AudioRemoteEndpoint, RefusalsComeInTheirOrder) {
  const std::string ipad = "User-Agent: Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)";
  const std::string android = "User-Agent: Mozilla/5.0 (Linux; Android 14; Pixel 8)";
  const std::string ipod = "User-Agent: Mozilla/5.0 (iPod touch; CPU iPhone OS 12_0 like Mac OS X)";
  const std::string mac_mobile = "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15) Mobile/15E148";
  auto with = [](Json body, const char* key, Json value) {
    body[key] = std::move(value);
    return body;
  };
  struct Step {
    const char* what;
    Json body;
    std::string agent;
    int status;
    const char* error;  // nullptr for a success
  };
  const std::vector<Step> steps{
      {"state without a player", report("state"), DESKTOP_AGENT, 409, "没有可用的音乐播放器端"},
      {"command without a player", with(report("command"), "command", "next"), DESKTOP_AGENT, 409, "没有可用的音乐播放器端"},
      {"11-character endpoint", report("claim", "page00000001", "abcdefghijk"), DESKTOP_AGENT, 400, "音乐播放器端标识无效"},
      {"endpoint test before the action", report("x", "page00000001", "short"), DESKTOP_AGENT, 400, "音乐播放器端标识无效"},
      {"page id with a dot, claim", report("claim", "page.0000001"), DESKTOP_AGENT, 400, "音乐播放器端标识无效"},
      {"page id with a dot, release", report("release", "page.0000001"), DESKTOP_AGENT, 400, "音乐播放器端标识无效"},
      {"page id with a dot, command", with(report("command", "page.0000001"), "command", "next"), DESKTOP_AGENT, 409,
       "没有可用的音乐播放器端"},
      {"iPhone claim", report("claim"), PHONE_AGENT, 403, "移动设备只能作为音频遥控端"},
      {"iPad claim", report("claim"), ipad, 403, "移动设备只能作为音频遥控端"},
      {"iPod claim", report("claim"), ipod, 403, "移动设备只能作为音频遥控端"},
      {"Android claim", report("claim"), android, 403, "移动设备只能作为音频遥控端"},
      {"Macintosh with Mobile claim", report("claim"), mac_mobile, 403, "移动设备只能作为音频遥控端"},
      {"desktop claim", report("claim"), DESKTOP_AGENT, 200, nullptr},
      {"second endpoint claim", report("claim", "page00000002", "other-endpoint"), DESKTOP_AGENT, 409, "已有音乐播放器端"},
      {"second endpoint state", report("state", "page00000002", "other-endpoint"), DESKTOP_AGENT, 409, "已有音乐播放器端"},
      {"state from another page", report("state", "page00000002"), DESKTOP_AGENT, 409, "没有可用的音乐播放器端"},
      {"phone command", with(report("command", ""), "command", "next"), PHONE_AGENT, 200, nullptr},
      {"unknown command", with(report("command", "", "other-endpoint"), "command", "dance"), DESKTOP_AGENT, 400,
       "音频遥控命令无效"},
      {"command names are case-sensitive", with(report("command"), "command", "Next"), DESKTOP_AGENT, 400, "音频遥控命令无效"},
      {"console lyrics command", with(report("command", "", "other-endpoint"), "command", "lyrics"), DESKTOP_AGENT, 200,
       nullptr},
      {"unknown action", report("x"), DESKTOP_AGENT, 400, "音频遥控操作无效"},
      {"release from another page", report("release", "page00000002"), DESKTOP_AGENT, 200, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Reply reply = player(step.body, step.agent);
    EXPECT_EQ(reply.status, step.status) << reply.raw;
    if (step.error) {
      EXPECT_EQ(reply.json(), (Json{{"ok", false}, {"error", step.error}}));
    } else {
      EXPECT_EQ(reply.json()["ok"], true);
    }
  }
  Json record = console_record();
  EXPECT_EQ(record["endpointId"], "abcdefghijkl") << "a release from another page changes nothing";
  EXPECT_EQ(record["commandSeq"], 2);
  EXPECT_EQ(record["command"]["name"], "lyrics");
}

TEST_F(AudioRemoteEndpoint, ClaimReachesConsolesOnlyWithTheWholeRecord) {
  Stream console(server->port(), request_text("GET", "/events?page=lyrics", {DESKTOP_AGENT}));
  ASSERT_FALSE(console.next().is_null()) << console.frame_text();
  Stream display(server->port(), request_text("GET", "/events?page=display", {DESKTOP_AGENT}));
  ASSERT_FALSE(display.next().is_null()) << display.frame_text();

  Json body = report("claim");
  body["playlists"] = three_lists();
  body["playlistIndex"] = 1;
  body["trackIndex"] = 2;
  body["playing"] = true;
  Reply reply = player(body);
  ASSERT_EQ(reply.status, 200) << reply.raw;
  Json record = reply.json()["audioRemote"];
  EXPECT_EQ(keys_of(record), RECORD_KEYS);
  EXPECT_EQ(record["revision"], 1);
  EXPECT_EQ(record["system"], "Linux");
  EXPECT_EQ(record["playlists"][1]["tracks"][2]["name"], "T12");

  Json frame = console.next();
  ASSERT_FALSE(frame.is_null());
  EXPECT_EQ(frame["audioRemote"]["endpointId"], "abcdefghijkl");
  EXPECT_EQ(frame["audioRemote"]["trackIndex"], 2);
  EXPECT_TRUE(display.next(1.0).is_null()) << "the display woke for a player report";
}

TEST_F(AudioRemoteEndpoint, IdentifiersAreCutAndIntegersReadAsDigits) {
  std::string long_id(120, 'a');
  Reply claimed = player(report("claim", "page00000001", long_id));
  ASSERT_EQ(claimed.status, 200) << claimed.raw;
  EXPECT_EQ(claimed.json()["audioRemote"]["endpointId"], std::string(96, 'a'));
  ASSERT_EQ(player(report("release", "page00000001", long_id)).status, 200);
  EXPECT_EQ(console_record()["endpointId"], "");

  Json numeric = report("claim");
  numeric["endpointId"] = 123456789012;
  Reply reply = player(numeric);
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_EQ(reply.json()["audioRemote"]["endpointId"], "123456789012");
}

TEST_F(AudioRemoteEndpoint, CommandHandshake) {
  claim_three_lists();
  Json next = report("command", "", "console-page-1");
  next["command"] = "next";
  ASSERT_EQ(player(next).status, 200);
  Reply second = player(next);
  ASSERT_EQ(second.status, 200);
  Json record = second.json()["audioRemote"];
  EXPECT_EQ(record["commandSeq"], 2);
  EXPECT_EQ(record["revision"], 3);
  EXPECT_EQ(record["command"], (Json{{"name", "next"}, {"playlistIndex", 0}, {"trackIndex", -1}, {"value", nullptr}}));

  struct Ack {
    const char* what;
    Json ack;
    bool pending_after;
  };
  for (const Ack& step : std::initializer_list<Ack>{{"smaller number keeps it", 1, true},
                                                    {"no number keeps it", "abc", true},
                                                    {"equal number clears it", 2, false}}) {
    SCOPED_TRACE(step.what);
    Json state = report("state");
    state["ackCommandSeq"] = step.ack;
    Reply reply = player(state);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.json()["audioRemote"]["command"].is_null(), !step.pending_after);
    EXPECT_EQ(reply.json()["audioRemote"]["commandSeq"], 2);
  }

  ASSERT_EQ(player(next).status, 200);
  Json reload = report("claim", "page00000009");
  reload["ackCommandSeq"] = 0;
  Reply reclaimed = player(reload);
  ASSERT_EQ(reclaimed.status, 200);
  EXPECT_TRUE(reclaimed.json()["audioRemote"]["command"].is_null()) << "a new page of the tab drops the command";
  EXPECT_EQ(reclaimed.json()["audioRemote"]["commandSeq"], 3);
  EXPECT_EQ(player(report("state")).status, 409) << "the old page lost the role";
}

TEST_F(AudioRemoteEndpoint, ReportsAreClampedAndCleaned) {
  Json thirteen = Json::array();
  for (int i = 0; i < 13; ++i) thirteen.push_back(Json{{"name", "L" + std::to_string(i)}});
  Json many_tracks = Json::array();
  for (int i = 0; i < 250; ++i) many_tracks.push_back(Json{{"name", "t"}});
  Json one_track = Json::array({Json{{"name", "only"}}});
  struct Case {
    const char* what;
    Json fields;
    const char* pointer;  // into the stored record
    Json expected;
  };
  const std::vector<Case> cases{
      {"playlist index above", {{"playlists", three_lists()}, {"playlistIndex", 9}}, "/playlistIndex", 2},
      {"playlist index below", {{"playlists", three_lists()}, {"playlistIndex", -4}}, "/playlistIndex", 0},
      {"no playlists", {{"playlistIndex", 3}, {"trackIndex", 2}}, "/trackIndex", -1},
      {"track index above", {{"playlists", three_lists()}, {"trackIndex", 7}}, "/trackIndex", 2},
      {"track index below", {{"playlists", three_lists()}, {"trackIndex", -7}}, "/trackIndex", -1},
      {"negative time", {{"currentTime", -3}}, "/currentTime", 0},
      {"long time", {{"currentTime", 100000}}, "/currentTime", 86400},
      {"time text", {{"currentTime", "abc"}}, "/currentTime", 0},
      {"time decimal text", {{"currentTime", " 12.5 "}}, "/currentTime", 12.5},
      {"time hexadecimal text", {{"currentTime", "0x1p3"}}, "/currentTime", 0},
      {"loud volume", {{"volume", 2}}, "/volume", 1},
      {"missing volume", Json::object(), "/volume", 1},
      {"infinite volume text", {{"volume", "inf"}}, "/volume", 1},
      {"mode of another case", {{"mode", "Shuffle"}}, "/mode", "stop"},
      {"known mode", {{"mode", "repeat"}}, "/mode", "repeat"},
      {"playing as the text false", {{"playing", "false"}}, "/playing", true},
      {"playlists as an object", {{"playlists", Json{{"name", "x"}}}}, "/playlists", Json::array()},
      {"thirteen lists", {{"playlists", thirteen}}, "/playlists/11/name", "L11"},
      {"250 tracks", {{"playlists", Json::array({Json{{"tracks", many_tracks}}})}}, "/playlists/0/tracks/199/name", "t"},
      {"long list name", {{"playlists", Json::array({Json{{"name", std::string(50, 'n')}}})}}, "/playlists/0/name",
       std::string(40, 'n')},
      {"numbered defaults after a skipped element", {{"playlists", Json::array({1, Json::object(), Json{{"name", ""}}})}},
       "/playlists/1/name", "列表 2"},
      {"list track index as text", {{"playlists", Json::array({Json{{"trackIndex", "0"}, {"tracks", one_track}}})}},
       "/playlists/0/trackIndex", 0},
      {"list track index fraction", {{"playlists", Json::array({Json{{"trackIndex", 1.5}, {"tracks", one_track}}})}},
       "/playlists/0/trackIndex", -1},
      {"track size fraction", {{"playlists", Json::array({Json{{"tracks", Json::array({Json{{"size", 1.5}}})}}})}},
       "/playlists/0/tracks/0/size", 0},
      {"huge track size", {{"playlists", Json::array({Json{{"tracks", Json::array({Json{{"size", 1e30}}})}}})}},
       "/playlists/0/tracks/0/size", 0},
      {"track size text", {{"playlists", Json::array({Json{{"tracks", Json::array({Json{{"size", "99999999999999999999"}}})}}})}},
       "/playlists/0/tracks/0/size", 17179869184LL},
      {"duration text", {{"playlists", Json::array({Json{{"tracks", Json::array({Json{{"duration", "12.5"}}})}}})}},
       "/playlists/0/tracks/0/duration", 12.5},
      {"duration true", {{"playlists", Json::array({Json{{"tracks", Json::array({Json{{"duration", true}}})}}})}},
       "/playlists/0/tracks/0/duration", 1},
      {"available null", {{"playlists", Json::array({Json{{"tracks", Json::array({Json{{"available", nullptr}}})}}})}},
       "/playlists/0/tracks/0/available", true},
      {"available false", {{"playlists", Json::array({Json{{"tracks", Json::array({Json{{"available", false}}})}}})}},
       "/playlists/0/tracks/0/available", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json body = report("claim");
    body.update(c.fields);
    Reply reply = player(body);
    ASSERT_EQ(reply.status, 200) << reply.raw;
    Json record = reply.json()["audioRemote"];
    EXPECT_EQ(record.at(Json::json_pointer(c.pointer)), c.expected) << record.dump();
  }
  Json body = report("claim");
  body["playlists"] = thirteen;
  EXPECT_EQ(player(body).json()["audioRemote"]["playlists"].size(), 12u);
  body["playlists"] = Json::array({Json{{"tracks", many_tracks}}});
  EXPECT_EQ(player(body).json()["audioRemote"]["playlists"][0]["tracks"].size(), 200u);
}

TEST_F(AudioRemoteEndpoint, NonFiniteCommandValuesLeaveSnapshotsReadable) {
  claim_three_lists();
  std::string raw = R"({"action": "command", "endpointId": "console-page-1", "command": "select",
                        "value": [NaN, {"x": Infinity}, 0.5]})";
  Reply reply = post("/api/audio-remote", raw, {DESKTOP_AGENT});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  Reply state = get("/api/state");
  Json parsed = Json::parse(state.body);  // a browser's JSON.parse is as strict
  EXPECT_EQ(parsed["audioRemote"]["command"]["value"], (Json::array({nullptr, Json{{"x", nullptr}}, 0.5})));
}

TEST_F(AudioRemoteEndpoint, SilentPlayerExpiresOnTheWallClock) {
  std::atomic<double> now{1000000.0};
  Clock::set_wall_source([&now] { return now.load(); });
  claim_three_lists();
  Json next = report("command", "", "console-page-1");
  next["command"] = "next";
  ASSERT_EQ(player(next).status, 200);

  now = 1000090.0;
  EXPECT_EQ(console_record()["endpointId"], "abcdefghijkl") << "exactly 90 s old is still live";
  EXPECT_EQ(player(report("claim", "page00000002", "other-endpoint")).status, 409);
  now = 1000090.5;
  EXPECT_EQ(console_record(), empty_audio_remote());
  Reply taken = player(report("claim", "page00000002", "other-endpoint"));
  ASSERT_EQ(taken.status, 200);
  EXPECT_EQ(taken.json()["audioRemote"]["revision"], 1);
  EXPECT_EQ(taken.json()["audioRemote"]["commandSeq"], 0);
}

TEST_F(AudioRemoteEndpoint, ParallelReportsCommandsAndPollsFinish) {
  claim_three_lists();
  std::string cookie = music_login("192.168.1.61");
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  auto loop = [&](auto request) {
    return std::thread([&, request] {
      while (!stop) {
        if (!request()) ++unexpected;
      }
    });
  };
  std::vector<std::thread> workers;
  workers.push_back(loop([&] {
    Json state = report("state");
    state["playlists"] = three_lists();
    return player(state).status == 200;
  }));
  workers.push_back(loop([&] {
    Json next = report("command", "", "console-page-1");
    next["command"] = "next";
    return player(next).status == 200;
  }));
  workers.push_back(loop([&] {
    return post_json("/music/api/command", Json{{"command", "toggle"}}, phone("192.168.1.61", {cookie})).status == 200;
  }));
  workers.push_back(loop([&] { return get("/music/api/state", phone("192.168.1.61", {cookie})).status == 200; }));
  workers.push_back(loop([&] { return get("/api/state").status == 200; }));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(console_record()["endpointId"], "abcdefghijkl");
}

}  // namespace

// The meeting flows across restarts of the real executable: what the settings file keeps, what
// a restart forgets, and the newcomer list's expiry seen by a fresh start.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "common/json.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/time_limit.h"

using namespace corvale;

namespace {

// Each call is a fresh GET, so a value kept from an earlier call never updates itself. The waits
// below therefore ask again on each poll.
Json flow_view(int port) { return Json::parse(http_request("GET", server_base_url(port) + "/api/flow").body); }

HttpReply flow_post(int port, const Json& body) {
  return http_request("POST", server_base_url(port) + "/api/flow", body.dump(),
                      {"Origin: " + server_base_url(port), "Content-Type: application/json"});
}

// Wall-clock time, because the result goes into the settings file as a timestamp that another
// process compares with its own clock. A steady clock has no shared epoch and would not work here.
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace

// Two server processes run one after the other on the same home folder and port. The data folder
// is derived from both, so changing either for the second start would make it look at a different
// settings file.
TEST(FlowPersistence, FlowsOutliveARestartUndoAndTheRevisionDoNot) {
  TempDir home;
  int port = free_port();
  std::filesystem::path settings = instance_data_folder(home.path(), port) / "corvale-store.json";
  std::filesystem::create_directories(settings.parent_path());
  Json entry = {{"id", "e1"}, {"type", "scripture"}, {"title", "John 3:16"}, {"bcv", {{43, 3, 16}}}, {"version", "web"}};
  {
    // The inner block closes the stream, which flushes the seed to disk before the first server
    // starts.
    std::ofstream out(settings);
    // flow2 is listed before flow1, so it must appear as flows[0]. The padded name comes back
    // trimmed while the memo keeps its blanks and newline. The newcomer stamp is one day (86400000
    // ms) less 4000 ms old, which leaves the list about four seconds to live.
    out << Json{{"meetingFlowOrder", {"flow2", "flow1"}},
                {"meetingFlows", {{"flow2", {entry}}, {"flow1", Json::array()}}},
                {"meetingFlowNames", {{"flow2", " Worship "}}},
                {"meetingFlowNotes", {{"flow2", "n"}}},
                {"meetingFlowMemos", {{"flow2", "  memo\n"}}},
                {"meetingFlowModifiedTimes", {{"flow2", "1700000000000"}, {"flow1", 1.5}}},
                {"activeMeetingFlowId", "flow2"},
                // Expires a few seconds after the start.
                {"meetingNewcomers", {{"text", "x"}, {"updatedAt", now_ms() - 86400000 + 4000}, {"autoClear", true}}}}
               .dump();
  }
  {
    ServerProcess server({"--no-open", "--port", std::to_string(port)}, home.path());
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    Json first = flow_view(port);
    EXPECT_EQ(first["items"], Json::array({entry}));
    EXPECT_EQ(first["activeFlowId"], "flow2");
    EXPECT_EQ(first["flows"][0]["name"], "Worship");
    EXPECT_EQ(first["memo"], "  memo\n");
    // A slow start may already have seen the list expire; until then nothing has changed.
    if (first["newcomers"]["text"] == "x") {
      EXPECT_EQ(first["revision"], 0);
    }
    // Only GET requests are sent while waiting, so the expiry is seen without any edit from a
    // client. Ten seconds leaves room beyond the four that remain.
    ASSERT_TRUE(wait_until([&] { return flow_view(port)["newcomers"]["text"] == ""; }, 10));
    Json expired = flow_view(port);
    EXPECT_EQ(expired["newcomers"], Json({{"text", ""}, {"updatedAt", 0}, {"autoClear", true}}));
    EXPECT_EQ(expired["revision"], 1);  // announced once
    // Reading the already expired list again must not raise the revision a second time.
    EXPECT_EQ(flow_view(port)["revision"], 1);
    // Removing and undoing puts the entry back but leaves undo history behind, so the empty
    // history after the restart means something.
    HttpReply removed = flow_post(port, {{"action", "remove"}, {"id", "e1"}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(Json::parse(removed.body)["canUndo"], true);
    ASSERT_EQ(flow_post(port, {{"action", "undo"}}).status, 200);
    ASSERT_EQ(flow_post(port, {{"action", "rename"}, {"flowId", "flow1"}, {"name", "Prayer"}}).status, 200);
    // The debounced save lands shortly after the last change.
    ASSERT_TRUE(wait_until([&] { return read_json(settings)["meetingFlowNames"].contains("flow1"); }, 10));
    Json saved = read_json(settings);
    EXPECT_EQ(saved["meetingFlowOrder"], Json({"flow2", "flow1"}));
    EXPECT_EQ(saved["meetingFlows"]["flow2"], Json::array({entry}));
    EXPECT_EQ(saved["meetingNewcomers"]["text"], "");
    // The seed held this time as a string. It must now be a number later than the seeded one,
    // since flow2 was edited.
    EXPECT_GT(saved["meetingFlowModifiedTimes"]["flow2"].get<long long>(), 1700000000000);
    // The first process has to quit before the second starts, because both use the same port.
    quit_server(server, port);
  }
  ServerProcess again({"--no-open", "--port", std::to_string(port)}, home.path());
  ASSERT_TRUE(again.wait_until_serving(port)) << again.output();
  Json restarted = flow_view(port);
  EXPECT_EQ(restarted["items"], Json::array({entry}));
  EXPECT_EQ(restarted["flows"][1]["name"], "Prayer");
  EXPECT_EQ(restarted["flows"][0]["note"], "n");
  EXPECT_EQ(restarted["memo"], "  memo\n");
  // The first process had already passed revision 1, so zero shows that the counter starts over
  // instead of being loaded.
  EXPECT_EQ(restarted["revision"], 0);
  EXPECT_EQ(restarted["canUndo"], false);
  EXPECT_EQ(restarted["canRedo"], false);
  quit_server(again, port);
}

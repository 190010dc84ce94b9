// Event streams that come and go, through the real executable: displays opening and closing
// from the local network leave the other pages alone, and the consoles still follow who is
// online.
#include <memory>
#include <string>
#include <vector>

#include "scripture/scripture_fixture.h"
#include "support/server_process.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

const std::string LINUX_AGENT = "User-Agent: Mozilla/5.0 (X11; Linux x86_64)";
const std::string WINDOWS_AGENT = "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

// A display on the local network, as the trusted proxy on this computer forwards it: served
// without a password.
std::vector<std::string> lan_display() { return {"X-Real-IP: 192.168.1.50", "X-Forwarded-Proto: https"}; }

// The server with the small Bible, answering on 127.0.0.1.
struct ChurnServer {
  ChurnServer() : port(free_port()) {
    bible = home.path() / "Bible.db";
    scripture::testing::write_bible(bible.string(), scripture::testing::chinese_simplified());
    process = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--no-open", "--port", std::to_string(port), "--db", bible.string()}, home.path());
  }
  std::unique_ptr<RawClient> stream(const std::string& page, std::vector<std::string> headers,
                                    const char* source = "127.0.0.1") {
    auto client = std::make_unique<RawClient>(port, source);
    client->send(request_text("GET", "/events?page=" + page, std::move(headers)));
    return client;
  }
  TempDir home;
  std::filesystem::path bible;
  int port;
  std::unique_ptr<ServerProcess> process;
};

Json device(const char* ip, const char* system, int sessions) {
  return Json{{"ip", ip}, {"system", system}, {"sessions", sessions}};
}

Json devices(Json items) {
  int sessions = 0;
  for (const Json& item : items) sessions += item["sessions"].get<int>();
  int count = static_cast<int>(items.size());
  return Json{{"count", count}, {"sessions", sessions}, {"warning", count >= 2}, {"items", std::move(items)}};
}

// Reads the console's frames until one lists `expected` as the online devices; the last
// summary read (null when no frame came).
Json wait_for_devices(RawClient& console, const Json& expected, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(time_limit(seconds)));
  Json last;
  while (std::chrono::steady_clock::now() < deadline) {
    Json frame = next_data_frame(console, 1);
    if (frame.is_null()) continue;
    last = frame["onlineDevices"];
    if (last == expected) break;
  }
  return last;
}

bool shows_verse(const Json& frame, int id) {
  return frame.is_object() && member(member(frame, "verse"), "ids") == Json::array({id});
}

TEST(StreamChurn, DisplaysComingAndGoingReachNoOtherPageAndTheConsoleKeepsTheRightDevices) {
  ChurnServer server;
  ASSERT_TRUE(server.process->wait_until_serving(server.port)) << server.process->output();
  auto watching = server.stream("display", {LINUX_AGENT});
  ASSERT_FALSE(next_data_frame(*watching).is_null()) << watching->received;
  auto console = server.stream("control", {LINUX_AGENT});
  ASSERT_FALSE(next_data_frame(*console).is_null()) << console->received;

  // A hundred displays of one local-network address open and close, while consoles of another
  // computer come and two of them go again.
  std::vector<std::unique_ptr<RawClient>> other_consoles;
  for (int round = 0; round < 100; ++round) {
    if (round == 30)
      for (int i = 0; i < 3; ++i) other_consoles.push_back(server.stream("control", {WINDOWS_AGENT}, "127.0.0.2"));
    if (round == 60) {
      other_consoles[1]->close();
      other_consoles[2]->close();
    }
    // The address's share of streams holds the ones that closed a moment ago until the server
    // has seen them go; a page refused for it tries again, as a real one does after a drop.
    bool opened = wait_until([&] {
      auto display = server.stream("display", lan_display());
      return !next_data_frame(*display).is_null();
    }, 10, std::chrono::milliseconds(100));
    ASSERT_TRUE(opened) << "round " << round << ": no display stream opened";
  }

  Json expected = devices(Json::array({device("127.0.0.1", "Linux", 1), device("127.0.0.2", "Windows", 1)}));
  EXPECT_EQ(wait_for_devices(*console, expected, 30), expected);
  HttpReply state = http_request("GET", server_base_url(server.port) + "/api/state");
  ASSERT_EQ(state.status, 200) << state.body;
  EXPECT_EQ(Json::parse(state.body)["onlineDevices"], expected);

  // A show reaches the watching display at once; nothing of the churn came before it but a few
  // frames at most.
  HttpReply shown = http_request("POST", server_base_url(server.port) + "/api/show", R"({"ids": [32]})",
                                 {"Content-Type: application/json"});
  ASSERT_EQ(shown.status, 200) << shown.body;
  int frames_before = 0;
  Json frame;
  while (!shows_verse(frame = next_data_frame(*watching, 10), 32) && !frame.is_null()) ++frames_before;
  EXPECT_TRUE(shows_verse(frame, 32)) << "the show did not reach the display";
  EXPECT_LE(frames_before, 10) << "frames the display received while streams came and went";
}

TEST(StreamChurn, ConsolesSeeAnotherConsoleComeAndGoSoon) {
  ChurnServer server;
  ASSERT_TRUE(server.process->wait_until_serving(server.port)) << server.process->output();
  auto console = server.stream("control", {LINUX_AGENT});
  Json first = next_data_frame(*console);
  ASSERT_FALSE(first.is_null()) << console->received;
  Json alone = devices(Json::array({device("127.0.0.1", "Linux", 1)}));
  EXPECT_EQ(first["onlineDevices"], alone);

  auto other = server.stream("lyrics", {WINDOWS_AGENT}, "127.0.0.2");
  Json both = devices(Json::array({device("127.0.0.1", "Linux", 1), device("127.0.0.2", "Windows", 1)}));
  EXPECT_EQ(next_data_frame(*other)["onlineDevices"], both) << "a new console starts from the live state";
  EXPECT_EQ(wait_for_devices(*console, both, 5), both) << "the join reached the console late or never";

  // The page closes its stream: nothing is being sent to it, yet it leaves the devices soon.
  other->close();
  EXPECT_EQ(wait_for_devices(*console, alone, 5), alone) << "the leave reached the console late or never";
}

}  // namespace

// A thousand displays of a church's network idle on the real executable: between their
// keep-alives their streams cost the server nothing, and a page that closes its stream among
// them still leaves the online devices at once.
#include <memory>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/slow_clients.h"
#include "web/web_support.h"

using namespace corvale;
using namespace corvale::testing;

namespace {

constexpr int STREAMS = 1000;
constexpr int ADDRESSES = 16;  // 127.0.0.2 to 127.0.0.17, each within its share of 64 streams

// The console pages that the online devices list, as GET "/api/state" tells; -1 unanswered.
int online_console_pages(int port) {
  HttpReply state = http_request("GET", server_base_url(port) + "/api/state");
  if (state.status != 200) return -1;
  Json parsed = Json::parse(state.body, nullptr, false);
  const Json& sessions = member(member(parsed, "onlineDevices"), "sessions");
  return sessions.is_number_integer() ? sessions.get<int>() : -1;
}

}  // namespace

TEST(IdleStreams, AThousandIdleDisplaysCostTheServerLittleAndAClosedPageStillLeavesAtOnce) {
  slow_clients::raise_own_open_file_limit();
  int port = free_port();
  ServerProcess server({"--no-open", "--port", std::to_string(port)});
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();

  std::vector<std::unique_ptr<RawClient>> displays;
  for (int i = 0; i < STREAMS; ++i) {
    std::string source = "127.0.0." + std::to_string(2 + i % ADDRESSES);
    displays.push_back(std::make_unique<RawClient>(port, source.c_str()));
    displays.back()->send(request_text("GET", "/events?page=display"));
    ASSERT_NE(displays.back()->read_until("data: {", 30).find("data: {"), std::string::npos)
        << "display " << i << " from " << source << " got no state";
  }
  // The joins have reached the consoles; the work of the opening is over.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // What one frame to every stream costs the server: the screen goes black or back, and each
  // display has its state. A processor-time figure of its own would hold only for one build and
  // one machine, so the idle minute is weighed against this, measured in the same run.
  constexpr int ROUNDS = 8;
  double rounds_ms = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    bool black = round % 2 == 0;
    for (auto& display : displays) display->received.clear();
    double before = process_cpu_ms(server.pid());
    HttpReply shown = http_request("POST", server_base_url(port) + "/api/black", Json{{"on", black}}.dump(),
                                   {"Content-Type: application/json"});
    ASSERT_EQ(shown.status, 200) << shown.body;
    const std::string marker = std::string("\"black\": ") + (black ? "true" : "false");
    for (auto& display : displays)
      ASSERT_NE(display->read_until(marker, 30).find(marker), std::string::npos) << "round " << round;
    rounds_ms += process_cpu_ms(server.pid()) - before;
  }
  double round_ms = rounds_ms / ROUNDS;
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // A minute holds four keep-alive rounds, each a smaller frame than a state's, and nothing else:
  // a stream that woke every second to look for its page would cost many rounds more.
  constexpr double WINDOW_SECONDS = 60;
  constexpr double ROUNDS_BOUND = 4;
  double before = process_cpu_ms(server.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(WINDOW_SECONDS));
  double idle_ms = process_cpu_ms(server.pid()) - before;
  std::cout << "[  FIGURE  ] " << STREAMS << " idle display streams: " << idle_ms << " ms of server processor time in "
            << WINDOW_SECONDS << " s; one frame to every stream: " << round_ms << " ms" << std::endl;
  EXPECT_LE(idle_ms, ROUNDS_BOUND * round_ms)
      << "an idle minute cost " << idle_ms / round_ms << " rounds of a frame to every stream (" << idle_ms << " ms)";

  // A console page among them closes its stream: nothing is sent to it, yet it leaves the online
  // devices within about a second.
  auto console = std::make_unique<RawClient>(port, "127.0.0.18");
  console->send(request_text("GET", "/events?page=control"));
  ASSERT_NE(console->read_until("data: {", 30).find("data: {"), std::string::npos) << console->received;
  ASSERT_TRUE(wait_until([&] { return online_console_pages(port) == 1; }, 10)) << online_console_pages(port);
  auto closed_at = std::chrono::steady_clock::now();
  console->close();
  ASSERT_TRUE(wait_until([&] { return online_console_pages(port) == 0; }, 10)) << "the closed page stays listed";
  double gone_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
  EXPECT_LE(gone_after, time_limit(1.5)) << "the closed page left the online devices after " << gone_after << " s";
}

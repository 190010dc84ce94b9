// The real executable under a small open-file limit: slow clients on loopback neither starve a
// steady client nor leave threads and descriptors behind, running out of descriptors makes the
// accept loop wait instead of spin, start-up lifts the soft limit to the hard one, and a load of
// short requests from this computer beyond its connection places is answered, never reset.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/json.h"
#include "support/server_process.h"
#include "support/slow_clients.h"

using namespace corvale;
using namespace corvale::slow_clients;

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Outcome {
  std::vector<std::string> failures;
  std::string figures;
};

// The console pages the online-device list counts, as GET "/api/state" tells: -1 unanswered.
int online_console_pages(int port) {
  Answer answer = timed_get(port, "/api/state", time_limit(5));
  if (answer.ms < 0) return -1;
  Json state = Json::parse(answer.body, nullptr, false);
  const Json& sessions = member(member(state, "onlineDevices"), "sessions");
  return sessions.is_number_integer() ? sessions.get<int>() : -1;
}

Outcome run_attack(const Attack& attack) {
  Outcome outcome;
  auto fail = [&](std::string text) { outcome.failures.push_back(std::move(text)); };
  int port = free_port();
  ServerProcess server(under_open_file_limit("-n 1024", port), {}, "/bin/sh");
  if (!server.wait_until_serving(port)) {
    fail("not serving: " + server.output());
    return outcome;
  }
  timed_update(port, 5);  // the first worker, which then waits for the next connection
  Usage idle = usage_of(server.pid());

  // The bound is the point: an answer within a second, each time. It stretches only as every
  // wait of the tests does on a machine with fewer cores.
  const double answer_bound_ms = 1000 * time_limit(1.0);
  constexpr auto ATTACK = std::chrono::seconds(30);
  // The server drops a client that has taken no byte for 60 s; what it has in its buffers by
  // then is at most a few seconds behind.
  constexpr double HELD_BOUND = 75;
  Usage peak;
  auto sample = [&] {
    Usage now = usage_of(server.pid());
    peak = {std::max(peak.threads, now.threads), std::max(peak.descriptors, now.descriptors)};
  };
  std::vector<std::string> late;
  std::size_t asked = 0;
  auto check_canary = [&](Canary& canary) {
    std::vector<double> times = canary.times();
    for (std::string& answer : late_answers(times, answer_bound_ms, asked)) late.push_back(std::move(answer));
    asked = times.size();
  };
  Canary canary(port, 0.5, 2 * answer_bound_ms / 1000);
  SlowClients clients(Plan{.port = port, .groups = attack.groups});
  auto start = Clock::now();
  while (Clock::now() < start + ATTACK) {
    sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  check_canary(canary);

  if (attack.burst > 0) {
    std::vector<double> times = burst(port, attack.burst, time_limit(10));
    long answered = std::count_if(times.begin(), times.end(), [](double ms) { return ms >= 0; });
    if (answered != attack.burst)
      fail(std::to_string(answered) + " of " + std::to_string(attack.burst) + " requests at once answered");
    sample();
  }
  if (attack.held) {
    bool streams = std::any_of(attack.groups.begin(), attack.groups.end(), [](const Group& g) { return g.kind == Kind::stream; });
    if (streams && online_console_pages(port) < 1) fail("the unread stream was never listed among the online devices");
    auto bound = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(time_limit(HELD_BOUND)));
    while (clients.held_open() > 0 && Clock::now() < bound) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (clients.held_open() > 0)
      fail(std::to_string(clients.held_open()) + " readers or streams still open after " + std::to_string(HELD_BOUND) + " s");
    if (streams && online_console_pages(port) != 0) fail("a closed stream is still listed among the online devices");
  }
  check_canary(canary);
  clients.stop();
  outcome.figures = std::string(attack.name) + ": connections " + std::to_string(clients.connections()) +
                    ", closed by the server " + std::to_string(clients.dropped()) + "; threads idle " +
                    std::to_string(idle.threads) + ", peak " + std::to_string(peak.threads) + "; descriptors idle " +
                    std::to_string(idle.descriptors) + ", peak " + std::to_string(peak.descriptors);
  if (!late.empty())
    fail(std::to_string(late.size()) + " canary requests late or unanswered, first " + late.front());
  // The slow clients were shed, not kept for good.
  if (!attack.groups.empty() && clients.dropped() == 0) fail("the server closed no slow client");

  // Back to idle while the canary goes on: the workers the attack left behind end after their
  // wait although a request comes every half second. One worker more may stay: a canary request
  // that came while the one before was still finishing went to a second worker. A stream whose
  // client has gone ends at its next keep-alive, up to 15 s later, and its worker then waits
  // its 60 s too.
  constexpr double SETTLE_BOUND = 90;
  Usage after;
  bool settled = wait_until([&] {
    after = usage_of(server.pid());
    return after.threads > 0 && after.threads <= idle.threads + 1 && after.descriptors <= idle.descriptors;
  }, SETTLE_BOUND, std::chrono::milliseconds(500));
  check_canary(canary);
  canary.stop();
  if (!settled)
    fail("threads " + std::to_string(after.threads) + " (idle " + std::to_string(idle.threads) + "), descriptors " +
         std::to_string(after.descriptors) + " (idle " + std::to_string(idle.descriptors) + ") after the attack");
  if (server.wait_for_exit(0) != -1) fail("the server ended: " + server.output());
  return outcome;
}

}  // namespace

TEST(ConnectionLimits, SlowClientsLeaveTheComputersOwnRequestsServedAndNothingBehind) {
  raise_own_open_file_limit();
  const std::vector<Attack> attacks = standard_attacks();
  std::vector<Outcome> outcomes(attacks.size());
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < attacks.size(); ++i) runs.emplace_back([&, i] { outcomes[i] = run_attack(attacks[i]); });
  for (std::thread& run : runs) run.join();
  for (std::size_t i = 0; i < attacks.size(); ++i) {
    SCOPED_TRACE(attacks[i].name);
    std::string failures;
    for (const std::string& failure : outcomes[i].failures) failures += "\n  " + failure;
    EXPECT_TRUE(outcomes[i].failures.empty()) << outcomes[i].figures << failures;
  }
}

TEST(ConnectionLimits, WhileTheLocalNetworkOpensStreamsPastItsCapsTheComputersOwnRequestsAreAnsweredInASecond) {
  raise_own_open_file_limit();
  int port = free_port();
  std::vector<std::string> command = under_open_file_limit("-n 1024", port);
  command.push_back("--lan");
  ServerProcess server(command, {}, "/bin/sh");
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  timed_update(port, 5);  // the first worker, which then waits for the next connection

  // 16 displays' addresses on the local network, 64 streams each, read as pages read them and
  // asked for again once closed: most are refused, beyond the caps on connections or on streams.
  // They hang up only when they ask again, as on a slow link: a refused connection must keep no
  // descriptor that the caps do not count.
  const double answer_bound_ms = 1000 * time_limit(1.0);
  Canary canary(port, 0.5, 2 * answer_bound_ms / 1000);
  SlowClients clients(
      Plan{.port = port, .groups = {{Kind::late_hang_up_display, 1024, "127.0.0.2", 16, std::chrono::milliseconds(2500)}}});
  std::this_thread::sleep_for(std::chrono::seconds(35));
  std::vector<double> times = canary.stop();
  clients.stop();
  std::vector<std::string> late = late_answers(times, answer_bound_ms);
  double slowest = times.empty() ? -1 : *std::max_element(times.begin(), times.end());
  EXPECT_TRUE(late.empty()) << late.size() << " of " << times.size() << " GET /api/update late or unanswered, first "
                            << late.front() << "; slowest " << slowest << " ms";
  EXPECT_GE(times.size(), 35u);
  EXPECT_GT(clients.dropped(), 0) << "no stream was refused";
  RecordProperty("figures", "connections " + std::to_string(clients.connections()) + ", closed by the server " +
                                std::to_string(clients.dropped()) + "; /api/update " +
                                std::to_string(times.size() - late.size()) + " of " + std::to_string(times.size()) +
                                " in time, slowest " + std::to_string(slowest) + " ms");
  EXPECT_EQ(server.wait_for_exit(0), -1) << server.output();
}

TEST(ConnectionLimits, OutOfDescriptorsTheAcceptLoopWaitsAndSaysSoOnce) {
  raise_own_open_file_limit();
  int port = free_port();
  ServerProcess server(under_open_file_limit("-n 128", port), {}, "/bin/sh");
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
  const std::string warning = "No file descriptor left for new connections";

  auto warned = [&] { return server.output().find(warning) != std::string::npos; };
  const std::string request = "GET /events?page=display HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // An event stream; its first frame has come unless the server had no descriptor for it.
  auto open_stream = [&] {
    int fd = start_connect("127.0.0.1", port);
    if (fd < 0) return fd;
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, static_cast<int>(1000 * time_limit(10))) == 1)
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    waiting = {fd, POLLIN, 0};
    ::poll(&waiting, 1, static_cast<int>(1000 * time_limit(2)));
    return fd;
  };
  std::vector<int> streams;

  // Under the sanitizers the first run-time check of a type needs descriptors of its own. The
  // streams closed below end while every descriptor is taken, and the connections queued behind
  // them are read once their clients have gone, so those paths run once before: a stream whose
  // client has gone, and connections closed and reset before they send their request. They have
  // run once the server holds none of those connections and both streams opened after them.
  // Its other descriptors are no measure: the connection that found it serving may still be
  // ending on a loaded machine.
  streams.push_back(open_stream());
  std::set<int> gone;
  int left = open_stream();
  gone.insert(local_port(left));
  ::close(left);
  for (bool reset : {false, true}) {
    int fd = start_connect("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    pollfd connected{fd, POLLOUT, 0};
    ::poll(&connected, 1, static_cast<int>(1000 * time_limit(10)));
    linger hard_close{1, 0};
    if (reset) ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard_close, sizeof hard_close);
    gone.insert(local_port(fd));
    ::close(fd);
  }
  for (int i = 0; i < 2; ++i) streams.push_back(open_stream());
  std::set<int> open;
  for (int fd : streams) open.insert(local_port(fd));
  std::set<int> held;
  // The server finds a gone client within a second and lingers on a closed one for two.
  constexpr double WARM_UP_BOUND = 20;
  bool warmed_up = wait_until([&] {
    held = held_client_ports(server.pid(), port);
    bool gone_released = std::none_of(gone.begin(), gone.end(), [&](int p) { return held.count(p) > 0; });
    return gone_released && std::includes(held.begin(), held.end(), open.begin(), open.end());
  }, WARM_UP_BOUND);
  auto ports = [](const std::set<int>& set) {
    std::string text;
    for (int p : set) text += " " + std::to_string(p);
    return text;
  };
  ASSERT_TRUE(warmed_up) << "after " << time_limit(WARM_UP_BOUND) << " s the server holds the connections from ports"
                         << ports(held) << "; the open streams are from" << ports(open) << ", the gone clients were from"
                         << ports(gone);

  // Event streams, one after the other, until the server has no descriptor for the next: that
  // one waits in the listen queue.
  for (int i = 0; i < 200 && !warned(); ++i) {
    int fd = open_stream();
    ASSERT_GE(fd, 0);
    streams.push_back(fd);
  }
  ASSERT_TRUE(wait_until(warned, 30)) << streams.size() << " streams\n" << server.output();

  // It waits between tries instead of spinning on the failing accept.
  constexpr double WATCH_MS = 3000;
  double cpu_before = process_cpu_ms(server.pid());
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(WATCH_MS));
  double share = (process_cpu_ms(server.pid()) - cpu_before) / WATCH_MS;
  EXPECT_LT(share, 0.5) << "the server used " << 100 * share << " % of a core while out of descriptors";
  EXPECT_EQ(count_of(server.output(), warning), 1u) << server.output();

  // Once the streams go, the queued connections and new ones are served again.
  for (int fd : streams) ::close(fd);
  EXPECT_TRUE(wait_until([&] { return timed_update(port, 5) >= 0; }, 60)) << server.output();
}

TEST(ConnectionLimits, StartUpRaisesTheSoftOpenFileLimitToTheHardOne) {
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  struct Case {
    std::string limits;
    long expected;
    bool notice;
  };
  std::vector<Case> cases{{"-n 1024", 1024, true}};
  if (own.rlim_max >= 8192) cases.push_back({"-Sn 1024 -Hn 8192", 8192, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    int port = free_port();
    ServerProcess server(under_open_file_limit(c.limits, port), {}, "/bin/sh");
    ASSERT_TRUE(server.wait_until_serving(port)) << server.output();
    std::ifstream limits("/proc/" + std::to_string(server.pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
    }
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    long soft = 0, hard = 0;
    fields >> soft >> hard;
    EXPECT_EQ(soft, c.expected) << line;
    EXPECT_EQ(hard, c.expected) << line;
    std::string out = server.output();
    // The caps for the two Bibles and the hymns of the built-in data.
    EXPECT_EQ(out.find("  [Notice] Open-file limit: 1024 (the system allows no more), so fewer connections can be open "
                       "at once: addresses other than 127.0.0.1 and ::1 may hold 563 connections (140 from one "
                       "address), 35 of them being served (8 from one address), and 206 event streams (51 from one "
                       "address); of those, clients that a reverse proxy on this computer forwards may hold 281 "
                       "connections, 17 being served, and 103 event streams together.\n") !=
                  std::string::npos,
              c.notice)
        << out;
    EXPECT_EQ(out.find("[Notice] Open-file limit") != std::string::npos, c.notice) << out;
  }
}

namespace {

// A program found on PATH, as a shell finds it; empty when there is none.
std::filesystem::path program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// What wrk says of one run: the requests answered, its socket errors (connect, read, write,
// time-out) and the answers other than 2xx and 3xx; `requests` is -1 when it said nothing.
struct LoadRound {
  long requests = -1;
  long connect = 0, read = 0, write = 0, timeout = 0;
  long refused = 0;
  std::string output;
  bool clean() const { return connect == 0 && read == 0 && write == 0 && timeout == 0 && refused == 0; }
  std::string figures() const {
    return std::to_string(requests) + " requests; socket errors: connect " + std::to_string(connect) + ", read " +
           std::to_string(read) + ", write " + std::to_string(write) + ", timeout " + std::to_string(timeout) +
           "; answers other than 2xx or 3xx: " + std::to_string(refused);
  }
};

// The number after `label` in `text`; `fallback` when the label is missing.
long number_after(const std::string& text, const std::string& label, long fallback) {
  std::size_t at = text.find(label);
  return at == std::string::npos ? fallback : std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

// wrk leaves out the lines of errors that did not happen.
LoadRound parse_wrk(std::string output) {
  LoadRound round;
  // "  9542 requests in 4.10s, 5.52MB read"
  std::size_t at = output.find(" requests in ");
  if (at != std::string::npos) {
    std::size_t start = output.find_last_not_of("0123456789", at - 1);
    round.requests = std::strtol(output.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10);
  }
  // "  Socket errors: connect 0, read 239, write 0, timeout 0"
  if (std::size_t line = output.find("Socket errors:"); line != std::string::npos) {
    std::string errors = output.substr(line, output.find('\n', line) - line);
    round.connect = number_after(errors, " connect ", -1);
    round.read = number_after(errors, " read ", -1);
    round.write = number_after(errors, " write ", -1);
    round.timeout = number_after(errors, " timeout ", -1);
  }
  round.refused = number_after(output, "Non-2xx or 3xx responses: ", 0);
  round.output = std::move(output);
  return round;
}

}  // namespace

TEST(ConnectionLimits, ShortRequestsFromThisComputerBeyondItsPlacesWaitForOneAndNoneIsReset) {
  std::filesystem::path wrk = program_on_path("wrk");
  ASSERT_FALSE(wrk.empty()) << "wrk is not installed (tools/install-deps.sh installs it)";
  raise_own_open_file_limit();
  int port = free_port();
  ServerProcess server({"--no-open", "--port", std::to_string(port)});
  ASSERT_TRUE(server.wait_until_serving(port)) << server.output();

  // A new connection for every request, as many at once as the server may serve (512) and half
  // as many again: each that finds every place held waits for one. wrk counts a connection that
  // was closed or reset unanswered as a read or write error. Its time-out for an answer
  // stretches as every wait of the tests does: the connections beyond the places wait in the
  // listen queue, which a sanitizer build on two cores drains slowly.
  constexpr double SECONDS = 4;
  const std::string timeout = std::to_string(static_cast<long>(std::ceil(time_limit(2)))) + "s";
  std::string failures;
  for (int connections : {512, 768}) {
    for (int round = 1; round <= 3; ++round) {
      ServerProcess load({"-t4", "-c" + std::to_string(connections), "-d" + std::to_string(static_cast<int>(SECONDS)) + "s",
                          "--timeout", timeout, "-H", "Connection: close", server_base_url(port) + "/api/update"},
                         {}, wrk);
      int status = load.wait_for_exit(SECONDS + 30);
      LoadRound result = parse_wrk(load.output());
      std::string name = std::to_string(connections) + " connections, round " + std::to_string(round);
      RecordProperty("c" + std::to_string(connections) + "_round" + std::to_string(round), result.figures());
      if (status != 0 || result.requests <= 0)
        failures += "\n" + name + ": wrk ended with " + std::to_string(status) + "\n" + result.output;
      else if (!result.clean())
        failures += "\n" + name + ": " + result.figures();
    }
  }
  EXPECT_TRUE(failures.empty()) << failures;
  EXPECT_EQ(server.wait_for_exit(0), -1) << server.output();
}
